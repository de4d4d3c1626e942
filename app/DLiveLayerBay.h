#pragma once
// The live input layer "mlyr" as the application needs it until the riff bays arrive: a stereo
// bay between the amplifier slot and the song player, with the layer's gain ("gain.gain") and
// pan ("Panner.pan.pan", 0 left .. 1 right, 0.5 centre) as control nodes, a mute switch, and
// silence on its outputs while it is suspended (hardware monitoring) or muted.
//
// Pan is a balance: the centre leaves both channels at the layer's gain, and each side fades
// the other channel out linearly.
//
// Threads: Process runs on the audio thread and reads only atomics; Suspend, Resume and the
// nodes are changed off it.

#include <atomic>
#include <memory>

#include "app/DAppSignal.h"
#include "audio/graph/DBay.h"
#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DPort.h"

namespace quillfen {

class DLiveLayerBay : public DBay {
public:
    explicit DLiveLayerBay(const DString& name);
    ~DLiveLayerBay() override;

    DBay* Clone() const override { return nullptr; }
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override;
    void Process() override;
    void ProcessTree() override;
    // The layer's own nodes' notices go on to the layer's observers (the application).
    void Notify(DMessagePtr message) override { SendToTargets(std::move(message)); }

    void SetMute(bool mute) { mMute.store(mute); }
    bool IsMuted() const { return mMute.load(); }
    void SetSolo(bool solo) { mSolo.store(solo); }
    void SetFxEditable(bool editable) { mFxEditable.store(editable); }
    bool IsFxEditable() const { return mFxEditable.load(); }
    DControlFloatNode& Gain() { return *mGain; }
    DControlFloatNode& Pan() { return *mPan; }

private:
    void PublishSilence(int frames);

    DAudioPort mInputLeft{"inputLeft", DPort::kImport};
    DAudioPort mInputRight{"inputRight", DPort::kImport};
    DAudioPort mOutputLeft{"outputLeft", DPort::kExport};
    DAudioPort mOutputRight{"outputRight", DPort::kExport};
    appsignal::StereoExports mOutputs{mOutputLeft, mOutputRight};
    // "gain" > "gain" and "Panner" > "pan" > "pan", the paths the song files use.
    std::unique_ptr<DNode> mGainGroup, mPanner, mPanGroup;
    std::unique_ptr<DControlFloatNode> mGain, mPan;
    std::atomic<bool> mMute{false};
    std::atomic<bool> mSolo{false};
    std::atomic<bool> mFxEditable{false};
};

}  // namespace quillfen
