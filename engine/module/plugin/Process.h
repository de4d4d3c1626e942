#pragma once
// One instance of the amp engine as a host sees it: the document (all settings), the engine
// main running the graph, and the automation object; the host's blocks (one or two inputs, one
// or two outputs, any length) are adapted to the engine's mono input and stereo pair, and the
// whole state is saved and loaded as XML text.
//
// Blocks: the inputs are mixed (and cleaned: non-numbers and absurd levels never reach the
// graph) into scratch memory sized by SetBlockSize; a block longer than that is run in pieces
// of that size, so nothing is allocated on the audio thread. Before any SetBlockSize, a block
// that needs the scratch memory (two inputs to mix, or one output to average into) comes out
// silent, and that is logged once, off the audio thread; one input to two outputs runs in pieces
// of a small buffer of the process's own.
//
// Threads: ProcessBlock and ProcessInPlace on the host's audio thread, never waiting for a lock;
// the host must not call SetBlockSize meanwhile. States run under the document lock; parameter
// entries go to the automation object. A state request or load first applies the host's queued
// writes, so a state saved holds them and a state loaded replaces them.

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "engine/document/AutomationMain.h"
#include "engine/module/plugin/Spm2Objects.h"

namespace Vosk::VL2SPM {

namespace Engine {
class Main;
}

class Process : public SPM2::Process, public Application::DocView::AutomationHost {
 public:
  explicit Process(SPM2::Table host);
  ~Process() override;

  Document::Main& GetDocument() const { return *document_; }
  Engine::Main& GetEngine() const { return *engine_; }

  const char* GetName() override { return "Valvora 2"; }
  const char* GetVendor() override { return "Voskware Production"; }
  int GetFlags() override { return 0; }
  int GetInputCount() override { return 2; }
  int GetOutputCount() override { return 2; }
  void SetInputChannels(int count) override { inputChannels_ = count; }
  void SetOutputChannels(int count) override { outputChannels_ = count; }
  void StartProcessing() override {}
  void StopProcessing() override {}
  void SetBlockSize(int frames) override;
  void SetSampleRate(float rate) override;
  void Resume() override {}
  void Suspend() override {}
  void ProcessMidiEvents(const SPM2::MidiRecord*, int) override {}
  void ProcessInPlace(float** channels, int frames, int* reserved) override;
  void ProcessBlock(float** inputs, float** outputs, int frames, int* reserved) override;
  int GetParameterCount() override;
  const char* GetParameterName(int index) override;
  const char* GetParameterDisplay(int index) override;
  float GetParameterValue(int index) override;
  float GetParameterNormalized(int index) override;
  void SetParameterValue(int index, float value) override;
  void SetParameterNormalized(int index, float value) override;
  const char* GetParameterTextForValue(int index, float value) override;
  float GetParameterValueForText(int index, const char* text) override;
  void SetState(const char* text, int length) override;
  int GetState(void** out) override;
  void ReleaseState() override;
  void CallHost(int index, float value, float normalized) override {
    NotifyHost(index, value, normalized);
  }

  // The automation object reports a change made inside the engine.
  void NotifyHost(int index, float value, float normalized) override;

 private:
  bool IsParameter(int index);
  // Logs, on a thread that may write, what the audio thread had to skip or silence.
  void ReportSilencedBlocks();

  std::unique_ptr<Document::Main> document_;
  std::unique_ptr<Engine::Main> engine_;
  std::unique_ptr<Automation::Main> automation_;
  std::unique_ptr<char[]> state_;
  std::vector<float> scratchA_, scratchB_;
  std::array<float, 64> piece_{};
  int inputChannels_ = 2;
  int outputChannels_ = 2;
  std::atomic<bool> silencedWithoutScratch_{false};
  bool reported_ = false;
  std::atomic<bool> nonFiniteInput_{false};
  bool nonFiniteReported_ = false;
};

}  // namespace Vosk::VL2SPM
