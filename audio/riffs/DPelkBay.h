#pragma once
// The bay "pelk": armed, it listens to the guitar input while everything is stopped, counts the
// player's strokes (rises of the 1 kHz high-passed level from one 600-sample window to the next),
// measures their spacing, optionally sets the selected riff's tempo from it, and switches the
// loop transport to recording on the next downbeat. Progress goes to the application as status
// texts ("PELK : SCANNING", "PELK : COUNTING 3", ...).
//
// Threads: Process and the detection run on the audio thread; the switches' notices reach Notify
// on the root looper, which the audio thread drains before processing, so both sides see one
// thread. The history is a buffer of fixed capacity made in Prepare, the intervals have their room
// from the start, and status texts are written into a pool of messages made with room for the
// longest text: the detection never allocates. A pooled message is written again only once the
// application has let go of it; with every one still held, the status is left out. The downbeat
// and the tempo change neither lock nor allocate either: the loop transport's mode, the riff's
// tempo and the bay's own switches change for the audio thread at once, and their nodes follow on
// the application's looper (the settler; the nodes' own looper without an application).

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "audio/graph/DBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DTransportWatcher.h"

namespace TDSP {
class TBuffer;
class TParametricFilter;
}  // namespace TDSP

namespace quillfen {

class DTransportNode;

class DPelkBay : public DBay, public DTransportWatcher {
public:
    static constexpr int64_t kWindow = 600;
    static constexpr int64_t kSettle = 20000;
    static constexpr float kThreshold = 0.005f;

    explicit DPelkBay(const DString& name = "pelk");
    ~DPelkBay() override;

    DBay* Clone() const override { return nullptr; }
    void StoreState(DMessage&) const override {}
    void RestoreState(const DMessage&) override {}
    void SourceRemoved(DNode* source) override;
    void Notify(DMessagePtr message) override;
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override {}
    void Process() override;
    void TransportChanged() override;
    void TransportLocked() override { TempoLockChanged(true); }
    void TransportUnlocked() override { TempoLockChanged(false); }
    void Handle(DMessagePtr message) override;

    // The loop transport that records on the downbeat (found as "rs.looptp" when prepared).
    void SetLoopTransport(DTransportNode* transport) { mLoopTransport = transport; }
    // Where status texts go (the application node when prepared under a root bay).
    void SetStatusNode(DNode* node) { mStatusNode = node; }
    // Where the nodes the audio thread changes are brought up to date (found when prepared).
    void SetSettler(DLooper* looper) { mSettler = looper; }
    DControlStringNode& ArmNode() { return mArm; }
    DControlStringNode& SetTempoNode() { return mSetTempo; }
    int State() const { return mState; }
    int64_t ShortestInterval() const { return mShortest; }
    int64_t LongestInterval() const { return mLongest; }
    int64_t Latency() const { return mLatency; }
    // Mean of the intervals in whole beats per minute, as milli-BPM.
    int64_t DetectedTempo() const;
    void SetIntervals(const std::vector<int32_t>& intervals) { mIntervals = intervals; }

private:
    void ResetDetection();
    void UpdateStatus();
    // Posts text + number (when not negative) + suffix + suffix number (when not negative).
    void PostStatus(const char* text, int64_t number = -1, const char* suffix = nullptr,
                    int64_t suffixNumber = -1);
    void ClearStatus();
    float Level() const;
    // One detection step on the history's first window; true when it emptied the history.
    bool Step();

    static constexpr size_t kStatusPool = 16;
    static constexpr size_t kStatusRoom = 64;
    static constexpr size_t kMaxIntervals = 64;

    // Pooled: the downbeat switches them off on the audio thread.
    DControlStringNode mArm{"arm", "false", true};
    DControlStringNode mSetTempo{"settempo", "off", true};
    // The switches' values as their notices left them: read on the audio thread without the
    // nodes' locks.
    bool mArmed = false;
    bool mTempoOn = false;
    std::array<DMessagePtr, kStatusPool> mStatusPool;
    DMessagePtr mClearStatus;
    // A lock of the followed transport noticed on the audio thread: the tempo switch is disabled
    // or enabled on the application's looper, as that write makes a notice.
    DMessagePtr mTempoLockNotice;
    std::atomic<int> mTempoLocked{-1};
    void TempoLockChanged(bool locked);
    DAudioPort mInput{"input", DPort::kImport};
    DTransportNode* mLoopTransport = nullptr;
    DNode* mStatusNode = nullptr;
    DLooper* mSettler = nullptr;
    std::unique_ptr<TDSP::TBuffer> mFiltered;
    std::unique_ptr<TDSP::TParametricFilter> mFilter;
    int64_t mSettleCounter = 0;
    bool mReleased = false;
    int64_t mLatency = 0;
    float mSampleRate = 44100.0f;
    std::vector<int32_t> mIntervals;
    int64_t mShortest = 0;
    int64_t mLongest = 0;
    int64_t mCounter = 0;
    float mPending = 0.0f;
    int mState = 0;
    std::vector<float> mHistory;
    size_t mHistoryLength = 0;
    float mPrevious = 0.0f;
};

}  // namespace quillfen
