/*
 * Runs a stereo signal through a three-way split, per-band shaping and compression, and a weighted
 * sum. Settings travel in two ways: crossover, shape and compression changes go from Notify
 * through RequestRebuild to EffectRebuild, which loads them into the DSP objects, while the band
 * switches go straight into mBandOn. EffectProcess works from those objects, the flags and the
 * control buffers, and does not read the nodes. EffectInit has to create the objects and set mRate
 * and mBlock before a rebuild has its full effect.
 */
#include "audio/effects/DDistortionBay.h"

#include <cmath>

namespace quillfen {

namespace {

const char* const kBandNames[3] = {"Low", "Mid", "High"};
// The shapers' two frequencies per band (the low band's "Up" uses 300 Hz for both).
const float kFuzzFrequencies[3][2] = {{300, 500}, {1500, 800}, {6000, 2000}};

// ratio multiplies the pitch: 0.5 is an octave down, 0.25 two octaves down, 1.5 a fifth up.
struct PitchShape {
    const char* name;
    float ratio;
};
const PitchShape kPitchShapes[] = {{"Down", 0.5f}, {"DD", 0.25f},       {"Up", 2.0f},
                                   {"3rd", 1.25f}, {"4th", 1.3333334f}, {"5th", 1.5f}};

}  // namespace

DDistortionBay::DDistortionBay(const DString& name) : DEffectBay(name, "DDistortionBay") {
    for (size_t b = 0; b < 3; ++b) {
        mShape[b] = std::make_unique<DControlStringNode>(DString(kBandNames[b]) + "DistortionShape",
                                                         "Fuzz");
        mShape[b]->SetChoices({"Fuzz", "Down", "DD", "Up", "3rd", "4th", "5th"});
        mOn[b] =
            std::make_unique<DControlStringNode>(DString(kBandNames[b]) + "DistortionOn", "off");
        mOn[b]->SetChoices({"off", "on"});
        mCompression[b] = std::make_unique<DControlFloatNode>(
            DString(kBandNames[b]) + "Compression", 0.0f, 30.0f, 0.0f, "dB");
    }
    mLowCrossover =
        std::make_unique<DControlFloatNode>("LowCrossoverFreq", 200.0f, 600.0f, 400.0f, "Hz");
    mHighCrossover =
        std::make_unique<DControlFloatNode>("HighCrossoverFreq", 2000.0f, 6000.0f, 4000.0f, "Hz");
    for (auto& node : mShape) AddNode(node.get(), true);
    // The switches are observed too: the audio thread reads the copies their notices keep.
    for (auto& node : mOn) AddNode(node.get(), true);
    AddNode(mLowCrossover.get(), true);
    AddNode(mHighCrossover.get(), true);
    for (auto& node : mCompression) AddNode(node.get(), true);
    AddAudioPorts("channel1");
    AddAudioPorts("channel2");
    // 7.943282 is a gain of +18 dB. The drive range below, 3.162278 to 316.2278, is 10 to 50 dB,
    // with its default at 25 dB.
    const float top = 7.943282f;
    // The order of these calls fixes the control indices: levels become 0 to 2 and drives 3 to 5,
    // which is how EffectProcess addresses them.
    for (const char* band : kBandNames)
        AddControl(DString(band) + "Level", 0.0f, top, 1.0f, "Gain");
    for (const char* band : kBandNames)
        AddControl(DString(band) + "Drive", 3.162278f, 316.2278f, 17.78279f, "Drive");
}

// Shutdown runs in the body because the nodes and DSP objects are still alive here; the members
// are destroyed only after it.
DDistortionBay::~DDistortionBay() { Shutdown(); }

DDistortionBay* DDistortionBay::Clone() const {
    // A fresh effect carrying the copied values (the layer always builds its own).
    auto* copy = new DDistortionBay(Name());
    for (size_t b = 0; b < 3; ++b) {
        copy->mShape[b]->SetValue(mShape[b]->Value());
        copy->mOn[b]->SetValue(mOn[b]->Value());
        copy->mCompression[b]->SetValue(mCompression[b]->Value());
        // Copied directly, so the clone's switch state does not depend on a notice from its own
        // nodes.
        copy->mBandOn[b].store(mBandOn[b].load());
    }
    copy->mLowCrossover->SetValue(mLowCrossover->Value());
    copy->mHighCrossover->SetValue(mHighCrossover->Value());
    // Both objects were built by the same constructor, so index i names the same control in each.
    for (size_t i = 0; i < ControlCount(); ++i) copy->Control(i)->SetValue(Control(i)->Value());
    return copy;
}

void DDistortionBay::Notify(DMessagePtr message) {
    if (message) {
        DString text;
        float value = 0.0f;
        bool rebuild = message->FindFloat(mLowCrossover->Path(), value) ||
                       message->FindFloat(mHighCrossover->Path(), value);
        for (size_t b = 0; b < 3; ++b) {
            // A switch needs no rebuild, because shapers exist for all bands whether on or off.
            // Any text other than "off" counts as on.
            if (message->FindString(mOn[b]->Path(), text)) mBandOn[b].store(text != "off");
            rebuild = rebuild || message->FindFloat(mCompression[b]->Path(), value) ||
                      message->FindString(mShape[b]->Path(), text);
        }
        // While inactive nothing is requested; EffectInit reads all the nodes through
        // EffectRebuild anyway.
        if (rebuild && IsActive()) RequestRebuild();
    }
    DEffectBay::Notify(message);
}

void DDistortionBay::UpdateCrossovers() {
    // mRate stays 0 until EffectInit, and no crossover can be designed without it.
    if (mRate == 0.0f) return;
    for (auto& splitter : mLowSplit)
        if (splitter) splitter->SetCrossover(mRate, mLowCrossover->Value());
    for (auto& splitter : mHighSplit)
        if (splitter) splitter->SetCrossover(mRate, mHighCrossover->Value());
}

// A compression of 12 dB becomes a threshold of -12 dB. The flag set here is what EffectProcess
// tests, so both must be updated together.
void DDistortionBay::UpdateCompressors() {
    for (size_t b = 0; b < 3; ++b) {
        if (!mCompressors[b]) continue;
        const float c = mCompression[b]->Value();
        // Exactly 0 dB bypasses the compressor instead of running it at a 0 dB threshold.
        mCompressorInactive[b] = c <= 0.0f;
        mCompressors[b]->SetThreshold(-c, true);
    }
}

// Makes one new shaper per channel, since each keeps its own state, and replaces the old one only
// when the new one is complete. Returns without touching the old shapers while the rate or block
// length is 0.
void DDistortionBay::RebuildShapers(int band) {
    if (mRate == 0.0f || mBlock == 0) return;
    const size_t b = size_t(band);
    const DString shape = mShape[b]->Value();
    for (size_t c = 0; c < 2; ++c) {
        std::unique_ptr<TDSP::TWaveShaper> shaper;
        const float* f = kFuzzFrequencies[b];
        if (shape == "Fuzz") shaper = TDSP::CreateTFuzzShaper(0.1f, f[0], f[1], "");
        for (const PitchShape& pitch : kPitchShapes) {
            if (shape != pitch.name) continue;
            // For the low band "Down" and "DD" keep 800 Hz, "3rd", "4th" and "5th" take 500 Hz,
            // and "Up" takes 300 Hz. The mid and high bands take theirs from the table, 800 and
            // 2000 Hz.
            float second = b == 0 ? 800.0f : f[1];
            if (b == 0 && pitch.ratio >= 1.25f) second = pitch.ratio == 2.0f ? 300.0f : 500.0f;
            auto pitchShaper = TDSP::CreateTPitchShaper(4096, mRate, mBlock, f[0], second, "");
            pitchShaper->SetPitchChange(pitch.ratio);
            shaper = std::move(pitchShaper);
        }
        // Reached when the shape is neither "Fuzz" nor in kPitchShapes, so a band always ends up
        // with a shaper. The last argument is a fraction of the sampling rate: 5000 Hz at 48 kHz
        // gives about 0.104.
        if (!shaper)
            shaper = TDSP::CreateTTubeShaper(0, 0.1f, (b == 2 ? 10000.0f : 5000.0f) / mRate, "");
        mShapers[b][c] = std::move(shaper);
    }
}

// Reapplies everything, whichever setting changed, so even a crossover move replaces all six
// shapers.
void DDistortionBay::EffectRebuild() {
    UpdateCrossovers();
    UpdateCompressors();
    for (int b = 0; b < 3; ++b) RebuildShapers(b);
}

void DDistortionBay::EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr) {
    // Rate and block length come first, because the rebuild at the end skips the crossovers and
    // shapers while they are 0.
    mRate = samplingRate;
    mBlock = uint32_t(maxFrames);
    for (size_t c = 0; c < 2; ++c) {
        mLowSplit[c] = TDSP::CreateTSpectrumSplitter("LowCrossover");
        mHighSplit[c] = TDSP::CreateTSpectrumSplitter("HighCrossover");
        for (auto& buffer : mBands[c]) buffer = TDSP::CreateTBuffer(mBlock, mRate, "");
        mRollOff[c] = TDSP::CreateTBiquadFilter("Distortion Roll Off");
        mRollOff[c]->SetLowpass(mRate, 6000.0f, 0.65f);
    }
    // The zero thresholds are only placeholders; UpdateCompressors overwrites them in the
    // EffectRebuild call below.
    mCompressors[0] =
        TDSP::CreateTCompressorWithParameters(20.0f, 100.0f, 4.0f, 0.0f, "LowCompressor");
    mCompressors[1] =
        TDSP::CreateTCompressorWithParameters(5.0f, 20.0f, 3.0f, 0.0f, "MidCompressor");
    mCompressors[2] =
        TDSP::CreateTCompressorWithParameters(2.5f, 10.0f, 2.0f, 0.0f, "HighCompressor");
    // Seeds the flags from the nodes, so the first block is right even if no notice has arrived
    // yet.
    for (size_t b = 0; b < 3; ++b) mBandOn[b].store(mOn[b]->Value() != "off");
    EffectRebuild();
}

