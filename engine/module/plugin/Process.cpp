#include "engine/module/plugin/Process.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace Vosk::VL2SPM {

namespace {

// What the graph may be fed: numbers within +30 dB of full scale, no subnormals. A host's
// non-number or runaway sample must not poison the filters' memories.
constexpr float kLoudest = 32.0f;
constexpr float kQuietest = 1.0e-30f;

// A non-number or infinity plays as silence, as the engine's own entry does; `seen` remembers it
// for the one report made off the audio thread.
float Clean(float x, bool& seen) {
  if (!std::isfinite(x)) {
    seen = true;
    return 0.0f;
  }
  if (std::fabs(x) < kQuietest) return 0.0f;
  return std::clamp(x, -kLoudest, kLoudest);
}

}  // namespace

Process::Process(SPM2::Table host) : SPM2::Process(host) {
  document_ = std::make_unique<Document::Main>();
  engine_ = std::make_unique<Engine::Main>(*document_);
  automation_ = std::make_unique<Automation::Main>(this, *document_);
}

Process::~Process() {
  if (engine_) ReportSilencedBlocks();
  state_.reset();
  // The automation's worker changes the document, which drives the engine: it stops first.
  automation_.reset();
  engine_.reset();
  document_.reset();
}

void Process::ReportSilencedBlocks() {
  // Paths the graph did not have when their change came up (a slot's knob without its effect).
  engine_->GetFacade().TakeDroppedNames([](std::string_view name) {
    std::fprintf(stderr, "Valvora 2: no engine parameter '%.*s'; its change was skipped\n",
                 static_cast<int>(name.size()), name.data());
  });
  if (!nonFiniteReported_ && nonFiniteInput_.load(std::memory_order_relaxed)) {
    nonFiniteReported_ = true;
    std::fprintf(stderr,
                 "Valvora 2: host input held non-finite samples; they were played as silence\n");
  }
  if (reported_ || !silencedWithoutScratch_.load()) return;
  reported_ = true;
  std::fprintf(stderr, "Valvora 2: a block came before any block size and was output silent\n");
}

void Process::SetBlockSize(int frames) {
  ReportSilencedBlocks();
  scratchA_ = {};
  scratchB_ = {};
  if (frames <= 0) return;
  scratchA_.assign(static_cast<std::size_t>(frames), 0.0f);
  scratchB_.assign(static_cast<std::size_t>(frames), 0.0f);
}

void Process::SetSampleRate(float rate) {
  ReportSilencedBlocks();
  engine_->SetSampleRate(rate);
}

void Process::ProcessInPlace(float** channels, int frames, int* reserved) {
  ProcessBlock(channels, channels, frames, reserved);
}

void Process::ProcessBlock(float** inputs, float** outputs, int frames, int*) {
  if (frames <= 0 || !outputs) return;
  if (SPM2::Table host = GetHost(); host && host[SPM2::kHostGetTempo]) {
    const float tempo = SPM2::At<SPM2::HostFn::GetTempo>(host, SPM2::kHostGetTempo)(host);
    if (std::isfinite(tempo)) engine_->SetTempo(tempo);
  }
  const bool mix = inputChannels_ != 1;
  const bool single = outputChannels_ == 1;
  float* left = outputs[0];
  float* right = single ? nullptr : outputs[1];
  const float* in0 = inputs ? inputs[0] : nullptr;
  const float* in1 = inputs && mix ? inputs[1] : nullptr;
  const auto count = static_cast<std::size_t>(frames);
  const std::size_t scratch = scratchA_.size();

  if (scratch == 0 && (mix || single)) {
    // Nowhere to mix into: silence rather than writing past what the host gave.
    for (float* out : {left, right})
      if (out) std::fill(out, out + count, 0.0f);
    silencedWithoutScratch_.store(true, std::memory_order_relaxed);
    return;
  }
  // One input and two outputs need no scratch: the input is cleaned through a piece of our own.
  const std::size_t piece = scratch != 0 ? scratch : piece_.size();
  float* mono = scratch != 0 ? scratchA_.data() : piece_.data();

  bool nonFinite = false;
  for (std::size_t offset = 0; offset < count; offset += piece) {
    const std::size_t n = std::min(piece, count - offset);
    for (std::size_t i = 0; i < n; ++i) {
      const float a = in0 ? in0[offset + i] : 0.0f;
      if (mix) {
        const float b = in1 ? in1[offset + i] : 0.0f;
        mono[i] = Clean((b + a) * 0.5f, nonFinite);
      } else {
        mono[i] = Clean(a, nonFinite);
      }
    }
    const float* monoIn[1] = {mono};
    float* pair[2] = {left ? left + offset : nullptr,
                      single ? scratchB_.data() : (right ? right + offset : nullptr)};
    engine_->Process(monoIn, pair, static_cast<std::uint32_t>(n));
    if (single && left)
      for (std::size_t i = 0; i < n; ++i)
        left[offset + i] = (scratchB_[i] + left[offset + i]) * 0.5f;
  }
  if (nonFinite) nonFiniteInput_.store(true, std::memory_order_relaxed);
}

bool Process::IsParameter(int index) {
  return index >= 0 && index < automation_->GetParameterCount();
}

int Process::GetParameterCount() { return automation_->GetParameterCount(); }

const char* Process::GetParameterName(int index) {
  return IsParameter(index) ? automation_->GetParameterInfo(index) : "";
}

const char* Process::GetParameterDisplay(int index) {
  return IsParameter(index) ? automation_->GetCachedText(index) : "";
}

float Process::GetParameterValue(int index) {
  return IsParameter(index) ? automation_->GetCachedValue(index) : 0.0f;
}

float Process::GetParameterNormalized(int index) {
  return IsParameter(index) ? automation_->GetCachedNormalized(index) : 0.0f;
}

void Process::SetParameterValue(int index, float value) {
  if (IsParameter(index)) automation_->PostValue(index, value);
}

void Process::SetParameterNormalized(int index, float value) {
  if (IsParameter(index)) automation_->PostHostValue(index, value);
}

const char* Process::GetParameterTextForValue(int index, float value) {
  return IsParameter(index) ? automation_->GetParameterText(index, value) : "";
}

float Process::GetParameterValueForText(int index, const char* text) {
  return IsParameter(index) && text ? automation_->GetParameterValue(index, text) : 0.0f;
}

void Process::SetState(const char* text, int length) {
  if (!text || length <= 0) return;
  Document::OptionalLock lock(document_->GetMutex());
  // Writes the host made before the load are applied first, so the load has the last word.
  automation_->ApplyQueued();
  document_->SetStateText(text, static_cast<std::size_t>(length));
}

int Process::GetState(void** out) {
  ReportSilencedBlocks();
  std::string text;
  {
    Document::OptionalLock lock(document_->GetMutex());
    // The state holds every write the host made before asking for it.
    automation_->ApplyQueued();
    text = document_->GetStateText();
  }
  // The new buffer before the old one goes: the caller never gets the address it just lost.
  auto buffer = std::make_unique<char[]>(text.size());
  std::memcpy(buffer.get(), text.data(), text.size());
  state_ = std::move(buffer);
  if (out) *out = state_.get();
  return static_cast<int>(text.size());
}

void Process::ReleaseState() { state_.reset(); }

void Process::NotifyHost(int index, float value, float normalized) {
  // Not while the automation itself is being built or torn down.
  if (automation_) automation_->RefreshEntry(index);
  SPM2::Process::CallHost(index, value, normalized);
}

}  // namespace Vosk::VL2SPM
