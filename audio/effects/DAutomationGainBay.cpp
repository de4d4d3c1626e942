/*
 * Scales two channels by a gain buffer built for each block from the automation curve.
 * EffectProcess asks the node for the value at the current tick and for the next key, turns that
 * key's tick into a sample position, and fills mGain with one or two squared levels. mCur and
 * mNext persist between blocks, so a block without a transport or a readable curve reuses them.
 * EffectInit must come first, as processing uses mGain and mSmoothing unchecked.
 */
#include "audio/effects/DAutomationGainBay.h"

#include "audio/graph/DPPQConverter.h"

namespace quillfen {

DAutomationGainBay::DAutomationGainBay(const DString& name)
    : DEffectBay(name, "DAutomationGainBay"),
      mAutomation(
          std::make_unique<DControlAutoFloatNode>("Automation", 0.0f, 1.0f, 1.0f, "", true)) {
    Build();
}

// Gains and rate are not taken from the other object: the copy starts at unity and gets its own
// buffer and filter from EffectInit.
DAutomationGainBay::DAutomationGainBay(const DAutomationGainBay& other)
    : DEffectBay(other),
      mAutomation(std::make_unique<DControlAutoFloatNode>("Automation", other.mAutomation->Min(),
                                                          other.mAutomation->Max(),
                                                          other.mAutomation->Default(), "", true)) {
    Build();
}

void DAutomationGainBay::Build() {
    AddNode(mAutomation.get(), false);
    AddAudioPorts("channel0");
    AddAudioPorts("channel1");
    mAutomation->EnableAutomation(true);
}

DAutomationGainBay::~DAutomationGainBay() { Shutdown(); }

void DAutomationGainBay::EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr) {
    mRate = samplingRate;
    mGain = TDSP::CreateTBuffer(uint32_t(maxFrames), samplingRate, "");
    mSmoothing = TDSP::CreateTFirstOrderFilter("smoothingfilter");
    // Equal gains mean a flat unity level with no smoothing until a curve has been read.
    mCur = mNext = 1.0f;
}

// Also clears the node's automation, not just the processing objects.
void DAutomationGainBay::EffectRelease(DMessagePtr) {
    mGain.reset();
    mSmoothing.reset();
    mAutomation->ClearAutomation();
}

// Only the filter's memory is cleared; mCur and mNext keep the last gains read.
void DAutomationGainBay::EffectReset() {
    if (mSmoothing) mSmoothing->Reset();
}

void DAutomationGainBay::TransportNodeChanged() {
    // Attach moves the node from the old transport's observers to the new one's and watches it;
    // setting the watched transport first would leave the node observing the old one.
    mAutomation->Attach(mAutomation.get(), Transport());
}

void DAutomationGainBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                                       TDSP::TBuffer* const*, int32_t, int32_t, uint32_t n,
                                       int32_t) {
    DTransportNode* transport = Transport();
    int64_t p = 0;
    int64_t w = 0;
    if (transport) {
        p = transport->SamplePosition();
        const int64_t t = transport->TickPosition();
        mAutomation->ApplyAutomation(t);
        float cur = 1.0f;
        float next = 1.0f;
        bool hasNext = false;
        int64_t k = 0;
        if (mAutomation->TryReadCurve(t, cur, hasNext, k, next)) {
            if (hasNext) {
                w = DPPQConverter(transport->Tempo(), mRate).FromPPQ(k);
            } else {
                // After the last key both gains match, so the block is filled with one level and
                // the filter is skipped.
                next = cur;
                w = p;
            }
            // Squared, so the -1 before the first key is unity too.
            mCur = cur * cur;
            mNext = next * next;
        } else {
            // Setting w to p marks that no step starts in this block, because the test below needs
            // w to be strictly greater.
            w = p;
        }
    }
    if (mGain->Size() != n) mGain->Resize(n);
    mGain->Set(mCur);
    if (mCur != mNext) {
        // With p = 1000, n = 256 and w = 1100, samples 0 to 99 keep the current gain and 100 to
        // 255 take the next one.
        if (p < w && w < p + int64_t(n)) mGain->Set(mNext, uint32_t(w - p), n);
        // Runs whenever the two gains differ, even if the key lies beyond this block, so the
        // filter follows the current level before the step arrives.
        mSmoothing->Lowpass(100.0f, *mGain);
    }
    outputs[0]->Multiply(*inputs[0], *mGain);
    outputs[1]->Multiply(*inputs[1], *mGain);
}

}  // namespace quillfen
