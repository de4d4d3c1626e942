/*
 * Connects the host's parameter, program and text calls to a mono amp chain and feeds that chain
 * with the host's audio. setParameter can run on several threads, so it only stores the value and
 * marks it in pendingKnobs_; run, shared by both processing calls, hands marked values to the
 * chain before it processes a sample. The stored knob values also serve getParameter, the display
 * text and the editor.
 */
#include "plugins/tubeamp/AmpEffect.h"

#include "plugins/tubeamp/AmpEditor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace Emberamp {

namespace {
const char* const kParameterNames[kKnobCount] = {"Gain",   "Bass",     "Mids",
                                                 "Treble", "Presence", "Drive"};
const char* const kParameterLabel = "amount";
// Normalised starting values in the order of Knob; Bass at 0.75 is displayed as 75.
constexpr float kDefaults[kKnobCount] = {0.5f, 0.75f, 0.4f, 1.0f, 0.9f, 1.0f};

bool isKnob(Vst::Int32 index) { return index >= 0 && index < kKnobCount; }
}  // namespace

// setParameter fills knobs_, the program and the pending word together, and applying them here
// tunes the chain before the first block. The editor is attached last, when the knobs already hold
// their values.
AmpEffect::AmpEffect(Vst::HostCallback host) : Vst::AudioEffect(host, kNumPrograms, kNumParams) {
    setEffectVersion(1);
    for (auto& program : programs_) {
        for (int k = 0; k < kKnobCount; ++k) program.values[k].store(kDefaults[k]);
        Vst::copyText(program.name, "Emberamp", kProgramNameSize - 1);
    }
    for (int k = 0; k < kKnobCount; ++k) setParameter(k, programs_[0].values[k].load());
    applyPendingKnobs();
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(kUniqueId);
    canProcessReplacing(true);
    setEditor(new AmpEditor(this));
}

// The editor's thread reads this effect's knobs: it must stop while they still exist, before
// the base class would delete the editor.
AmpEffect::~AmpEffect() { setEditor(nullptr); }

void AmpEffect::setParameter(Vst::Int32 index, float value) {
    // A non-finite value is refused whole, editor included: an infinity is no knob end a host
    // meant, and the old value stays.
    if (!std::isfinite(value)) return;
    if (isKnob(index)) {
        // Hosts may send values outside the normalised range; the stages are only defined inside.
        value = std::fmin(std::fmax(value, 0.0f), 1.0f);
        // The value goes in before its bit. The release below pairs with the acquire in
        // applyPendingKnobs, so a thread that sees the bit also sees this value or a newer one.
        knobs_[index].store(value, std::memory_order_relaxed);
        programs_[static_cast<std::size_t>(curProgram_)].values[index].store(
            value, std::memory_order_relaxed);
        pendingKnobs_.fetch_or(1u << index, std::memory_order_release);
    }
    if (auto* editor = static_cast<AmpEditor*>(getEditor())) editor->setParameter(index, value);
}

float AmpEffect::getParameter(Vst::Int32 index) {
    return isKnob(index) ? knobs_[index].load(std::memory_order_relaxed) : 0.0f;
}

void AmpEffect::getParameterName(Vst::Int32 index, char* text) {
    if (isKnob(index)) Vst::copyText(text, kParameterNames[index], Vst::kVstMaxParamStrLen);
}

void AmpEffect::getParameterLabel(Vst::Int32 index, char* text) {
    if (isKnob(index)) Vst::copyText(text, kParameterLabel, Vst::kVstMaxParamStrLen);
}

// Scales to 0 to 100, so 0.4 becomes 40. For an index that is no knob the text stays untouched, as
// in the two methods above.
void AmpEffect::getParameterDisplay(Vst::Int32 index, char* text) {
    if (isKnob(index))
        Vst::floatToString(getParameter(index) * 100.0f, text, Vst::kVstMaxParamStrLen);
}

