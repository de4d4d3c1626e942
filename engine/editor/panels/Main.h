#pragma once
// The engine's editor as one object: the root widget of an 851 x 510 surface, the upper and
// lower panels and the one module panel of the selected module of the selected chain, and the
// window while the editor is open. It keeps the selection in step with the document, rebuilds
// the module panel when the selection, the shown chain's preamp model or cabinet model changes,
// hides it while a preset loads, and deletes replaced panels after the window event that
// replaced them.
//
// Threads: window events arrive on the editor thread under the document lock; the document's
// signals call in on the thread that changed the document, under the same lock. Main takes no
// lock of its own. An open window must be shut down before Main is deleted.

#include <functional>
#include <memory>
#include <set>

#include "engine/document/Document.h"
#include "engine/document/Signals.h"
#include "engine/document/resources/Provider.h"
#include "engine/editor/graphics/Window.h"
#include "engine/editor/panels/Panels.h"
#include "engine/editor/widgets/Root.h"

namespace Vosk::VL2SPM::GUI {

class Main : public Application::DocView::Trackable {
 public:
  static constexpr int kWidth = 851, kHeight = 510;

  // A listener given here hears every selectionChanged, the one made while constructing
  // included, after the panels have followed it; one connected later misses that first one.
  Main(Application::Res::CachedProvider* resources, Document::Main* document,
       std::function<void(int, int)> selectionListener = {});
  ~Main() override;
  Main(const Main&) = delete;
  Main& operator=(const Main&) = delete;

  void Open(const Application::Graphics::Window::NativeHandle* parent);
  // A window without a display, for tests and for hosts that paint themselves.
  void OpenHeadless();
  void Shutdown();
  bool IsOpen() const { return window_ != nullptr; }
  void Invalidate(const Application::GUI::BasicRect<int>& rect);
  bool OnKeyboard(Application::GUI::KeyboardButtons button, char character, int x);
  // Pointer events from the host; ignored while the window takes the mouse itself.
  void OnMouseDown(int x, int y, int button, int modifiers);
  void OnMouseUp(int x, int y, int button, int modifiers);
  void OnMouseMove(int x, int y, int modifiers);

  Application::GUI::BasicPoint<int> GetSize() const { return {kWidth, kHeight}; }
  void SetPosition(int x, int y) { x_ = x, y_ = y; }
  void SetWindowTakesMouse(bool takes) { windowTakesMouse_ = takes; }
  void SetWindowTakesKeyboard(bool takes) { windowTakesKeyboard_ = takes; }

  Document::Main* GetDocument() const { return document_; }
  Application::Res::CachedProvider* GetResources() const { return resources_; }
  Application::Widgets::Root* GetRoot() const { return root_.get(); }
  Application::GUI::WidgetManager* GetManager() const { return root_->Manager(); }
  Application::Graphics::Window* GetWindow() const { return window_.get(); }
  int GetSelectedChain() const { return selectedChain_; }
  int GetSelectedModule() const { return selectedModule_; }
  W::StaticText* GetSelectedValueText() const;

  void SelectModule(int chain, int module);
  void ShowModule(int module) { SelectModule(selectedChain_, module); }
  void DeleteLater(Panel* panel) { pendingPanels_.insert(panel); }
  void DeletePending();

  Panel* GetModulePanel() const { return modulePanel_; }
  UpperPanel* GetUpperPanel() const { return upperPanel_.get(); }
  LowerPanel* GetLowerPanel() const { return lowerPanel_.get(); }
  Parameter& AmpGrid(int chain) { return chain == 2 ? ampGridB_ : ampGridA_; }
  Parameter& CabGrid(int chain) { return chain == 2 ? cabGridB_ : cabGridA_; }

  Application::DocView::Signal<void(int, int)> selectionChanged;

 private:
  void BuildModulePanel();
  void OnModelChanged(int chain, int module);
  void OnTimer();
  template <typename F>
  void Pointer(F&& deliver);

  Parameter ampGridA_, ampGridB_, cabGridA_, cabGridB_;
  Vosk::Mutex* lock_ = nullptr;
  int x_ = 0, y_ = 0;
  bool windowTakesMouse_ = true, windowTakesKeyboard_ = true;
  bool dialogsAcquired_ = false;
  Application::Res::CachedProvider* resources_;
  Document::Main* document_;
  std::unique_ptr<Application::Widgets::Root> root_;
  std::set<Panel*> pendingPanels_;
  int selectedChain_ = 0, selectedModule_ = 0, savedChain_ = 0, savedModule_ = 0;
  std::unique_ptr<UpperPanel> upperPanel_;
  std::unique_ptr<LowerPanel> lowerPanel_;
  Panel* modulePanel_ = nullptr;
  // Declared last: the window goes before the root and the panels.
  std::unique_ptr<Application::Graphics::Window> window_;
};

}  // namespace Vosk::VL2SPM::GUI
