/*
 * Builds a fixed list of host parameters over a document and keeps a cache of their values and
 * texts, so that host queries need not wait for the document. Post puts a write in the cache and
 * the queue; the flush thread, or a caller of ApplyQueued, then applies it through the registry
 * under the document lock. Locks nest in the order document, registry, cache, and queueLock_ is
 * held only briefly around the queue and its counters. Stomp units keep their indexes while the
 * modules behind them come and go.
 */
#include "engine/document/AutomationMain.h"

#include <cstring>

#include "engine/document/Document.h"
#include "engine/document/Sections.h"

namespace Vosk::VL2SPM::Automation {

namespace {

using Application::DocView::AdapterAutomation;
using Application::DocView::AutomationRegistry;
using Application::DocView::UnitAutomation;
using Vosk::MutexGuard;

// Chain ids start at 1, so id n uses entry n - 1: Prefix("Amp", 2) gives "Amp B: ".
constexpr const char* kChainPrefix[] = {" A: ", " B: "};
constexpr const char* kOffOn[] = {"Off", "On"};
constexpr const char* kWahModes[] = {"On", "Auto"};

using TextBuffers = std::array<std::array<char, kTextBuffer>, kParameterCount>;

void CopyText(std::array<char, kTextBuffer>& buffer, const std::string& text) {
  // Cuts the text to leave room for the terminator.
  const std::size_t n = std::min(text.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), text.data(), n);
  buffer[n] = 0;
}

class Input : public UnitAutomation {
 public:
  Input(AutomationRegistry& registry, Document::Input& input) : UnitAutomation(registry) {
    AddParamdB(&input.InputGain, "Input Level", 2);
    AddParamdB(&input.GateThreshold, "Gate Threshold", 2);
    AddParam(&input.GateRelease, "Gate Release", 2, "ms");
  }
};

class Output : public UnitAutomation {
 public:
  Output(AutomationRegistry& registry, Document::Output& output) : UnitAutomation(registry) {
    AddParamdB(&output.Master, "Master Level", 2);
  }
};

std::string Prefix(const char* section, int chainId) {
  return std::string(section) + kChainPrefix[chainId - 1];
}

class StompModule : public UnitAutomation {
 public:
  StompModule(AutomationRegistry& registry, int chainId, Document::StompModule& stomps)
      : UnitAutomation(registry) {
    AddParamdB(&stomps.OutputVolume, Prefix("Stomp", chainId) + "Output Volume", 2);
  }
};

class AmpModule : public UnitAutomation {
 public:
  AmpModule(AutomationRegistry& registry, int chainId, Document::AmpModule& amp)
      : UnitAutomation(registry) {
    AddParam(&amp.Volume, Prefix("Amp", chainId) + "Volume", 1, "");
    AddParamdB(&amp.OutputVolume, Prefix("Amp", chainId) + "Output Volume", 2);
  }
};

// The cabinet and rack sections show the same pair.
class StereoModule : public UnitAutomation {
 public:
  StereoModule(AutomationRegistry& registry, const std::string& prefix,
               Document::StereoMacroModule& module)
      : UnitAutomation(registry) {
    AddParamdB(&module.OutputVolume, prefix + "Output Volume", 2);
    AddParamPan(&module.OutputPan, prefix + "Output Pan", 50.0f, 1);
  }
};

// Registers its parameter unbound, so index and name exist before any module does; Connect only
// changes what lies behind them. module_ is not owned and must be disconnected before the module
// is deleted.
class StompBox : public UnitConnectable {
 public:
  StompBox(AutomationRegistry& registry, const std::string& prefix) : UnitConnectable(registry) {
    bypass_ = AddParamEnum(nullptr, prefix + "Bypass", kOffOn, 2);
  }
  void Connect(Document::Module* module) override {
    module_ = module;
    if (module != nullptr) {
      bypass_->Bind(module->Bypass);
    } else {
      bypass_->Unbind();
    }
  }
  bool IsConnected() const override { return bypass_->IsBound(); }
  Document::Module* Connected() const override { return module_; }

 private:
  AdapterAutomation* bypass_;
  Document::Module* module_ = nullptr;
};

class StompWah : public StompBox {
 public:
  StompWah(AutomationRegistry& registry, const std::string& prefix) : StompBox(registry, prefix) {
    mode_ = AddParamEnum(nullptr, prefix + "Mode", kWahModes, 2);
  }
  void Connect(Document::Module* module) override {
    StompBox::Connect(module);
    // The cast gives null for a null module and for one of another type, and both leave the mode
    // unbound.
    auto* wah = dynamic_cast<Document::StompWah*>(module);
    if (wah != nullptr) {
      mode_->Bind(wah->Mode);
    } else {
      mode_->Unbind();
    }
  }

 private:
  AdapterAutomation* mode_;
};

}  // namespace

