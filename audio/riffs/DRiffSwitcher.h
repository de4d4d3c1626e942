#pragma once
// The song player "rs": owns the set of riffs (each a child of the root bay, mixed on its own
// channel here), decides which riff is selected and which sounds, keeps the song playlist and
// drives playback with two transports: the loop transport "looptp", which mirrors the riff being
// played or recorded, and the song transport "songtp", which runs along the song. It also owns
// the lead-in riff "LEADIN" that counts in before a recording, and the tape riff (the riff
// without backing instruments) that records across the whole song.
//
// Play states: 0 idle; 1 riff loop (looptp, with an optional lead-in queued on the switch
// queue); 2 song under the tape riff (looptp, songtp stepped here); 3 song (songtp).
//
// Threads. Role changes (sounding, primed, previous, selected), playlist edits and state changes
// are made in Process (audio thread) and in Handle/Notify (the root looper). Other threads reach
// them only through messages (the Post* operations). While a driver runs, the root looper is
// drained by the audio thread at the start of each period; Handle then runs there between
// periods, and Notify keeps only the watcher's bookkeeping there and hands the notice itself to
// the control looper (the application's), because its reactions switch transports and nodes,
// which allocate. The two take turns through a gate: Process leaves the roles alone in any period
// in which the control looper is rearranging them (the audio thread never waits for it), and the
// control looper waits for the period's bookkeeping to end before it starts. The switch queue keeps its capacity,
// so the audio thread's pops never allocate or free; the status notices it posts are made ahead.

#include <atomic>
#include <memory>
#include <vector>

#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DStereoMixerBay.h"
#include "audio/effects/DEffectGate.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DEditList.h"
#include "core/DAliasNode.h"
#include "core/DLooper.h"

namespace quillfen {

class DRiffBay;

class DRiffPlaylist : public DEditList<DRiffBay*> {
public:
    // Appends the riff for its loop length.
    void AppendRiff(DRiffBay* riff);
    const Entry* FindRiffEntry(int64_t position) const { return FindEntry(position); }
    DRiffBay* NextRiff(int64_t position) const { return NextItem(position); }
};

// Loop length of a riff in samples (its transport's).
int64_t RiffLoopLength(DRiffBay* riff);

class DRiffSwitcher : public DStereoMixerBay {
public:
    enum : int32_t {
        kCollaborationPlaylist = 1171,
        kShowError = 260,
        kRecordSpace = 1281,
        kRecordingDisabled = 1290,
        kShowStatus = 1293,
        kClearStatus = 1295,
        kBusy = 1296,
        kInsertEntry = 2320,
        kRemoveEntry = 2321,
        kUpdateLength = 2322,
        kAddRiff = 2560,
        kAddRiffReserve = 2561,
        kSelectRiff = 2562,
        kRiffDeleted = 2563,
        kRemoveRiff = 2564,
        kRiffAdded = 2565,
        kCurrentRiff = 2566,
        kRiffRemoved = 2568,
        kSongPlaylist = 2569,
        kPlaylistRestored = 2570,
        kSessions = 2571,
        kSeek = 2572,
    };
    static constexpr int kLookAheadPeriods = 64;

    explicit DRiffSwitcher(const DString& name = "rs");
    ~DRiffSwitcher() override;

    DBay* Clone() const override { return nullptr; }
    void Handle(DMessagePtr message) override;
    void SetChangeTracking(bool on) override { SetOwnChangeTracking(on); }
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void Prepare(DMessage& setup) override;
    void Process() override;
    void PathChanged() override;

