#pragma once
// The musical clock of one riff, of the song player's loop and song, or of a view: tempo, time
// signature, length in bars, play and loop mode, a lock, and the position in samples and ticks.
// Its settings are child parameter nodes, so panels and automation edit them like any other
// parameter; watchers see their notices forwarded under the transport's path.
//
// Threads: a transport inside the graph belongs to the root bay's looper, drained on the audio
// thread, so Notify and Advance run on that one thread while the graph runs. Positions and mode
// flags are atomics that views read from their own threads. What the audio thread sends never
// allocates: the setting nodes keep pooled notices, and position notices come from the
// transport's own pool. With every pooled position notice
// still held by a receiver that fell behind, the audio thread drops the notice instead: a
// position is soon stale, and the next notice carries the latest. Positions are set on two
// threads at once: the audio thread's (the switcher stepping its transports) and the control
// looper's (a seek, a riff switched by a notice handed there). The pool and its cursor are
// theirs in turn under a flag: the audio thread only tries it (and drops its notice when it is
// held), other threads wait the moment it is held; a notice taken from the pool is the taker's
// alone until its receivers let go of it.
//
// A bay that changes the mode or the tempo while processing (the pelk's downbeat) must not take
// the tree lock: SetModeFromAudioThread and SetTempoFromAudioThread change what the audio side
// reads at once (the mode flags, the tempo, the position in samples), and the mode and tempo
// nodes follow on a settling looper, which sends their usual notices. Until the mode node has
// settled, a mode notice still on its way (older than the audio thread's change) leaves the flags
// alone. A change made off the audio thread meanwhile (the user's Stop) comes after the audio
// thread's: observers see "Record", then "Stop", and the transport stops.
//
// A mode notice is handled after the change it announces, and possibly after a later one: in a
// running graph the user's Stop and a quick Play after it both wait in the queue the audio thread
// drains. The flags are therefore set from the mode the node holds when the notice is handled
// (mirrored in an atomic as the node changes), never from the text the notice carries, so a late
// Stop notice cannot take a transport that plays again back to stopped.

#include <array>
#include <atomic>
#include <cstdint>

#include "audio/graph/DControlIntNode.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DPPQConverter.h"
#include "core/DControlNode.h"
#include "core/DFloatNode.h"
#include "core/DStringNode.h"

namespace quillfen {

class DTransportNode : public DNode, public DPPQConverter {
public:
    static constexpr int64_t kMinTempo = 20000;
    static constexpr int64_t kMaxTempo = 400000;
    static constexpr int64_t kMaxNumerator = 16;
    static constexpr int64_t kMaxDenominator = 64;
    static constexpr int64_t kMaxBars = 960;

    DTransportNode(const DString& name, float sampleRate, bool tickTracking, int64_t maximumBars);
    ~DTransportNode() override;

    // Converter state lives in the child nodes.
    void SetTempo(int64_t tempo) override;
    int64_t Tempo() const override;
    void SetSampleRate(float rate) override;
    float SampleRate() const override;

    void TimeSignature(int64_t& numerator, int64_t& denominator) const;
    int64_t BeatsPerBar() const { return mNumerator.Value(); }
    int64_t LengthInBars() const { return mLength.Value(); }
    int64_t MaxLengthInBars() const { return mLength.Max(); }
    int64_t LengthInBeats() const;
    int64_t LengthInTicks() const;
    double LengthInSeconds() const;
    int64_t LengthInSamples() const;
    int64_t TickPosition() const { return mTickPosition.load(std::memory_order_relaxed); }
    int64_t SamplePosition() const { return mSamplePosition.load(std::memory_order_relaxed); }
    int32_t TickDelta() const { return mTickDelta.load(std::memory_order_relaxed); }
    bool IsTickTracking() const { return mTickTracking; }

    DString Mode() const { return mMode.Value(); }
    bool IsStopped() const { return mStopped.load(std::memory_order_relaxed); }
    bool IsPlaying() const { return mPlaying.load(std::memory_order_relaxed); }
    bool IsRecording() const { return mRecording.load(std::memory_order_relaxed); }
    bool IsLooping() const { return mLooping.load(std::memory_order_relaxed); }
    bool IsLengthLocked() const { return mLengthLocked.load(std::memory_order_relaxed); }
    bool IsLocked() const;

