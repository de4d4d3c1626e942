#pragma once
// Where the song player sits in the main graph: "rs" takes the live input layer on its mixer
// channel "mlyr" and the master gain as a control signal, and gives the mix on "MixLeft" and
// "MixRight" to the limiter. Until the riff switcher lands this seam mixes only the live layer
// (scaled by the master gain); the application reaches it through this interface alone, so the
// riff switcher can take its place with the same port names.
//
// Threads: Process runs on the audio thread and allocates nothing; the rest runs off it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/DAppSignal.h"
#include "audio/graph/DBay.h"
#include "audio/graph/DControlPort.h"
#include "audio/graph/DPort.h"

namespace quillfen {

class DSongPlayerSeam : public DBay {
public:
    explicit DSongPlayerSeam(const DString& name);
    ~DSongPlayerSeam() override;

    DBay* Clone() const override { return nullptr; }
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override;
    void Process() override;

    // The song player's operations the application uses.
    virtual void StopAll() { mStops.fetch_add(1); }
    void SetTailLength(int64_t samples) { mTailLength.store(samples); }
    int64_t TailLength() const { return mTailLength.load(); }
    // The live layer's mixer channel stays audible when a riff is soloed.
    void SetChannelSoloSafe(const DString& channel, bool safe) { mLiveSoloSafe.store(safe); }
    bool IsLiveChannelSoloSafe() const { return mLiveSoloSafe.load(); }
    int StopCount() const { return mStops.load(); }

private:
    DAudioPort mLiveLeft{"mlyrLeft", DPort::kImport};
    DAudioPort mLiveRight{"mlyrRight", DPort::kImport};
    DControlPort mMasterGain{"mastergain", DPort::kImport, 0.0f, 2.0f, 1.0f, "gain"};
    DAudioPort mMixLeft{"MixLeft", DPort::kExport};
    DAudioPort mMixRight{"MixRight", DPort::kExport};
    appsignal::StereoExports mOutputs{mMixLeft, mMixRight};
    std::atomic<int64_t> mTailLength{44100};
    std::atomic<bool> mLiveSoloSafe{false};
    std::atomic<int> mStops{0};
};

}  // namespace quillfen
