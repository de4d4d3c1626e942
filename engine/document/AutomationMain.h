#pragma once
// The engine's automation root: the fixed list of 22 host parameters over the document, a cache
// that answers the host's reads without touching the document, a queue of the host's writes that
// a thread of its own applies under the document lock, and the two wah parameters of each chain
// kept bound to the lowest stomp slot that holds a wah.
//
// Threads and locks: the host's reads take only the cache lock; its writes take the cache lock,
// then (after releasing it) the queue lock, never the document lock. The flush thread takes the
// document lock before it takes a batch from the queue and holds it while it applies the batch;
// ApplyQueued does the same on its caller's thread, so nobody holds the queue lock while waiting
// for the document lock. A change report holds the registry lock and reads the
// registry before it takes the cache lock; a refresh reads the registry first too, so no thread
// holds the cache lock while waiting for the registry lock.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/Automation.h"
#include "engine/document/Signals.h"

namespace Vosk::VL2SPM {
namespace Document {
class Main;
class Module;
}  // namespace Document

namespace Automation {

inline constexpr int kParameterCount = 22;
// Texts handed to the host are cut to fit this buffer, terminator included.
inline constexpr int kTextBuffer = 64;

class UnitConnectable : public Application::DocView::UnitAutomation {
 public:
  using UnitAutomation::UnitAutomation;
  virtual void Connect(Document::Module* module) = 0;
  virtual bool IsConnected() const = 0;
  // The module document the unit is bound to, or null.
  virtual Document::Module* Connected() const = 0;
};

class Main : public Application::DocView::Trackable {
 public:
  Main(Application::DocView::AutomationHost* process, Document::Main& document);
  ~Main() override;

  int GetParameterCount() const { return static_cast<int>(registry_.GetCount()); }
  const char* GetParameterInfo(int index) const;
  // Copied under the cache lock into a buffer of this index and the calling thread, so that two
  // host threads never share one; valid until that thread's next call for the index.
  const char* GetCachedText(int index);
  float GetCachedValue(int index);
  float GetCachedNormalized(int index);
  void PostValue(int index, float value);
  void PostHostValue(int index, float normalized);
  const char* GetParameterText(int index, float normalized);
  // The document value of a host value given as number text.
  float GetParameterValue(int index, const char* normalizedText);
  float FromNormalized(int index, float normalized);
  void RefreshEntry(int index);
  // Applies every write queued so far on the calling thread, under the document lock (recursive:
  // a caller may hold it). A host saves or loads a state right after its writes and expects the
  // state to come after them: the saved state holds them, a loaded one replaces them.
  void ApplyQueued();
  // Waits until every write queued before the call has been applied (tests, benchmarks).
  void Drain();
  // Writes queued since construction; writes of the cached value are not counted.
  std::uint64_t QueuedWrites();

  Application::DocView::AutomationRegistry& GetRegistry() { return registry_; }

 private:
  struct CacheEntry {
    std::string text;
    float value = 0.0f;
    float normalized = 0.0f;
  };
  struct Write {
    int index;
    float value;
    bool normalized;
  };
  void Post(int index, float value, bool normalized);
  void FlushThread();
  // The caller holds the document lock; `batch` comes and goes empty.
  void ApplyQueuedLocked(std::vector<Write>& batch);
  void OnStompModelChanged(int chainId);
  void OnSlotGoingAway(int chainId, Document::Module* module);

  Application::DocView::AutomationRegistry registry_;
  Vosk::Mutex* documentLock_ = nullptr;
  Document::Main& document_;
  std::vector<std::unique_ptr<Application::DocView::UnitAutomation>> units_;
  // Per chain, indexed by stomp model; only the wah's place holds a unit.
  std::array<std::array<std::unique_ptr<UnitConnectable>, 22>, 2> places_;
  Vosk::Mutex cacheLock_;
  std::vector<CacheEntry> cache_;
  std::mutex queueLock_;
  std::condition_variable wake_;
  std::vector<Write> queue_;
  std::condition_variable drained_;
  std::uint64_t queued_ = 0, applied_ = 0;
  bool running_ = true;
  std::thread flush_;
};

}  // namespace Automation
}  // namespace Vosk::VL2SPM
