#pragma once
// Plays a drum part in time with a riff's transport. A part is a list of drum sections, each a
// loop with an intensity level and a role (groove or fill). The Intensity knob picks the groove
// sections of the nearest level; fills (single beats, half bars, whole bars) start at random with
// a chance that grows while none has played, scaled by Variation, and a fill always covers the
// last bar of the loop. Sections mix into four outputs: dry left and right, reverb send left and
// right.
//
// Part loading: LoadPart builds the sections on the drum loader's thread, loads their slices
// there, and hands the finished list to the drummer with message 1792; old sections leave with
// message 1793 and are destroyed (their players released) back on the loading thread. A part
// entry whose loop is missing is skipped; the sections after it keep their entry's name and
// settings. A loop that cannot be read raises a DException before the drummer changes.
//
// Threads: Process, UpdateFills and the scheduling of ApplyIntensity run on the audio thread;
// Notify, Handle and the transport events on the root looper between periods (never beside
// Process); LoadPart, CreateSection and ClearSections on the drum loader's thread under the load
// lock. The section list changes only in Handle. Process allocates nothing: its buffers come from
// Prepare. The abort and cleared flags are atomics shared between the loader and quitting threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "audio/backing/DBackupBay.h"
#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DTransportWatcher.h"

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DDrumSection;
class DTransportNode;

class DDrummer : public DBackupBay, public DTransportWatcher {
public:
    enum : int32_t { kAddSections = 1792, kTakeSections = 1793, kIgnored = 1795 };
    static constexpr uint32_t kOutputCount = 4;

    explicit DDrummer(const DString& name, const DString& className = "DDrummer");
    ~DDrummer() override;

    // The drummer's own operations, in this order.
    virtual void UpdateFills(int64_t ticks);
    virtual void ApplyIntensity(std::vector<DDrumSection*>& sections, int64_t intensity,
                                bool loadNow);
    virtual void SetIntensity(int64_t intensity, bool loadNow);
    virtual int64_t IntensityValue() const;
    virtual void DisableSections();

    void SetPower(bool on) override;
    DBay* Clone() const override { return nullptr; }
    void Handle(DMessagePtr message) override;
    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;
    void TargetRemoved(DNode* target) override;
    void Notify(DMessagePtr message) override;
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override {}
    void Process() override;

    void TempoChanged(int64_t tempo) override;
    void LengthChanged(int64_t bars) override;
    void PositionChanged(int64_t ticks) override;
    void Stopped() override;
    void Playing() override;
    void Recording() override;

    // Watches the transport (as its target) from now on; none stops watching.
    void WatchTransport(DTransportNode* transport);
    void ClearParts();

    // Part loading.
    void LoadPart(DMessagePtr part);
    virtual std::unique_ptr<DDrumSection> CreateSection(const DString& loopPath, int64_t loopLength,
                                                        uint32_t entry);
    void ClearSections();
    void Abort();
    bool IsAborted() const { return mAbort.load(); }
    void SetLoaderNode(DNode* node) { mLoaderNode = node; }
    DNode* LoaderNode() const { return mLoaderNode; }

    uint32_t OutputCount() const { return kOutputCount; }
    void MarkIntensityDirty() { mIntensityDirty = true; }
    bool IsPlaying() const { return mPlaying.load(std::memory_order_relaxed); }
    float SampleRate() const { return mSampleRate; }
    size_t SectionCount() const { return mSections.size(); }
    DDrumSection* SectionAt(size_t i) const { return mSections[i]; }
    int32_t MainLevel() const { return mMainLevel; }
    int32_t FillLevel() const { return mFillLevel; }
    uint32_t FillCountdown() const { return mFillCountdown; }
    DAudioPort& Output(uint32_t j) { return *mOutputs[j]; }
    // The fill scheduler's dice, 0 to 32767 like the C library's; tests seed it.
    void SeedRandom(uint32_t seed) { mRandom.seed(seed); }

    DControlFloatNode& IntensityNode() { return mIntensity; }
    DControlFloatNode& GainNode() { return mGain; }
    DControlFloatNode& PanNode() { return mPan; }
    DControlFloatNode& VariationNode() { return mVariation; }

protected:
    void PlayFills(int64_t from, int64_t to);
    void AddSections(DMessage& message);
    void TakeSections();
    void RecheckIntensity(DMessagePtr);
    int32_t Random() { return int32_t(mRandom() % 32768u); }

    DControlFloatNode mIntensity{"Intensity", 1.0f, 100.0f, 50.0f, "Intensity", false, true};
    DControlFloatNode mGain{"Gain", 0.0f, 8.0f, 1.0f, "Gain"};
    DControlFloatNode mPan{"Pan", -1.0f, 1.0f, 0.0f, "Pan"};
    DControlFloatNode mVariation{"Variation", 0.0f, 1.5f, 0.2f, "Variation"};

    std::vector<DDrumSection*> mSections;
    std::unique_ptr<DAudioPort> mOutputs[kOutputCount];
    std::unique_ptr<TDSP::TBuffer> mDrumBuffers[kOutputCount];
    std::unique_ptr<TDSP::TBuffer> mTempLeft;
    std::unique_ptr<TDSP::TBuffer> mTempRight;
    float mSampleRate = 44100.0f;

    // Set on the looper when the metronome's tempo or metre changes; read by every period.
    std::atomic<float> mSpeed{1.0f};
    // Set by the transport's notices on the looper, and by the audio thread at a song's end.
    std::atomic<bool> mPlaying{false};
    // The fill counters below are the audio thread's alone: a stop seen on the looper asks for
    // them to start afresh, and the next period does it.
    std::atomic<bool> mFillsReset{false};
    int64_t mLastBeat = -1;
    uint32_t mBeatsSinceFill = 0;
    uint32_t mFillCountdown = 0;
    float mBeatFillChance = 0.015f;
    float mBarFillChance = 0.06f;
    int32_t mMainLevel = 0;
    int32_t mFillLevel = 0;
    // Also cleared by Abort on the thread that quits the drum loader.
    std::atomic<bool> mIntensityDirty{true};
    // A groove chosen off the audio thread while playing starts there, at the transport's place
    // in the period it first plays: read here, that place may be a period old by then.
    std::atomic<bool> mGrooveStartPending{false};
    DNode* mLoaderNode = nullptr;
    // The intensity re-check job, made here: ApplyIntensity may run on the audio thread.
    DMessagePtr mRecheckCall;
    std::minstd_rand mRandom{1};

    std::atomic<bool> mAbort{false};
    uint32_t mSectionCounter = 0;
    std::atomic<bool> mCleared{false};
    std::vector<DDrumSection*> mRetired;
    std::mutex mLoadLock;
};

}  // namespace quillfen
