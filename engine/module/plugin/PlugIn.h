#pragma once
// The plug-in object that SPM2Acquire hands out, and the editor object of a process. The plug-in
// creates and destroys processes, creates one editor per process on request, and keeps what all
// of them share: the editors' resource provider over the location from the registry (or, when
// the registry names none, the resource archive installed beside the library) and the library's
// own path.
//
// Threads: the plug-in's map is touched only from the host's user-interface thread.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/document/resources/Provider.h"
#include "engine/editor/panels/Main.h"
#include "engine/module/plugin/Process.h"
#include "engine/module/plugin/Spm2Objects.h"

namespace Vosk::VL2SPM {

class PlugGUI;

class PlugIn : public SPM2::PlugIn {
 public:
  using ProcessMaker = std::function<std::unique_ptr<Process>(SPM2::Table host)>;

  PlugIn();
  ~PlugIn() override;

  // The library's plug-in, built on first use (null when it cannot be built).
  static PlugIn* Instance();
  static PlugIn* Existing();
  static void DeleteInstance();

  int IsValid() override { return 1; }
  SPM2::Process* CreateProcess(SPM2::Table host, int flags) override;
  int DestroyProcess(SPM2::Process* process) override;
  SPM2::GUI* GetGUI(SPM2::Process* process) override;
  SPM2::Process* FindProcess(SPM2::Table process) const override;

  const std::string& ResourcePath() const { return resourcePath_; }
  const std::string& LibraryPath() const { return libraryPath_; }
  Application::Res::CachedProvider& Resources() { return resources_; }
  std::size_t ProcessCount() const { return editors_.size(); }
  // How processes are made; tests put in one that fails.
  void SetProcessMaker(ProcessMaker maker) { maker_ = std::move(maker); }

 private:
  std::string resourcePath_;
  std::string libraryPath_;
  // Declared before the editors, which use it until they go.
  Application::Res::CachedProvider resources_;
  std::map<Process*, std::unique_ptr<PlugGUI>> editors_;
  ProcessMaker maker_;
};

class PlugGUI : public SPM2::GUI {
 public:
  PlugGUI(Process& process, Application::Res::CachedProvider& resources);
  ~PlugGUI() override;

  SPM2::Process* GetProcess() override { return &process_; }
  void GetSize(int* width, int* height) override;
  void SetPosition(int x, int y) override { editor_->SetPosition(x, y); }
  void SetFlagA(bool flag) override { editor_->SetWindowTakesMouse(!flag); }
  void SetFlagB(bool flag) override { editor_->SetWindowTakesKeyboard(!flag); }
  int Open(void* parent) override;
  void Close() override;
  void Idle() override {}
  void Refresh() override {
    if (open_ && editor_->GetWindow() != nullptr) editor_->GetWindow()->Touch();
  }
  void Invalidate(int left, int top, int right, int bottom) override;
  void MouseDown(int x, int y, int word1, int word2) override {
    editor_->OnMouseDown(x, y, word1, word2);
  }
  void MouseUp(int x, int y, int word1, int word2) override {
    editor_->OnMouseUp(x, y, word1, word2);
  }
  void MouseMove(int x, int y, int word) override { editor_->OnMouseMove(x, y, word); }
  int KeyEvent(int word1, int word2, int word3) override;

  Vosk::VL2SPM::GUI::Main& Editor() const { return *editor_; }

 private:
  Process& process_;
  bool open_ = false;
  std::unique_ptr<Vosk::VL2SPM::GUI::Main> editor_;
};

}  // namespace Vosk::VL2SPM
