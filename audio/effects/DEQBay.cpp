/*
 * Filters both channels through up to five biquads in series. Each band's choice and gain nodes
 * are turned into coefficients by SetupBand, which also caches the chosen index in mIndex;
 * EffectProcess looks only at that index and the filters. Notify asks for a rebuild when one of
 * these nodes changes, and EffectInit must have set the rate and made the filters before SetupBand
 * can program them.
 */
#include "audio/effects/DEQBay.h"

#include <cmath>
#include <vector>

namespace quillfen {

namespace {

// Band order is shared by these names, both tables below, mFilters, mIndex and the switch in
// SetupBand. Each row of kLabels must be as long as its row in kDesign, because the index of a
// label selects the design frequency.
const char* const kFrequencyNames[DEQBay::kBands] = {"LowCutFreq", "LowShelfFreq", "PeakFreq",
                                                     "HighShelfFreq", "HighCutFreq"};
// The labels of the choices (index 0 "off").
const std::vector<float> kLabels[DEQBay::kBands] = {
    {0, 50, 80, 160, 300},
    {0, 35, 60, 110, 220},
    {0, 360, 700, 1600, 3200, 4800, 7000},
    {0, 10000, 12000, 14000, 16000},
    {0, 4000, 8000, 12000, 16000},
};
// What the filters are designed at.
const std::vector<float> kDesign[DEQBay::kBands] = {
    {0, 50, 80, 160, 300},
    {0, 70, 120, 220, 440},
    {0, 360, 700, 1600, 3200, 4800, 7000},
    {0, 3000, 4500, 6750, 10125},
    {0, 4000, 8000, 12000, 16000},
};

}  // namespace

DEQBay::DEQBay(const DString& name) : DEffectBay(name, "DEQBay") { Build(nullptr); }

DEQBay::DEQBay(const DEQBay& other) : DEffectBay(other) { Build(&other); }

// Gives the object its own nodes; a copy takes over only the values, set before the nodes are
// added.
void DEQBay::Build(const DEQBay* other) {
    for (int b = 0; b < kBands; ++b) {
        DStringList choices;
        for (float f : kLabels[b]) choices.push_back(f == 0 ? DString("off") : DString(long(f)));
        auto node = std::make_unique<DControlStringNode>(kFrequencyNames[b], "off");
        node->SetChoices(choices);
        if (other) node->SetValue(other->mFrequency[size_t(b)]->Value());
        mFrequency[size_t(b)] = std::move(node);
    }
    const char* gains[] = {"LowShelfGain", "PeakGain", "HighShelfGain"};
    for (size_t g = 0; g < 3; ++g) {
        mGain[g] = std::make_unique<DControlFloatNode>(gains[g], -18.0f, 18.0f, 0.0f, "dB");
        if (other) mGain[g]->SetValue(other->mGain[g]->Value());
    }
    for (auto& node : mFrequency) AddNode(node.get(), true);
    for (auto& node : mGain) AddNode(node.get(), true);
    AddAudioPorts("channel1");
    AddAudioPorts("channel2");
}

DEQBay::~DEQBay() { Shutdown(); }

// Index 2 of the high shelf, labelled 12000, gives 4500 Hz. Out-of-range bands or indices give 0,
// the same as "off".
float DEQBay::DesignFrequency(int band, int index) {
    if (band < 0 || band >= kBands || index < 0) return 0.0f;
    const auto& table = kDesign[band];
    return size_t(index) < table.size() ? table[size_t(index)] : 0.0f;
}

void DEQBay::SetupBand(int64_t band) {
    if (mRate == 0.0f || band < 0 || band >= kBands) return;
    const size_t b = size_t(band);
    const int32_t selected = mFrequency[b]->SelectedIndex();
    // A value outside the list keeps the index last found.
    if (selected >= 0) mIndex[b] = selected;
    const float f = DesignFrequency(int(b), mIndex[b]);
    for (auto& filter : mFilters[b]) {
        // For "off" the old coefficients stay in place, which does no harm because EffectProcess
        // skips a band whose index is 0.
        if (!filter || f <= 0.0f) continue;
        // Gains 0, 1 and 2 belong to bands 1, 2 and 3; the two cut filters have none.
        switch (b) {
            case 0:
                filter->SetHighpass(mRate, f, 0.8f);
                break;
            case 1:
                filter->SetLowShelf(mRate, f, 0.9f, mGain[0]->Value());
                break;
            case 2:
                // PeakQ widens the bell for small gains: 0 dB gives 0.28 and 18 dB gives 0.42, the
                // same for boost and cut.
                filter->SetPeak(mRate, f, PeakQ(mGain[1]->Value()), mGain[1]->Value());
                break;
            case 3:
                filter->SetHighShelf(mRate, f, 0.75f, mGain[2]->Value());
                break;
            default:
                filter->SetLowpass(mRate, f, 0.6f);
                break;
        }
    }
}

void DEQBay::Notify(DMessagePtr message) {
    if (message) {
        DString text;
        float value = 0.0f;
        bool ours = false;
        for (auto& node : mFrequency) ours = ours || message->FindString(node->Path(), text);
        for (auto& node : mGain) ours = ours || message->FindFloat(node->Path(), value);
        // One request covers all five bands, so it does not matter which node changed.
        if (ours && IsActive()) RequestRebuild();
    }
    DEffectBay::Notify(message);
}

void DEQBay::EffectRebuild() {
    for (int b = 0; b < kBands; ++b) SetupBand(b);
}

void DEQBay::EffectInit(int64_t, float samplingRate, DMessagePtr) {
    mRate = samplingRate;
    for (int b = 0; b < kBands; ++b) {
        // The filters must exist before SetupBand, which passes over null ones.
        for (auto& filter : mFilters[size_t(b)]) filter = TDSP::CreateTBiquadFilter("");
        SetupBand(b);
    }
}

void DEQBay::EffectRelease(DMessagePtr) {
    for (auto& band : mFilters)
        for (auto& filter : band) filter.reset();
}

void DEQBay::EffectReset() {
    for (auto& band : mFilters)
        for (auto& filter : band)
            if (filter) filter->Reset();
}

void DEQBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                           TDSP::TBuffer* const*, int32_t, int32_t, uint32_t, int32_t) {
    for (size_t c = 0; c < 2; ++c) {
        // The low cut doubles as the step from input to output, so a plain copy has to replace it
        // when it is off. The remaining bands then work in place on the output, and with all of
        // them off the input comes through unchanged.
        if (mIndex[0] != 0)
            mFilters[0][c]->Process(*inputs[c], *outputs[c]);
        else
            outputs[c]->Copy(*inputs[c]);
        for (size_t b = 1; b < size_t(kBands); ++b)
            if (mIndex[b] != 0) mFilters[b][c]->ProcessInPlace(*outputs[c]);
    }
}

}  // namespace quillfen
