/*
 * Produces echoes with a four-line feedback delay network and blends them with the input.
 * EffectInit creates the network, UpdateNetwork loads every node value into it, and Notify
 * requests a rebuild when a node changes while the effect is active. The tempo-synced delay nodes
 * are enabled only between EffectInit and EffectRelease.
 */
#include "audio/effects/DEchoBay.h"

#include <algorithm>

namespace quillfen {

DEchoBay::DEchoBay(const DString& name) : DEffectBay(name, "DEchoBay") { Build(nullptr); }

DEchoBay::DEchoBay(const DEchoBay& other) : DEffectBay(other) { Build(&other); }

void DEchoBay::Build(const DEchoBay* other) {
    mFeedback = std::make_unique<DControlFloatNode>("feedback", 0.0f, 0.75f, 0.375f, "Feedback");
    mDamping = std::make_unique<DControlFloatNode>("damping", 2000.0f, 400.0f, 1000.0f, "Hz");
    AddNode(mFeedback.get(), true);
    AddNode(mDamping.get(), true);
    for (size_t i = 0; i < 4; ++i) {
        const DString index{long(i)};
        mLevel[i] = std::make_unique<DControlFloatNode>("level" + index, 0.0f, 1.0f, 0.5f, "Gain");
        mDelay[i] =
            std::make_unique<DControlTempoSyncNode>("delay" + index, 30.0f, 2000.0f, 500.0f);
        AddNode(mLevel[i].get(), true);
        AddNode(mDelay[i].get(), true);
    }
    // The outer lines start at full level instead of 0.5. This precedes the copying below, so a
    // copy's own levels win.
    mLevel[0]->SetValue(1.0f);
    mLevel[3]->SetValue(1.0f);
    if (other) {
        mFeedback->SetValue(other->mFeedback->Value());
        mDamping->SetValue(other->mDamping->Value());
        for (size_t i = 0; i < 4; ++i) {
            mLevel[i]->SetValue(other->mLevel[i]->Value());
            mDelay[i]->SetValue(other->mDelay[i]->Value());
        }
    }
    EnableDelays(false);
    AddControl("mix", 0.0f, 1.0f, 0.5f, "Mix");
    AddAudioPorts("left");
    AddAudioPorts("right");
}

DEchoBay::~DEchoBay() { Shutdown(); }

// Resync follows the enabling, so a delay is already live when it is brought up to date.
void DEchoBay::EnableDelays(bool on) {
    for (auto& delay : mDelay) {
        delay->SetDisabled(!on);
        if (on) delay->Resync();
    }
}

void DEchoBay::Notify(DMessagePtr message) {
    if (message && IsActive()) {
        float value = 0.0f;
        bool ours = message->FindFloat(mFeedback->Path(), value) ||
                    message->FindFloat(mDamping->Path(), value);
        for (size_t i = 0; i < 4 && !ours; ++i)
            ours = message->FindFloat(mLevel[i]->Path(), value) ||
                   message->FindFloat(mDelay[i]->Path(), value);
        if (ours) RequestRebuild();
    }
    DEffectBay::Notify(message);
}

void DEchoBay::UpdateNetwork() {
    if (!mNetwork) return;
    const float fb = mFeedback->Value();
    const float d = mDamping->Value();
    float matrix[16] = {};
    matrix[0] = fb;
    matrix[6] = -fb;
    matrix[9] = -fb;
    matrix[15] = fb;
    mNetwork->SetFeedbackMatrix(matrix);
    mNetwork->SetAllLineGains(1.0f);
    mNetwork->SetAllOutputGains(1.0f);
    const float lowpass[4] = {d, 2.0f * d, 2.0f * d, d};
    mNetwork->SetLowpassFrequencies(lowpass);
    float times[4];
    float taps[4];
    for (size_t i = 0; i < 4; ++i) {
        times[i] = mDelay[i]->Value();
        taps[i] = mLevel[i]->Value();
    }
    mNetwork->SetDelayTimes(times);
    // The levels act on what enters each line, not on its output.
    mNetwork->SetInputGains(taps);
}

void DEchoBay::EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr) {
    // Must cover the upper limit of the delay nodes, which Build sets to 2000 ms.
    const float longest[4] = {2000.0f, 2000.0f, 2000.0f, 2000.0f};
    mNetwork = TDSP::CreateTFeedbackDelayNetwork(4, longest, uint32_t(maxFrames), samplingRate, "");
    UpdateNetwork();
    EnableDelays(true);
}

void DEchoBay::EffectRelease(DMessagePtr) {
    EnableDelays(false);
    mNetwork.reset();
}

void DEchoBay::EffectReset() {
    if (mNetwork) mNetwork->Reset();
}

void DEchoBay::EffectSetFrameCount(uint32_t frames) {
    if (mNetwork) mNetwork->SetBlockSize(frames);
}

void DEchoBay::TransportNodeChanged() {
    for (auto& delay : mDelay) delay->Attach(delay.get(), Transport());
}

// 352.8 is 8 times 44.1 samples per millisecond. With the longest delay at 500 ms and feedback
// 0.375 the tail is 66150 samples, 1.5 s at 44.1 kHz.
int64_t DEchoBay::EffectTail() {
    float longest = 0.0f;
    for (auto& delay : mDelay) longest = std::max(longest, delay->Value());
    // About eight repeats at 44.1 kHz, whatever the rate.
    return int64_t(double(longest) * double(mFeedback->Value()) * 352.8);
}

void DEchoBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                             TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t, int32_t) {
    // The mix is constant over a block: only the first sample is read, which exists for held and
    // ramped controls alike.
    const float x = (*controls[0])[0];
    const float dry = DryGain(x);
    const float wet = WetGain(x);
    mNetwork->Process(inputs, outputs, 2);
    for (size_t c = 0; c < 2; ++c) {
        // The outputs hold only echoes here, so they are scaled before the dry signal is added;
        // the other way round the dry part would be scaled by wet too. The inputs must still be
        // intact at this point, so they cannot share buffers with the outputs.
        outputs[c]->Multiply(wet);
        outputs[c]->MultiplyAdd(*inputs[c], dry);
    }
}

}  // namespace quillfen
