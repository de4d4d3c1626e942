#pragma once
// A riff's drum instrument: the user picks a drum pack ("Drummer", a zip archive "*.qfd" found
// through the "Groovecrates" search path) and a part in it ("Part"); the part loads into the
// bay's drummer on the drum loader, and the drummer plays through the drum room to the exports
// "outputLeft" and "outputRight". The room is a reverb fed by the drummer's send outputs (2, 3)
// and the ambience crossfade of the dry drums (A) against that reverb (B); the reverb runs only
// while the drummer is on and the fade is above 0, and is built and freed off the audio thread by
// the effect bay's own switching. Names of packs and parts are used in paths and URLs only when
// they are plain names. While drum streaming is on (DDrumStreaming), a pack that is not installed
// is listed and loaded from the drum server: its library is then a remote folder, a URL.
//
// Collaborators reach the bay with message 1168 (a value applied on their behalf): a pack name
// under the Drummer node's path chooses that pack (its last part), and a name that is no plain
// name, or none at all, falls back to the pack "Demo". Anything else a peer sends restores the
// bay's state as a riff file would, through the nodes' own range checks.
//
// Threads: Notify, Handle and the state operations on the root looper (between periods, on the
// audio thread while the graph runs). Choices of pack and part (the notices of the Drummer and
// Part nodes, a collaborator's pack, a restored pack) are made on the drum loader: choosing lists
// the pack's archive, sets nodes and builds the load job, none of which the audio thread may do,
// so the root looper only passes the message it holds to the loader (a post from the audio thread
// neither allocates nor locks). The current pack, part and part path therefore belong to the
// loader's thread, as does RemoteLoadPart; the library lock guards the pack search path and the
// remote folder between threads. The room is switched on the application looper while the graph
// runs (a switch sets a string node and sends notices, which allocate): the fade and power
// notices only post a call made once, which reads the wish when it runs. Listing a streamed pack
// reads its server, so it is never done under the library lock.

#include <memory>
#include <mutex>

#include "audio/backing/DBackingJobs.h"
#include "audio/backing/DDrummer.h"
#include "audio/effects/DReverbBay.h"
#include "audio/effects/DStereoCrossfadeBay.h"
#include "audio/graph/DBay.h"
#include "audio/graph/DControlStringNode.h"
#include "core/DIntNode.h"
#include "core/DSearchPath.h"
#include "core/DStringNode.h"

namespace quillfen {

class DDrummerBay : public DBay {
public:
    enum : int32_t {
        kGetMoreDrums = 1285,
        kPushStatus = 1293,
        kPopStatus = 1294,
        kJobStarted = 1296,
        kJobEnded = 1297,
        kRemoteValue = 1168,
    };
    static constexpr const char* kGetMoreDrumsChoice = "*Get More Drums*";

    explicit DDrummerBay(const DString& name);
    ~DDrummerBay() override;

    DDrummer& Drummer() { return mDrummer; }
    DReverbBay& Reverb() { return mReverb; }
    DStereoCrossfadeBay& Crossfade() { return mCrossfade; }
    void SetDrumLoader(DNode* loader) { mDrumLoader = loader; }
    // Drops the pack and part choices still waiting and waits for the one being applied.
    void SettleChoices() { mChooser.Forget(mDrumLoader); }
    void SetApplicationNode(DNode* application) { mApplication = application; }
    bool HasLibrary() const;

    static void FindDrumLibraries(DStringList& list, bool refresh);
    void SetPartChoices(const DStringList& packs) { mPack.SetChoices(packs); }
    void SetLibrary(const DString& path);
    void ListFiles(const DString& pattern, DStringList& list) const;
    DString FindFile(const DString& name) const;
    void SelectDrummerAndPart(const DString& pack, const DString& part, int64_t intensity);
    void PostLoadPart(const DString& part, int64_t intensity);
    void RemoteLoadPart(DMessagePtr request);
    void LoadPartOnLoader(DMessagePtr part);

    DBay* Clone() const override { return nullptr; }
    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;
    void Notify(DMessagePtr message) override;
    void Handle(DMessagePtr message) override;
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override;
    void Process() override;

    DControlStringNode& PackNode() { return mPack; }
    DControlStringNode& PartNode() { return mPart; }
    DStringNode& ScreenNode() { return mScreen; }
    DAudioPort& OutputLeft() { return mOutputLeft; }
    DAudioPort& OutputRight() { return mOutputRight; }

private:
    enum : int32_t { kRestoreChoice = 1799 };
    // Hands a choice to the drum loader, or makes it at once without one.
    void Choose(DMessagePtr message);
    void ApplyChoice(const DMessage& message);
    void NoPack();
    void NoPart();
    // The room on exactly while the drummer is on and the fade is above 0; off the audio thread.
    void UpdateReverb();
    void SwitchRoom();
    class RoomSwitch;
    void Tell(int32_t what, const char* key = nullptr, const DString& value = DString());

    DControlStringNode mPack{"Drummer", "None"};
    DControlStringNode mPart{"Part", ""};
    DStringNode mScreen{"Screen", ""};
    DIntNode mDrummerID{"DrummerID", 0};
    DString mCurrentPack = "None";
    DString mCurrentPart = "None";
    DString mCurrentPartPath;
    mutable std::mutex mLibraryLock;
    std::unique_ptr<DSearchPath> mLibrary;
    DString mRemoteFolder;
    DDrummer mDrummer{"drummer"};
    DReverbBay mReverb{"Reverb"};
    DStereoCrossfadeBay mCrossfade{"crossfade"};
    DAudioPort mOutputLeft{"outputLeft", DPort::kExport};
    DAudioPort mOutputRight{"outputRight", DPort::kExport};
    DNode* mDrumLoader = nullptr;
    DNode* mApplication = nullptr;
    // Choices run on the drum loader.
    DHandOff<DDrummerBay> mChooser{*this, &DDrummerBay::ApplyChoice};
    // The call that switches the room, made once; a call still queued when the bay goes finds
    // it forgotten and does nothing.
    std::shared_ptr<RoomSwitch> mRoomSwitch;
    DMessagePtr mRoomCall;
};

}  // namespace quillfen
