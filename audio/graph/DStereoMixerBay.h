#pragma once
// Mixes any number of mono or stereo channels into one stereo pair, with per-channel gain, pan
// (mono channels, constant power), mute, solo and solo-safe, a master gain and meters. The mixer
// advances the transport it watches by the frames it mixed, so a mixer drives the playback
// position of whatever it plays.
//
// Threads: everything runs on the graph's thread (the audio thread while a driver runs);
// channel edits arrive there as messages.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "audio/graph/DBay.h"
#include "audio/graph/DControlPort.h"

namespace quillfen {

class DStereoMixerBay;

class DMixerChannel {
public:
    DMixerChannel(DStereoMixerBay* mixer, const DString& name, bool stereo);
    ~DMixerChannel();

    const DString& Name() const { return mName; }
    bool IsStereo() const { return mStereo; }
    bool IsMuted() const { return mMuted; }
    bool IsSolo() const { return mSolo; }
    bool IsSoloSafe() const { return mSoloSafe; }
    void SetSolo(bool on);

    DStereoMixerBay* mMixer;
    DString mName;
    // Set by loopers (a layer resumed, a button), read by the audio thread every period.
    std::atomic<bool> mMuted{false};
    std::atomic<bool> mSolo{false};
    std::atomic<bool> mSoloSafe{false};
    bool mStereo;
    // Set by a layer's looper while the audio thread writes the meters.
    std::atomic<bool> mMetersOn{false};
    std::atomic<DControlFloatNode*> mLeftMeter{nullptr};
    std::atomic<DControlFloatNode*> mRightMeter{nullptr};
    std::unique_ptr<DAudioPort> mLeft;
    std::unique_ptr<DAudioPort> mRight;  // stereo channels only
    std::unique_ptr<DControlPort> mGain;
    std::unique_ptr<DControlPort> mPan;
};

class DStereoMixerBay : public DBay, public DTransportWatcher {
public:
    DStereoMixerBay(const DString& name, int channels, bool stereo);
    ~DStereoMixerBay() override;

    DBay* Clone() const override { return nullptr; }
    void SetChangeTracking(bool) override {}
    void StoreValues(DMessage&) const override {}
    void SourceRemoved(DNode* source) override;
    void Notify(DMessagePtr message) override;
    // For mixers that follow the tempo (the song player); the base mixer does nothing with it.
    void TransportChanged() override;
    virtual void TempoChanged(int64_t tempo) override {}
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override;
    void Process() override;

    virtual int AddChannel(const DString& name, bool stereo);
    void RemoveChannel(const DString& name);
    int ChannelCount() const { return int(mChannels.size()); }
    DMixerChannel* Channel(int index) const { return mChannels[size_t(index)].get(); }
    bool FindChannel(const DString& name, int& index) const;
    bool IsChannelStereo(int index) const { return Channel(index)->mStereo; }
    DAudioPort* ChannelLeftPort(int index) const { return Channel(index)->mLeft.get(); }
    DAudioPort* ChannelRightPort(int index) const { return Channel(index)->mRight.get(); }
    DControlPort* ChannelGainPort(int index) const { return Channel(index)->mGain.get(); }
    DControlPort* ChannelPanPort(int index) const { return Channel(index)->mPan.get(); }
    bool IsChannelMuted(int index) const { return Channel(index)->mMuted; }
    void SetChannelMute(int index, bool muted) { Channel(index)->mMuted = muted; }
    bool IsChannelSolo(int index) const { return Channel(index)->mSolo; }
    void SetChannelSolo(int index, bool on) { SetChannelSolo(Channel(index), on); }
    void SetChannelSolo(DMixerChannel* channel, bool on);
    void SetChannelSoloSafe(int index, bool on) { Channel(index)->mSoloSafe = on; }
    // Returns only once the audio thread no longer holds the meters it replaced, so a caller may
    // destroy them right after detaching them. Called on the audio thread, it returns at once.
    void SetChannelMeters(int index, DControlFloatNode* left, DControlFloatNode* right);
    int SoloCount() const { return mSoloCount; }
    void Silence();

    DAudioPort* MixLeft() const { return mMixLeft.get(); }
    DAudioPort* MixRight() const { return mMixRight.get(); }
    DControlPort* MasterGain() const { return mMasterGain.get(); }
    DControlFloatNode* MeterLeft() const { return mMeterLeft.get(); }
    DControlFloatNode* MeterRight() const { return mMeterRight.get(); }

protected:
    int RequestedFrames() const;
    void PointAtDefaults(DMixerChannel& channel);

    std::vector<std::unique_ptr<DMixerChannel>> mChannels;
    std::atomic<int> mSoloCount{0};
    std::unique_ptr<DControlFloatNode> mMeterLeft;
    std::unique_ptr<DControlFloatNode> mMeterRight;
    std::unique_ptr<DAudioPort> mMixLeft;
    std::unique_ptr<DAudioPort> mMixRight;
    std::unique_ptr<DControlPort> mMasterGain;
    TDSP::TBuffer* mZero = nullptr;
    TDSP::TBuffer* mOne = nullptr;
    std::unique_ptr<TDSP::TBuffer> mHalf;
    std::unique_ptr<TDSP::TBuffer> mMixBufferLeft, mMixBufferRight;
    bool mPrepared = false;

private:
    // Odd while a Process pass runs: a looper that detached a channel's meters waits for the
    // pass that may still hold them to end.
    std::atomic<uint32_t> mProcessPasses{0};
    std::atomic<std::thread::id> mProcessThread{};
};

}  // namespace quillfen