// A program named Init gets its one-based number appended, so program 0 reads as Init 1; other
// names are copied as they are.
void AmpEffect::getProgramName(char* text) {
    const ProgramRecord& program = programs_[static_cast<std::size_t>(curProgram_)];
    if (std::strcmp(program.name, "Init") == 0) {
        char numbered[kProgramNameSize + 16];
        std::snprintf(numbered, sizeof numbered, "%s %d", program.name, curProgram_ + 1);
        Vst::copyText(text, numbered, kProgramNameSize - 1);
    } else {
        Vst::copyText(text, program.name, kProgramNameSize - 1);
    }
}

bool AmpEffect::getProgramNameIndexed(Vst::Int32 category, Vst::Int32 index, char* text) {
    if (index != 0) return false;
    Vst::copyText(text, programs_[0].name, kProgramNameSize - 1);
    return true;
}

void AmpEffect::setProgramName(const char* name) {
    Vst::copyText(programs_[static_cast<std::size_t>(curProgram_)].name, name,
                  kProgramNameSize - 1);
}

bool AmpEffect::getEffectName(char* text) {
    Vst::copyText(text, effectName_, Vst::kVstMaxEffectNameLen - 1);
    return true;
}

bool AmpEffect::getVendorString(char* text) {
    Vst::copyText(text, vendor_, Vst::kVstMaxVendorStrLen - 1);
    return true;
}

bool AmpEffect::getProductString(char* text) {
    Vst::copyText(text, product_, Vst::kVstMaxProductStrLen - 1);
    return true;
}

void AmpEffect::setSampleRate(float rate) {
    Vst::AudioEffect::setSampleRate(rate);
    chain_.setSampleRate(rate);
}

void AmpEffect::resume() { chain_.reset(); }

// The exchange takes all marks at once: a knob moved many times since the last call is tuned once,
// and one moved during the loop sets its bit again for the next call.
void AmpEffect::applyPendingKnobs() {
    std::uint32_t pending = pendingKnobs_.exchange(0, std::memory_order_acquire);
    for (int k = 0; pending != 0; ++k, pending >>= 1)
        if (pending & 1u) chain_.setKnob(k, knobs_[k].load(std::memory_order_relaxed));
}

// Adds the two inputs without halving, so 0.5 on both gives 1.0, and writes one result to both
// outputs. Missing inputs count as silence and a null second output is skipped. 100 frames run as
// pieces of 64 and 36.
template <typename Sample>
void AmpEffect::run(Sample** inputs, Sample** outputs, Vst::Int32 frames) {
    if (frames <= 0 || outputs == nullptr || outputs[0] == nullptr) return;
    applyPendingKnobs();
    const Sample* in1 = inputs ? inputs[0] : nullptr;
    const Sample* in2 = inputs && in1 ? inputs[1] : nullptr;
    Sample* out1 = outputs[0];
    Sample* out2 = outputs[1];
    for (Vst::Int32 done = 0; done < frames; done += AmpChain::kChunk) {
        const int n =
            frames - done < AmpChain::kChunk ? static_cast<int>(frames - done) : AmpChain::kChunk;
        // The whole piece is read into block_ before any of its outputs is written, so the host
        // may pass the same buffers for input and output.
        for (int i = 0; i < n; ++i) {
            double x = in1 ? static_cast<double>(in1[done + i]) : 0.0;
            if (in2) x += static_cast<double>(in2[done + i]);
            block_[i] = x;
        }
        chain_.process(block_, n);
        for (int i = 0; i < n; ++i) {
            const Sample y = static_cast<Sample>(block_[i]);
            out1[done + i] = y;
            if (out2) out2[done + i] = y;
        }
    }
}

void AmpEffect::processReplacing(float** inputs, float** outputs, Vst::Int32 frames) {
    run(inputs, outputs, frames);
}

void AmpEffect::processDoubleReplacing(double** inputs, double** outputs, Vst::Int32 frames) {
    run(inputs, outputs, frames);
}

}  // namespace Emberamp
