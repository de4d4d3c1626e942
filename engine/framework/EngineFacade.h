#pragma once
// The object through which the rest of the engine (units, document adapters, the editor) talks
// to the module graph. Changes from outside are queued under the facade's lock and applied by
// the audio thread between slices; reads take the same lock, so they never overlap a selector
// rebuilding its parameter maps. Values that are not numbers, and names the graph does not
// declare while nothing is pending, are ignored here; a name behind pending changes (which may
// declare it) waits its turn and is checked when it applies, so nothing from a preset or a host
// reaches the graph unchecked.
//
// Threads: Process runs on the audio thread and never waits: it tries the lock once per block and,
// when another thread holds it, processes the block with the queue left alone, so the changes
// wait one block. Every other operation runs on any other thread and may wait for a block. The
// lock is held only for lookups in the graph's maps and for linking a filled node into the queue;
// names are copied and nodes allocated before it is taken. A sample-rate change alters what every
// slice reads (and may allocate): it holds the lock, waits for a block that runs without the lock
// to end, and meanwhile such blocks come out silent instead of touching the graph.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/framework/MAFInterface.h"
#include "engine/framework/ModuleHost.h"
#include "engine/framework/Mutex.h"

namespace Vosk::VL2SPM::Engine {

class EngineFacade : public Vosk::Application::DocView::MAFInterface {
 public:
  // `host` is complete and connected; `documentLink` is recorded, never used here.
  EngineFacade(std::unique_ptr<AudioEngine::ModuleHostCore> host, void* documentLink = nullptr);
  EngineFacade(const EngineFacade&) = delete;
  EngineFacade& operator=(const EngineFacade&) = delete;
  ~EngineFacade() override;

  void SetParameter(const std::string& parameter, const std::string& state) override;
  void SetParameterRaw(const std::string& parameter, float value) override;
  float GetParameter(const std::string& parameter) override;
  float FindParameterValue(const std::string& parameter, const std::string& state) override;

  // One host block, on the audio thread.
  void Process(const float* const* inputs, float* const* outputs, std::uint32_t frames);
  void SetSampleRate(float rate);
  float ReadPowerAmpParameter(const std::string& ampKey, const std::string& name);
  // Reports each path whose change the graph dropped for want of the name, once; for a log.
  void TakeDroppedNames(const std::function<void(std::string_view)>& sink);
  // Reports, the first time only, that host input held non-finite samples (played as 0); for a
  // log. Any thread but the audio thread.
  void TakeNonFiniteInputNote(const std::function<void(std::string_view)>& sink);

  Vosk::Mutex& Lock() { return lock_; }
  AudioEngine::ModuleHostCore& Host() { return *host_; }
  void* DocumentLink() const { return documentLink_; }

 private:
  // Queues (name, value) when the graph declares the name.
  void Queue(const std::string& parameter, float value);

  std::unique_ptr<AudioEngine::ModuleHostCore> host_;
  Vosk::Mutex lock_;
  void* documentLink_;
  // The handshake between a block run without the lock and a change of what slices read.
  std::atomic<bool> restructuring_{false};
  std::atomic<bool> blockWithoutLock_{false};
  bool nonFiniteInputNoted_ = false;
};

}  // namespace Vosk::VL2SPM::Engine
