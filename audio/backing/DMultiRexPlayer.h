#pragma once
// Plays a sliced loop in time with a transport. The loop is cut into slices and every slice is
// rendered to 16-bit samples once, at load time, by the master player of its path; each user
// holds a sharing player with its own position, tempo and sounding slices (voices). Once per
// period Render starts the slices whose ticks fall in the period's tick window, each delayed to
// its sample, and mixes every voice. Slices keep their recorded speed at any tempo.
//
// Slices are rendered and scheduled at the sample rate the player is created with (the graph's),
// so a loop lasts the same number of beats at 44.1 and at 48 kHz. Masters of one path and rate
// are shared through a process-wide registry.
//
// Threads: Create, Release and the load jobs run off the audio thread; the registry is guarded by
// its own lock, which the audio thread never takes. Render and the position calls run on the
// audio thread or between periods on the bay's looper; they never allocate (voices live in room
// reserved at creation), nor do RequestLoad and RequestUnload (their jobs are made at creation). Masters are deleted only by Release, never while a load or unload job of
// theirs is pending (they are parked and deleted by a later Release).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/backing/DBufferPlayer.h"
#include "audio/graph/DPPQConverter.h"
#include "core/DMessage.h"
#include "core/DString.h"

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DNode;

// Fades both ends of a slice linearly to 0 over 8 samples (over half the slice when it is shorter
// than 16); a slice of one sample becomes silent rather than NaN.
void FadeSliceEdges(float* samples, size_t n);

class DMultiRexPlayer;

// Gives a player back through DMultiRexPlayer::Release, which drops its share of the master.
struct DMultiRexPlayerRelease {
    void operator()(DMultiRexPlayer* player) const;
};
using DMultiRexPlayerPtr = std::unique_ptr<DMultiRexPlayer, DMultiRexPlayerRelease>;

class DMultiRexPlayer {
public:
    static constexpr size_t kMaxVoices = 64;

    // A new sharing player for the path (null for an empty path), made with the master when the
    // registry has none for this path and rate. With a loop length of 0 the file is read for its
    // channels and length; a file that cannot be read or decoded raises a DException and
    // registers nothing.
    static DMultiRexPlayerPtr Create(const DString& path, int64_t loopLength,
                                     float sampleRate = 44100.0f);
    // Drops the player's share of its master (deleting the master with the last share) and the
    // player itself: what a DMultiRexPlayerPtr does when it lets go, and what a player handed
    // on as a bare pointer (through a message to the audio thread) gets. Never on the audio
    // thread.
    static void Release(DMultiRexPlayer* player, DMessagePtr unused = nullptr);
    // Turns a library result into a DException (1 returns).
    static void REXError(int32_t code);
    // The text of the exception for a code.
    static DString ErrorText(int32_t code);

    // For tests: masters registered (parked ones included) and users of a path at a rate.
    static size_t MasterCount();
    static int32_t UserCount(const DString& path, float sampleRate = 44100.0f);

    virtual ~DMultiRexPlayer();
    DMultiRexPlayer(const DMultiRexPlayer&) = delete;
    DMultiRexPlayer& operator=(const DMultiRexPlayer&) = delete;

    // With a node the work runs as a job on that node's looper, else at once.
    void RequestLoad(DNode* node);
    void RequestUnload(DNode* node);

    void Render(TDSP::TBuffer* left, TDSP::TBuffer* right, int64_t ticks, float leftGain,
                float rightGain);
    void PlayRange(int64_t start, int64_t end);
    void SetPosition(int64_t tick);
    void Stop();
    void StopScheduling() { mStopped = true; }
    void SetDelay(uint32_t ticks) { mPreDelay = ticks; }
    void SetTempo(int64_t tempo) { mConverter.SetTempo(tempo); }
    void Disable() { mDisabled = true; }

    bool IsStopped() const { return mStopped; }
    bool IsLoading() const;
    bool IsLoaded() const;
    // This user holds a share of the master's slices (its load was forwarded).
    bool HoldsSlices() const { return mMaster ? mForwardedLoad : mLoaded.load(); }
    bool HasVoices() const { return !mVoices.empty(); }
    size_t VoiceCount() const { return mVoices.size(); }
    int64_t LoopLength() const { return mLoopLength.load(std::memory_order_relaxed); }
    int32_t Channels() const { return mChannels.load(std::memory_order_relaxed); }
    const DString& Path() const { return mPath; }
    DString Name() const;
    int64_t Position() const { return mPosition; }
    int64_t Tempo() const { return mConverter.Tempo(); }
    float SampleRate() const { return mConverter.SampleRate(); }
    size_t SliceCount() const;
    // The master's left slice player of a slice (null when not loaded).
    const DBufferPlayer* SlicePlayer(size_t slice, int channel) const;

private:
    struct Slice {
        int32_t tick;
        int32_t frames;
    };
    struct Voice {
        DBufferPlayer left;
        DBufferPlayer right;
        bool hasRight;
    };

    DMultiRexPlayer(const DString& path, float sampleRate);
    void ReadInfo();
    void LoadSlices();
    void UnloadSlices();
    void LoadJob(DMessagePtr);
    void UnloadJob(DMessagePtr);
    void ScheduleSlices(int64_t from, int64_t to, int64_t offset);
    const DMultiRexPlayer& Source() const { return mMaster ? *mMaster : *this; }

    DString mPath;
    // The master's two are rewritten by its slice load on the drum loader while another thread
    // makes a user of it.
    std::atomic<int32_t> mChannels{2};
    DPPQConverter mConverter;
    // Master only.
    std::vector<Slice> mSlices;
    std::vector<DBufferPlayer> mLeftSlices;
    std::vector<DBufferPlayer> mRightSlices;
    std::atomic<bool> mLoaded{false};
    std::atomic<bool> mLoading{false};
    std::atomic<bool> mUnloading{false};
    int32_t mLoadCount = 0;
    // Every player.
    std::vector<Voice> mVoices;
    int64_t mPosition = 0;
    int64_t mRemaining = -1;
    std::atomic<int64_t> mLoopLength{0};
    uint32_t mPreDelay = 0;
    bool mStopped = true;
    std::atomic<bool> mDisabled{false};
    bool mForwardedLoad = false;
    DMultiRexPlayer* mMaster = nullptr;
    // The load and unload jobs, made with the player: a request may come from the audio thread
    // (an intensity change while playing), where making a message would allocate. Each post runs
    // its job once, so one message serves every request.
    DMessagePtr mLoadCall;
    DMessagePtr mUnloadCall;
};

// A job that releases one player on the looper of a node (at once without one). It is made off
// the audio thread (Make), so that copying it, Post, Hold and Take allocate nothing and may run
// there. The job's message owns the player handed to it: a message dropped unrun (a looper that
// quits, a node that goes) releases the player as it goes, where it is dropped, and so does a job
// whose every copy goes without a Post.
class DRexReleaseJob {
public:
    // An empty job: it posts nothing and holds nothing.
    DRexReleaseJob() = default;
    static DRexReleaseJob Make();

    void Post(DNode* node, DMultiRexPlayer* player) const;
    // A player in transit: released with the job unless it is taken back first.
    void Hold(DMultiRexPlayer* player) const;
    DMultiRexPlayer* Take() const;

private:
    class Call;
    std::shared_ptr<Call> mCall;
    DMessagePtr mMessage;
};

}  // namespace quillfen
