#pragma once
// One riff: a bay that loops a set number of bars with its own transport, records layers over
// that loop, plays each layer through its own effect chain and mixes them with its backing
// instruments into a stereo pair:
//
//   inputs -> recorder -> layer0..n-1 (effect chains) -> mixer channels
//   metronome / drumbay / fourrex / rewire -> their effect layers -> solo-safe mixer channels
//   mixer (scaled by riffgain) -> rifffx -> outputs
//
// The tape riff has no backing instruments and records across the whole song.
//
// Threads: everything here runs on the root bay's looper (or on the thread of a looper that
// posted a run-function message to it), except Cue and the bay processing, which run on the audio
// thread. The process-wide backup slots are used from the riff's looper only.

#include <array>
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "audio/effects/DControlBay.h"
#include "audio/graph/DBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DPiratePort.h"
#include "audio/graph/DTransportNode.h"
#include "audio/graph/DTransportWatcher.h"
#include "audio/riffs/DRiffRecorderOwner.h"
#include "core/DIntNode.h"
#include "core/DLooper.h"
#include "core/DStringNode.h"

namespace quillfen {

class DDrummerBay;
class DLooper;
class DMetronome;
class DMixerChannel;
class DMultiRexBay;
class DPresetManager;
class DReWireBay;
class DRiffLayerBay;
class DRiffRecorderBay;
class DStereoMixerBay;

// Pair-list text "[[k1,k2]|[v1,v2]]". Joining needs two lists of equal, non-zero length (else it
// gives "[[]|[]]" and false); splitting fails on the empty forms and on lists of unequal length.
bool JoinPairLists(const DStringList& keys, const DStringList& values, DString& out);
bool SplitPairLists(const DString& text, DStringList& keys, DStringList& values);

// The folders of backup presets, set by the application.
void SetBackupPresetFolders(const DString& user, const DString& factory);

class DRiffBay : public DBay, public DTransportWatcher, public DRiffRecorderOwner {
public:
    enum : int32_t {
        kLayerCreated = 2308,
        kLayerLoadedNotice = 2309,
        kLayerDeleted = 2310,
        kLayerClearedNotice = 2311,
        kClearLayer = 2313,
        kCreateLayer = 2314,
        kLayerMessage = 2315,
        kDeleteLayer = 2318,
        kJobEnded = 1297,
        kUpdateSongLength = 2322,
    };
    static constexpr int32_t kMaxLayers = 24;

    DRiffBay(const DString& name, DLooper* worker, const DString& baseFolder,
             const DString& layerFolder, DRiffLayerBay* monitorLayer, int32_t layerCount,
             bool tapeRiff, bool floatLayers);
    ~DRiffBay() override;

    // The song player's notices name riffs by pointer, and a window may handle one after the
    // riff it names was deleted (a song closed right after its riffs arrived). A window takes up
    // a riff from a notice only while a Living of it is true; a riff leaves the living (Retire,
    // else its destructor) before anything of it goes, and waits for the Livings of it held at
    // that moment, so a view either takes the riff up before it leaves, and is then told as it
    // goes, or never. The living riffs' lock is never taken on the audio thread.
    class Living {
    public:
        // The node a notice names: only its address is used until it is found living.
        explicit Living(const DNode* riff);
        explicit operator bool() const { return mLive; }

    private:
        std::shared_lock<std::shared_mutex> mLock;
        bool mLive = false;
    };
    // Off the audio thread, before the riff is condemned and deleted.
    void Retire();

    DBay* Clone() const override { return nullptr; }
    void Handle(DMessagePtr message) override;
    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void Setup(DMessage&) override {}
    // Live, the children one after the other. Rendering offline with workers, the song layers
    // (each fed by its own recorder slot and feeding only its mixer channel) are processed side
    // by side, while the bays before and after them keep their places.
    void ProcessTree() override;
    // Offline with workers the riff's period splits around its song layers, which the root
    // pools with those of the other riffs; a riff whose layers do not stand in one run in its
    // order is processed whole instead.
    bool ProcessTreeFront(DBay** together, size_t room, size_t& count) override;
    bool MaySplitPeriod() const override { return true; }
    void ProcessTreeBack() override;
    void Playing() override { ResetTree(); }
    void Recording() override;

    // DRiffRecorderOwner. The recorder calls the first three on the audio thread: there they are
    // only queued, and the riff's worker carries them out (see DeferLayerEvent).
    void LayerCreated(int32_t slot, const DString& title, int64_t clientId,
                      const DString& creator) override;
    void LayerLoaded(int32_t slot, int64_t clientId) override;
    void LayerCleared(int32_t slot, int64_t clientId) override;
    void ClearLayer(int32_t slot) override;
    void CompactLayerOrder(DMessage& message) override;
    DNode* LayerBay(int32_t slot) override;
    void SetLayerCreator(int32_t slot, const DString& creator) override;
    DNode* StatusNode() override;