    static DString FormatTime(double seconds) { return MusicalTime::FormatTime(seconds); }

    void Stop();
    void Play();
    void Record();
    void SetMode(const DString& mode);
    // Audio thread: 'mode' is one of the literals "Stop", "Play", "Record", "Armed". The settler
    // is the looper that brings the nodes up to date (the transport's own looper when null).
    void SetModeFromAudioThread(const char* mode, DLooper* settler);
    // Audio thread: a locked transport keeps its tempo, as with SetTempo.
    void SetTempoFromAudioThread(int64_t tempo, DLooper* settler);
    void SetLoopMode(bool on);
    void SetTimeSignature(int64_t numerator, int64_t denominator);
    void SetLengthInBars(int64_t bars);
    void SetLengthInBeats(int64_t beats);
    void SetLengthInSamples(int64_t samples);
    void SetLengthLocked(bool on);
    void Lock();
    void Unlock();
    void SetTickPosition(int64_t ticks);
    void SetSamplePosition(int64_t samples);
    // Audio thread, once per processed block; allocates and sends nothing.
    void Advance(int64_t frames);
    // Position notices the audio thread dropped because every pooled one was still held.
    uint64_t DroppedPositionNotices() const {
        return mDroppedPositions.load(std::memory_order_relaxed);
    }
    void WrapPosition();

    DControlIntNode& TempoNode() { return mTempo; }
    DControlIntNode& NumeratorNode() { return mNumerator; }
    DControlIntNode& DenominatorNode() { return mDenominator; }
    DControlIntNode& LengthNode() { return mLength; }
    DControlStringNode& ModeNode() { return mMode; }
    DControlStringNode& LoopModeNode() { return mLoopMode; }
    DControlStringNode& LockNode() { return mLock; }
    DFloatNode& SampleRateNode() { return mSampleRate; }

    DNode* Clone() const override { return nullptr; }
    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void Notify(DMessagePtr message) override;
    void PathChanged() override;

private:
    static constexpr size_t kPositionPoolSize = 16;

    enum ModeCode : uint8_t { kModeStop, kModePlay, kModeRecord, kModeOther };
    static ModeCode CodeOf(const DString& mode);

    // The mode node, which mirrors its value for readers that must not take the tree lock.
    class ModeValue final : public DControlStringNode {
    public:
        ModeValue(const DString& name, const DString& value, bool pooled)
            : DControlStringNode(name, value, pooled), mCode(CodeOf(value)) {}
        ModeCode Code() const { return mCode.load(std::memory_order_acquire); }

    protected:
        void ValueStored(const DString& value) override {
            mCode.store(CodeOf(value), std::memory_order_release);
        }

    private:
        std::atomic<ModeCode> mCode;
    };

    void SetModeFlags(const DString& mode);
    void ChangeModeAndFlags(const char* mode);
    void SetModeFlags(bool stopped, bool playing, bool recording);
    void SendPosition();
    void MakePositionPool();
    // Off the audio thread: waits the moment another sender holds the pool.
    void HoldPositionPool();

    DControlStringNode mLock;
    DControlIntNode mTempo;
    DControlIntNode mNumerator;
    DControlIntNode mDenominator;
    DControlIntNode mLength;
    ModeValue mMode;
    DControlStringNode mLoopMode;
    DFloatNode mSampleRate;
    DStringNode mStatus;
    DStringNode mPositionString;
    DString mPositionKey;
    // The position key, the pool and its cursor: under mPositionPoolBusy.
    std::atomic_flag mPositionPoolBusy;
    std::array<DMessagePtr, kPositionPoolSize> mPositionPool;
    size_t mPositionNext = 0;
    std::atomic<uint64_t> mDroppedPositions{0};

    std::atomic<int64_t> mTickPosition{0};
    std::atomic<int64_t> mSamplePosition{0};
    std::atomic<int32_t> mTickDelta{0};
    const bool mTickTracking;
    std::atomic<bool> mStopped{true};
    std::atomic<bool> mPlaying{false};
    std::atomic<bool> mRecording{false};
    std::atomic<bool> mLooping{true};
    std::atomic<bool> mLengthLocked{false};
};

}  // namespace quillfen