Main::Main(Application::DocView::AutomationHost* process, Document::Main& document)
    : registry_(process), document_(document) {
  documentLock_ = document.GetMutex();
  // Held to the end of construction, so the document cannot change between reading its parameters,
  // tracking its signals and filling the cache.
  MutexGuard guard(*documentLock_);
  // The order of construction fixes the host indexes: Input takes 0 to 2, Output 3, the stomp
  // modules 4 and 5, the amps 6 to 9, and so on to the wahs at 18 to 21. Moving or inserting a
  // unit renumbers those after it.
  units_.push_back(std::make_unique<Input>(registry_, document.GetInput()));
  units_.push_back(std::make_unique<Output>(registry_, document.GetOutput()));
  for (int chain : {Document::ChainA, Document::ChainB}) {
    units_.push_back(
        std::make_unique<StompModule>(registry_, chain, document.GetStompModule(chain)));
  }
  for (int chain : {Document::ChainA, Document::ChainB}) {
    units_.push_back(std::make_unique<AmpModule>(registry_, chain, document.GetAmpModule(chain)));
  }
  for (int chain : {Document::ChainA, Document::ChainB}) {
    units_.push_back(std::make_unique<StereoModule>(registry_, Prefix("Cab", chain),
                                                    document.GetCabModule(chain)));
  }
  for (int chain : {Document::ChainA, Document::ChainB}) {
    units_.push_back(std::make_unique<StereoModule>(registry_, Prefix("Rack", chain),
                                                    document.GetRackModule(chain)));
  }
  for (int chain : {Document::ChainA, Document::ChainB}) {
    // Places are indexed by stomp model. Only the wah has one, so code that walks the array must
    // expect null entries.
    places_[static_cast<std::size_t>(chain - 1)][Document::kStompWah] =
        std::make_unique<StompWah>(registry_, Prefix("Wah", chain));
    Document::StompModule& stomps = document.GetStompModule(chain);
    // A slot's document is about to be deleted: nothing may reach its parameters afterwards.
    Track(stomps.SlotGoingAway(),
          [this, chain](int, Document::Module* module) { OnSlotGoingAway(chain, module); });
    for (auto& model : stomps.Stomp)
      Track(model.Changed(), [this, chain](auto*) { OnStompModelChanged(chain); });
  }
  // Sized once all units are registered, as each index needs an entry.
  cache_.resize(registry_.GetCount());
  for (int i = 0; i < GetParameterCount(); ++i) RefreshEntry(i);
  // Started last, because the thread uses the registry, the cache and the queue.
  flush_ = std::thread([this] { FlushThread(); });
}

Main::~Main() {
  {
    // Changing running_ under the queue lock keeps the thread from missing the wake-up between
    // testing its condition and going to sleep.
    std::lock_guard<std::mutex> lock(queueLock_);
    running_ = false;
  }
  wake_.notify_all();
  // Joins before taking the document lock: the thread may need that lock for its last batch, and
  // holding it here would block both.
  flush_.join();
  MutexGuard guard(*documentLock_);
  // Stops the document's callbacks before the units they reach are destroyed.
  UntrackAll();
  units_.clear();
  for (auto& chain : places_)
    for (auto& place : chain) place.reset();
}

const char* Main::GetParameterInfo(int index) const {
  return registry_.Get(index).GetName().c_str();
}

const char* Main::GetCachedText(int index) {
  // Each thread has one buffer per index, so the pointer stays good after the lock is released,
  // until the same thread asks for that index again.
  thread_local TextBuffers shown;
  MutexGuard guard(cacheLock_);
  auto& buffer = shown[static_cast<std::size_t>(index)];
  CopyText(buffer, cache_[static_cast<std::size_t>(index)].text);
  return buffer.data();
}

float Main::GetCachedValue(int index) {
  MutexGuard guard(cacheLock_);
  return cache_[static_cast<std::size_t>(index)].value;
}

float Main::GetCachedNormalized(int index) {
  MutexGuard guard(cacheLock_);
  return cache_[static_cast<std::size_t>(index)].normalized;
}

void Main::PostValue(int index, float value) { Post(index, value, false); }

void Main::PostHostValue(int index, float normalized) { Post(index, normalized, true); }

void Main::Post(int index, float value, bool normalized) {
  {
    MutexGuard guard(cacheLock_);
    CacheEntry& entry = cache_[static_cast<std::size_t>(index)];
    float& cached = normalized ? entry.normalized : entry.value;
    // A value equal to the cached one is not queued. Otherwise the host reads its own value back
    // at once, while the entry's other number and its text stay old until the write is applied.
    if (cached == value) return;
    cached = value;
  }
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    queue_.push_back({index, value, normalized});
    // Counts writes ever queued and never goes down; Drain compares it with applied_.
    ++queued_;
  }
  wake_.notify_one();
}

const char* Main::GetParameterText(int index, float normalized) {
  const std::string text = registry_.Get(index).GetTextForNormalized(normalized);
  // Separate from the buffers of GetCachedText, so a thread can hold a pointer from each for the
  // same index.
  thread_local TextBuffers texts;
  auto& buffer = texts[static_cast<std::size_t>(index)];
  CopyText(buffer, text);
  return buffer.data();
}