    void DeleteLayer(int32_t slot, int64_t clientId, bool deleteAll);
    void DuplicateLayer(int32_t source, int64_t clientId, const DString& creator);
    void LayerMessage(int32_t slot, const DString& creator, const DString& text, int64_t clientId);

    // Before the riff leaves its song: the backing instruments' choices that loaders still hold
    // are dropped, and those being applied finish, so none reads the riff's paths while the move
    // rewrites them.
    void SettleBackingJobs();

    DTransportNode& Transport() { return mTransport; }
    DRiffRecorderBay* RecorderBay() const { return mRecorder.get(); }
    DMetronome* Metronome() const { return mMetronome.get(); }
    DDrummerBay* DrummerBay() const { return mDrummer.get(); }
    DMultiRexBay* MultiRexBay() const { return mRex.get(); }
    DReWireBay* ReWireBay() const { return mReWire.get(); }
    DRiffLayerBay* MetronomeFx() const { return mMetronomeFx.get(); }
    DRiffLayerBay* DrummerFx() const { return mDrummerFx.get(); }
    DRiffLayerBay* FourRexFx() const { return mRexFx.get(); }
    DRiffLayerBay* ReWireFx() const { return mReWireFx.get(); }
    DRiffLayerBay* RiffFx() const { return mRiffFx.get(); }
    DRiffLayerBay* MonitorLayer() const { return mMonitorLayer; }
    DStereoMixerBay& Mixer() { return *mMixer; }
    DPresetManager* BackupPresets() const { return mBackupPresets.get(); }
    bool IsTapeRiff() const { return mTape; }
    bool HasBacking() const { return !mTape; }
    const DString& FolderPath() const { return mLayerFolder; }
    DString Title() const { return mTitle.Value(); }
    void SetTitle(const DString& title) { mTitle.SetValue(title); }
    DControlStringNode& TitleNode() { return mTitle; }
    DControlStringNode& LeadInNode() { return mLeadIn; }
    DControlStringNode& AutoMuteNode() { return mAutoMute; }
    DControlStringNode& OneShotNode() { return mOneShot; }
    DIntNode& ListColumnNode() { return mListColumn; }
    DIntNode& ListRowNode() { return mListRow; }
    DStringNode& ListColumnRowNode() { return mListColumnRow; }
    DStringNode& LayerIndexesNode() { return mLayerIndexes; }
    int64_t ListColumn() const { return mListColumn.Value(); }
    int64_t ListRow() const { return mListRow.Value(); }
    int32_t LayerCount() const { return int32_t(mLayers.size()); }
    DRiffLayerBay* Layer(int32_t index) const;
    bool IsLayerSuspended(int32_t index) const;
    DMixerChannel* MixerChannel() const { return mMixerChannel; }
    void SetMixerChannel(DMixerChannel* channel) { mMixerChannel = channel; }
    // The creator of the riff: the creator of its first layer bay, else empty.
    DString Creator() const;

    // The riff's colour in the riff list and the song timeline (ARGB), given by its brick.
    void SetColor(uint32_t argb) { mColor.store(argb, std::memory_order_relaxed); }
    uint32_t Color() const { return mColor.load(std::memory_order_relaxed); }

    void SetListPosition(int64_t column, int64_t row);
    void ApplyListPosition(int64_t column, int64_t row);
    bool ReadListPosition(const DMessage& message, int64_t& column, int64_t& row) const;
    void LayerOrder(std::vector<int32_t>& out);
    void SetLayerOrder(const std::vector<int32_t>& order);
    // Whether the order keeps every position the riff holds, giving positions at most to slots
    // that had none (slots past the end of either list have none).
    bool KeepsLayerOrder(const std::vector<int32_t>& order) const;
    bool ReadLayerOrder(const DMessage& message, std::vector<int32_t>& out) const;

    // Song use: the transport is locked while the song uses the riff or it holds a layer.
    void AddSongUse();
    void RemoveSongUse();
    void UpdateTransportLock();
    bool IsUsedBySong() const { return mSongUses > 0; }
    // Audio thread (the song player's switch): places the loop and every layer at a position.
    void Cue(bool async, int64_t position);
    int64_t TapeLength() const { return mTapeLength; }
    void SetTapeLength(int64_t frames);
    void UpdateTapeLength();

