/*
 * Mixes the loop players of a fixed set of slots into one stereo output and keeps them in step
 * with a transport. A load or clear builds a message on the calling thread; Handle then swaps the
 * slot's player and sends the displaced one away in the job that the message brought. Transport
 * callbacks start, stop and move the players, while Process works out the ticks of the period and
 * has each filled slot render into shared work buffers. Restoring goes through the same load and
 * clear calls. Prepare has to come before loads at any rate other than the 44100 default.
 */
#include "audio/backing/DMultiRexBay.h"

#include "audio/backing/DBackingNames.h"
#include "audio/backing/DMultiRexPlayer.h"
#include "audio/backing/DPeriodTicks.h"
#include "audio/graph/DTransportNode.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "dsp/TBuffer.h"

namespace quillfen {

namespace {
// In ticks: the shortest remainder that Process still schedules after cutting a period at the
// riff's end.
constexpr int64_t kShortestPeriod = 200;

// Narrows the choices to the one value before selecting it, so the node offers just what the slot
// holds.
void SetOnlyChoice(DControlStringNode& node, const DString& value) {
    node.SetChoices({value});
    node.SetValue(value);
}
}  // namespace

// The slot index in the node names (gain0, path0) keeps the children of one bay distinct. A
// negative count gives a bay without slots.
DMultiRexBay::DMultiRexBay(int slotCount, const DString& name) : DBackupBay(name, "DMultiRexBay") {
    AddPort(&mLeft);
    AddPort(&mRight);
    mSlots.resize(size_t(slotCount > 0 ? slotCount : 0));
    for (size_t i = 0; i < mSlots.size(); ++i) {
        Slot& s = mSlots[i];
        const DString n = DString(int(i));
        s.gain = std::make_unique<DControlFloatNode>("gain" + n, 0.0f, 8.0f, 1.0f, "Gain");
        s.gain->SetScale(DControlFloatNode::kScaleGain);
        s.pan = std::make_unique<DControlFloatNode>("pan" + n, -1.0f, 1.0f, 0.0f, "Pan");
        s.path = std::make_unique<DControlStringNode>("path" + n, "none");
        s.path->SetChoices({"none"});
        s.name = std::make_unique<DControlStringNode>("rexname" + n, "none");
        s.name->SetChoices({"none"});
        for (DNode* node :
             std::initializer_list<DNode*>{s.gain.get(), s.pan.get(), s.path.get(), s.name.get()})
            AddChild(node);
        s.gain->AddTarget(this);
        s.pan->AddTarget(this);
    }
}

// Peer restores are settled first, because one still running on the release node's looper would
// touch the slots taken apart below. Players are released directly here, not through a job, so
// this must not run on the audio thread. The nodes leave the child list before the slots' unique
// pointers delete them.
DMultiRexBay::~DMultiRexBay() {
    mPeerValues.Forget(mReleaseNode);
    if (Transport()) WatchTransport(nullptr);
    ReleaseBuffers();
    for (Slot& s : mSlots) {
        DMultiRexPlayer::Release(s.player);
        s.gain->RemoveTarget(this);
        s.pan->RemoveTarget(this);
        for (DNode* node :
             std::initializer_list<DNode*>{s.gain.get(), s.pan.get(), s.path.get(), s.name.get()})
            RemoveChild(node);
    }
    RemovePort(&mLeft);
    RemovePort(&mRight);
    mLeft.DisconnectAll();
    mRight.DisconnectAll();
}

void DMultiRexBay::WatchTransport(DTransportNode* transport) { Attach(this, transport); }

// Without a looper nothing would pick up a posted message, so it is handled on the caller's thread
// and the slot has changed by the time this returns.
void DMultiRexBay::Deliver(DMessagePtr message) {
    if (Looper())
        PostMessage(this, std::move(message));
    else
        Handle(std::move(message));
}

void DMultiRexBay::LoadSlot(int slot, const DString& path) {
    if (slot < 0 || size_t(slot) >= mSlots.size()) return;
    // Create may throw while reading the file, before anything in the slot is touched. An empty
    // path gives null and likewise changes nothing.
    DMultiRexPlayerPtr made = DMultiRexPlayer::Create(path, 0, mSampleRate);
    if (!made) return;
    // Passing no node runs the load at once, so the player reaches Handle with its slices already
    // rendered.
    made->RequestLoad(nullptr);
    // From here the slot owns it: the message takes it to the audio thread.
    DMultiRexPlayer* player = made.release();
    // Read before delivery: afterwards the player belongs to the message and may be in use or
    // released on another thread.
    const DString name = player->Name();
    // The job holds the new player until the audio thread takes it: a message dropped unhandled
    // releases it.
    DRexReleaseJob job = DRexReleaseJob::Make();
    job.Hold(player);
    auto message = DMessage::Make(kSetSlot);
    message->AddInt("Slot", slot);
    message->AddString("Path", path);
    message->AddItem("ReleaseJob", job, kItemObject);
    Deliver(message);
    SetOnlyChoice(*mSlots[size_t(slot)].name, name);
}

// The job travels empty; Handle puts the removed player into it, so that nothing has to be made on
// the audio thread.
void DMultiRexBay::ClearSlot(int slot) {
    if (slot < 0 || size_t(slot) >= mSlots.size()) return;
    auto message = DMessage::Make(kClearSlot);
    message->AddInt("Slot", slot);
    message->AddItem("ReleaseJob", DRexReleaseJob::Make(), kItemObject);
    Deliver(message);
    SetOnlyChoice(*mSlots[size_t(slot)].name, "none");
    SetOnlyChoice(*mSlots[size_t(slot)].path, "none");
}

// The job is free to carry the old player out by now: a set message's job was emptied by Take, and
// a clear message's job never held one.
void DMultiRexBay::ReleaseOld(const DMessage& message, DMultiRexPlayer* old) {
    // Posted even for an empty slot: the job's message is freed off the audio thread.
    DRexReleaseJob job;
    if (!message.FindItem("ReleaseJob", job)) return;
    job.Post(mReleaseNode ? mReleaseNode : this, old);
}

void DMultiRexBay::Handle(DMessagePtr message) {
    if (!message) return;
    const int32_t what = message->What();
    // Peer values are passed on instead of restored here, since restoring reads files.
    if (what == kRemoteValue) {
        mPeerValues.Post(mReleaseNode, std::move(message));
        return;
    }
    if (what != kSetSlot && what != kClearSlot) {
        DBay::Handle(message);
        return;
    }
    int32_t slot = -1;
    // Returning early drops the message, and with it the job, which releases a player it still
    // holds.
    if (!message->FindInt("Slot", slot) || slot < 0 || size_t(slot) >= mSlots.size()) return;
    Slot& s = mSlots[size_t(slot)];
    if (what == kClearSlot) {
        ReleaseOld(*message, s.player);
        s.player = nullptr;
        return;
    }
    DRexReleaseJob job;
    DString path;
    if (!message->FindItem("ReleaseJob", job) || !message->FindString("Path", path)) return;
    // Take moves ownership from the job to this method. Null means that no player came with the
    // message, and the slot keeps its present one.
    DMultiRexPlayer* player = job.Take();
    if (!player) return;
    DMultiRexPlayer* old = s.player;
    s.player = player;
    ReleaseOld(*message, old);
    if (DTransportNode* transport = Transport()) {
        // A new player starts stopped. SetPosition also clears its stop flag, so it is called only
        // while the bay plays; otherwise the player stays silent until Playing positions it.
        player->SetTempo(transport->Tempo());
        if (mPlaying) player->SetPosition(transport->TickPosition());
    }
    SetOnlyChoice(*s.path, path);
}

void DMultiRexBay::SetChangeTracking(bool on) {
    for (Slot& s : mSlots) {
        s.path->SetChangeTracking(on);
        s.pan->SetChangeTracking(on);
        s.gain->SetChangeTracking(on);
    }
    DBackupBay::SetChangeTracking(on);
}

// The name node is left out, because LoadSlot derives the name from the path again.
void DMultiRexBay::StoreValues(DMessage& message) const {
    for (const Slot& s : mSlots) {
        s.path->StoreValues(message);
        s.pan->StoreValues(message);
        s.gain->StoreValues(message);
    }
    DBackupBay::StoreValues(message);
}

void DMultiRexBay::StoreState(DMessage& message) const {
    for (const Slot& s : mSlots) {
        s.path->StoreState(message);
        s.pan->StoreState(message);
        s.gain->StoreState(message);
    }
    DBackupBay::StoreState(message);
}

// The path node is set when a load lands (Handle), so a missing or unreadable file leaves the
// slot and its nodes as they were.
void DMultiRexBay::RestorePeerValues(const DMessage& message) {
    RestoreSlots(message, true, true);
    DBackupBay::RestoreValues(message);
}

// Pan and gain are restored before the path is looked at, so they apply even when the loop is
// missing or declined. A message without an entry for the path keeps the slot's player, and "none"
// empties the slot. Only values get separators rewritten and the file's existence checked; a state
// goes straight to LoadSlot.
void DMultiRexBay::RestoreSlots(const DMessage& message, bool asValues, bool fromPeer) {
    for (size_t i = 0; i < mSlots.size(); ++i) {
        Slot& s = mSlots[i];
        if (asValues) {
            s.pan->RestoreValues(message);
            s.gain->RestoreValues(message);
        } else {
            s.pan->RestoreState(message);
            s.gain->RestoreState(message);
        }
        DString path;
        if (!message.FindString(s.path->Path(), path)) continue;
        if (path == "none") {
            ClearSlot(int(i));
            continue;
        }
        if (fromPeer && !IsPlainLocalPath(path)) {
            Log("DMultiRexBay: a collaborator's loop path is not a local file path; slot %zu "
                "kept\n",
                i);
            continue;
        }
        if (asValues) {
            // A path that starts with a slash is left alone, as a backslash can be part of a file
            // name there. A relative loops\a becomes loops/a.
            if (!path.StartsWith("/") && path.find('\\') != DString::npos)
                path = path.Replace("\\", "/");
            if (!DPath::Exists(path)) {
                auto notice = DMessage::Make(kMissingFile);
                notice->AddNode("rexbay", this);
                notice->AddString("path", path);
                notice->AddInt64("slot", int64_t(i));
                if (mNoticeNode) PostMessage(mNoticeNode, notice);
                continue;
            }
        }
        // Caught for each slot, so one unreadable file stops neither the later slots nor the base
        // class's restore.
        try {
            LoadSlot(int(i), path);
        } catch (const DException& e) {
            Log("DMultiRexBay::RestoreValues cannot load slot %zu: %s\n", i, e.Text().c_str());
        }
    }
}

void DMultiRexBay::RestoreValues(const DMessage& message) {
    RestoreSlots(message, true);
    DBackupBay::RestoreValues(message);
}

void DMultiRexBay::RestoreState(const DMessage& message) {
    RestoreSlots(message, false);
    DBackupBay::RestoreState(message);
}

// The cast brings both pointers to the same base type before they are compared. The watcher must
// drop its pointer here, as the node is going.
void DMultiRexBay::TargetRemoved(DNode* target) {
    if (target && target == static_cast<DNode*>(Transport())) SetTransport(nullptr);
}

// Transport messages are ignored while the bay is off; SetPower makes up for a start missed in
// that time.
void DMultiRexBay::Notify(DMessagePtr message) {
    if (!message) return;
    if (IsOn()) HandleTransportMessage(*message);
    DBackupBay::Notify(message);
}

void DMultiRexBay::Prepare(DMessage& setup) {
    int32_t maxbuf;
    float rate;
    ReadSetup(setup, maxbuf, rate);
    // Kept for LoadSlot, which creates its players at this rate.
    mSampleRate = rate;
    // One sample of room beyond the period, so that sizing to a period never reallocates.
    mWorkLeft = TDSP::CreateTBuffer(uint32_t(maxbuf) + 1, rate, "tempL");
    mWorkRight = TDSP::CreateTBuffer(uint32_t(maxbuf) + 1, rate, "tempR");
}

// The ports were given bare pointers to the work buffers, so they are cleared before the buffers
// are freed.
void DMultiRexBay::ReleaseBuffers() {
    mLeft.SetBuffer(nullptr);
    mLeft.SetFrameCount(0);
    mRight.SetBuffer(nullptr);
    mRight.SetFrameCount(0);
    mWorkLeft.reset();
    mWorkRight.reset();
}

void DMultiRexBay::Process() {
    DTransportNode* transport = Transport();
    const int frames = mLeft.HasRequestedFrames() ? mLeft.RequestedFrames() : 0;
    int64_t t = PeriodTicks(transport, frames);
    // Without looping, the riff ends at its length. With a length of 10000 and a period of 400
    // ticks, position 9700 leaves 300 ticks, which are still scheduled; position 9900 leaves 100,
    // below the shortest period, so the bay stops and t becomes 0.
    if (transport && !transport->IsLooping()) {
        const int64_t p = transport->TickPosition();
        const int64_t length = transport->LengthInTicks();
        if (p > length) {
            Stopped();
        } else if (p + t > length) {
            // A period cut at the riff's end to a sliver schedules nothing.
            t = length - p;
            if (t < kShortestPeriod) {
                Stopped();
                t = 0;
            }
        }
    }
    // Tested after the end of the riff, so that the bay stops there even when no output is
    // requested.
    if (!mLeft.HasRequestedFrames() || !mWorkLeft) {
        mLeft.SetFrameCount(0);
        mRight.SetFrameCount(0);
        return;
    }
    mWorkLeft->Resize(uint32_t(frames));
    mWorkRight->Resize(uint32_t(frames));
    // Cleared once per period, because the players of all slots mix into the same two buffers.
    mWorkLeft->Zero();
    mWorkRight->Zero();
    // Rendering goes on after Stopped, so slices that already sound can ring out. The frame counts
    // set below therefore replace the zeros that Stopped may have written in this same call.
    for (Slot& s : mSlots) {
        if (!s.player) continue;
        const float gain = s.gain->Value();
        const float pan = s.pan->Normalise(s.pan->Value());
        // The two weights add up to the gain: a gain of 1 with a normalised pan of 0.25 gives 0.75
        // left and 0.25 right.
        s.player->Render(mWorkLeft.get(), mWorkRight.get(), t, gain * (1.0f - pan), gain * pan);
    }
    mLeft.SetBuffer(mWorkLeft.get());
    mLeft.SetFrameCount(frames);
    mRight.SetBuffer(mWorkRight.get());
    mRight.SetFrameCount(frames);
}

void DMultiRexBay::SetPower(bool on) {
    DBackupBay::SetPower(on);
    if (!on)
        Stopped();
    else if (Transport() && !Transport()->IsStopped())
        Playing();
}

void DMultiRexBay::TempoChanged(int64_t tempo) {
    for (Slot& s : mSlots)
        if (s.player) s.player->SetTempo(tempo);
}

// SetPosition clears a player's stop flag, so passing on a notice from a stopped transport would
// set the loops going.
void DMultiRexBay::PositionChanged(int64_t ticks) {
    // The mode flag, not the mode node: position notices are handled on the audio thread.
    if (!Transport() || Transport()->IsStopped()) return;
    for (Slot& s : mSlots)
        if (s.player) s.player->SetPosition(ticks);
}

// The first test gives repeated calls from Process no effect. StopScheduling starts no new slices
// but keeps the sounding voices, unlike Stop, which cuts them.
void DMultiRexBay::Stopped() {
    if (!mPlaying) return;
    mPlaying = false;
    for (Slot& s : mSlots)
        if (s.player) s.player->StopScheduling();
    mLeft.SetBuffer(mWorkLeft.get());
    mLeft.SetFrameCount(0);
    mRight.SetBuffer(mWorkRight.get());
    mRight.SetFrameCount(0);
}

// Stop comes before SetPosition: it drops old voices and sets the stop flag, which SetPosition
// clears again. In the reverse order the players would stay silent.
void DMultiRexBay::Playing() {
    mPlaying = true;
    const int64_t tick = Transport() ? Transport()->TickPosition() : 0;
    for (Slot& s : mSlots) {
        if (!s.player) continue;
        s.player->Stop();
        s.player->SetPosition(tick);
    }
}

void DMultiRexBay::Recording() { Playing(); }

}  // namespace quillfen
