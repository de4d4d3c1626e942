#include "engine/module/plugin/PlugIn.h"

#include "engine/document/Document.h"
#include "engine/document/Utilities.h"
#include "platform/SharedLibrary.h"

namespace Vosk::VL2SPM {

namespace {
PlugIn* instance = nullptr;
}  // namespace

PlugIn::PlugIn()
    : resourcePath_(Application::ReadResPath()),
      libraryPath_(quillfen::platform::LibraryPathOf(reinterpret_cast<const void*>(&Instance))),
      maker_([](SPM2::Table host) { return std::make_unique<Process>(host); }) {}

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
  if (!it->second) it->second = std::make_unique<PlugGUI>(*it->first, resourcePath_, libraryPath_);
  return it->second.get();
}

SPM2::Process* PlugIn::FindProcess(SPM2::Table table) const {
  if (!table) return nullptr;
  for (const auto& [process, editor] : editors_)
    if (process->GetTable() == table) return process;
  return nullptr;
}

PlugGUI::PlugGUI(Process& process, const std::string& resourcePath, const std::string& libraryPath)
    : process_(process),
      editor_(std::make_unique<Vosk::VL2SPM::GUI::Main>(resourcePath, libraryPath,
                                                        process.GetDocument())) {}

PlugGUI::~PlugGUI() {
  if (open_) editor_->Shutdown();
  open_ = false;
}

void PlugGUI::GetSize(int* width, int* height) {
  int w = 0, h = 0;
  editor_->GetSize(w, h);
  if (width) *width = w;
  if (height) *height = h;
}

int PlugGUI::Open(void* parent) {
  editor_->Open(parent);
  open_ = true;
  return 1;
}

void PlugGUI::Close() {
  if (!open_) return;
  editor_->Shutdown();
  open_ = false;
}

void PlugGUI::Invalidate(int left, int top, int right, int bottom) {
  if (open_) editor_->Invalidate(left, top, right - left, bottom - top);
}

int PlugGUI::KeyEvent(int word1, int word2, int word3) {
  return editor_->OnKeyboard(word1, word2, word3) ? 1 : 0;
}

}  // namespace Vosk::VL2SPM
