/*
 * Builds the editor's panels, carries the selection between them and the document, and passes host
 * input to the widgets. A new selection goes through SelectModule, which releases the old module
 * panel, builds the next one, tells the document and then emits selectionChanged. Released panels
 * are deleted by DeletePending when the widget manager's update ends, so an event can replace the
 * very panel it came from. Open or OpenHeadless gives the editor a window, and Shutdown takes it
 * away again before the object is destroyed.
 */
#include "engine/editor/panels/Main.h"

#include <stdexcept>
#include <utility>

#include "engine/editor/panels/MessageBox.h"

namespace Vosk::VL2SPM::GUI {

Main::Main(Application::Res::CachedProvider* resources, Document::Main* document,
           std::function<void(int, int)> selectionListener)
    : resources_(resources), document_(document) {
  for (Parameter* grid : {&ampGridA_, &ampGridB_, &cabGridA_, &cabGridB_})
    grid->SetValue(1.0f, true);
  lock_ = document->GetMutex();
  root_ = std::make_unique<Application::Widgets::Root>(
      Application::GUI::BasicPoint<int>{kWidth, kHeight});
  Track(GetManager()->endUpdate, [this] { DeletePending(); });
  try {
    // A panel that cannot be built stays null and the rest of the editor carries on, so code that
    // uses either panel tests for null first.
    upperPanel_ = std::make_unique<UpperPanel>(this, root_.get());
  } catch (const std::runtime_error&) {
    upperPanel_.reset();
  }
  try {
    lowerPanel_ = std::make_unique<LowerPanel>(this, root_.get());
  } catch (const std::runtime_error&) {
    lowerPanel_.reset();
  }
  // Connected after the panels, so they have followed a change before the listener hears of it,
  // and before the first selection, so it hears that one too.
  if (selectionListener) Track(selectionChanged, std::move(selectionListener));
  SelectModule(Document::ChainA, Document::ModuleAmp);
  Track(document->SelectionChanged(), [this](Document::ChainID chain, Document::ModuleID module) {
    SelectModule(chain, module);
  });
  for (int chain : {1, 2}) {
    Track(document->GetAmpModule(chain).PreAmpModel.Changed(),
          [this, chain](Parameter*) { OnModelChanged(chain, Document::ModuleAmp); });
    Track(document->GetCabModule(chain).CabinetModel.Changed(),
          [this, chain](Parameter*) { OnModelChanged(chain, Document::ModuleCabinet); });
  }
  // With 0, 0 selected there is no module panel, and OnModelChanged ignores the model changes a
  // load makes, so nothing is rebuilt halfway through. AfterLoad builds the panel once, from the
  // loaded values.
  Track(document->BeforeLoad(), [this] {
    savedChain_ = selectedChain_;
    savedModule_ = selectedModule_;
    SelectModule(0, 0);
  });
  Track(document->AfterLoad(), [this] { SelectModule(savedChain_, savedModule_); });
  Track(GetManager()->tick, [this] { OnTimer(); });
}

Main::~Main() {
  // Nothing may call in while the panels go.
  UntrackAll();
  window_.reset();
  DeletePending();
  if (dialogsAcquired_) ReleaseEditorDialogs();
  // The panels were built on root_, so it goes after them. The module panel is a plain pointer and
  // has to be deleted by hand.
  upperPanel_.reset();
  lowerPanel_.reset();
  delete modulePanel_;
  modulePanel_ = nullptr;
  root_.reset();
}

// Position and the two take flags are handed over here, so they must be set before opening. A
// second call while open does nothing.
void Main::Open(const Application::Graphics::Window::NativeHandle* parent) {
  if (window_ != nullptr) return;
  window_ = std::make_unique<Application::Graphics::Window>(
      GetManager(), parent, Application::GUI::BasicRect<int>{x_, y_, kWidth, kHeight},
      windowTakesMouse_, windowTakesKeyboard_, lock_);
  // While the window is up, questions and errors show in boxes of the editor's own.
  if (!dialogsAcquired_) AcquireEditorDialogs();
  dialogsAcquired_ = true;
}

void Main::OpenHeadless() {
  if (window_ != nullptr) return;
  window_ = Application::Graphics::Window::CreateHeadless(
      GetManager(), Application::GUI::BasicRect<int>{x_, y_, kWidth, kHeight}, lock_);
}

// The window is closed without the document lock held: its thread delivers events under that lock
// and must be able to finish. EndMessageBoxes also ends boxes that belong to other open editors.
void Main::Shutdown() {
  // A box still open holds the window's thread: it is answered as closed first.
  if (window_ != nullptr && dialogsAcquired_) EndMessageBoxes();
  // The window first: its thread may still be ending an event that hands over panels.
  window_.reset();
  {
    // Released panels still listen to the document: they leave its signals under the lock that
    // the automation's worker holds while it emits them.
    Vosk::MutexGuard guard(*lock_);
    DeletePending();
  }
  if (dialogsAcquired_) ReleaseEditorDialogs();
  dialogsAcquired_ = false;
}

void Main::Invalidate(const Application::GUI::BasicRect<int>& rect) {
  if (window_ != nullptr) window_->Forward(rect);
}

// True means the key was delivered, not that a widget used it. False, when the window takes keys
// itself or no widget has the focus, leaves the key to the host.
bool Main::OnKeyboard(Application::GUI::KeyboardButtons button, char character, int x) {
  if (windowTakesKeyboard_) return false;
  lock_->Lock();
  Application::GUI::WidgetManager* manager = GetManager();
  if (!manager->HasKeyboardFocus()) {
    lock_->Unlock();
    return false;
  }
  manager->BeginUpdate();
  manager->OnKey(button, character, x);
  manager->EndUpdate();
  lock_->Unlock();
  return true;
}

template <typename F>
void Main::Pointer(F&& deliver) {
  if (windowTakesMouse_) return;
  lock_->Lock();
  Application::GUI::WidgetManager* manager = GetManager();
  manager->BeginUpdate();
  deliver(*manager);
  manager->EndUpdate();
  lock_->Unlock();
}

void Main::OnMouseDown(int x, int y, int button, int modifiers) {
  Pointer([&](Application::GUI::WidgetManager& m) { m.OnMouseDown({x, y}, button, modifiers); });
}

void Main::OnMouseUp(int x, int y, int button, int modifiers) {
  Pointer([&](Application::GUI::WidgetManager& m) { m.OnMouseUp({x, y}, button, modifiers); });
}

void Main::OnMouseMove(int x, int y, int modifiers) {
  Pointer([&](Application::GUI::WidgetManager& m) { m.OnMouseMove({x, y}, modifiers); });
}

// Also null while the lower panel is still being constructed, as lowerPanel_ is assigned only
// afterwards.
W::StaticText* Main::GetSelectedValueText() const {
  return lowerPanel_ != nullptr ? lowerPanel_->GetSelectedValueText() : nullptr;
}

void Main::SelectModule(int chain, int module) {
  // Stops echoes: both fields are set before the document is told, so a signal coming back with
  // the same pair ends here.
  if (chain == selectedChain_ && module == selectedModule_) return;
  if (modulePanel_ != nullptr) {
    modulePanel_->Release();
    modulePanel_ = nullptr;
  }
  selectedChain_ = chain;
  selectedModule_ = module;
  BuildModulePanel();
  document_->SetSelection(static_cast<Document::ChainID>(chain),
                          static_cast<Document::ModuleID>(module), false);
  selectionChanged(chain, module);
}

// Expects modulePanel_ to be null already, since 0 or an unknown module leaves it untouched. If
// construction throws, the selection stands without a panel.
void Main::BuildModulePanel() {
  const auto chain = static_cast<Document::ChainID>(selectedChain_);
  try {
    switch (selectedModule_) {
      case Document::ModuleTuner:
        modulePanel_ = new TunerModule(this, root_.get());
        break;
      case Document::ModuleStomp:
        modulePanel_ = new StompModule(chain, this, root_.get());
        break;
      case Document::ModuleAmp:
        modulePanel_ = new AmpModule(chain, this, root_.get());
        break;
      case Document::ModuleCabinet:
        modulePanel_ = new CabModule(chain, this, root_.get());
        break;
      case Document::ModuleRack:
        modulePanel_ = new RackModule(chain, this, root_.get());
        break;
      default:
        break;
    }
  } catch (const std::runtime_error&) {
    modulePanel_ = nullptr;
  }
}

// Rebuilds directly, because SelectModule would return at once for an unchanged pair. A change in
// a module not shown needs nothing: its panel is built anew when selected.
void Main::OnModelChanged(int chain, int module) {
  if (selectedModule_ != module || selectedChain_ != chain) return;
  if (modulePanel_ != nullptr) {
    modulePanel_->Release();
    modulePanel_ = nullptr;
  }
  BuildModulePanel();
}

void Main::OnTimer() {
  if (lowerPanel_ != nullptr) lowerPanel_->Update();
  if (modulePanel_ != nullptr) modulePanel_->Update();
}

void Main::DeletePending() {
  while (!pendingPanels_.empty()) {
    // Walks a copy, since a panel's destructor may queue more panels; the outer loop runs until
    // none are left.
    const std::set<Panel*> copy = pendingPanels_;
    for (Panel* panel : copy) {
      pendingPanels_.erase(panel);
      delete panel;
    }
  }
}

}  // namespace Vosk::VL2SPM::GUI
