// The Emberamp effect: seven host parameters (six knobs and a spare), one program, a mono
// chain feeding both outputs, and the bitmap editor.
//
// Threads: the host's audio thread runs processReplacing; the host's user-interface thread, the
// editor's own thread (knob drags) and the audio thread (automation playback) may all call
// setParameter. A knob value is an atomic, and its stage is re-tuned by the audio thread at the
// start of the next block, so the chain's filters have a single owner and never see a
// half-written coefficient set. setSampleRate and resume come from the host's user-interface
// thread while processing is stopped, as the interface requires; resume clears the chain in place
// (no allocation), so the first block after it costs what any block costs.
#pragma once

#include "platform/vst/VstPlugin.h"
#include "plugins/tubeamp/AmpChain.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Emberamp {

constexpr int kNumPrograms = 1;
constexpr int kNumParams = 7;
constexpr Vst::Int32 kUniqueId = Vst::fourCC('E', 'm', 'b', 'A');
constexpr std::size_t kProgramNameSize = 24;  // including the terminator

struct ProgramRecord {
    std::array<std::atomic<float>, kKnobCount> values{};
    char name[kProgramNameSize] = {};
};

class AmpEffect : public Vst::AudioEffect {
public:
    explicit AmpEffect(Vst::HostCallback host);
    ~AmpEffect() override;

    void setParameter(Vst::Int32 index, float value) override;
    float getParameter(Vst::Int32 index) override;
    void getParameterName(Vst::Int32 index, char* text) override;
    void getParameterLabel(Vst::Int32 index, char* text) override;
    void getParameterDisplay(Vst::Int32 index, char* text) override;

    void getProgramName(char* text) override;
    bool getProgramNameIndexed(Vst::Int32 category, Vst::Int32 index, char* text) override;
    void setProgramName(const char* name) override;

    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    Vst::Int32 getVendorVersion() override { return 1; }
    Vst::Int32 getPlugCategory() override { return Vst::kPlugCategEffect; }

    void setSampleRate(float rate) override;
    // The host resumes after a pause, a rate change or a reset: the chain starts over from rest.
    void resume() override;
    void processReplacing(float** inputs, float** outputs, Vst::Int32 frames) override;
    void processDoubleReplacing(double** inputs, double** outputs, Vst::Int32 frames) override;

    // Re-tunes the stages of knobs changed since the last call; the audio thread calls it at the
    // start of each block.
    void applyPendingKnobs();
    const AmpChain& chain() const { return chain_; }

private:
    template <typename Sample>
    void run(Sample** inputs, Sample** outputs, Vst::Int32 frames);

    const char* effectName_ = "Emberamp";
    const char* vendor_ = "Merrow Engineering";
    const char* product_ = "Emberamp";
    std::array<ProgramRecord, kNumPrograms> programs_;
    std::array<std::atomic<float>, kKnobCount> knobs_{};
    std::atomic<std::uint32_t> pendingKnobs_{0};
    AmpChain chain_;
    double block_[AmpChain::kChunk] = {};
};

}  // namespace Emberamp