void DDistortionBay::EffectRelease(DMessagePtr) {
    for (size_t c = 0; c < 2; ++c) {
        mLowSplit[c].reset();
        mHighSplit[c].reset();
        for (auto& buffer : mBands[c]) buffer.reset();
        mRollOff[c].reset();
    }
    for (auto& band : mShapers)
        for (auto& shaper : band) shaper.reset();
    for (auto& compressor : mCompressors) compressor.reset();
}

// The null checks let this run before EffectInit or after EffectRelease.
void DDistortionBay::EffectReset() {
    for (size_t c = 0; c < 2; ++c) {
        if (mLowSplit[c]) mLowSplit[c]->Reset();
        if (mHighSplit[c]) mHighSplit[c]->Reset();
        if (mRollOff[c]) mRollOff[c]->Reset();
        for (auto& band : mShapers)
            if (band[c]) band[c]->Reset();
    }
    for (auto& compressor : mCompressors)
        if (compressor) compressor->Reset();
}

void DDistortionBay::EffectSetFrameCount(uint32_t frames) {
    // Stored before the rebuild request, since RebuildShapers hands mBlock to the pitch shapers.
    // The band buffers must already exist, so EffectInit has to come first.
    mBlock = frames;
    for (auto& channel : mBands)
        for (auto& buffer : channel) buffer->Resize(frames);
    // The pitch shapers are made for a block length.
    RequestRebuild();
}

void DDistortionBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                                   TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t n,
                                   int32_t) {
    TDSP::TSpectrumSplitter::ThreeBandChannel channels[2];
    for (size_t c = 0; c < 2; ++c) {
        for (auto& buffer : mBands[c])
            if (buffer->Size() != n) buffer->Resize(n);
        // The fourth buffer of each channel is scratch for the splitter here and becomes the
        // compressor's output below. That works because the split is finished before the first
        // band is processed.
        channels[c] = {mLowSplit[c].get(), mHighSplit[c].get(), inputs[c],
                       mBands[c][0].get(), mBands[c][1].get(),  mBands[c][2].get(),
                       mBands[c][3].get()};
    }
    TDSP::TSpectrumSplitter::SplitThreePair(channels[0], channels[1]);
    for (size_t b = 0; b < 3; ++b) {
        const TDSP::TBuffer& level = *controls[b];
        const TDSP::TBuffer& drive = *controls[3 + b];
        // Relaxed order is enough: the flag publishes no other data, and the shapers it selects
        // exist either way.
        if (mBandOn[b].load(std::memory_order_relaxed))
            for (size_t c = 0; c < 2; ++c) mShapers[b][c]->ProcessInPlace(*mBands[c][b], drive);
        TDSP::TBuffer* result[2] = {mBands[0][b].get(), mBands[1][b].get()};
        if (!mCompressorInactive[b]) {
            TDSP::TBuffer* ins[2] = {mBands[0][b].get(), mBands[1][b].get()};
            // All bands share this scratch pair, so each band has to be mixed into the outputs
            // before the next one is compressed.
            TDSP::TBuffer* outs[2] = {mBands[0][3].get(), mBands[1][3].get()};
            mCompressors[b]->ProcessLinked(ins, outs, 2);
            result[0] = outs[0];
            result[1] = outs[1];
        }
        // Band 0 overwrites the outputs and the others add to them. The low band must therefore
        // stay first, or old output content would leak into the sum.
        for (size_t c = 0; c < 2; ++c) {
            if (b == 0)
                outputs[c]->Multiply(*result[c], level);
            else
                outputs[c]->MultiplyAdd(*result[c], level);
        }
    }
    // The roll-off filters the finished sum, so the low band passes through it as well.
    if (mBandOn[1].load(std::memory_order_relaxed) || mBandOn[2].load(std::memory_order_relaxed))
        for (size_t c = 0; c < 2; ++c) mRollOff[c]->ProcessInPlace(*outputs[c]);
}

}  // namespace quillfen
