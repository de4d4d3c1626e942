/*
 * Turns a choice of pack and part into loaded drum sounds and mixes the drummer with its room.
 * Notices, a collaborator's pack and a restored riff all go to Choose; ApplyChoice then runs on
 * the drum loader and reaches PostLoadPart, directly or through SelectDrummerAndPart, and the job
 * RemoteLoadPart reads the part file and fills the drummer and the reverb. mCurrentPack and
 * mCurrentPart are set before the same name goes to a node, so that the notice which follows is
 * seen as already applied. Audio takes its own path: PropagateFrameCount requests frames and
 * Process passes on the crossfade's buffers.
 */
#include "audio/backing/DDrummerBay.h"

#include <algorithm>
#include <cmath>

#include "audio/backing/DBackingJobs.h"
#include "audio/backing/DBackingNames.h"
#include "audio/backing/DDrumStreaming.h"
#include "audio/graph/DLooperBay.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "dsp/TBuffer.h"

namespace quillfen {

namespace {

// Held through the whole of FindDrumLibraries, disk scan included, so that two callers cannot fill
// or delete gPacks at once.
std::mutex gDrummerLock;  // the process-wide pack list ("drummerlock")
// Null until the first scan and again during a refresh; once filled, it ends with
// kGetMoreDrumsChoice.
DStringList* gPacks = nullptr;

// An intensity read from a riff file or a peer, as the Intensity knob's level (1 to 100); what is
// no number keeps the fallback.
int64_t IntensityLevel(float value, int64_t fallback) {
    // Tested before the clamp, because a NaN would slip past both of its comparisons and
    // converting it to an integer is undefined. Of the finite values, 130 gives 100, 0.4 gives 1
    // and 57.9 gives 57.
    if (!std::isfinite(value)) return fallback;
    return int64_t(std::clamp(value, 1.0f, 100.0f));
}

// Compares the whole value in any case: "NONE" counts, "Nonesuch" does not. PostLoadPart tests
// endings and is the wider check.
bool IsNoName(const DString& value) {
    const DString lower = value.ToLower();
    return lower.empty() || lower == "none" || lower == "html>";
}

}  // namespace

// Runs on the application looper (never on the audio thread, so its lock is allowed); the bay
// forgets it before it goes.
class DDrummerBay::RoomSwitch : public DMessageFunctor {
public:
    explicit RoomSwitch(DDrummerBay* bay) : mBay(bay) {}
    // The lock is held while the room is switched, which makes Forget wait for a switch under way;
    // the bay cannot go in the middle of one.
    void Invoke() override {
        std::lock_guard<std::mutex> guard(mLock);
        if (mBay) mBay->SwitchRoom();
    }
    void Forget() {
        std::lock_guard<std::mutex> guard(mLock);
        mBay = nullptr;
    }

private:
    std::mutex mLock;
    DDrummerBay* mBay;
};

DDrummerBay::DDrummerBay(const DString& name)
    : DBay(name, "DDrummerBay"),
      mRoomSwitch(std::make_shared<RoomSwitch>(this)),
      mRoomCall(DMessage::Make(kRunFunctionMessage)) {
    mRoomCall->AddFunctor("runfunction", mRoomSwitch);
    for (DNode* node : std::initializer_list<DNode*>{&mScreen, &mDrummerID, &mPart, &mPack})
        AddChild(node);
    mPart.AddTarget(this);
    mPack.AddTarget(this);
    mDrummer.PowerNode().AddTarget(this);
    AddPort(&mOutputLeft);
    AddPort(&mOutputRight);
    // The order counts: children are processed as they were added, so the drummer fills its sends
    // before the reverb reads them, and both are done before the crossfade mixes.
    AddBay(&mDrummer);
    AddBay(&mReverb);
    AddBay(&mCrossfade);
    mCrossfade.Fade().AddTarget(this);
    const DString drummer = mDrummer.Name(), reverb = mReverb.Name(), fade = mCrossfade.Name();
    // Outputs 2 and 3 feed the room, 0 and 1 stay dry. With the dry pair on side A and the reverb
    // on side B, the fade sets how much of the room is heard.
    Connect(drummer, "output2", reverb, "channel1");
    Connect(drummer, "output3", reverb, "channel2");
    Connect(drummer, "output0", fade, "LeftA");
    Connect(drummer, "output1", fade, "RightA");
    Connect(reverb, "channel1", fade, "LeftB");
    Connect(reverb, "channel2", fade, "RightB");
    mDrummer.SwitchPower(false);
    SetLibrary("");
    DStringList packs;
    FindDrumLibraries(packs, false);
    mPack.SetChoices(packs);
}

DDrummerBay::~DDrummerBay() {
    // Both Forget calls come first, because a room switch or a pack choice running on another
    // thread uses the nodes and child bays that are taken apart below.
    mRoomSwitch->Forget();
    mChooser.Forget(mDrumLoader);
    ReleaseBuffers();
    mPart.RemoveTarget(this);
    mPack.RemoveTarget(this);
    mDrummer.PowerNode().RemoveTarget(this);
    mCrossfade.Fade().RemoveTarget(this);
    RemoveBay(&mCrossfade);
    RemoveBay(&mReverb);
    RemoveBay(&mDrummer);
    for (DNode* node : std::initializer_list<DNode*>{&mScreen, &mDrummerID, &mPart, &mPack})
        RemoveChild(node);
    RemovePort(&mOutputLeft);
    RemovePort(&mOutputRight);
    mOutputLeft.DisconnectAll();
    mOutputRight.DisconnectAll();
}

// In a graph that is not running, or without a root or an application node, the switch is made at
// once on the caller's thread.
void DDrummerBay::UpdateReverb() {
    DLooperBay* root = LooperBay();
    DNode* application = root ? root->ApplicationNode() : nullptr;
    if (root && root->IsRunning() && application) {
        PostMessage(application, mRoomCall);
        return;
    }
    SwitchRoom();
}

void DDrummerBay::SwitchRoom() {
    const bool on = mDrummer.IsOn() && mCrossfade.Fade().Value() > 0.0f;
    // Calls SetOff only for a real change. With the drummer on, a fade of 0.3 and the reverb off,
    // both sides are true and the reverb comes on; a second call finds IsOff false and does
    // nothing.
    if (on == mReverb.IsOff()) mReverb.SetOff(!on);
}

// Without an application node the message is dropped. A null key sends the bare message, as for
// kPopStatus and kGetMoreDrums.
void DDrummerBay::Tell(int32_t what, const char* key, const DString& value) {
    if (!mApplication) return;
    auto message = DMessage::Make(what);
    if (key) message->AddString(key, value);
    PostMessage(mApplication, message);
}

bool DDrummerBay::HasLibrary() const {
    std::lock_guard<std::mutex> guard(mLibraryLock);
    return mLibrary != nullptr || !mRemoteFolder.empty();
}

// Scans the disk once and answers later calls from the cached list. Callers get a copy, since a
// later refresh deletes the shared one.
void DDrummerBay::FindDrumLibraries(DStringList& list, bool refresh) {
    std::lock_guard<std::mutex> guard(gDrummerLock);
    if (refresh) {
        delete gPacks;
        gPacks = nullptr;
    }
    if (!gPacks) {
        auto* packs = new DStringList;
        DStringList files;
        DSearchPath::Get("Groovecrates").ListFiles("*.qfd", files);
        for (const DString& file : files) {
            const DString name = DPath::BaseName(file);
            // Demo is listed without a look inside; another pack must hold at least one
            // "*.qfc.rx2" loop to appear.
            if (name == "Demo") {
                packs->push_back(name);
                continue;
            }
            DSearchPath pack;
            pack.AddFolder(file + "?");
            DStringList loops;
            pack.ListFiles("*.qfc.rx2", loops);
            if (!loops.empty()) packs->push_back(name);
        }
        packs->push_back(kGetMoreDrumsChoice);
        gPacks = packs;
    }
    list = *gPacks;
}

// Clears both sources before setting one, so mLibrary and mRemoteFolder are never filled together.
// An empty path, or a URL while streaming is off, leaves no library and so an empty part list.
void DDrummerBay::SetLibrary(const DString& path) {
    {
        std::lock_guard<std::mutex> guard(mLibraryLock);
        mLibrary.reset();
        mRemoteFolder.clear();
        if (DPath::IsURL(path)) {
            if (DDrumStreaming::IsOn()) mRemoteFolder = path;
        } else if (!path.empty()) {
            mLibrary = std::make_unique<DSearchPath>();
            mLibrary->AddFolder(path + "?");
        }
    }
    DStringList parts;
    // The lock must be released by now: HasLibrary and ListFiles take it themselves, and a thread
    // may not lock a std::mutex twice.
    if (HasLibrary()) {
        DStringList files;
        ListFiles("*.pdp", files);
        for (const DString& file : files) {
            if (file.size() <= 1) continue;
            DStringList pieces;
            DPath::BaseName(file).Split('.', pieces);
            // The part's name is the text before the first dot: "Shuffle.pdp" gives "Shuffle", and
            // RemoteLoadPart adds ".pdp" again to find the file.
            if (!pieces.empty() && IsSafeContentName(pieces[0])) parts.push_back(pieces[0]);
        }
    }
    mPart.SetChoices(parts);
}

// Appends to the list without clearing it. A local library answers alone; the remote folder is
// asked only when there is none and streaming is still on.
void DDrummerBay::ListFiles(const DString& pattern, DStringList& list) const {
    DString remote;
    {
        std::lock_guard<std::mutex> guard(mLibraryLock);
        if (mLibrary) {
            mLibrary->ListFiles(pattern, list);
            return;
        }
        remote = mRemoteFolder;
    }
    if (remote.empty() || !DDrumStreaming::IsOn()) return;
    // One server path per line; a line that is no plain path on the server is dropped.
    DStringList lines;
    DPath::ReadTextFile(remote + "/" + pattern).Split('\n', lines);
    for (DString line : lines) {
        // Text with CR LF line ends keeps the CR after the split, and it would otherwise become
        // part of the URL.
        if (line.EndsWith("\r")) line = DString(line.substr(0, line.size() - 1));
        if (line.size() <= 1) continue;
        const DString url = DDrumStreaming::EntryURL(line);
        if (!url.empty()) list.push_back(url);
    }
}

// For a streamed library the name serves as a pattern and the first file listed is taken; an empty
// listing gives an empty string.
DString DDrummerBay::FindFile(const DString& name) const {
    {
        std::lock_guard<std::mutex> guard(mLibraryLock);
        if (mLibrary) return mLibrary->Find(name);
        if (mRemoteFolder.empty()) return DString();
    }
    DStringList files;
    ListFiles(name, files);
    return files.empty() ? DString() : files.front();
}

// The part node gets an empty string and not "None", because ApplyChoice ignores an empty part and
// a notice of this write ends there.
void DDrummerBay::NoPack() {
    mCurrentPack = "None";
    mCurrentPart = "None";
    mPack.SetValue("None");
    mPart.SetValue("");
    mDrummer.SwitchPower(false);
}

void DDrummerBay::NoPart() {
    mCurrentPart = "None";
    mPart.SetValue("");
    mDrummer.SwitchPower(false);
}

// Looks for the pack on the disk first and on the server second, has SetLibrary fill the part
// list, and then picks the part from that list.
void DDrummerBay::SelectDrummerAndPart(const DString& pack, const DString& part,
                                       int64_t intensity) {
    DString path;
    mScreen.SetValue("");
    // A name from a riff file or a collaborator that is not a plain name finds no pack, and a
    // pack that is found nowhere leaves the part list and the drummer as they were.
    if (!IsSafeContentName(pack)) return;
    if (DPath::FindDrumPack(pack, path)) {
        mScreen.SetValue(pack);
        SetLibrary(path);
    } else if (DDrumStreaming::IsOn() && pack != mCurrentPack &&
               !DDrumStreaming::SearchURL().empty()) {
        SetLibrary(DDrumStreaming::SearchURL() + "/" + pack);
    } else {
        // Only the streamed pack chosen now may be chosen again (for another part) without
        // being found on the disk.
        std::lock_guard<std::mutex> guard(mLibraryLock);
        if (pack != mCurrentPack || mRemoteFolder.empty()) return;
    }
    // Kept for the comparison below, because mCurrentPack has to change before the node does:
    // ApplyChoice ignores a pack notice that carries the current name.
    const DString previousPack = mCurrentPack;
    mCurrentPack = pack;
    mPack.SetValue(pack);
    DStringList choices;
    mPart.Choices(choices);
    if (!choices.empty()) {
        const bool found = std::find(choices.begin(), choices.end(), part) != choices.end();
        if (part.empty() || part == "None" || !found) {
            // The last choice is taken, index 2 of three. The load follows from the node's notice,
            // when ApplyChoice finds a name that differs from mCurrentPart.
            if (choices.size() > 1) mPart.SelectIndex(int32_t(choices.size() - 1));
        } else if (pack != previousPack || part != mCurrentPart ||
                   mDrummer.IntensityValue() != intensity) {
            // Set before the node, so that its notice does not load the part a second time. The
            // direct call passes on the wanted intensity, which the notice does not carry.
            // Choosing the same pack, part and intensity again loads nothing.
            mCurrentPart = part;
            mPart.SetValue(part);
            PostLoadPart(part, intensity);
        }
    } else {
        mPart.SetValue("None");
    }
    // A streamed screen file is set as its URL without a check, while a local one must exist or
    // the screen goes blank. Either result replaces the pack's name set above.
    const DString screen = HasLibrary() ? FindFile("drumscreen.*") : DString();
    if (!screen.empty() && DPath::IsURL(screen) && DDrumStreaming::IsOn())
        mScreen.SetValue(screen);
    else
        mScreen.SetValue(!screen.empty() && DPath::Exists(screen) ? screen : DString());
}

// A name that means no part, or is not a plain one, switches the drummer off and queues no job.
void DDrummerBay::PostLoadPart(const DString& part, int64_t intensity) {
    const DString lower = part.ToLower();
    if (lower.empty() || lower.EndsWith("none") || lower.EndsWith("html>") || lower.EndsWith("/") ||
        !IsSafeContentName(part)) {
        mCurrentPart.Clear();
        mPart.SetValue("");
        mDrummer.SwitchPower(false);
        return;
    }
    mDrummer.DisableSections();
    auto request = DMessage::Make();
    // The intensity travels with the request because the job runs later, when the node may hold
    // another value.
    request->AddInt64("restoreintensity", intensity);
    request->AddString("partname", part);
    if (!mDrumLoader) {
        Log("DDrummerBay::PostLoadPart failed\n");
        return;
    }
    mDrummer.SetLoaderNode(mDrumLoader);
    auto job = MakeRunFunctionMessage(this, &DDrummerBay::RemoteLoadPart, request);
    job->AddNode("drumbay", this);
    PostJob(mDrumLoader, job);
}

void DDrummerBay::RemoteLoadPart(DMessagePtr request) {
    DString name;
    if (!request || !request->FindString("partname", name)) return;
    Tell(kPushStatus, "status", "Loading Drummer Part:  " + name);
    Tell(kJobStarted, "source", "RemoteLoadPart");
    // A DException is caught here so that kJobEnded and kPopStatus below still follow the two
    // messages sent above.
    try {
        const DString path = HasLibrary() ? FindFile(name + ".pdp") : DString();
        if (!path.empty() && DPath::Exists(path) && path != mCurrentPartPath) {
            DMessagePtr part = DPath::MessageFromPath(path);
            DString bad;
            if (!part || part->FindString("badmetadata", bad)) {
                // A part file that cannot be read changes nothing.
                Log("DDrummerBay::RemoteLoadPart failed: %s\n", path.c_str());
            } else {
                // Set only after the file was read, so a part that could not be read can be tried
                // again under the same path.
                mCurrentPartPath = path;
                mDrummerID.SetValue(0);
                int64_t intensity = 0;
                if (request->FindInt64("restoreintensity", intensity))
                    part->AddInt64("restoreintensity", intensity);
                part->AddString("PartPath", DPath::ParentFolder(path));
                LoadPartOnLoader(part);
            }
        }
    } catch (const DException& e) {
        e.Log();
    }
    Tell(kJobEnded, "source", "RemoteLoadPart 1");
    Tell(kPopStatus);
}

// The reverb settings are applied even when the drummer's load throws a DException, because it is
// caught and logged first.
void DDrummerBay::LoadPartOnLoader(DMessagePtr part) {
    try {
        mDrummer.LoadPart(part);
    } catch (const DException& e) {
        e.Log();
    }
    DMessage reverb;
    const DString prefix = "REVERB";
    for (const auto& item : part->Items())
        if (item.first.StartsWith(prefix)) {
            DString value;
            float f = 0.0f;
            int64_t i = 0;
            // Values are restored by node path, so the prefix gives way to the bay's own:
            // "REVERB/x" becomes Path() + "/x".
            const DString key = Path() + DString(item.first.substr(prefix.size()));
            if (part->FindString(item.first, value))
                reverb.AddString(key, value);
            else if (part->FindFloat(item.first, f))
                reverb.AddFloat(key, f);
            else if (part->FindInt64(item.first, i))
                reverb.AddInt64(key, i);
        }
    mReverb.RestoreValues(reverb);
    // Set after the restore, whatever the part holds: the dry sound already reaches the crossfade
    // on side A, so the reverb should add only the wet sound.
    mReverb.SetMix(1.0f);
    UpdateReverb();
}

void DDrummerBay::SetChangeTracking(bool on) {
    mPack.SetChangeTracking(on);
    mPart.SetChangeTracking(on);
    mDrummerID.SetChangeTracking(on);
    mDrummer.SetChangeTracking(on);
    mReverb.SetChangeTracking(on);
    mCrossfade.SetChangeTracking(on);
}

// The screen is not stored, because SelectDrummerAndPart works it out again from the pack.
void DDrummerBay::StoreValues(DMessage& message) const {
    mPack.StoreValues(message);
    mPart.StoreValues(message);
    mDrummerID.StoreValues(message);
    mDrummer.StoreValues(message);
    mReverb.StoreValues(message);
    mCrossfade.StoreValues(message);
}

void DDrummerBay::StoreState(DMessage& message) const {
    mPack.StoreState(message);
    mPart.StoreState(message);
    mDrummer.StoreState(message);
    mDrummerID.StoreState(message);
    mReverb.StoreState(message);
    mCrossfade.StoreState(message);
}

// Writes the pack and part nodes directly, where RestoreValues goes through Choose.
void DDrummerBay::RestoreState(const DMessage& message) {
    mPack.RestoreState(message);
    mPart.RestoreState(message);
    mDrummer.RestoreState(message);
    mReverb.RestoreState(message);
    mReverb.SetMix(1.0f);
    mCrossfade.RestoreState(message);
}

// Pack, part and intensity travel together in one kRestoreChoice, so the part is looked up in the
// list of its own pack and loaded with its stored intensity.
void DDrummerBay::RestoreValues(const DMessage& message) {
    mCrossfade.RestoreValues(message);
    DString pack;
    if (message.FindString(mPack.Path(), pack) && !pack.empty()) {
        DString part;
        message.FindString(mPart.Path(), part);
        float intensity = mDrummer.IntensityNode().Value();
        message.FindFloat(mDrummer.IntensityNode().Path(), intensity);
        auto choice = DMessage::Make(kRestoreChoice);
        choice->AddString("pack", pack);
        choice->AddString("part", part);
        choice->AddInt64("intensity", IntensityLevel(intensity, mDrummer.IntensityValue()));
        Choose(choice);
    }
    mDrummer.RestoreValues(message);
    mReverb.RestoreValues(message);
    mReverb.SetMix(1.0f);
}

void DDrummerBay::Notify(DMessagePtr message) {
    if (!message) return;
    float fade = 0.0f;
    if (StringIn(*message, mPart.Path()) || StringIn(*message, mPack.Path())) {
        Choose(std::move(message));
    } else if (message->FindFloat(mCrossfade.Fade().Path(), fade) ||
               StringIn(*message, mDrummer.PowerNode().Path())) {
        // The notice only tells that the fade or the power changed; SwitchRoom reads both values
        // from the nodes.
        UpdateReverb();
    }
}

void DDrummerBay::Handle(DMessagePtr message) {
    if (!message) {
        Log("DDrummerBay::Handle ERROR NO MESSAGE TO HANDLE\n");
        return;
    }
    if (message->What() == kRemoteValue && StringIn(*message, mPack.Path())) {
        Choose(std::move(message));
        return;
    }
    DBay::Handle(std::move(message));
}

void DDrummerBay::Choose(DMessagePtr message) { mChooser.Post(mDrumLoader, std::move(message)); }

void DDrummerBay::ApplyChoice(const DMessage& message) {
    DString value;
    // What is tested before the node paths, because a collaborator's value carries the pack under
    // the same path as a local notice.
    if (message.What() == kRemoteValue) {
        message.FindString(mPack.Path(), value);
        // A collaborator's pack that means none, or cannot name one, is the Demo pack.
        if (IsNoName(value) || !IsSafeContentName(value)) {
            mCurrentPart = "None";
            mCurrentPack = "Demo";
            mPack.SetValue("Demo");
            mPart.SetValue("");
            mDrummer.SwitchPower(false);
            value = "Demo";
        }
        SelectDrummerAndPart(value, DString(), mDrummer.IntensityValue());
    } else if (message.What() == kRestoreChoice) {
        DString pack, part;
        int64_t intensity = 0;
        message.FindString("pack", pack);
        message.FindString("part", part);
        message.FindInt64("intensity", intensity);
        if (IsNoName(pack))
            NoPack();
        else
            SelectDrummerAndPart(pack, part, intensity);
    } else if (message.FindString(mPart.Path(), value)) {
        if (IsNoName(value)) {
            // NoPack and NoPart write an empty part themselves, so acting on it would answer the
            // bay's own change.
            if (!value.empty()) NoPart();
        } else if (value != mCurrentPart) {
            mCurrentPart = value;
            PostLoadPart(value, mDrummer.IntensityValue());
        }
    } else if (message.FindString(mPack.Path(), value)) {
        if (value == kGetMoreDrumsChoice) {
            Tell(kGetMoreDrums);
            // The entry is a command and not a pack, so the node goes back to the pack in use.
            mPack.SetValue(mCurrentPack);
        } else if (IsNoName(value)) {
            NoPack();
        } else if (value != mCurrentPack) {
            // The present part name is offered to the new pack, in case it has a part of that name
            // too.
            SelectDrummerAndPart(value, mPart.Value(), mDrummer.IntensityValue());
        }
    }
}

void DDrummerBay::Prepare(DMessage&) {
    // The room comes on again through the fade and power notices.
    mReverb.SetOff(true);
}

// The outputs only borrow the crossfade's buffers, so the pointers are dropped here and nothing is
// freed.
void DDrummerBay::ReleaseBuffers() {
    mOutputLeft.SetBuffer(nullptr);
    mOutputLeft.SetFrameCount(0);
    mOutputRight.SetBuffer(nullptr);
    mOutputRight.SetFrameCount(0);
}

void DDrummerBay::PropagateFrameCount() {
    // The left output speaks for both sides; without a request there, 0 frames are asked for.
    const int frames = mOutputLeft.HasRequestedFrames() ? mOutputLeft.RequestedFrames() : 0;
    // Requests run against the flow of the audio: the crossfade first, then the reverb that feeds
    // it, then the drummer that feeds both.
    mCrossfade.Left()->RequestFrames(frames);
    mCrossfade.Right()->RequestFrames(frames);
    mCrossfade.PropagateFrameCount();
    mReverb.PropagateTree();
    // The sends feed the reverb even while it is off (it passes them on to the crossfade).
    for (uint32_t j = 0; j < DDrummer::kOutputCount; ++j) mDrummer.Output(j).RequestFrames(frames);
}

void DDrummerBay::Process() {
    // The children (drummer, reverb, crossfade, in that order) ran before this.
    DAudioPort* ports[2] = {mCrossfade.Left(), mCrossfade.Right()};
    DAudioPort* outputs[2] = {&mOutputLeft, &mOutputRight};
    for (int c = 0; c < 2; ++c) {
        TDSP::TBuffer* buffer = ports[c]->Buffer();
        // Hands on the crossfade's own buffer without a copy. A missing buffer gives a count of 0,
        // so no reader is promised samples that are not there.
        outputs[c]->SetBuffer(buffer);
        outputs[c]->SetFrameCount(buffer ? ports[c]->FrameCount() : 0);
    }
}

}  // namespace quillfen