    // The four instruments' stored values under "PRESET" keys.
    DMessagePtr SaveBackupPreset();
    // Restores the four instruments only: items outside their subtrees (a riff's title, its
    // transport, its layers' files) are dropped, whatever the preset holds.
    void LoadBackupPreset(const DMessage& preset);

private:
    // kOneShotOn is no layer event: a short riff's recording turns the oneshot switch on, whose
    // node takes a lock, so the audio thread hands it over by the same way.
    enum class LayerEventKind : int32_t { kCreated, kLoaded, kCleared, kOneShotOn };
    struct DeferredLayerEvent {
        LayerEventKind kind = LayerEventKind::kCreated;
        int32_t slot = -1;
        DString title;
    };
    // On a real-time thread: queues the event and wakes the worker; false when not deferred.
    bool DeferLayerEvent(LayerEventKind kind, int32_t slot);
    void RunDeferredLayerEvents(DMessagePtr);

    void SetupSongLayers();
    // The slot of a song layer, -1 for any other child.
    int32_t SongLayerSlot(const DBay* child) const;
    // Whether a layer's recorder slot publishes the buffer another playing slot does (a
    // duplicated layer plays its source's): such layers share what they read, so they are kept
    // out of the side-by-side batch.
    bool SlotSharesInput(int32_t slot) const;
    void SetupBacking();
    DRiffLayerBay* AddEffectLayer(const DString& name);
    void SendLayerEvent(DMessagePtr message, int64_t clientId);
    DMessagePtr LayerEvent(int32_t what, int32_t slot);
    bool ValidSlot(int32_t slot) const { return slot >= 0 && slot < LayerCount(); }
    void PrepareNewLayer(int32_t slot);
    void ApplyMonitorSettings(DRiffLayerBay& layer);
    void DeleteAll();
    std::vector<DBay*> Instruments() const;

    DLooper* mWorker;
    DString mLayerFolder;
    DString mBaseFolder;
    DRiffLayerBay* mMonitorLayer;
    DPiratePort mInputLeft{"inputLeft", DPort::kImport};
    DPiratePort mInputRight{"inputRight", DPort::kImport};
    DPiratePort mOutputLeft{"outputLeft", DPort::kExport};
    DPiratePort mOutputRight{"outputRight", DPort::kExport};
    DTransportNode mTransport{"transport", 44100.0f, true, 960};
    std::unique_ptr<DRiffRecorderBay> mRecorder;
    std::unique_ptr<DMetronome> mMetronome;
    std::unique_ptr<DRiffLayerBay> mMetronomeFx;
    std::unique_ptr<DDrummerBay> mDrummer;
    std::unique_ptr<DRiffLayerBay> mDrummerFx;
    std::unique_ptr<DMultiRexBay> mRex;
    std::unique_ptr<DRiffLayerBay> mRexFx;
    std::unique_ptr<DReWireBay> mReWire;
    std::unique_ptr<DRiffLayerBay> mReWireFx;
    // Each instrument with the effect layer it feeds, as one subtree of a period split offline.
    class InstrumentChain;
    std::vector<std::unique_ptr<InstrumentChain>> mChains;
    bool InChain(const DBay* child) const;
    // Every bay of every chain is among the first 'end' children.
    bool ChainsBefore(size_t end) const;
    std::unique_ptr<DPresetManager> mBackupPresets;
    DControlBay mRiffGain{"riffgain", 1.0f};
    std::unique_ptr<DRiffLayerBay> mRiffFx;
    std::unique_ptr<DStereoMixerBay> mMixer;
    DControlStringNode mAutoMute{"automute", "off"};
    DControlStringNode mOneShot{"oneshot", "off"};
    DControlStringNode mLeadIn{"leadin", "None"};
    std::vector<std::unique_ptr<DRiffLayerBay>> mLayers;
    // A split period between its front and its back (render thread): whether the back has work,
    // where in the children it resumes, and the layers that must run one after the other.
    bool mSplitOpen = false;
    size_t mSplitResume = 0;
    std::array<DBay*, kMaxLayers> mSplitAlone{};
    size_t mSplitAloneCount = 0;
    DControlStringNode mTitle;
    DControlStringNode mNotes{"notes", ""};
    DIntNode mListColumn{"listcolumn", 0};
    DIntNode mListRow{"listrow", 0};
    DStringNode mListColumnRow{"listcolumnrow", "[[row,column]|[0,0]]"};
    DStringNode mLayerIndexes;
    std::vector<int32_t> mLayerOrder;
    std::atomic<uint32_t> mColor{0xFF808080u};
    DMixerChannel* mMixerChannel = nullptr;
    int32_t mSongUses = 0;
    bool mTape;
    int64_t mTapeLength = 0;
    bool mFloatLayers;
    int32_t mLayerCount;
    // Events from the audio thread, carried out on the worker; the message that wakes it is made
    // once, and posted again only after the worker has taken it.
    DHandoffRing<DeferredLayerEvent> mDeferredEvents{64};
    DMessagePtr mDeferredRun;
    std::atomic<bool> mDeferredPosted{false};
    // The oneshot node's value for the audio thread (the node's own value takes a lock).
    std::atomic<bool> mOneShotOn{false};
};

}  // namespace quillfen