    // Riffs (looper).
    // Before the song player leaves the graph for good: what it queued for itself on the
    // application's looper (notices, transport jobs) is dropped, so nothing reaches it after.
    void DetachFromControlLooper();
    void AddRiff(DRiffBay* riff, DMessagePtr settings);
    void RemoveRiff(DRiffBay* riff, bool announce, int64_t clientId);
    void ClearSong();
    // Any thread (an export job reads it while the audio thread switches riffs).
    DRiffBay* CurrentRiff() const {
        return std::atomic_ref<DRiffBay* const>(mSelected).load(std::memory_order_acquire);
    }
    DRiffBay* SoundingRiff() const { return mSounding; }
    DRiffBay* TapeRiff() const { return mTape; }
    DRiffBay* LeadInRiff() const { return mLeadIn.get(); }
    const std::vector<DRiffBay*>& Riffs() const { return mRiffs; }
    size_t RiffCount() const { return mRiffs.size(); }
    DTransportNode& LoopTransport() { return mLoopTransport; }
    DTransportNode& SongTransport() { return mSongTransport; }
    const DRiffPlaylist& SongPlaylist() const { return mSong; }
    void CopySongPlaylist(DRiffPlaylist& out) const { out.Assign(mSong); }
    const DStringList& LeadInChoices() const { return mLeadInChoices; }
    int PlayState() const { return mState; }
    void SetRecordingEnabled(bool on) { mRecordingEnabled = on; }
    void SetStartOffset(int64_t tail) { mSongTail = tail; }
    int64_t StartOffset() const { return mSongTail; }
    void AppendToSong(DRiffBay* riff);
    void RemoveFirstEdit() { mExport.Remove(0); }
    void SetSongLengthFromPlaylist(bool on);
    int64_t UpdateSongLength();

    DString UniqueRiffName(const DString& name, const DRiffBay* except) const;
    DRiffBay* FindRiffByName(const DString& name) const;
    void UpdateLeadInChoices();

    // Song queries.
    int64_t SongStartTempo() const;
    void SongStartTimeSignature(int64_t& numerator, int64_t& denominator) const;
    bool SongHasTempoChanges() const;
    int64_t SongLengthInBars() const;
    void SongMeter(int64_t& numerator, int64_t& denominator, int64_t& bars) const;

    // Playback (looper).
    void SelectRiff(DRiffBay* riff);
    void SeekSong(int64_t position, bool resume);
    void StopAll();
    void PrepareLeadIn();

    // Posting operations: any thread; the work happens on the song player's looper.
    void PostRiffMessage(DRiffBay* riff);
    void PostRiffChange(DRiffBay* riff, DMessagePtr settings);
    void SwitchRiffForClient(DRiffBay* riff, int64_t clientId);
    void PostSongPosition(int64_t position);
    void PostInsertEntry(DRiffBay* riff, int64_t start, int64_t length, int64_t offset);
    void PostRemoveEntry(DRiffBay* riff, int64_t start);

private:
    // Receives the notices handed off the audio thread, on the control looper.
    class ControlNode : public DNode {
    public:
        explicit ControlNode(DRiffSwitcher* player) : DNode("rscontrol"), mPlayer(player) {}
        void Notify(DMessagePtr message) override;

    private:
        DRiffSwitcher* mPlayer;
    };
    // A riff's transport change asked for on the audio thread. Its setting nodes lock and notify,
    // so with a control looper the change is handed there (in order, through a ring that neither
    // locks nor allocates) and made long before it matters: a switch is prepared 64 periods
    // ahead, the next riff set playing but held suspended until its boundary's period.
    struct RiffJob {
        enum Kind : int32_t { kPlay, kStop, kLoopOn, kLoopOff };
        DRiffBay* riff = nullptr;
        int32_t kind = kPlay;
    };
    class JobNode : public DNode {
    public:
        explicit JobNode(DRiffSwitcher* player) : DNode("rsjobs"), mPlayer(player) {}
        void Handle(DMessagePtr) override { mPlayer->RunRiffJobs(); }

    private:
        DRiffSwitcher* mPlayer;
    };
    // The application's looper when it has one: mode reactions run there, off the audio thread.
    DLooper* ControlLooper() const;
    bool DefersRiffJobs() const;
    void RiffTransportJob(DRiffBay* riff, int32_t kind);
    void RunRiffJobs();
    void RouteNotice(DMessagePtr message);