// Expects the normalised number as text, not the display text with its unit.
float Main::GetParameterValue(int index, const char* normalizedText) {
  return FromNormalized(index,
                        static_cast<float>(Application::DocView::ParseNumber(normalizedText)));
}

float Main::FromNormalized(int index, float normalized) {
  return registry_.Get(index).FromNormalized(normalized);
}

void Main::RefreshEntry(int index) {
  CacheEntry fresh;
  {
    // The registry first, then the cache: never the other way round.
    MutexGuard guard(registry_.GetMutex());
    // All three fields are read under one hold of the registry lock, so they describe the same
    // binding.
    fresh.normalized = registry_.GetNormalized(index);
    fresh.value = registry_.GetValue(index);
    fresh.text = registry_.GetText(index);
  }
  MutexGuard guard(cacheLock_);
  cache_[static_cast<std::size_t>(index)] = std::move(fresh);
}

void Main::FlushThread() {
  std::vector<Write> batch;
  for (;;) {
    bool running, pending;
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      wake_.wait(lock, [this] { return !queue_.empty() || !running_; });
      // Both flags are copied under one lock, so the decisions below rest on the same moment.
      running = running_;
      pending = !queue_.empty();
    }
    // Only a batch needs the document: a stop with nothing queued ends without waiting for it.
    if (pending) {
      // The document lock before the batch is taken: a state request that holds the lock then
      // finds every earlier write either applied or still queued for itself, never in between.
      MutexGuard guard(*documentLock_);
      // The batch may turn out empty if ApplyQueued took the queue while this thread waited for
      // the document.
      ApplyQueuedLocked(batch);
    }
    if (!running) {
      // Writes queued while the last batch was applied are still applied.
      std::lock_guard<std::mutex> lock(queueLock_);
      if (queue_.empty()) return;
    }
  }
}

// Applies waiting writes on the caller's thread, with its own batch because the flush thread may
// be using another.
void Main::ApplyQueued() {
  MutexGuard guard(*documentLock_);
  std::vector<Write> batch;
  ApplyQueuedLocked(batch);
}

// The caller holds the document lock and passes an empty batch; anything in it would be swapped
// into the queue.
void Main::ApplyQueuedLocked(std::vector<Write>& batch) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Swapping keeps the queue lock short, so Post does not wait while parameters are written.
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  for (const Write& write : batch) {
    if (write.normalized) {
      registry_.SetFromHost(write.index, write.value);
    } else {
      registry_.SetFromHostConverted(write.index, write.value);
    }
    // The adapter does not report changes that came from the host, so the cache is brought up to
    // date here. This also restores the real value when an unbound adapter ignored the write.
    RefreshEntry(write.index);
  }
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Counts the whole batch, ignored writes included; otherwise Drain would wait for them
    // forever.
    applied_ += batch.size();
  }
  drained_.notify_all();
  batch.clear();
}

void Main::Drain() {
  std::unique_lock<std::mutex> lock(queueLock_);
  // Fixes the goal on entry, so later writes do not prolong the wait: with 5 queued and 3 applied
  // it returns once applied_ reaches 5. The caller must not hold the document lock, which the
  // flush thread needs to get there.
  const std::uint64_t target = queued_;
  drained_.wait(lock, [&] { return applied_ >= target; });
}

std::uint64_t Main::QueuedWrites() {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queued_;
}

void Main::OnSlotGoingAway(int chainId, Document::Module* module) {
  // Waits for a host write in progress and keeps new ones out until the module is disconnected.
  MutexGuard guard(registry_.GetMutex());
  for (auto& place : places_[static_cast<std::size_t>(chainId - 1)]) {
    // The IsConnected test skips empty places, whose null module would match a null argument.
    if (place && place->Connected() == module && place->IsConnected()) place->Connect(nullptr);
  }
}

// Rebinds every place of the chain, whichever slot changed, since a model may have moved from one
// slot to another.
void Main::OnStompModelChanged(int chainId) {
  Document::StompModule& stomps = document_.GetStompModule(chainId);
  auto& places = places_[static_cast<std::size_t>(chainId - 1)];
  for (int i = 0; i < static_cast<int>(places.size()); ++i) {
    UnitConnectable* place = places[static_cast<std::size_t>(i)].get();
    if (place == nullptr) continue;
    int slot = -1;
    // Stops at the first match, so with the same model in slots 1 and 2 the place follows slot 1.
    // If no slot has it, slot stays -1 and the place ends unbound.
    for (int j = 0; j < Document::kStompSlots && slot < 0; ++j) {
      if (static_cast<int>(stomps.Stomp[static_cast<std::size_t>(j)].GetValue()) == i) slot = j;
    }
    // Lets go of the old module even if the slot is the same, then binds whatever module the slot
    // holds now.
    if (place->IsConnected()) place->Connect(nullptr);
    if (slot >= 0) place->Connect(stomps.GetStomp(slot));
  }
}

}  // namespace Vosk::VL2SPM::Automation
