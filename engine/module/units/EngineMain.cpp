/*
 * Builds the signal graph, the units that tie the document to it and the chain routing, then runs
 * audio blocks through the graph. Settings reach the graph through the units' bindings, and after
 * a block the units read status values back if both locks are free. Units and routing hold plain
 * pointers to the facade, so it is created before them and destroyed after them. GetUnit relies on
 * the order in which BuildUnits fills units_.
 */
#include "engine/module/units/EngineMain.h"

#include "engine/document/Document.h"
#include "engine/framework/ModuleHost.h"
#include "engine/module/Cabinet.h"
#include "engine/module/ModuleVL2.h"
#include "engine/module/units/AmpUnit.h"
#include "engine/module/units/CabUnit.h"
#include "engine/module/units/Chain.h"
#include "engine/module/units/IoUnits.h"
#include "engine/module/units/ModuleCreators.h"
#include "engine/module/units/ProcessGraph.h"
#include "engine/module/units/RackUnit.h"
#include "engine/module/units/StompUnits.h"

namespace Vosk::VL2SPM::Engine {

namespace {

using EngineHost = AudioEngine::ModuleHost<AudioEngine::VL2::Application::ModuleCreators>;

// The cabinets build their banks on this engine's worker.
void GiveCabinetsWorker(EngineFacade& facade, AudioEngine::VL2::CabinetBankWorker& worker) {
  // The two names must be those of the convolver modules in the process graph; a root or child of
  // another type is passed over.
  auto* root = dynamic_cast<AudioEngine::ModuleStructured*>(facade.Host().Root());
  if (!root) return;
  for (const char* name : {"CabModuleA", "CabModuleB"})
    if (auto* cab = dynamic_cast<AudioEngine::VL2::CabinetConvolverModule*>(root->FindChild(name)))
      cab->SetBankWorker(&worker);
}

}  // namespace

Main::Main(Document::Main& document) : document_(document) {
  facade_ = std::make_unique<EngineFacade>(std::make_unique<EngineHost>(MakeProcessGraph()),
                                           &document.GetFacadeLink());
  // Comes before BuildUnits because the CabModule constructors already choose impulses.
  GiveCabinetsWorker(*facade_, worker_);
  BuildUnits();
  // Comes after BuildUnits because the Chain constructor already looks up chain B's amp and
  // cabinet.
  chain_ = std::make_unique<Chain>(document.GetChain(), this, facade_.get());
  // The graph starts in the document's settings, not ramping towards them during the first
  // blocks (which the host's block size would then shape).
  Vosk::MutexGuard guard(facade_->Lock());
  auto& changes = facade_->Host().Changes();
  // Repeats because changes may still be queued after a flush; the limit of 16 rounds keeps
  // construction finite if the queue does not empty.
  for (int round = 0; round < 16 && changes.QueuedCount() > 0; ++round)
    facade_->Host().FlushChanges(3600.0f);
}

Main::~Main() {
  // Each slot is emptied but kept, so the indices in GetUnit stay valid and a lookup during
  // teardown finds null for a unit already gone.
  for (auto& unit : units_) unit.reset();
  chain_.reset();
  facade_.reset();
  units_.clear();
}

// The order fixes the indices: 0 tuner, 1 and 2 stomps, 3 and 4 amps, 5 and 6 cabinets, 7 and 8
// racks, then input and output, which GetUnit does not serve. A new unit belongs at the end.
void Main::BuildUnits() {
  EngineFacade* facade = facade_.get();
  units_.push_back(std::make_unique<TunerModule>(facade, "Tuner", this));
  units_.push_back(std::make_unique<StompModule>(facade, "StompModuleA", this, Document::ChainA));
  units_.push_back(std::make_unique<StompModule>(facade, "StompModuleB", this, Document::ChainB));
  units_.push_back(std::make_unique<AmpModule>(facade, "AmpModuleA", "CabModuleA", "CabModuleB",
                                               this, Document::ChainA));
  units_.push_back(std::make_unique<AmpModule>(facade, "AmpModuleB", "CabModuleA", "CabModuleB",
                                               this, Document::ChainB));
  units_.push_back(std::make_unique<CabModule>(facade, "CabModuleA", this, Document::ChainA));
  units_.push_back(std::make_unique<CabModule>(facade, "CabModuleB", this, Document::ChainB));
  units_.push_back(std::make_unique<RackModule>(facade, "RackModuleA", this, Document::ChainA));
  units_.push_back(std::make_unique<RackModule>(facade, "RackModuleB", this, Document::ChainB));
  units_.push_back(std::make_unique<Input>(facade, "Input", this));
  units_.push_back(std::make_unique<Output>(facade, "Output", this));
}

UnitEngine* Main::GetUnit(int chain, int kind) const {
  // Nine units cover the highest index used below, 7 + 1; while BuildUnits has added fewer, every
  // lookup gives null.
  if (units_.size() < 9) return nullptr;
  // The offset of chain B within a pair: its amp is at 3 + 1 = 4.
  const std::size_t b = chain == Document::ChainA ? 0 : 1;
  switch (kind) {
    case Document::ModuleTuner:
      return units_[0].get();
    case Document::ModuleStomp:
      return units_[1 + b].get();
    case Document::ModuleAmp:
      return units_[3 + b].get();
    case Document::ModuleCabinet:
      return units_[5 + b].get();
    case Document::ModuleRack:
      return units_[7 + b].get();
    default:
      return nullptr;
  }
}

void Main::SetTempo(float bpm) {
  // A host may repeat the same tempo for each block; only a different value reaches the units.
  if (bpm == tempo_) return;
  // Stored before the units are told, so that GetTempo already returns the new value to them.
  tempo_ = bpm;
  ++tempoChanges_;
  for (auto& unit : units_) unit->OnTempoChanged();
}

void Main::SetSampleRate(float rate) { facade_->SetSampleRate(rate); }

void Main::Process(const float* const* inputs, float* const* outputs, std::uint32_t frames) {
  facade_->Process(inputs, outputs, frames);
  Vosk::Mutex* documentLock = document_.GetMutex();
  // The block's audio is finished by now, so giving up here costs only a status refresh. A
  // document without a mutex counts as skipped too.
  if (!documentLock || !documentLock->TryLock()) {
    skippedRefreshes_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The status reads ask the facade, whose lock another thread may hold without the document's
  // (a rate change): only tried, so the audio thread never waits for it.
  if (facade_->Lock().TryLock()) {
    RefreshUnits();
    facade_->Lock().Unlock();
  } else {
    skippedRefreshes_.fetch_add(1, std::memory_order_relaxed);
  }
  documentLock->Unlock();
}

void Main::RefreshUnits() {
  // Process calls this with the document lock and the facade lock held.
  for (auto& unit : units_) unit->Update();
}

}  // namespace Vosk::VL2SPM::Engine