    const DRiffPlaylist& ActivePlaylist() const { return mExportActive ? mExport : mSong; }
    void SetCurrentRiff(DRiffBay* riff);
    void AnnounceCurrentRiff(DRiffBay* riff);
    void MirrorLoopTransport();
    void MakeSounding(DRiffBay* riff, bool retireOld);
    void Retire(DRiffBay* riff);
    void RetirePreviousRiff();
    void SuspendAllRiffs();
    void SetRiffMuted(DRiffBay* riff, bool muted);
    void StopLooping(DRiffBay* riff);
    void StartLoopPlayback();
    bool MayRecordOnSelectedRiff();
    bool StartSongAt(bool select);
    void StartSongWithTape();
    void StartSong();
    void StopPlayback();
    void LoopModeChanged(const DString& mode);
    void TapeModeChanged(const DString& mode);
    void SongModeChanged(const DString& mode);
    void ServiceSwitchQueue(int64_t n);
    void AdvanceSong(int64_t n);
    void ShowStatus(const DString& text);
    void ClearStatus();
    void PostToApplication(DMessagePtr message);
    void SendPlaylist(int64_t clientId);
    void RequestRecordSpace();
    void ApplyRiffSettings(const DMessage& notice);
    void TitleChanged(const DMessage& notice);
    void RiffTransportChanged(const DMessage& notice);
    void InsertEntry(const DMessage& message);
    void RemoveEntry(const DMessage& message);
    void WatchTransport(DTransportNode* transport);
    void PostToSelf(DMessagePtr message);

    std::vector<DRiffBay*> mRiffs;
    DStringList mLeadInChoices;
    std::unique_ptr<DRiffBay> mLeadIn;
    DRiffBay* mTape = nullptr;
    DControlStringNode mTapeMute{"tapemute", "off"};
    DControlStringNode mTapeSolo{"tapesolo", "off"};
    DRiffBay* mSounding = nullptr;
    DRiffBay* mPrimed = nullptr;
    DRiffBay* mPrevious = nullptr;
    // Written through SetSelected only (the one atomic store), read plainly by its writers.
    void SetSelected(DRiffBay* riff) {
        std::atomic_ref<DRiffBay*>(mSelected).store(riff, std::memory_order_release);
    }
    alignas(std::atomic_ref<DRiffBay*>::required_alignment) DRiffBay* mSelected = nullptr;
    bool mRecordingEnabled = false;
    bool mSongEnded = false;
    int64_t mSongTail = 0;
    int64_t mTailEnd = 0;
    DRiffPlaylist mSwitchQueue;
    DRiffPlaylist mExport;
    DRiffPlaylist mSong;
    // Always names the current riff (nothing between songs); the riff pages follow it.
    DAliasNode mCurrentRiffAlias{"currentriffalias", nullptr};
    DTransportNode mLoopTransport{"looptp", 44100.0f, true, 960};
    DTransportNode mSongTransport{"songtp", 44100.0f, false, 960};
    int mState = 0;
    bool mExportActive = false;
    // Made ahead: the audio thread posts them without allocating.
    DMessagePtr mClearStatus;
    DMessagePtr mLeadInStatus;
    DString mLoopPositionKey;
    // The loop position MirrorLoopTransport set last, until its notice comes back (-1: none).
    std::atomic<int64_t> mMirroredTicks{-1};
    ControlNode mControl{this};
    JobNode mJobNode{this};
    DHandoffRing<RiffJob> mJobs{64};
    DMessagePtr mJobsNotice;
    // Held by the control looper while it rearranges the roles and by the audio thread for its
    // period's bookkeeping; the audio thread only tries it and leaves the roles alone for a
    // period when the control looper holds it.
    DEffectGate mRolesGate;
    class RiffListChange;
};

}  // namespace quillfen
