#include "engine/module/plugin/PlugIn.h"

#include <filesystem>

#include "engine/document/Document.h"
#include "engine/document/Utilities.h"
#include "engine/dsp/RealDft.h"
#include "engine/framework/Mutex.h"
#include "platform/SharedLibrary.h"

namespace Vosk::VL2SPM {

namespace {
PlugIn* instance = nullptr;

// The archive the install puts beside the library, or in the share folder next to its folder.
std::string InstalledArchive(const std::string& libraryPath) {
  if (libraryPath.empty()) return std::string();
  const std::filesystem::path folder = std::filesystem::path(libraryPath).parent_path();
  for (const std::filesystem::path& candidate :
       {folder / "Editor.pak", folder / ".." / "share" / "tubeforge" / "Editor.pak"}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
  }
  return std::string();
}

}  // namespace

PlugIn::PlugIn()
    : resourcePath_(Application::ReadResPath()),
      libraryPath_(quillfen::platform::LibraryPathOf(reinterpret_cast<const void*>(&Instance))),
      maker_([](SPM2::Table host) { return std::make_unique<Process>(host); }) {
  const std::string source =
      !resourcePath_.empty() ? resourcePath_ : InstalledArchive(libraryPath_);
  if (!source.empty()) resources_.AddArchive(source);
  // The transform library keeps its planner's memory in globals it never frees; unloaded with
  // the engine, every load and unload of the engine would strand that memory (about 120 kB a
  // time). Kept loaded, the next engine finds it as the last one left it.
  quillfen::platform::KeepLoaded(dsp::TransformLibraryAddress());
}

PlugIn::~PlugIn() {
  // Each editor before its process.
  for (auto& [process, editor] : editors_) {
    editor.reset();
    delete process;
  }
  editors_.clear();
}

PlugIn* PlugIn::Instance() {
  if (!instance) instance = new PlugIn();
  return instance;
}

PlugIn* PlugIn::Existing() { return instance; }

void PlugIn::DeleteInstance() {
  delete instance;
  instance = nullptr;
}

SPM2::Process* PlugIn::CreateProcess(SPM2::Table host, int flags) {
  if (flags != 0) return nullptr;
  // Whatever part fails, the parts built before it go with the exception: nothing half-built.
  std::unique_ptr<Process> process = maker_(host);
  if (!process) return nullptr;
  Process* raw = process.get();
  editors_.emplace(raw, nullptr);
  process.release();
  return raw;
}

int PlugIn::DestroyProcess(SPM2::Process* process) {
  auto it = editors_.find(static_cast<Process*>(process));
  if (it == editors_.end()) return 0;
  it->second.reset();
  delete it->first;
  editors_.erase(it);
  return 0;
}

SPM2::GUI* PlugIn::GetGUI(SPM2::Process* process) {
  auto it = editors_.find(static_cast<Process*>(process));
  if (it == editors_.end()) return nullptr;
  if (!it->second) it->second = std::make_unique<PlugGUI>(*it->first, resources_);
  return it->second.get();
}

SPM2::Process* PlugIn::FindProcess(SPM2::Table table) const {
  if (!table) return nullptr;
  for (const auto& [process, editor] : editors_)
    if (process->GetTable() == table) return process;
  return nullptr;
}

// The editor's panels connect to and disconnect from the document's signals, which carry no lock
// of their own: the automation's worker and the audio thread emit them only under the document
// lock, so the panels come and go under it too. A host may make or drop the editor right after
// its last writes, while the worker still applies them.
PlugGUI::PlugGUI(Process& process, Application::Res::CachedProvider& resources)
    : process_(process) {
  MutexGuard guard(*process.GetDocument().GetMutex());
  editor_ = std::make_unique<Vosk::VL2SPM::GUI::Main>(&resources, &process.GetDocument());
}

PlugGUI::~PlugGUI() {
  // The window's thread ends before the lock is taken: it may be waiting for the lock.
  editor_->Shutdown();
  open_ = false;
  MutexGuard guard(*process_.GetDocument().GetMutex());
  editor_.reset();
}

void PlugGUI::GetSize(int* width, int* height) {
  const auto size = editor_->GetSize();
  if (width) *width = size.x;
  if (height) *height = size.y;
}

int PlugGUI::Open(void* parent) {
  editor_->Open(static_cast<const Application::Graphics::Window::NativeHandle*>(parent));
  open_ = true;
  return 1;
}

void PlugGUI::Close() {
  if (!open_) return;
  editor_->Shutdown();
  open_ = false;
}

void PlugGUI::Invalidate(int left, int top, int right, int bottom) {
  if (open_) editor_->Invalidate({left, top, right - left, bottom - top});
}

int PlugGUI::KeyEvent(int word1, int word2, int word3) {
  return editor_->OnKeyboard(static_cast<Application::Graphics::KeyboardButtons>(word1),
                             static_cast<char>(word2), word3)
             ? 1
             : 0;
}

}  // namespace Vosk::VL2SPM
