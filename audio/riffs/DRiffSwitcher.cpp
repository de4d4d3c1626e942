/*
 * Plays one riff in a loop, a playlist of riffs as a song, or a tape riff together with that song,
 * and moves between riffs on the beat. mState says which: 0 stopped, 1 loop, 2 song with tape, 3
 * song. Mode notices from the two transports reach RouteNotice, which starts or stops playback
 * through the ModeChanged methods. From then on Process, once a period, primes the next riff ahead
 * of its boundary and swaps roles at it. mSelected, mSounding, mPrevious and mPrimed are shared
 * between both sides, so a period that finds mRolesGate busy leaves them alone.
 */
#include "audio/riffs/DRiffSwitcher.h"

#include <algorithm>

#include "audio/backing/DDrummer.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/backing/DReWireBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "core/DLooper.h"

namespace quillfen {

namespace {

constexpr int32_t kSwitcherValueMessage = 8;
constexpr int32_t kSwitcherCommand = 1;
constexpr int32_t kSwitcherPlaylistItem = 15;
// Wakes the job node on the control looper; it carries nothing.
constexpr int32_t kSwitcherRiffJobs = 2599;
// Room for the lead-in sequence (lead riff, riff, riff) without growing on the audio thread.
constexpr size_t kSwitchQueueRoom = 8;

const DStringList& SwitcherOffOn() {
    static const DStringList choices{"off", "on"};
    return choices;
}

bool Collaborating() { return TheRiffBridge() && TheRiffBridge()->IsConnected(); }

// Whether a notice carries a value of the node at 'path': parameter nodes put their value inline,
// other senders as an item.
bool NoticeFrom(const DMessage& notice, const DString& path) {
    // An inline value is matched by its name alone, so a notice with a different inline name can
    // still match through an item of that path.
    return (notice.HasInline() && notice.InlineName() == path) || notice.HasItem(path);
}

// While the graph runs a cue only asks the streams to move (the audio thread reads them); before
// it runs it waits for them.
void CueRiff(DRiffBay* riff, int64_t position) {
    if (riff) riff->Cue(DLooper::IsRealtimeThread() || riff->IsGraphRunning(), position);
}

// The switcher whose roles gate this thread holds (the control looper inside a notice), so that
// a change of the riff list made on that same thread does not wait for itself.
thread_local const void* tSwitcherRolesHeld = nullptr;

}  // namespace

// The riff list is walked by notices on the control looper under the roles gate, so a change of
// it holds the gate too. The audio thread never waits for it: with the gate busy the change is
// posted again and made when its looper next drains its queue.
class DRiffSwitcher::RiffListChange {
public:
    RiffListChange(DRiffSwitcher& player, const DMessagePtr& message) : mPlayer(player) {
        // This is the case of a riff added or removed while a notice is being handled on the same
        // thread. Neither mEntered nor mTried is set, so the destructor leaves the gate to
        // ControlNode::Notify, which holds it.
        if (tSwitcherRolesHeld == &player) {
            mTaken = true;
            return;
        }
        if (!DLooper::IsRealtimeThread()) {
            player.mRolesGate.Enter();
            mEntered = mTaken = true;
            return;
        }
        mTried = player.mRolesGate.TryEnter();
        mTaken = mTried;
        // The same message goes back into the queue, so the caller has to return without touching
        // the riff list when Taken answers false. Doing part of the change first would do it
        // twice.
        if (!mTaken) player.PostMessage(&player, message);
    }
    ~RiffListChange() {
        if (mEntered) mPlayer.mRolesGate.Exit();
        if (mTried) mPlayer.mRolesGate.Leave();
    }
    RiffListChange(const RiffListChange&) = delete;
    RiffListChange& operator=(const RiffListChange&) = delete;
    // False: the change was posted again instead.
    bool Taken() const { return mTaken; }

private:
    DRiffSwitcher& mPlayer;
    // Held by a waiting Enter off the audio thread, or by a TryEnter on it: each is let go its own way.
    bool mEntered = false;
    bool mTried = false;
    bool mTaken = false;
};

// Answers 0 for no riff, so callers may pass a role pointer that is empty.
int64_t RiffLoopLength(DRiffBay* riff) { return riff ? riff->Transport().LengthInSamples() : 0; }

void DRiffPlaylist::AppendRiff(DRiffBay* riff) { Append(riff, RiffLoopLength(riff)); }

// Both transports get this player as target here and keep it until the destructor. The status and
// job messages made here are posted again and again as the same objects, so their contents must
// not be changed later.
DRiffSwitcher::DRiffSwitcher(const DString& name) : DStereoMixerBay(name, 0, true) {
    for (DControlStringNode* node : {&mTapeMute, &mTapeSolo}) {
        node->SetChoices(SwitcherOffOn());
        AddChild(node);
        node->AddTarget(this);
    }
    UpdateLeadInChoices();
    AddChild(&mCurrentRiffAlias);
    AddChild(&mLoopTransport);
    mLoopTransport.SetLoopMode(true);
    mLoopTransport.SetLengthInBars(16);
    mLoopTransport.AddTarget(this);
    AddChild(&mSongTransport);
    mSongTransport.AddTarget(this);
    mSwitchQueue.Reserve(kSwitchQueueRoom);
    mClearStatus = DMessage::Make(kClearStatus);
    mLeadInStatus = DMessage::Make(kShowStatus);
    mLeadInStatus->AddString("status", "LEAD IN");
    mJobsNotice = DMessage::Make(kSwitcherRiffJobs);
    mJobsNotice->SetPoolHeld(true);
    SetOwnChangeTracking(true);
    WatchTransport(&mLoopTransport);
}

// Riffs in mRiffs and the tape are not deleted here; they just lose this player as target, since
// their nodes would otherwise go on notifying a destroyed object. The lead-in riff is owned, so it
// leaves its parent and its ports are disconnected before the unique_ptr member frees it.
DRiffSwitcher::~DRiffSwitcher() {
    for (DRiffBay* riff : mRiffs) {
        riff->Transport().RemoveTarget(this);
        riff->TitleNode().RemoveTarget(this);
    }
    if (mTape) mTape->Transport().RemoveTarget(this);
    if (mLeadIn) {
        if (DBay* parent = mLeadIn->ParentBay()) parent->RemoveBay(mLeadIn.get());
        mLeadIn->DisconnectAllPorts();
    }
    mLoopTransport.RemoveTarget(this);
    mSongTransport.RemoveTarget(this);
    for (DNode* node : Children()) RemoveChild(node);
}

void DRiffSwitcher::WatchTransport(DTransportNode* transport) {
    // The song player stays a target of both of its transports (made so in the constructor) in
    // every state: the watcher, given the player as observer, would let go of the transport it
    // watched before, and the next mode change there (a song played again, a seek that resumes)
    // would go unheard.
    Attach(nullptr, transport);
}

// RouteNotice looks up the position key for many notices, so the text is kept ready. It contains
// the transport's path and has to be rebuilt whenever that path changes.
void DRiffSwitcher::PathChanged() {
    DStereoMixerBay::PathChanged();
    mLoopPositionKey = mLoopTransport.Path() + ".position";
}

void DRiffSwitcher::PostToApplication(DMessagePtr message) {
    DNode* app = LooperBay() ? LooperBay()->ApplicationNode() : nullptr;
    if (app) PostMessage(app, message);
}

// The exact text "LEAD IN" reuses the message built in the constructor; other texts allocate a new
// one.
void DRiffSwitcher::ShowStatus(const DString& text) {
    if (text == "LEAD IN") {
        PostToApplication(mLeadInStatus);
        return;
    }
    DMessagePtr message = DMessage::Make(kShowStatus);
    message->AddString("status", text);
    PostToApplication(message);
}

void DRiffSwitcher::ClearStatus() { PostToApplication(mClearStatus); }

// Without a looper the message is handled before this returns, so a caller may find the riff list
// or the selection already changed. With a looper the change comes later.
void DRiffSwitcher::PostToSelf(DMessagePtr message) {
    if (Looper())
        PostMessage(this, message);
    else
        Handle(message);
}

// ---- Riffs --------------------------------------------------------------------------------

void DRiffSwitcher::Prepare(DMessage& setup) {
    DStereoMixerBay::Prepare(setup);
    // The lead-in riff is made once. Without a parent there is nothing to connect it to, so
    // mLeadIn stays empty and a later call tries again; code that uses it has to allow for null
    // until then.
    if (mLeadIn || !ParentBay()) return;
    mLeadIn = std::make_unique<DRiffBay>("LEADIN", nullptr, "", "", nullptr, 0, false, false);
    mLeadIn->Suspend();
    ParentBay()->AddBay(mLeadIn.get());
    if (ParentBay()->FindBay("input")) {
        ParentBay()->Connect("input", "input1", "LEADIN", "inputLeft");
        ParentBay()->Connect("input", "input2", "LEADIN", "inputRight");
    }
    // The channel is added under the name "leadin" before the connections, because these address
    // this mixer's ports as "leadinLeft" and "leadinRight".
    const int channel = AddChannel("leadin", true);
    mLeadIn->SetMixerChannel(Channel(channel));
    ParentBay()->Connect("LEADIN", "outputLeft", Name(), "leadinLeft");
    ParentBay()->Connect("LEADIN", "outputRight", Name(), "leadinRight");
    PrepareLeadIn();
}

// Finds the channel by the name of the riff's mixer channel, so a riff that has no channel yet, or
// has lost it, is passed over without an effect. That lets the role methods mute and unmute riffs
// without checking first.
void DRiffSwitcher::SetRiffMuted(DRiffBay* riff, bool muted) {
    if (!riff || !riff->MixerChannel()) return;
    int index = 0;
    if (FindChannel(riff->MixerChannel()->Name(), index)) SetChannelMute(index, muted);
}

void DRiffSwitcher::AddRiff(DRiffBay* riff, DMessagePtr settings) {
    DBay* root = ParentBay();
    if (!riff || !root) return;
    // There is room for one tape riff. The old one is taken out without announcing a replacement
    // and then deleted, so a tape riff handed to AddRiff must be allocated with new and must not
    // be deleted elsewhere while it is installed.
    if (mTape && riff->IsTapeRiff()) {
        DRiffBay* old = mTape;
        old->Suspend();
        SetRiffMuted(old, true);
        RemoveRiff(old, false, -1);
        if (mSelected == old) SetSelected(nullptr);
        delete old;
        mTape = nullptr;
    }
    root->AddBay(riff);
    int64_t client = -1;
    // Settings that carry no client id come from this user: the own id is written into them, and
    // the comparison further down then treats the riff as a local one. Settings that do carry
    // another id mark the riff as someone else's.
    if (Collaborating() && settings) {
        if (!settings->FindInt64("clientid", client)) {
            client = BridgeClientId();
            settings->AddInt64("clientid", client);
        }
    }
    // The settings go in before the riff is announced and before UpdateLeadInChoices reads its
    // title, so listeners and the lead-in list see the restored title and not the initial one.
    if (settings) riff->RestoreValues(*settings);
    DMessagePtr added = DMessage::Make(kRiffAdded);
    added->AddRiffBay("riff", riff);
    SendToTargets(added);
    if (root->FindBay("AMP")) {
        root->Connect("AMP", "channel1", riff->Name(), "inputLeft");
        root->Connect("AMP", "channel2", riff->Name(), "inputRight");
    }
    const int channel = AddChannel(riff->Name(), true);
    riff->SetMixerChannel(Channel(channel));
    root->Connect(riff->Name(), "outputLeft", Name(), riff->Name() + "Left");
    root->Connect(riff->Name(), "outputRight", Name(), riff->Name() + "Right");
    if (riff->IsTapeRiff()) {
        mTape = riff;
        int64_t numerator = 4, denominator = 4;
        riff->Transport().TimeSignature(numerator, denominator);
        // The song transport takes its tempo and meter from the tape, and ApplyRiffSettings keeps
        // them following while the tape is selected.
        mSongTransport.SetTempo(riff->Transport().Tempo());
        mSongTransport.SetTimeSignature(numerator, denominator);
        riff->LeadInNode().SetChoices({"Not Available"});
        riff->LeadInNode().SetValue("Not Available");
        riff->LeadInNode().SetDisabled(true);
    } else {
        // The riff joins mRiffs before the choices are rebuilt, since UpdateLeadInChoices walks
        // that list both for the titles to offer and for the riffs that offer them.
        mRiffs.push_back(riff);
        UpdateLeadInChoices();
        riff->TitleNode().AddTarget(this);
    }
    riff->Transport().AddTarget(this);
    if (Collaborating() && client != BridgeClientId()) {
        // Another musician's riff: silent and suspended until someone chooses it.
        riff->Transport().Stop();
        SetRiffMuted(riff, true);
        riff->Suspend();
        if (riff->DrummerBay()) riff->DrummerBay()->Drummer().ClearParts();
        return;
    }
    if (riff->IsTapeRiff()) {
        riff->Suspend();
        SetRiffMuted(riff, true);
        return;
    }
    // The order matters: MirrorLoopTransport copies from mSounding, or from the tape when the tape
    // is selected, so both roles have to be settled before the loop transport is brought into
    // line.
    MakeSounding(riff, true);
    SetCurrentRiff(riff);
    MirrorLoopTransport();
}

// Takes the riff out of every role, the song, the mixer and the parent bay, but does not delete
// it; the pointer is still valid in the notices sent at the end. With announce set, the first
// remaining riff takes over if the removed one was selected or sounding. Callers that empty or
// replace the list pass false, so that no riff starts sounding in between.
void DRiffSwitcher::RemoveRiff(DRiffBay* riff, bool announce, int64_t clientId) {
    if (!riff) return;
    SuspendAllRiffs();
    riff->Transport().RemoveTarget(this);
    riff->TitleNode().RemoveTarget(this);
    // Has to be worked out before the roles are cleared, because two later steps depend on it.
    const bool wasCurrent = riff == mSelected || riff == mSounding;
    if (wasCurrent) riff->Transport().Stop();
    if (riff == mTape)
        mTape = nullptr;
    else
        mRiffs.erase(std::remove(mRiffs.begin(), mRiffs.end(), riff), mRiffs.end());
    if (mPrevious == riff) mPrevious = nullptr;
    if (mPrimed == riff) mPrimed = nullptr;
    if (mCurrentRiffAlias.Target() == riff) mCurrentRiffAlias.SetTarget(nullptr);
    riff->SettleBackingJobs();
    if (ParentBay()) ParentBay()->RemoveBay(riff);
    riff->DisconnectAllPorts();
    UpdateLeadInChoices();
    mSong.RemoveItem(riff);
    if (wasCurrent) {
        // mSounding is emptied before MakeSounding runs for the replacement. Otherwise
        // MakeSounding would take the removed riff for the old one and send it loop and stop jobs
        // after it has left the player.
        mSounding = nullptr;
        if (mSelected == riff) SetSelected(nullptr);
        if (announce && !mRiffs.empty()) {
            MakeSounding(mRiffs.front(), true);
            SetCurrentRiff(mRiffs.front());
            MirrorLoopTransport();
        }
    }
    RemoveChannel(riff->Name());
    // The riff drops its channel pointer together with the channel, so that SetRiffMuted finds
    // none instead of using one that was removed.
    riff->SetMixerChannel(nullptr);
    DMessagePtr removed = DMessage::Make(kRiffRemoved);
    removed->AddRiffBay("riff", riff);
    removed->AddString("riffname", riff->IsTapeRiff() ? DString("TAPERIFF") : riff->Name());
    // A positive id names the musician who removed the riff. Otherwise the own id is used, and
    // outside a collaboration the notice carries none.
    if (clientId > 0)
        removed->AddInt64("clientid", clientId);
    else if (Collaborating())
        removed->AddInt64("clientid", BridgeClientId());
    SendToTargets(removed);
    if (announce) {
        SendPlaylist(-1);
        DMessagePtr deleted = DMessage::Make(kRiffDeleted);
        deleted->AddRiffBay("riff", riff);
        SendToTargets(deleted);
    }
}

void DRiffSwitcher::ClearSong() {
    // The roles are emptied first so that RemoveRiff finds no riff to be the current one and does
    // no stopping or replacing for it. Each RemoveRiff call shortens mRiffs by the riff it was
    // given, which is what ends the loop below.
    mSounding = mPrevious = mPrimed = nullptr;
    SetSelected(nullptr);
    mSong.Clear();
    SendPlaylist(-1);
    NodeChanged(Path());
    SuspendAllRiffs();
    while (!mRiffs.empty()) RemoveRiff(mRiffs.back(), false, -1);
    if (mTape) RemoveRiff(mTape, false, -1);
    mLoopTransport.Stop();
    mSongTransport.Stop();
    mLoopTransport.SetSamplePosition(0);
    mSongTransport.SetSamplePosition(0);
    mState = 0;
}

// Changes the selection, not the sound; MakeSounding does that. Being a target of the riff's
// lead-in node moves with the selection, so a change of the lead-in choice is heard from the
// selected riff. The lead-in riff is rebuilt here just while stopped, since in the other states it
// may be playing.
void DRiffSwitcher::SetCurrentRiff(DRiffBay* riff) {
    if (mSelected) mSelected->LeadInNode().RemoveTarget(this);
    SetSelected(riff);
    if (riff) riff->LeadInNode().AddTarget(this);
    if (mState == 0) PrepareLeadIn();
    AnnounceCurrentRiff(riff);
}

// Kept apart from SetCurrentRiff because StopPlayback has to announce the selected riff again
// after a lead-in, when the selection itself has not changed.
void DRiffSwitcher::AnnounceCurrentRiff(DRiffBay* riff) {
    mCurrentRiffAlias.SetTarget(riff);
    DMessagePtr message = DMessage::Make(kCurrentRiff);
    message->AddRiffBay("riff", riff);
    SendToTargets(message);
}

void DRiffSwitcher::UpdateLeadInChoices() {
    // The four fixed choices come first and the titles follow in the order of mRiffs.
    // StartLoopPlayback turns a choice back into a riff by subtracting 4 from its index, so a new
    // fixed choice here needs the same change there.
    mLeadInChoices = {"None", "Metronome", "Drummer Part", "Drummer Count"};
    for (DRiffBay* riff : mRiffs) mLeadInChoices.push_back(riff->Title());
    for (DRiffBay* riff : mRiffs) {
        riff->LeadInNode().SetChoices(mLeadInChoices);
        const DString value = riff->LeadInNode().Value();
        // A riff whose lead-in was a title that no longer exists, after a removal or a rename,
        // falls back to the metronome.
        if (std::find(mLeadInChoices.begin(), mLeadInChoices.end(), value) == mLeadInChoices.end())
            riff->LeadInNode().SetValue("Metronome");
    }
}

// Tries names until no other riff has the title; 'except' is the riff being renamed, which may
// keep its own. With "Verse" and "Verse(1)" taken, "Verse" first becomes "Verse(1)" and then
// "Verse(2)".
DString DRiffSwitcher::UniqueRiffName(const DString& name, const DRiffBay* except) const {
    DString candidate = name;
    for (;;) {
        bool taken = false;
        for (DRiffBay* riff : mRiffs)
            if (riff != except && riff->Title() == candidate) taken = true;
        if (!taken) return candidate;
        // "Name(n)" counts up; anything else gets "(1)".
        const size_t n = candidate.size();
        bool counted = false;
        // Walks back from the closing bracket over the digits. For "Verse(1)" n is 8, first stops
        // at 6, the character before it is '(' and the digits are "1", giving "Verse(" + "2" +
        // ")". Empty brackets count as 0, so "Take()" becomes "Take(1)".
        if (n > 3 && candidate[n - 1] == ')') {
            size_t first = n - 1;
            while (first > 1 && std::isdigit(static_cast<unsigned char>(candidate[first - 1])))
                --first;
            if (candidate[first - 1] == '(') {
                const DString digits = candidate.substr(first, n - 1 - first);
                const long value = digits.empty() ? 0 : std::stol(digits);
                candidate = DString(candidate.substr(0, first)) + DString(value + 1) + DString(")");
                counted = true;
            }
        }
        if (!counted) candidate = candidate + "(1)";
    }
}

DRiffBay* DRiffSwitcher::FindRiffByName(const DString& name) const {
    for (DRiffBay* riff : mRiffs)
        if (riff->Name() == name) return riff;
    return nullptr;
}

void DRiffSwitcher::TitleChanged(const DMessage& notice) {
    DString title;
    // Uniqueness is enforced for the selected riff. SetTitle causes another title notice, but that
    // one finds the name already unique and so ends the exchange.
    if (mSelected && notice.FindString(mSelected->TitleNode().Path(), title)) {
        const DString unique = UniqueRiffName(title, mSelected);
        if (unique != title) mSelected->SetTitle(unique);
        UpdateLeadInChoices();
    }
    if (!mSong.IsEmpty()) SendPlaylist(-1);
}

void DRiffSwitcher::RiffTransportChanged(const DMessage& notice) {
    // A riff can stand in the song several times, so every entry is checked and each occurrence
    // gets the new length. The entry is addressed by its start, which is how the playlist
    // identifies entries.
    for (size_t i = 0; i < mSong.Count(); ++i) {
        DRiffBay* riff = mSong.At(i).item;
        if (NoticeFrom(notice, riff->Transport().TempoNode().Path())) SendPlaylist(-1);
        if (NoticeFrom(notice, riff->Transport().LengthNode().Path())) {
            mSong.SetLength(mSong.At(i).start, RiffLoopLength(riff));
            SendPlaylist(-1);
        }
    }
}

void DRiffSwitcher::SendPlaylist(int64_t clientId) {
    DMessagePtr message = DMessage::Make(kSongPlaylist);
    message->AddItem<DRiffPlaylist>("songplaylist", mSong, kSwitcherPlaylistItem);
    // A negative id leaves the field out; the callers that pass -1 send a playlist that is not
    // tied to a musician.
    if (clientId >= 0) message->AddInt64("clientid", clientId);
    SendToTargets(message);
}

// ---- Song queries -------------------------------------------------------------------------

int64_t DRiffSwitcher::SongStartTempo() const {
    // 0 stands for a song without riffs, which has no tempo.
    return mSong.IsEmpty() ? 0 : mSong.First()->Transport().Tempo();
}

void DRiffSwitcher::SongStartTimeSignature(int64_t& numerator, int64_t& denominator) const {
    numerator = denominator = 4;
    if (!mSong.IsEmpty()) mSong.First()->Transport().TimeSignature(numerator, denominator);
}

bool DRiffSwitcher::SongHasTempoChanges() const {
    for (size_t i = 0; i < mSong.Count(); ++i)
        if (mSong.At(i).item->Transport().Tempo() != SongStartTempo()) return true;
    return false;
}

int64_t DRiffSwitcher::SongLengthInBars() const {
    int64_t bars = 0;
    for (size_t i = 0; i < mSong.Count(); ++i) bars += mSong.At(i).item->Transport().LengthInBars();
    return bars;
}

// Gives one meter and a bar count for the whole song. If every riff has the first one's meter,
// that is used with the bars added up; an empty song gives 4/4 and 0 bars. A mixed song is counted
// in sixteenths and expressed in the first of 4/4, 3/4, 1/8 and 1/16 that divides it evenly.
void DRiffSwitcher::SongMeter(int64_t& numerator, int64_t& denominator, int64_t& bars) const {
    SongStartTimeSignature(numerator, denominator);
    bool uniform = true;
    int64_t sixteenths = 0;
    for (size_t i = 0; i < mSong.Count(); ++i) {
        int64_t n = 4, d = 4;
        mSong.At(i).item->Transport().TimeSignature(n, d);
        if (n != numerator || d != denominator) uniform = false;
        // Integer arithmetic: a riff in x/32 or x/64 adds no sixteenths.
        sixteenths += (16 / d) * n * mSong.At(i).item->Transport().LengthInBars();
    }
    if (uniform) {
        bars = SongLengthInBars();
        return;
    }
    // Two bars of 4/4 and two of 3/4 make 32 + 24 = 56 sixteenths. 56 leaves a remainder with 16
    // and with 12 but not with 2, so the answer is 28 bars of 1/8. The order decides ties: 48
    // sixteenths give three bars of 4/4, not four of 3/4.
    if (sixteenths % 16 == 0) {
        numerator = 4, denominator = 4, bars = sixteenths / 16;
    } else if (sixteenths % 12 == 0) {
        numerator = 3, denominator = 4, bars = sixteenths / 12;
    } else if (sixteenths % 2 == 0) {
        numerator = 1, denominator = 8, bars = sixteenths / 2;
    } else {
        numerator = 1, denominator = 16, bars = sixteenths;
    }
}

// The song lasts as long as the playlist or the recorded tape, whichever is longer. A length of 0
// is answered but not set on the transport, and StartSongAt takes that answer to mean there is
// nothing to play.
int64_t DRiffSwitcher::UpdateSongLength() {
    int64_t length = mSong.End();
    if (mTape && mTape->TapeLength() > length) length = mTape->TapeLength();
    if (mSongTransport.LengthInSamples() != length && length > 0)
        mSongTransport.SetLengthInSamples(length);
    return length;
}

void DRiffSwitcher::AppendToSong(DRiffBay* riff) {
    // Goes into mExport and leaves mSong, the song being edited, as it is.
    mExport.Insert(riff, 0, RiffLoopLength(riff), 0);
}

// Turning this off brings the transport back to the length of the edited song and tape. Turning it
// on with an empty export list leaves the length alone.
void DRiffSwitcher::SetSongLengthFromPlaylist(bool on) {
    mExportActive = on;
    if (on) {
        if (mExport.End() > 0) mSongTransport.SetLengthInSamples(mExport.End());
    } else {
        UpdateSongLength();
    }
}

void DRiffSwitcher::StoreValues(DMessage& message) const {
    // RestoreValues stops at the first index without a name, so the entries have to be numbered
    // from 0 without gaps.
    for (size_t i = 0; i < mSong.Count(); ++i) {
        const DString key = Path() + ".edit" + DString(long(i));
        const auto& entry = mSong.At(i);
        message.AddString(key + ".riff", entry.item->Name());
        message.AddInt64(key + ".start", entry.start);
        message.AddInt64(key + ".length", entry.length);
        message.AddInt64(key + ".offset", entry.offset);
    }
}

// Rebuilds the song from riff names alone: the entries are laid end to end from 0 with each riff's
// present loop length. Riffs of 88200 and 44100 frames get the starts 0 and 88200, and the song
// ends at 132300.
void DRiffSwitcher::RestoreValues(const DMessage& message) {
    // Each entry holds one song use on its riff, so the uses of the old entries are given back
    // before the list is cleared. AddSongUse below takes the new ones.
    for (size_t i = 0; i < mSong.Count(); ++i) mSong.At(i).item->RemoveSongUse();
    mSong.Clear();
    int64_t start = 0;
    for (long i = 0;; ++i) {
        DString name;
        // The keys are looked for under the fixed prefix "song" first and then under this node's
        // own path, which is what StoreValues writes.
        if (!message.FindString("song.edit" + DString(i) + ".riff", name))
            message.FindString(Path() + ".edit" + DString(i) + ".riff", name);
        if (name.empty()) break;
        DRiffBay* riff = FindRiffByName(name);
        // A name without a riff is passed over without advancing start, so the following riff
        // closes the gap.
        if (!riff) continue;
        const int64_t length = RiffLoopLength(riff);
        mSong.Insert(riff, start, length, 0);
        riff->AddSongUse();
        start += length;
    }
    UpdateSongLength();
    DMessagePtr restored = DMessage::Make(kPlaylistRestored);
    restored->AddItem<DRiffPlaylist>("songplaylist", mSong, kSwitcherPlaylistItem);
    SendToTargets(restored);
    // A playlist that came from the collaboration is not sent back to it, which would keep it
    // going round. Others are passed on as a copy, because the message here is borrowed from the
    // caller.
    if (TheSessionBridge() && message.What() != kCollaborationPlaylist)
        PostMessage(TheSessionBridge(), std::make_shared<DMessage>(message));
}

// ---- Roles --------------------------------------------------------------------------------

bool DRiffSwitcher::DefersRiffJobs() const {
    // True on the audio thread when a control looper exists to do the work. Without one the
    // transport changes are made directly, on whichever thread asks.
    return DLooper::IsRealtimeThread() && ControlLooper();
}

void DRiffSwitcher::RiffTransportJob(DRiffBay* riff, int32_t kind) {
    if (!riff) return;
    // A transport change locks its node and sends notices, so the audio thread only queues it. The
    // change takes effect some time after this returns, and callers on the audio thread must not
    // count on the riff's mode having changed yet.
    if (DefersRiffJobs()) {
        RiffJob job{riff, kind};
        // A full ring (never seen: a switch asks for a handful) falls back to the change itself.
        if (mJobs.Push(job)) {
            // Each job sends the same notice. RunRiffJobs empties the whole ring on the first one,
            // so the later notices may find nothing to do.
            ControlLooper()->Enqueue(&mJobNode, mJobsNotice);
            return;
        }
    }
    DTransportNode& transport = riff->Transport();
    switch (kind) {
        case RiffJob::kPlay:
            transport.Play();
            break;
        case RiffJob::kStop:
            transport.Stop();
            break;
        default:
            transport.SetLoopMode(kind == RiffJob::kLoopOn);
            break;
    }
}

// Control looper: the jobs in the order the audio thread asked for them. A riff that left the
// song player meanwhile is skipped.
void DRiffSwitcher::RunRiffJobs() {
    RiffJob job;
    while (mJobs.Pop(job)) {
        // The pointer is compared but not used until it is found, because a riff that has been
        // removed since the job was queued may already have been deleted.
        const bool known =
            job.riff == mTape || std::find(mRiffs.begin(), mRiffs.end(), job.riff) != mRiffs.end();
        if (known) RiffTransportJob(job.riff, job.kind);
        job = RiffJob{};
    }
}

void DRiffSwitcher::StopLooping(DRiffBay* riff) { RiffTransportJob(riff, RiffJob::kLoopOff); }

// On the audio thread the stop is carried out later by the control looper, while the mute and the
// suspension are done here, so the riff falls silent without waiting for its mode to change.
void DRiffSwitcher::Retire(DRiffBay* riff) {
    if (!riff) return;
    RiffTransportJob(riff, RiffJob::kStop);
    SetRiffMuted(riff, true);
    riff->Suspend();
}

// Makes a riff the one that is heard and loops. With retireOld the former riff is cut off at once;
// without it, the former riff just stops looping and plays out, and the caller must keep it in
// mPrevious so that it is retired later. Passing the riff that already sounds just renews its loop
// mode and opens its channel. Null lets go of the old riff and sounds nothing.
void DRiffSwitcher::MakeSounding(DRiffBay* riff, bool retireOld) {
    if (mSounding && mSounding != riff) {
        StopLooping(mSounding);
        if (retireOld) Retire(mSounding);
    }
    mSounding = riff;
    if (!riff) return;
    riff->Resume();
    RiffTransportJob(riff, RiffJob::kLoopOn);
    SetRiffMuted(riff, false);
}

void DRiffSwitcher::RetirePreviousRiff() {
    if (!mPrevious) return;
    Retire(mPrevious);
    mPrevious = nullptr;
}

// Silences the riffs and the tape but leaves their transports in the mode they were in, and the
// roles as they were. A riff is heard again through MakeSounding, the tape through StartSongAt.
void DRiffSwitcher::SuspendAllRiffs() {
    for (DRiffBay* riff : mRiffs) {
        riff->Suspend();
        SetRiffMuted(riff, true);
    }
    if (mTape) {
        mTape->Suspend();
        SetRiffMuted(mTape, true);
    }
}

// Copies length, tempo, meter and position from the sounding riff to the loop transport, or
// everything but the position from the tape when that is selected. ApplyRiffSettings carries later
// edits of the selected riff the same way.
void DRiffSwitcher::MirrorLoopTransport() {
    if (mSelected && mSelected == mTape) {
        // The length is unlocked to take the tape's bars and then locked again, so for a tape riff
        // the loop transport is left locked. The other path below leaves it unlocked.
        mLoopTransport.SetLengthLocked(false);
        mLoopTransport.SetLengthInBars(mTape->Transport().LengthInBars());
        mLoopTransport.SetLengthLocked(true);
        mLoopTransport.SetTempo(mTape->Transport().Tempo());
        int64_t n = 4, d = 4;
        mTape->Transport().TimeSignature(n, d);
        mLoopTransport.SetTimeSignature(n, d);
        return;
    }
    if (!mSounding) return;
    DTransportNode& from = mSounding->Transport();
    mLoopTransport.SetLengthLocked(false);
    // Only values that differ are written, since each write to the loop transport comes back to
    // this player as a notice.
    if (mLoopTransport.LengthInBars() != from.LengthInBars())
        mLoopTransport.SetLengthInBars(from.LengthInBars());
    if (mLoopTransport.Tempo() != from.Tempo()) mLoopTransport.SetTempo(from.Tempo());
    int64_t n = 4, d = 4, ln = 4, ld = 4;
    from.TimeSignature(n, d);
    mLoopTransport.TimeSignature(ln, ld);
    if (n != ln || d != ld) mLoopTransport.SetTimeSignature(n, d);
    const int64_t position = from.TickPosition();
    // The loop transport's position notice comes back here, and would set the riff to where it
    // was when mirrored: by then the audio thread may have played on, and the riff would play
    // its first period again (a doubled first beat). The echo is left out.
    if (mLoopTransport.TickPosition() != position) {
        // Stored before the position is set, because the notice may be handled on another thread
        // as soon as it is. RouteNotice compares with this value and drops the matching notice.
        mMirroredTicks.store(position, std::memory_order_relaxed);
        mLoopTransport.SetTickPosition(position);
    }
}

// ---- Lead-in ------------------------------------------------------------------------------

void DRiffSwitcher::PrepareLeadIn() {
    // Gives the lead-in riff the tempo, meter, metronome and drummer of the selected riff, then
    // sets its power switches from that riff's lead-in choice. It is called again when any of
    // these change, because the lead-in riff holds a copy.
    if (!mSelected || !mLeadIn) return;
    DMessage values(kSwitcherValueMessage);
    if (mSelected->HasBacking()) {
        mSelected->Transport().StoreValues(values);
        mSelected->Metronome()->StoreValues(values);
        mSelected->DrummerBay()->StoreValues(values);
    }
    // The stored keys begin with the selected riff's path; this puts the lead-in riff's path in
    // its place, so that RestoreValues finds its own nodes.
    values.RebaseKeys(mSelected->Path(), mLeadIn->Path());
    const DString lead = mLeadIn->Path();
    const DString drummer = mLeadIn->DrummerBay()->Path();
    // These must not be copied. The mode would set the lead-in riff playing along with the
    // selected one, the length is set by StartLoopPlayback, and the power switches are decided
    // below.
    for (const DString& key :
         {mLeadIn->Transport().Path() + ".length", mLeadIn->Transport().Path() + ".mode",
          mLeadIn->Metronome()->Path() + ".power", drummer + ".drummer.power",
          mLeadIn->ReWireBay()->Path() + ".power", mLeadIn->MultiRexBay()->Path() + ".power"})
        values.RemoveItem(key);
    const DString choice = mSelected->LeadInNode().Value();
    const DString drummerKey = drummer + "." + mLeadIn->DrummerBay()->PackNode().Name();
    const DString partKey = drummer + "." + mLeadIn->DrummerBay()->PartNode().Name();
    DString metronome = "off", drums = "off";
    if (choice == "None" || choice == "Metronome") {
        // With the drummer off its pack and part are not needed, so the lead-in drummer keeps what
        // it has loaded.
        values.RemoveItem(drummerKey);
        values.RemoveItem(partKey);
        if (choice == "Metronome") metronome = "on";
    } else if (choice == "Drummer Part") {
        drums = "on";
    } else if (choice == "Drummer Count") {
        drums = "on";
        DStringList parts;
        if (mSelected->DrummerBay()) mSelected->DrummerBay()->PartNode().Choices(parts);
        // When the selected riff's pack has a "Count In" part, that pack is used. If not, the pack
        // named "Demo" takes its place, and the part is "Count In" in both cases.
        if (std::find(parts.begin(), parts.end(), "Count In") == parts.end()) {
            values.RemoveItem(drummerKey);
            values.AddString(drummerKey, "Demo");
        }
        values.RemoveItem(partKey);
        values.AddString(partKey, "Count In");
    }
    values.AddString(mLeadIn->Metronome()->Path() + ".power", metronome);
    values.AddString(drummer + ".drummer.power", drums);
    values.AddString(mLeadIn->ReWireBay()->Path() + ".power", "off");
    values.AddString(mLeadIn->MultiRexBay()->Path() + ".power", "off");
    mLeadIn->RestoreValues(values);
    (void)lead;
}

// ---- Playback -----------------------------------------------------------------------------

bool DRiffSwitcher::MayRecordOnSelectedRiff() {
    if (!Collaborating() || !mSelected) return true;
    const DString creator = mSelected->Creator();
    const bool hasLayer =
        mSelected->RecorderBay() && mSelected->RecorderBay()->UsedLayerCount() > 0;
    if (creator.empty() || creator == "none" || creator == LoggedInUserName() || hasLayer)
        return true;
    DMessagePtr message = DMessage::Make(kShowError);
    message->AddString("title", "Riff Locked");
    message->AddString("contents",
                       "This riff was created by " + creator +
                           ", please wait until they record their first layer before contributing");
    PostToApplication(message);
    return false;
}

// Starts or rejoins loop playback in the mode the loop transport already has. mSelected must be
// set; LoopModeChanged checks that before calling.
void DRiffSwitcher::StartLoopPlayback() {
    if (mState == 3) {
        mSongEnded = false;
        mSongTransport.Stop();
        mSongTransport.SetSamplePosition(0);
        // Coming from the song, a riff other than the selected one is stopped and rewound. If the
        // selected riff is the one sounding it is left running, and the branch for a riff that is
        // not stopped then carries it over without a restart.
        if (mSounding && mSounding != mSelected) {
            mSounding->Transport().Stop();
            CueRiff(mSounding, 0);
        }
        if (mTape) Retire(mTape);
        ClearStatus();
    }
    const bool recording = mLoopTransport.IsRecording();
    // A refused recording has to stop the loop transport as well as reset mState, because the
    // transport is already in record mode when its notice gets here.
    if (recording && !mRecordingEnabled) {
        PostToApplication(DMessage::Make(kRecordingDisabled));
        mLoopTransport.Stop();
        mState = 0;
        return;
    }
    if (recording && !MayRecordOnSelectedRiff()) {
        mLoopTransport.Stop();
        mState = 0;
        return;
    }
    DTransportNode& riffTransport = mSelected->Transport();
    if (riffTransport.IsStopped()) {
        const DString choice = mSelected->LeadInNode().Value();
        if (recording && choice != "None" && mLeadIn) {
            const auto found = std::find(mLeadInChoices.begin(), mLeadInChoices.end(), choice);
            // Undoes the order made in UpdateLeadInChoices: index 5 in the list is mRiffs[1]. The
            // fixed choices give negative numbers, and a choice that is not found gives the size
            // of mRiffs, which the test below turns away; those cases use the lead-in riff.
            const long index = long(found - mLeadInChoices.begin()) - 4;
            mSwitchQueue.Clear();
            if (index >= 0 && size_t(index) < mRiffs.size()) {
                DRiffBay* lead = mRiffs[size_t(index)];
                CueRiff(lead, 0);
                CueRiff(mSelected, 0);
                ShowStatus("LEAD IN - RECORDING ON RIFF: " + lead->Title());
                mSwitchQueue.AppendRiff(lead);
                mSwitchQueue.AppendRiff(mSelected);
                mSwitchQueue.AppendRiff(mSelected);
                lead->Transport().Record();
            } else {
                PrepareLeadIn();
                // PrepareLeadIn leaves the length out of the values it copies, so the two bars are
                // set here every time.
                mLeadIn->Transport().SetLengthInBars(2);
                mLeadIn->Transport().SetSamplePosition(0);
                CueRiff(mSelected, 0);
                ShowStatus("LEAD IN");
                // The first entry starts at 0, so ServiceSwitchQueue makes the lead-in sound in
                // the first period and brings in the selected riff when the lead-in's length is
                // over.
                mSwitchQueue.AppendRiff(mLeadIn.get());
                mSwitchQueue.AppendRiff(mSelected);
                mLeadIn->Transport().Play();
            }
            mLoopTransport.SetSamplePosition(0);
        } else {
            MakeSounding(mSelected, true);
            CueRiff(mSelected, riffTransport.SamplePosition());
            riffTransport.SetMode(mLoopTransport.Mode());
            ClearStatus();
        }
        if (recording && mSelected->MonitorLayer()) mSelected->MonitorLayer()->ResetTree();
    } else {
        riffTransport.SetMode(mLoopTransport.Mode());
        riffTransport.SetLoopMode(true);
    }
    // With a lead-in queued, mSounding is still the riff from before, so copying from it would be
    // wrong. ServiceSwitchQueue mirrors the transport itself as each queued riff takes over.
    if (mSwitchQueue.IsEmpty()) MirrorLoopTransport();
    WatchTransport(&mLoopTransport);
    mState = 1;
}

// Brings in the tape and the riff that lies at the song position. 'select' makes that riff the
// current one too; playback with the tape passes false so that the tape stays selected. False is
// answered when no riff lies there and the song has no length.
bool DRiffSwitcher::StartSongAt(bool select) {
    const int64_t pos = mSongTransport.SamplePosition();
    if (mTape) {
        mTape->Resume();
        SetRiffMuted(mTape, mTapeMute.Value() == "on");
        CueRiff(mTape, pos);
    }
    const auto* entry = ActivePlaylist().FindRiffEntry(pos);
    if (entry && entry->item) {
        DRiffBay* riff = entry->item;
        MakeSounding(riff, true);
        // The riff is cued to its own place, not the song's: at song position 100000, in an entry
        // that starts at 88200, it begins at 11800.
        CueRiff(riff, pos - entry->start);
        riff->Transport().Play();
        if (select) SetCurrentRiff(riff);
        return true;
    }
    return UpdateSongLength() > 0;
}

void DRiffSwitcher::StartSongWithTape() {
    if (mState == 1) {
        mLoopTransport.Stop();
        if (mSounding) mSounding->Transport().Stop();
        RetirePreviousRiff();
    } else if (mState == 3) {
        mSongEnded = false;
        mSongTransport.Stop();
        if (mSounding) mSounding->Transport().Stop();
        RetirePreviousRiff();
        ClearStatus();
    }
    // Set before StartSongAt, like state 3 in StartSong: SetCurrentRiff and the notices that
    // follow go by mState, and a value of 0 would make them act as if stopped.
    mState = 2;
    StartSongAt(false);
    if (!mTape) return;
    const int64_t recorded = mTape->TapeLength();
    // Playing back an existing tape uses the recorded length. Recording, or a tape with nothing on
    // it, uses the tape transport's length in bars instead.
    if (mLoopTransport.IsPlaying() && recorded > 0)
        mLoopTransport.SetLengthInSamples(recorded);
    else
        mLoopTransport.SetLengthInBars(mTape->Transport().LengthInBars());
    mTape->Transport().SetMode(mLoopTransport.Mode());
    WatchTransport(&mLoopTransport);
}

void DRiffSwitcher::StartSong() {
    if (mState == 1) {
        mLoopTransport.Stop();
        mLoopTransport.SetSamplePosition(0);
        if (mSounding) {
            mSounding->Transport().Stop();
            CueRiff(mSounding, 0);
        }
        RetirePreviousRiff();
    } else if (mState == 2) {
        mLoopTransport.Stop();
    }
    mState = 3;
    // With nothing to play the song transport is stopped again. mState is already 3, so the Stop
    // notice is accepted by SongModeChanged and StopPlayback puts the state back to 0.
    if (!StartSongAt(true)) mSongTransport.Stop();
    if (mTape) mTape->Transport().SetMode(mSongTransport.Mode());
    WatchTransport(&mSongTransport);
}

// Undoes what the current state started, rewinds, and leaves mState at 0. Calling it again does
// next to nothing, since state 0 has no case of its own; that matters because StopAll can also
// cause a Stop notice that leads here.
void DRiffSwitcher::StopPlayback() {
    switch (mState) {
        case 1:
            if (mSounding) {
                mSounding->Transport().Stop();
                CueRiff(mSounding, 0);
            }
            RetirePreviousRiff();
            // After a lead-in that was broken off, or a switch that had not finished, another riff
            // may still be the sounding one. The selected riff gets the role back so that the next
            // start plays what the user sees.
            if (mSelected && mSelected != mSounding) {
                MakeSounding(mSelected, true);
                AnnounceCurrentRiff(mSelected);
            }
            mSwitchQueue.Clear();
            mPrimed = nullptr;
            mLoopTransport.SetSamplePosition(0);
            ClearStatus();
            RequestRecordSpace();
            break;
        case 2:
            mSongEnded = false;
            if (mSounding) mSounding->Transport().Stop();
            RetirePreviousRiff();
            if (mTape) {
                Retire(mTape);
                CueRiff(mTape, 0);
            }
            mSongTransport.SetSamplePosition(0);
            mLoopTransport.SetSamplePosition(0);
            UpdateSongLength();
            RequestRecordSpace();
            PrepareLeadIn();
            MirrorLoopTransport();
            break;
        case 3:
            mSongEnded = false;
            if (mSounding) {
                mSounding->Transport().Stop();
                CueRiff(mSounding, 0);
            }
            RetirePreviousRiff();
            if (mTape) {
                Retire(mTape);
                CueRiff(mTape, 0);
            }
            mSongTransport.SetSamplePosition(0);
            PrepareLeadIn();
            ClearStatus();
            MirrorLoopTransport();
            break;
        default:
            break;
    }
    mPrimed = nullptr;
    mState = 0;
    WatchTransport(&mLoopTransport);
}

// Asks for room for the next recording. The amount grows with the loop length and the layer count,
// counting at least one layer and exactly one for the tape: 88200 frames and three layers ask for
// 4 * 88200 * 3 = 1058400.
void DRiffSwitcher::RequestRecordSpace() {
    if (!mSelected) return;
    DMessagePtr message = DMessage::Make(kRecordSpace);
    message->AddString("riffpath", mSelected->FolderPath() + mSelected->Name() + ".rif");
    const int64_t layers = mSelected == mTape ? 1 : std::max(mSelected->LayerCount(), 1);
    message->AddInt64("recordmin", 4 * mLoopTransport.LengthInSamples() * layers);
    PostToApplication(message);
}

// Chooses a riff in any state. While stopped it just changes roles; while looping it switches
// without stopping; with the tape or the song running, playback is stopped first and then resumes
// as loop playback of the new riff.
void DRiffSwitcher::SelectRiff(DRiffBay* riff) {
    if (!riff) return;
    switch (mState) {
        case 0:
            // The tape is not made the sounding riff. It is resumed by StartSongAt and plays
            // beside the riff that has that role.
            if (riff != mTape) MakeSounding(riff, true);
            SetCurrentRiff(riff);
            MirrorLoopTransport();
            break;
        case 1:
            if (riff == mTape) {
                StopAll();
                StopPlayback();
                SetCurrentRiff(riff);
                MirrorLoopTransport();
                mLoopTransport.Play();
                break;
            }
            // The switch is immediate: both riffs start from their beginning.
            mLoopTransport.SetSamplePosition(0);
            CueRiff(riff, 0);
            // The new riff plays before MakeSounding retires the old one, so there is no moment
            // without a running riff.
            riff->Transport().Play();
            if (mSounding) mSounding->Transport().SetSamplePosition(0);
            MakeSounding(riff, true);
            SetCurrentRiff(riff);
            MirrorLoopTransport();
            break;
        case 2:
            StopAll();
            StopPlayback();
            mLoopTransport.SetSamplePosition(0);
            CueRiff(riff, 0);
            MakeSounding(riff, true);
            SetCurrentRiff(riff);
            MirrorLoopTransport();
            mLoopTransport.Play();
            break;
        case 3: {
            // Read before stopping, because StopPlayback rewinds the song transport. When the tape
            // is chosen the position is put back, so the tape continues from where the song was.
            const int64_t position = mSongTransport.SamplePosition();
            StopAll();
            StopPlayback();
            SetCurrentRiff(riff);
            MirrorLoopTransport();
            if (riff == mTape) {
                mSongTransport.SetSamplePosition(position);
                CueRiff(mTape, position);
                mLoopTransport.SetSamplePosition(position);
            }
            mLoopTransport.Play();
            break;
        }
        default:
            break;
    }
}

void DRiffSwitcher::StopAll() {
    if (!mLoopTransport.IsStopped()) mLoopTransport.Stop();
    if (!mSongTransport.IsStopped()) mSongTransport.Stop();
    // Mode notices reach Notify only through a running looper; without one, stop here.
    if (!Looper() || !Looper()->IsRunning()) StopPlayback();
}

// Stops, moves, and starts again if asked. 'resume' false leaves playback stopped at the new
// place, and a tape recording is not resumed even when it is true.
void DRiffSwitcher::SeekSong(int64_t position, bool resume) {
    // The state and the recording flag are read first, since StopPlayback sets mState to 0 and
    // StopAll ends the recording.
    int state = mState;
    const bool recording = mLoopTransport.IsRecording();
    if (mState != 0) {
        StopAll();
        StopPlayback();
        if (!resume) state = 0;
    }
    position = std::clamp<int64_t>(position, 0, mSongTransport.LengthInSamples());
    mSongTransport.SetSamplePosition(position);
    if (mTape) CueRiff(mTape, position);
    if (mSelected && mSelected == mTape) mLoopTransport.SetSamplePosition(position);
    if (state == 2 && !recording) mLoopTransport.Play();
    if (state == 3) mSongTransport.Play();
}

void DRiffSwitcher::LoopModeChanged(const DString& mode) {
    if (mode == "Stop") {
        // A Stop notice counts only for the state this transport drives. One that arrives after
        // the state has already changed is ignored, so it cannot end the playback that followed.
        if (mState == 1) StopPlayback();
        return;
    }
    if (!mSelected) {
        mLoopTransport.Stop();
        return;
    }
    if (mState == 0 || mState == 3) {
        StartLoopPlayback();
    } else if (mState == 1) {
        // Already looping: a change between play and record goes to the selected riff without a
        // restart. Loop mode is set again after the mode.
        mSelected->Transport().SetMode(mode);
        mSelected->Transport().SetLoopMode(true);
    }
}

void DRiffSwitcher::TapeModeChanged(const DString& mode) {
    if (mode == "Stop") {
        if (mState == 2) StopPlayback();
        return;
    }
    if (mState == 0)
        StartSongWithTape();
    else if (mState == 2 && mTape)
        mTape->Transport().SetMode(mode);
}

void DRiffSwitcher::SongModeChanged(const DString& mode) {
    if (mode == "Stop") {
        if (mState == 3) StopPlayback();
        return;
    }
    if (mState != 3) StartSong();
}

// ---- Audio thread -------------------------------------------------------------------------

void DRiffSwitcher::Process() {
    DStereoMixerBay::Process();
    // The frame count that the mix outputs were asked for: none while nothing listens.
    const int64_t n = RequestedFrames();
    // While the control looper rearranges the roles this period leaves them alone (it never
    // waits for it).
    if (n <= 0 || !mRolesGate.TryEnter()) return;
    if (mState == 1) {
        ServiceSwitchQueue(n);
    } else if (mState == 2) {
        // In this state the watched transport is the loop transport, so the song position is moved
        // here, before AdvanceSong reads it.
        mSongTransport.Advance(n);
        AdvanceSong(n);
        // A tape recording may run past the end of the song; the song grows with it, period by
        // period.
        if (mLoopTransport.IsRecording() &&
            mSongTransport.SamplePosition() > mSongTransport.LengthInSamples())
            mSongTransport.SetLengthInSamples(mSongTransport.SamplePosition());
    } else if (mState == 3) {
        AdvanceSong(n);
    }
    mRolesGate.Leave();
}

// Audio thread, state 1: works through the queued riffs. Each one is primed when its start comes
// near, swapped in during the period that reaches the start, and the riff before it is retired
// once it has played out.
void DRiffSwitcher::ServiceSwitchQueue(int64_t n) {
    if (mSwitchQueue.IsEmpty()) return;
    const int64_t pos = mLoopTransport.SamplePosition();
    const int64_t start = mSwitchQueue.At(0).start;
    DRiffBay* next = mSwitchQueue.At(0).item;
    if (start <= pos + n) {
        mSwitchQueue.PopFirst();
        if (mPrevious && mPrevious != next) RetirePreviousRiff();
        bool retireOld = false;
        // The lead-in riff is cut off at the switch. Any other riff becomes mPrevious and plays
        // its end underneath the new one.
        if (mSounding == mLeadIn.get()) {
            mPrevious = nullptr;
            retireOld = true;
        } else if (mSounding != next) {
            mPrevious = mSounding;
        }
        MakeSounding(next, retireOld);
        mPrimed = nullptr;
        MirrorLoopTransport();
        // This is how recording begins after a lead-in: the loop transport has been in record mode
        // all along, and the riff takes that mode on as it comes in.
        if (mSounding && mSounding->Transport().Mode() != mLoopTransport.Mode())
            mSounding->Transport().SetMode(mLoopTransport.Mode());
        // The first queued riff comes in at position 0, and the lead-in text shown for it has to
        // stay. pos is the value from before mirroring, so the text goes at the next switch.
        if (pos > n) ClearStatus();
        return;
    }
    if (!mPrimed && start < pos + kLookAheadPeriods * n) {
        if (next == mSounding) {
            mPrimed = next;
        } else if (next) {
            StopLooping(mSounding);
            // The next riff is still playing its end as mPrevious. It is retired first and, since
            // mPrimed stays empty, primed in a following period.
            if (next == mPrevious) {
                RetirePreviousRiff();
                return;
            }
            mPrimed = next;
            next->Resume();
            // The negative position places the riff's first frame on the boundary inside a period.
            // With start 88200, pos 87000 and n 512, 1200 frames remain and 1200 % 512 = 176: the
            // period that switches begins at 88024, so the riff is cued at -176 and reaches 0 at
            // 88200.
            next->Cue(true, -((start - pos) % n));
        }
        return;
    }
    // The former riff no longer loops, so its position runs on beyond its length. Two periods
    // after that it is retired.
    if (mPrevious && mPrevious->Transport().SamplePosition() > RiffLoopLength(mPrevious) + 2 * n)
        RetirePreviousRiff();
}

// Audio thread, states 2 and 3: follows the playlist. A period without a boundary may prime the
// next riff, a period with one swaps it in, and after the last riff mSongEnded is set and the tail
// runs until mTailEnd.
void DRiffSwitcher::AdvanceSong(int64_t n) {
    const DRiffPlaylist& song = ActivePlaylist();
    if (mSongEnded) {
        // A tape recording goes on past the end of the song until the user stops it.
        if (mLoopTransport.IsRecording()) return;
        if (mSongTransport.SamplePosition() >= mTailEnd) {
            // On the audio thread the mode node follows on the control looper: Stop itself
            // takes the node's lock and sends its notices from here.
            if (DLooper* control = DLooper::IsRealtimeThread() ? ControlLooper() : nullptr)
                mSongTransport.SetModeFromAudioThread("Stop", control);
            else
                mSongTransport.Stop();
            mSongEnded = false;
        }
        return;
    }
    const int64_t pos = mSongTransport.SamplePosition();
    DRiffBay* next = song.NextRiff(pos);
    const int64_t boundary = song.NextBoundary(pos);
    if (boundary >= pos + n) {
        if (mPrimed || boundary >= pos + kLookAheadPeriods * n) return;
        // The same riff stands twice in a row, so it keeps looping across the boundary and nothing
        // needs to be cued.
        if (next && next == mSounding) {
            RiffTransportJob(next, RiffJob::kLoopOn);
            mPrimed = next;
        } else if (next) {
            StopLooping(mSounding);
            if (next == mPrevious) RetirePreviousRiff();
            mPrimed = next;
            next->Cue(true, -((boundary - pos) % n));
            if (DefersRiffJobs()) {
                // Set playing by the control looper well ahead of its boundary, but held
                // suspended (so it stands still) until the boundary's period resumes it.
                next->Suspend();
                RiffTransportJob(next, RiffJob::kPlay);
            } else {
                next->Resume();
            }
            RiffTransportJob(next, RiffJob::kLoopOn);
        } else if (song.First() && mSounding != song.First()) {
            StopLooping(mSounding);
            if (mPrevious == song.First()) RetirePreviousRiff();
            mPrimed = song.First();
            mPrimed->Cue(true, 0);
        }
        return;
    }
    if (mPrevious && mPrevious != next) RetirePreviousRiff();
    if (next == mSounding && next) {
        mPrimed = nullptr;
    } else if (next) {
        mPrevious = mSounding;
        // The old riff is not retired, since it has just become mPrevious and its end is to be
        // heard over the new one.
        MakeSounding(next, false);
        // The selection follows the song without the announcements and lead-in work of
        // SetCurrentRiff. In state 2 the tape stays selected.
        if (mState == 3) SetSelected(next);
        // Normally the control looper has set it playing while it was primed; when it was late,
        // it plays from here, its mode node following on the control looper.
        if (!next->Transport().IsPlaying()) {
            if (DLooper* control = DLooper::IsRealtimeThread() ? ControlLooper() : nullptr)
                next->Transport().SetModeFromAudioThread("Play", control);
            else
                next->Transport().Play();
        }
        mPrimed = nullptr;
    } else {
        StopLooping(mSounding);
        mSongEnded = true;
        const int64_t length = mSongTransport.LengthInSamples();
        // The tail is counted from the song's end, or from the present position when that lies
        // beyond it. At 88000 in a song of 88200 frames the stop comes at 88200 + mSongTail.
        mTailEnd = (pos <= length ? length : pos) + mSongTail;
        mPrimed = nullptr;
    }
}

// ---- Messages -----------------------------------------------------------------------------

void DRiffSwitcher::ApplyRiffSettings(const DMessage& notice) {
    // Carries edits of the selected riff to the loop transport, and for the tape to the song
    // transport as well. This is the opposite direction to the notices that RouteNotice passes
    // from the loop transport to the riff.
    if (!mSelected) return;
    // Keys are the nodes' own paths: a notice handled on the audio thread builds no text.
    DTransportNode& riff = mSelected->Transport();
    DString mode;
    if (notice.FindString(riff.ModeNode().Path(), mode) && mSelected != mTape) {
        if (mState == 0)
            mLoopTransport.SetMode(mode);
        else if (mLoopTransport.IsRecording() && mLoopTransport.Mode() != mode)
            mLoopTransport.SetMode(mode);
    }
    int64_t number = 0;
    if (notice.FindInt64(riff.TempoNode().Path(), number)) {
        if (mLeadIn) mLeadIn->Transport().SetTempo(number);
        mLoopTransport.SetTempo(number);
        if (mSelected == mTape) mSongTransport.SetTempo(number);
    }
    if (notice.FindInt64(riff.LengthNode().Path(), number)) {
        mLoopTransport.SetLengthLocked(false);
        mLoopTransport.SetLengthInBars(number);
    }
    if (notice.FindInt64(riff.NumeratorNode().Path(), number) ||
        notice.FindInt64(riff.DenominatorNode().Path(), number)) {
        // A notice may carry one half of the time signature, so both halves are read back from the
        // riff and set as a pair.
        int64_t n = 4, d = 4;
        riff.TimeSignature(n, d);
        mLoopTransport.SetTimeSignature(n, d);
        if (mSelected == mTape) mSongTransport.SetTimeSignature(n, d);
    }
    DString lock;
    if (notice.FindString(riff.LockNode().Path(), lock)) {
        if (lock == "Locked")
            mLoopTransport.Lock();
        else
            mLoopTransport.Unlock();
    }
}

void DRiffSwitcher::Notify(DMessagePtr message) {
    // On the audio thread (the root looper drained by a running driver) nothing happens here:
    // the reaction, which switches transports and nodes (and those allocate), is handed as the
    // same notice to the control looper, and so is the watcher's decoding, whose keys the
    // reaction rebuilds when it switches the watched transport.
    DLooper* control = ControlLooper();
    if (DLooper::IsRealtimeThread() && control) {
        control->Enqueue(&mControl, message);
        return;
    }
    RouteNotice(message);
    HandleTransportMessage(*message);
}

// The control looper's queue refers to mControl and mJobNode, which are members of this object, so
// their messages must be dropped before it is destroyed.
void DRiffSwitcher::DetachFromControlLooper() {
    if (DLooper* control = ControlLooper()) {
        control->DropMessagesFor(&mControl);
        control->DropMessagesFor(&mJobNode);
    }
}

DLooper* DRiffSwitcher::ControlLooper() const {
    // The application node serves as the control looper when it is one. Null means there is none,
    // and the callers then do their work on the current thread.
    DNode* app = LooperBay() ? LooperBay()->ApplicationNode() : nullptr;
    return app ? dynamic_cast<DLooper*>(app) : nullptr;
}

void DRiffSwitcher::ControlNode::Notify(DMessagePtr message) {
    // Held for the whole reaction, so that Process skips its role work meanwhile. It was declared
    // first and is therefore let go last, after the thread mark has been put back.
    DEffectGate::Hold hold(mPlayer->mRolesGate);
    // The earlier mark is kept and restored, so a notice handled inside another leaves the outer
    // one still marked as holding the gate.
    const void* outer = tSwitcherRolesHeld;
    tSwitcherRolesHeld = mPlayer;
    mPlayer->RouteNotice(message);
    mPlayer->HandleTransportMessage(*message);
    tSwitcherRolesHeld = outer;
}

void DRiffSwitcher::RouteNotice(DMessagePtr message) {
    // The tape has no lead-in. If its node has come to hold another value, it is put back on the
    // next notice.
    if (mSelected && mSelected == mTape && mTape->LeadInNode().Value() != "Not Available") {
        mTape->LeadInNode().SetChoices({"Not Available"});
        mTape->LeadInNode().SetValue("Not Available");
        mTape->LeadInNode().SetDisabled(true);
    }
    DString text;
    int64_t position = 0;
    // One branch at most is taken, by the first key that matches. The checks for titles, the
    // playlist and the riff's settings after it run for every notice.
    if (message->FindString(mTapeMute.Path(), text)) {
        SetRiffMuted(mTape, text == "on");
    } else if (message->FindString(mTapeSolo.Path(), text)) {
        if (mTape && mTape->MixerChannel()) mTape->MixerChannel()->SetSolo(text == "on");
    } else if (message->FindString(mLoopTransport.ModeNode().Path(), text)) {
        if (mSelected && mSelected == mTape)
            TapeModeChanged(text);
        else
            LoopModeChanged(text);
    } else if (message->FindInt64(mLoopPositionKey, position)) {
        // The exchange empties the mark, so one mirrored position is dropped at most. A position
        // that differs, such as a seek by the user, goes on to the riff.
        const bool echo = mMirroredTicks.exchange(-1, std::memory_order_relaxed) == position;
        if (mSelected && !echo) mSelected->Transport().SetTickPosition(position);
    } else if (message->FindString(mSongTransport.ModeNode().Path(), text)) {
        SongModeChanged(text);
    } else if (mSelected && mSelected->HasBacking() && mSongTransport.IsStopped() &&
               (NoticeFrom(*message, mSelected->LeadInNode().Path()) ||
                NoticeFrom(*message, mSelected->DrummerBay()->PackNode().Path()) ||
                NoticeFrom(*message, mSelected->DrummerBay()->PartNode().Path()) ||
                NoticeFrom(*message, mSelected->Metronome()->PartNode().Path()))) {
        // Reached while the song transport is stopped, when one of the nodes the lead-in riff
        // copies from has changed.
        PrepareLeadIn();
    }
    for (DRiffBay* riff : mRiffs)
        if (NoticeFrom(*message, riff->TitleNode().Path())) {
            TitleChanged(*message);
            break;
        }
    RiffTransportChanged(*message);
    if (mSelected) ApplyRiffSettings(*message);
}

void DRiffSwitcher::CommandReceived(const DString& command, DMessagePtr message) {
    const int64_t pos = mSongTransport.SamplePosition();
    if (command == "FastForward") {
        if (!mSong.IsEmpty()) SeekSong(mSong.NextBoundary(pos), true);
    } else if (command == "Rewind") {
        if (mSong.IsEmpty()) return;
        const int64_t start = mSong.StartAt(pos);
        const int64_t nearest = mSong.NearestBoundary(pos);
        // Rewind goes to the previous riff when less than a tenth of the present one has played,
        // else to its beginning. With riffs at 0 and 88200 and the end at 176400, position 92000
        // gives 38000 < 88200 and goes to 0; position 100000 gives 118000 and goes to 88200.
        if (nearest <= pos && 10 * (pos - nearest) < mSong.NextBoundary(pos) - nearest)
            SeekSong(mSong.StartAt(nearest - 1), true);
        else
            SeekSong(start, true);
    } else if (command == "playtoggle" || command == "recordtoggle") {
        // While the song plays, both commands mean stop.
        if (mSongTransport.IsPlaying()) {
            mSongTransport.Stop();
            return;
        }
        // Toggling record off goes on playing, so the take just made is heard. During the lead-in
        // riff nothing has been recorded yet, and it stops instead.
        DString mode;
        if (command == "playtoggle")
            mode = (mLoopTransport.IsPlaying() || mLoopTransport.IsRecording()) ? "Stop" : "Play";
        else if (!mLoopTransport.IsRecording())
            mode = "Record";
        else
            mode = (mLeadIn && mSounding == mLeadIn.get()) ? "Stop" : "Play";
        DNode* node = nullptr;
        if (!Root() || !Root()->FindNode(".app.lb.rs.looptp.mode", node) || !node) {
            // Outside the application tree (tests, tools) the loop transport is ours to set.
            mLoopTransport.SetMode(mode);
            return;
        }
        DMessagePtr value = DMessage::Make(kSwitcherValueMessage);
        value->AddString(".app.lb.rs.looptp.mode", mode);
        PostMessage(node, value);
    } else {
        DStereoMixerBay::CommandReceived(command, message);
    }
}

void DRiffSwitcher::InsertEntry(const DMessage& message) {
    DRiffBay* riff = nullptr;
    if (!message.FindRiffBay("riff", riff) || !riff) return;
    int64_t start = 0, length = 0, offset = 0;
    message.FindInt64("start", start);
    message.FindInt64("length", length);
    message.FindInt64("offset", offset);
    riff->AddSongUse();
    // The position and the playing entry's start are read before the insertion moves the entries.
    // Afterwards 'playing' may point at another entry, so it is just tested for null.
    const int64_t position = mSongTransport.SamplePosition();
    const auto* playing = mSong.FindRiffEntry(position);
    const int64_t playingStart = playing ? playing->start : -1;
    mSong.Insert(riff, start, length, offset);
    // The first riff of the song decides the tape's tempo and meter.
    if (start == 0 && mTape) {
        int64_t n = 4, d = 4;
        riff->Transport().TimeSignature(n, d);
        mTape->Transport().SetTempo(riff->Transport().Tempo());
        mTape->Transport().SetTimeSignature(n, d);
    }
    UpdateSongLength();
    // A riff put in before the one playing pushes it back, and the position moves along so that
    // the same music continues. At 100000 in an entry starting at 88200, inserting 44100 frames at
    // 0 gives 144100.
    if ((mState == 2 || mState == 3) && playing && playingStart > start) {
        mSongTransport.SetSamplePosition(position + length);
        if (mState == 2) mLoopTransport.SetSamplePosition(position + length);
    }
    if (Collaborating())
        SendPlaylist(BridgeClientId());
    else
        NodeChanged(Path());
}

void DRiffSwitcher::RemoveEntry(const DMessage& message) {
    DRiffBay* riff = nullptr;
    if (!message.FindRiffBay("riff", riff) || !riff) return;
    int64_t start = 0;
    message.FindInt64("start", start);
    const int64_t position = mSongTransport.SamplePosition();
    const auto* playingEntry = mSong.FindRiffEntry(position);
    const auto* removedEntry = mSong.FindRiffEntry(start);
    // Everything needed later is copied out of the two entries now, since the pointers may not
    // outlive the removal.
    const bool both = playingEntry && removedEntry;
    const int64_t playingStart = playingEntry ? playingEntry->start : 0;
    const int64_t removedStart = removedEntry ? removedEntry->start : 0;
    const int64_t removedLength = removedEntry ? removedEntry->length : 0;
    const bool same = both && playingEntry == removedEntry;
    // The riff gives back a song use only when an entry begins exactly at 'start' and holds this
    // riff; a request that matches nothing must not lower the count.
    const bool removes = removedEntry && removedEntry->start == start && removedEntry->item == riff;
    mSong.Remove(start);
    UpdateSongLength();
    if ((mState == 2 || mState == 3) && both) {
        if (same) {
            // The riff being heard was removed, so playback starts again at the place where it
            // stood, with whatever has moved up into it.
            SeekSong(removedStart, true);
        } else if (playingStart > removedStart) {
            // The reverse of the shift in InsertEntry: removing 44100 frames ahead of the playing
            // riff takes 144100 back to 100000.
            mSongTransport.SetSamplePosition(position - removedLength);
            if (mState == 2) mLoopTransport.SetSamplePosition(position - removedLength);
        }
    }
    if (removes) riff->RemoveSongUse();
    if (Collaborating())
        SendPlaylist(BridgeClientId());
    else
        NodeChanged(Path());
}

// Carries out what the Post methods below ask for. Messages that need a riff return without an
// effect when it is missing or null.
void DRiffSwitcher::Handle(DMessagePtr message) {
    DRiffBay* riff = nullptr;
    const bool hasRiff = message->FindRiffBay("riff", riff) && riff;
    switch (message->What()) {
        case kCollaborationPlaylist:
        case kSongPlaylist:
            RestoreValues(*message);
            return;
        case kInsertEntry:
            InsertEntry(*message);
            return;
        case kRemoveEntry:
            RemoveEntry(*message);
            return;
        case kUpdateLength:
            UpdateSongLength();
            return;
        case kAddRiff:
        case kAddRiffReserve: {
            if (!hasRiff) return;
            // The gate is held until the end of the case. If it could not be had, the message has
            // been posted again, and this pass must end before it changes anything.
            RiffListChange change(*this, message);
            if (!change.Taken()) return;
            if (message->What() == kAddRiff && Collaborating() &&
                TheRiffBridge()->IsSynchronising()) {
                DMessagePtr busy = DMessage::Make(kBusy);
                busy->AddString("source", "LarkspurApp::Handle SWITCHERADDRIFF");
                PostToApplication(busy);
            }
            DMessagePtr settings;
            message->FindMessage("riffmsg", settings);
            AddRiff(riff, settings);
            if (message->What() == kAddRiffReserve) RequestRecordSpace();
            return;
        }
        case kSelectRiff:
            // Without a riff in the message the selected one is chosen again, which is what
            // PostRiffMessage with null asks for.
            SelectRiff(hasRiff ? riff : mSelected);
            return;
        case kRemoveRiff: {
            if (!hasRiff) return;
            RiffListChange change(*this, message);
            if (!change.Taken()) return;
            int64_t client = -1;
            message->FindInt64("clientid", client);
            RemoveRiff(riff, true, client);
            // The player is not left without riffs: removing the last one asks the application for
            // a new one.
            if (mRiffs.empty()) {
                DMessagePtr command = DMessage::Make(kSwitcherCommand, true);
                command->SetName("CommandValue");
                command->SetString("newriff");
                PostToApplication(command);
            }
            return;
        }
        case kSessions: {
            DStringList sessions;
            if (!message->CopyListItem("sessions", sessions) || sessions.empty()) return;
            for (DRiffBay* each : mRiffs)
                if (each->DrummerBay()) each->DrummerBay()->SetPartChoices(sessions);
            return;
        }
        case kSeek: {
            int64_t position = 0;
            // A seek by message does not resume; playback that was running stays stopped at the
            // new position.
            if (message->FindInt64("position", position)) SeekSong(position, false);
            return;
        }
        default:
            DStereoMixerBay::Handle(message);
    }
}

void DRiffSwitcher::PostRiffMessage(DRiffBay* riff) {
    DMessagePtr message = DMessage::Make(kSelectRiff);
    if (riff) message->AddRiffBay("riff", riff);
    PostToSelf(message);
}

// Asks for the riff to be added. The settings are optional, and AddRiff restores them into the
// riff.
void DRiffSwitcher::PostRiffChange(DRiffBay* riff, DMessagePtr settings) {
    DMessagePtr message = DMessage::Make(kAddRiff);
    message->AddRiffBay("riff", riff);
    if (settings) message->AddMessage("riffmsg", settings);
    PostToSelf(message);
}

// Posts a removal, not a switch: the riff leaves the player on behalf of clientId, and another
// riff takes over if it was the current one.
void DRiffSwitcher::SwitchRiffForClient(DRiffBay* riff, int64_t clientId) {
    DMessagePtr message = DMessage::Make(kRemoveRiff);
    message->AddRiffBay("riff", riff);
    message->AddInt64("clientid", clientId);
    PostToSelf(message);
}

void DRiffSwitcher::PostSongPosition(int64_t position) {
    DMessagePtr message = DMessage::Make(kSeek);
    message->AddInt64("position", position);
    PostToSelf(message);
}

void DRiffSwitcher::PostInsertEntry(DRiffBay* riff, int64_t start, int64_t length, int64_t offset) {
    DMessagePtr message = DMessage::Make(kInsertEntry);
    message->AddRiffBay("riff", riff);
    message->AddInt64("start", start);
    message->AddInt64("length", length);
    message->AddInt64("offset", offset);
    PostToSelf(message);
}

// The entry is found by its start; the riff has to match it for its song use to be given back.
void DRiffSwitcher::PostRemoveEntry(DRiffBay* riff, int64_t start) {
    DMessagePtr message = DMessage::Make(kRemoveEntry);
    message->AddRiffBay("riff", riff);
    message->AddInt64("start", start);
    PostToSelf(message);
}

}  // namespace quillfen
