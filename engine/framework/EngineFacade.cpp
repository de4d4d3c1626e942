#include "engine/framework/EngineFacade.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Vosk::VL2SPM::Engine {

namespace {

// Holds the facade lock, tried first: a thread that already holds it (the audio thread queueing
// a document change while it refreshes its units) re-enters without a lock call that could wait.
class FacadeEntry {
 public:
  explicit FacadeEntry(Vosk::Mutex& mutex) : mutex_(mutex) {
    if (!mutex_.TryLock()) mutex_.Lock();
  }
  FacadeEntry(const FacadeEntry&) = delete;
  FacadeEntry& operator=(const FacadeEntry&) = delete;
  ~FacadeEntry() { mutex_.Unlock(); }

 private:
  Vosk::Mutex& mutex_;
};

}  // namespace

EngineFacade::EngineFacade(std::unique_ptr<AudioEngine::ModuleHostCore> host, void* documentLink)
    : host_(std::move(host)), documentLink_(documentLink) {}

EngineFacade::~EngineFacade() {
  MutexGuard guard(lock_);
  host_.reset();
}

void EngineFacade::SetParameter(const std::string& parameter, const std::string& state) {
  float value = 0.0f;
  {
    MutexGuard guard(lock_);
    AudioEngine::Module* root = host_ ? host_->Root() : nullptr;
    const AudioEngine::ParameterBase* target = root ? root->FindParameter(parameter) : nullptr;
    const float* found = target ? target->GetStates().Find(state) : nullptr;
    if (!found) return;
    value = *found;
  }
  Queue(parameter, value);
}

void EngineFacade::SetParameterRaw(const std::string& parameter, float value) {
  if (!std::isnan(value)) Queue(parameter, value);
}

void EngineFacade::Queue(const std::string& parameter, float value) {
  AudioEngine::ModuleHostDetails::ParameterChanges::Node change;
  {
    FacadeEntry guard(lock_);
    if (!host_) return;
    change = host_->Changes().TakeSpare();
  }
  if (!change)
    change = std::make_unique<AudioEngine::ModuleHostDetails::ParameterChanges::Change>();
  change->name.assign(parameter);
  change->value = value;
  FacadeEntry guard(lock_);
  if (!host_) return;
  // Checked when linked, not before: a model switch between the two may change the names. A
  // change queued behind pending ones may name what they declare (a model's knobs right after its
  // choice): it waits its turn, and when it comes the queue drops and notes a name still absent.
  AudioEngine::Module* root = host_->Root();
  if (root && (root->FindParameter(parameter) || host_->Changes().QueuedCount() > 0))
    host_->Changes().Append(std::move(change));
  else
    host_->Changes().Recycle(std::move(change));
}

float EngineFacade::GetParameter(const std::string& parameter) {
  // Tried first: the audio thread reads status values while it already holds the lock (the
  // recursive try succeeds at once), and must never enter a lock call that could wait.
  if (!lock_.TryLock()) lock_.Lock();
  AudioEngine::Module* root = host_ ? host_->Root() : nullptr;
  const AudioEngine::ParameterBase* target = root ? root->FindParameter(parameter) : nullptr;
  const float value = target ? target->GetValue() : 0.0f;
  lock_.Unlock();
  return value;
}

float EngineFacade::FindParameterValue(const std::string& parameter, const std::string& state) {
  MutexGuard guard(lock_);
  AudioEngine::Module* root = host_ ? host_->Root() : nullptr;
  const AudioEngine::ParameterBase* target = root ? root->FindParameter(parameter) : nullptr;
  const float* value = target ? target->GetStates().Find(state) : nullptr;
  return value ? *value : 0.0f;
}

void EngineFacade::Process(const float* const* inputs, float* const* outputs,
                           std::uint32_t frames) {
  if (!host_) return;
  if (lock_.TryLock()) {
    host_->RunBlock(inputs, outputs, frames, true);
    lock_.Unlock();
    return;
  }
  // Sequentially consistent on both sides: either the restructuring thread sees this block and
  // waits for it, or this block sees the restructuring and leaves the graph alone.
  blockWithoutLock_.store(true);
  if (!restructuring_.load()) {
    host_->RunBlock(inputs, outputs, frames, false);
  } else if (outputs) {
    for (std::uint32_t j = 0; j < host_->OutputCount(); ++j)
      if (outputs[j]) std::fill(outputs[j], outputs[j] + frames, 0.0f);
  }
  blockWithoutLock_.store(false);
}

void EngineFacade::SetSampleRate(float rate) {
  MutexGuard guard(lock_);
  if (!host_) return;
  restructuring_.store(true);
  while (blockWithoutLock_.load()) std::this_thread::yield();
  host_->SetSampleRateValue(rate);
  if (host_->Root()) host_->Root()->SampleRateChanged();
  restructuring_.store(false);
}

float EngineFacade::ReadPowerAmpParameter(const std::string& ampKey, const std::string& name) {
  MutexGuard guard(lock_);
  return host_ ? host_->GetAmpPowerParameterValue(ampKey, name) : 0.0f;
}

void EngineFacade::TakeDroppedNames(const std::function<void(std::string_view)>& sink) {
  MutexGuard guard(lock_);
  if (host_) host_->Changes().TakeNotes(sink);
}

}  // namespace Vosk::VL2SPM::Engine

namespace Vosk::VL2SPM::Engine {

void EngineFacade::TakeNonFiniteInputNote(const std::function<void(std::string_view)>& sink) {
  MutexGuard guard(lock_);
  if (!host_ || host_->TakeNonFiniteInputBlocks() == 0 || nonFiniteInputNoted_) return;
  nonFiniteInputNoted_ = true;
  sink("host input held non-finite samples (NaN or infinity); they are played as silence");
}

}  // namespace Vosk::VL2SPM::Engine
