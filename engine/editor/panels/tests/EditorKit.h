#pragma once
// The editor over the committed resource archive and a fresh document.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/document/Document.h"
#include "engine/document/resources/Provider.h"
#include "engine/document/tests/DocumentTestKit.h"
#include "engine/editor/panels/Main.h"

namespace EditorTest {

namespace GUI = Vosk::VL2SPM::GUI;
namespace Doc = Vosk::VL2SPM::Document;
namespace W = Vosk::Application::Widgets;

inline std::string ArchivePath() { return std::string(LM_EDITOR_RESOURCES) + "/Editor.pak"; }

struct Editor {
  explicit Editor(const std::string& overrideFolder = std::string(),
                  std::function<void(int, int)> selectionListener = {}) {
    if (!overrideFolder.empty()) resources.AddArchive(overrideFolder);
    resources.AddArchive(ArchivePath());
    main = std::make_unique<GUI::Main>(&resources, &document, std::move(selectionListener));
  }
  ~Editor() {
    main->Shutdown();
    main.reset();
  }
  // What the window does around every event: replaced panels go at the end of it.
  void Event() {
    main->GetManager()->BeginUpdate();
    main->GetManager()->EndUpdate();
  }
  GUI::Panel* Shown() const { return main->GetModulePanel(); }
  W::LayoutManager& Layout() const { return Shown()->Layout(); }

  Vosk::Application::Res::CachedProvider resources;
  Doc::Main document{DocumentTest::TestPreferences()};
  std::unique_ptr<GUI::Main> main;
};

}  // namespace EditorTest
