#pragma once
// The engine of one process: the facade (and through it the signal graph), the eleven units
// that bind the document to the graph, the chain routing, the worker that builds cabinet banks
// off the audio thread, and the host's tempo.
//
// Threads: Process and SetTempo run on the audio thread. Process never waits: the facade runs
// the block (a block meeting a rate change comes out silent), and the units read their status
// values back only when the document lock and then the facade lock can be had at once. Other
// threads take the document lock first and the facade lock inside it. SetSampleRate comes from
// another thread and waits for the facade lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/document/UnitView.h"
#include "engine/framework/EngineFacade.h"
#include "engine/module/CabinetBankWorker.h"
#include "engine/module/units/UnitEngine.h"

namespace Vosk::VL2SPM::Document {
class Main;
}

namespace Vosk::VL2SPM::Engine {

class Chain;

class Main : public Application::DocView::UnitView {
 public:
  explicit Main(Document::Main& document);
  ~Main() override;

  Document::Main& GetDocument() const { return document_; }
  EngineFacade& GetFacade() const { return *facade_; }
  // Kind 1 the tuner (any chain); 2 stomp, 3 amp, 4 cab, 5 rack: chain A for chain 1, chain B
  // for any other value; null for any other kind.
  UnitEngine* GetUnit(int chain, int kind) const;
  const std::vector<std::unique_ptr<UnitEngine>>& Units() const { return units_; }

  float GetTempo() const { return tempo_; }
  void SetTempo(float bpm);
  // How many tempo changes reached the units.
  std::uint32_t TempoChanges() const { return tempoChanges_; }

  void SetSampleRate(float rate);
  void Process(const float* const* inputs, float* const* outputs, std::uint32_t frames);
  void RefreshUnits();
  // Blocks whose status refresh was skipped because a lock was busy.
  std::uint64_t SkippedRefreshes() const { return skippedRefreshes_.load(); }

 private:
  void BuildUnits();

  Document::Main& document_;
  // Outlives the facade: the cabinets detach from it when the graph goes.
  AudioEngine::VL2::CabinetBankWorker worker_;
  std::unique_ptr<EngineFacade> facade_;
  std::vector<std::unique_ptr<UnitEngine>> units_;
  std::unique_ptr<Chain> chain_;
  float tempo_ = 0.0f;
  std::uint32_t tempoChanges_ = 0;
  std::atomic<std::uint64_t> skippedRefreshes_{0};
};

}  // namespace Vosk::VL2SPM::Engine
