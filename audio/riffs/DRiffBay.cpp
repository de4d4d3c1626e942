/*
 * Builds and runs one riff: a recorder feeds song layers, these and the backing instruments feed a
 * mixer, and the mix leaves through a final effect layer. SetupSongLayers wires this graph once,
 * and the riff's period is then computed either whole by ProcessTree or in two halves by
 * ProcessTreeFront and ProcessTreeBack. Layer changes pass through the Layer... methods, which
 * update the layer's bay and tell the riff's targets and the collaboration bridge. When such a
 * change starts on the audio thread it is queued and replayed on the worker. Layer positions, list
 * position and backup presets travel as keyed values in messages.
 */
#include "audio/riffs/DRiffBay.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <unordered_set>

#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/backing/DReWireBay.h"
#include "audio/effects/DPresetManager.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DRenderWorkers.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/graph/DStereoMixerBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "core/DBufferedFileStream.h"
#include "core/DLooper.h"

namespace quillfen {

namespace {

constexpr int32_t kRiffValueNotice = 9;
constexpr int32_t kRiffRestoreValues = 5;
constexpr int32_t kRiffBridgeRestore = 20;

// The file a layer slot plays, as its notices name it to the collaboration bridge (which streams
// and uploads that file): a take's title is only its short name.
DString RiffSlotFilePath(const DRiffRecorderBay::LayerSlot& slot) {
    return slot.stream ? slot.stream->Name() : slot.title;
}

// Process-wide: the backup slots A and B, the last loaded backup preset and the folders.
struct BackupSettings {
    // Guards all the fields below. Users copy a preset's pointer out under the lock and work with
    // the preset after releasing it.
    std::mutex lock;
    DMessagePtr slotA, slotB, lastLoaded;
    DString userFolder, factoryFolder;
};

BackupSettings& TheBackupSettings() {
    static BackupSettings settings;
    return settings;
}

// Gives every slot the position -1, which stands for no position; with three slots the text would
// be "[[0,1,2]|[-1,-1,-1]]".
DString InitialLayerIndexes() {
    DStringList keys, values;
    for (int i = 0; i < DRiffBay::kMaxLayers; ++i) {
        keys.push_back(DString(i));
        values.push_back("-1");
    }
    DString text;
    JoinPairLists(keys, values, text);
    return text;
}

// Text that does not start with a number, or is out of range, gives 0 instead of raising, because
// these strings also come from files and collaborators.
int64_t RiffDecimal(const DString& text) {
    try {
        return std::stoll(text);
    } catch (...) {
        return 0;
    }
}

}  // namespace

// Keys "column", "row" with values "3", "7" become "[[column,row]|[3,7]]". Commas and bars inside
// an entry are not escaped, so entries must not contain them. Empty or unequal lists write the
// empty form and return false.
bool JoinPairLists(const DStringList& keys, const DStringList& values, DString& out) {
    if (keys.empty() || keys.size() != values.size()) {
        out = "[[]|[]]";
        return false;
    }
    DString k, v;
    k.Join(keys, ',');
    v.Join(values, ',');
    out = "[[" + k + "]|[" + v + "]]";
    return true;
}

// Undoes JoinPairLists by peeling the outer brackets, cutting at the first bar and peeling each
// half: "[[a]|[1]]" becomes "[a]|[1]", then "a" and "1". The size checks keep the substr lengths
// from wrapping below zero. When the counts differ the lists are already filled, so callers must
// go by the result.
bool SplitPairLists(const DString& text, DStringList& keys, DStringList& values) {
    keys.clear();
    values.clear();
    if (text.empty() || text == "[[]|[]]" || text.size() < 2) return false;
    const DString inner = text.substr(1, text.size() - 2);
    const size_t bar = inner.find('|');
    if (bar == DString::npos) return false;
    const DString left = inner.substr(0, bar);
    const DString right = inner.substr(bar + 1);
    if (left.size() < 2 || right.size() < 2) return false;
    DString(left.substr(1, left.size() - 2)).Split(',', keys);
    DString(right.substr(1, right.size() - 2)).Split(',', values);
    return keys.size() == values.size();
}

void SetBackupPresetFolders(const DString& user, const DString& factory) {
    std::lock_guard<std::mutex> guard(TheBackupSettings().lock);
    TheBackupSettings().userFolder = user;
    TheBackupSettings().factoryFolder = factory;
}

namespace {

std::shared_mutex& LivingRiffsLock() {
    static std::shared_mutex lock;
    return lock;
}

// Under LivingRiffsLock.
std::unordered_set<const DNode*>& LivingRiffs() {
    static std::unordered_set<const DNode*> riffs;
    return riffs;
}

}  // namespace

// The registry's lock is taken before the lookup, and Retire needs the same lock exclusively. A
// riff found alive therefore cannot be retired while this object holds it. Only the address is
// looked up, so a pointer to a riff already gone is not followed.
DRiffBay::Living::Living(const DNode* riff) : mLock(LivingRiffsLock()) {
    mLive = riff && LivingRiffs().count(riff) > 0;
}

// Waits for the holders of the shared lock, then takes the riff out of the registry. Erasing an
// address that is no longer there does nothing, so a second call from the destructor is harmless.
void DRiffBay::Retire() {
    std::unique_lock<std::shared_mutex> guard(LivingRiffsLock());
    LivingRiffs().erase(static_cast<const DNode*>(this));
}

DRiffBay::DRiffBay(const DString& name, DLooper* worker, const DString& baseFolder,
                   const DString& layerFolder, DRiffLayerBay* monitorLayer, int32_t layerCount,
                   bool tapeRiff, bool floatLayers)
    : DBay(name, "DRiffBay"),
      mWorker(worker),
      mLayerFolder(layerFolder),
      mBaseFolder(baseFolder),
      mMonitorLayer(monitorLayer),
      mTitle("title", name),
      mLayerIndexes("layerindexes", InitialLayerIndexes()),
      mTape(tapeRiff),
      mFloatLayers(floatLayers),
      mLayerCount(std::clamp(layerCount, 0, int32_t(kMaxLayers))) {
    // Made in advance because DeferLayerEvent enqueues it from the audio thread, where making a
    // message would allocate.
    mDeferredRun = MakeRunFunctionMessage(this, &DRiffBay::RunDeferredLayerEvents, nullptr);
    SetupSongLayers();
    // Registered last, so that Living does not report a riff that is still being built.
    std::unique_lock<std::shared_mutex> guard(LivingRiffsLock());
    LivingRiffs().insert(static_cast<const DNode*>(this));
}

// Called from the destructor before the instruments are taken out of the graph. A tape riff has
// none of them, hence the null checks.
void DRiffBay::SettleBackingJobs() {
    // A riff list change the graph carries out within a period must not wait there: the loaders
    // are left as they are.
    if (DLooper::IsRealtimeThread()) return;
    if (mDrummer) mDrummer->SettleChoices();
    if (mMetronome) mMetronome->SettleSoundChoice();
    if (mRex) mRex->SettlePeerValues();
}

// Presents an instrument and its effect layer as one subtree that a worker can run. The instrument
// goes first because the effect layer reads its output. Both pointers are borrowed, and the chain
// itself is not added to the riff's children.
class DRiffBay::InstrumentChain final : public DBay {
public:
    InstrumentChain(DBay* instrument, DBay* fx)
        : DBay(instrument->Name() + "chain"), mInstrument(instrument), mFx(fx) {}
    DBay* Clone() const override { return nullptr; }
    void ProcessTree() override {
        mInstrument->ProcessTree();
        mFx->ProcessTree();
    }
    bool Holds(const DBay* bay) const { return bay == mInstrument || bay == mFx; }

private:
    DBay* mInstrument;
    DBay* mFx;
};

DRiffBay::~DRiffBay() {
    // Comes first, so that from here on Living answers no for this riff while it is taken apart.
    Retire();
    // A wake-up still queued on the worker names this riff: let it run first.
    for (int i = 0; i < 5000 && mDeferredPosted.load() && mWorker && mWorker->IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (mRecorder) mRecorder->SetOwner(nullptr);
    SettleBackingJobs();
    SetChangeTracking(false);
    for (DNode* node : Sources()) node->RemoveTarget(this);
    // Children bays go first, the layers last slot first, so that no bay outlives what feeds it.
    std::vector<DBay*> bays;
    // The children are copied into a list first, since RemoveBay changes the one being walked.
    for (size_t i = 0; i < ChildCount(); ++i) bays.push_back(ChildAt(i));
    for (DBay* bay : bays) RemoveBay(bay);
    for (DPort* port : {static_cast<DPort*>(&mInputLeft), static_cast<DPort*>(&mInputRight),
                        static_cast<DPort*>(&mOutputLeft), static_cast<DPort*>(&mOutputRight)}) {
        RemovePort(port);
        port->DisconnectAll();
    }
    if (mRecorder) mRecorder->SetOwner(nullptr);
    while (!mLayers.empty()) mLayers.pop_back();
    for (DNode* node : Children()) RemoveChild(node);
}

// The caller takes ownership; both callers put the result into a unique_ptr. Effect layers carry
// index 0, as the first song layer does, which is why SongLayerSlot also compares the pointer.
DRiffLayerBay* DRiffBay::AddEffectLayer(const DString& name) {
    auto* layer = new DRiffLayerBay(name, 0, false);
    AddBay(layer);
    layer->SetTransportNode(&mTransport);
    return layer;
}

// Runs once, from the constructor. Bays are added before they are connected, since Connect finds
// them by name. Mixer channels are created in the order rewire, metronome, drummer, fourrex and
// then the song layers, and a channel's ports are named after it.
void DRiffBay::SetupSongLayers() {
    for (DNode* node : std::initializer_list<DNode*>{&mTitle, &mNotes, &mListColumn, &mListRow,
                                                     &mListColumnRow, &mLayerIndexes})
        AddChild(node);
    mListColumnRow.AddTarget(this);
    // A tape riff is a fixed stretch of 960 bars that does not loop. The length is set before it
    // is locked, and the title gets its fixed text before it is disabled.
    if (mTape) {
        mTransport.SetLengthInBars(960);
        mTransport.SetLoopMode(false);
        mTransport.SetLengthLocked(true);
        mTitle.SetValue("SongLayers");
        mTitle.SetDisabled(true);
    }
    AddChild(&mTransport);
    Attach(this, &mTransport);
    for (DPort* port : {static_cast<DPort*>(&mInputLeft), static_cast<DPort*>(&mInputRight),
                        static_cast<DPort*>(&mOutputLeft), static_cast<DPort*>(&mOutputRight)})
        AddPort(port);

    mMixer = std::make_unique<DStereoMixerBay>("mixer", 0, true);
    AddBay(mMixer.get());
    mMixer->Attach(mMixer.get(), &mTransport);
    AddBay(&mRiffGain);
    Connect("riffgain", "export", "mixer", "mastergain");

    SetupBacking();

    const DStringList offOn{"off", "on"};
    AddChild(&mAutoMute);
    mAutoMute.SetChoices(offOn);
    AddChild(&mOneShot);
    mOneShot.SetChoices(offOn);
    mOneShot.AddTarget(this);
    AddChild(&mLeadIn);

    // Without layers there is no recorder, so every later use of mRecorder checks for null.
    if (mLayerCount > 0) {
        // Chosen once, as the riff is built: a connected bridge takes precedence over the float
        // setting.
        const int32_t formatKind =
            (TheRiffBridge() && TheRiffBridge()->IsConnected()) ? 6 : (mFloatLayers ? 1 : 0);
        mRecorder = std::make_unique<DRiffRecorderBay>("recorder", mWorker, mBaseFolder,
                                                       mLayerFolder, formatKind, 2, mLayerCount);
        mRecorder->SetOwner(this);
        AddBay(mRecorder.get());
        mRecorder->WatchTransport(&mTransport);
        mRecorder->AddTarget(this);
        mInputLeft.Twin()->RequestConnect(
            mRecorder->FindPort("riffrecorderinputLeft", DPort::kImport));
        mInputRight.Twin()->RequestConnect(
            mRecorder->FindPort("riffrecorderinputRight", DPort::kImport));
        for (int32_t i = 0; i < mLayerCount; ++i) {
            const DString name = "layer" + DString(i);
            mLayers.push_back(std::make_unique<DRiffLayerBay>(name, i, true));
            DRiffLayerBay* layer = mLayers.back().get();
            AddBay(layer);
            layer->SetTransportNode(&mTransport);
            const int channel = mMixer->AddChannel(name, true);
            layer->SetMixerChannel(mMixer.get(), mMixer->Channel(channel));
            // An empty slot stays suspended and muted, so both ways of processing skip it.
            // LayerCreated and LayerLoaded resume it.
            layer->Suspend();
            layer->SetMute(true);
            // The recorder names its outputs after the layer: "layer0" is the left side of slot 0
            // and "layer0R" the right.
            mRecorder->FindPort(name, DPort::kExport)
                ->RequestConnect(layer->FindPort("inputLeft", DPort::kImport));
            mRecorder->FindPort(name + "R", DPort::kExport)
                ->RequestConnect(layer->FindPort("inputRight", DPort::kImport));
            Connect(name, "outputLeft", "mixer", name + "Left");
            Connect(name, "outputRight", "mixer", name + "Right");
            Connect(name, "gainout", "mixer", name + "Gain");
        }
    }

    mRiffFx.reset(AddEffectLayer("rifffx"));
    mRiffFx->SetCompressorProgram(true);
    Connect("mixer", "MixLeft", "rifffx", "inputLeft");
    Connect("mixer", "MixRight", "rifffx", "inputRight");
    mRiffFx->FindPort("outputLeft", DPort::kExport)->RequestConnect(mOutputLeft.Twin());
    mRiffFx->FindPort("outputRight", DPort::kExport)->RequestConnect(mOutputRight.Twin());
    // Comes last because it walks the recorder, the layers and the instruments; one added after
    // this call would not be switched on.
    SetChangeTracking(true);
}

// Gives the riff its four instruments, each with an effect layer and a mixer channel of its own. A
// tape riff returns at once, so the instrument, effect and preset pointers stay null and mChains
// stays empty.
void DRiffBay::SetupBacking() {
    if (mTape) return;
    {
        std::lock_guard<std::mutex> guard(TheBackupSettings().lock);
        mBackupPresets =
            std::make_unique<DPresetManager>("backuppresets", "lmp", TheBackupSettings().userFolder,
                                             TheBackupSettings().factoryFolder);
    }
    AddChild(mBackupPresets.get());
    mBackupPresets->AddTarget(this);

    // Wires instrument to effect layer to mixer channel. The channel's name is separate from the
    // bay's: the bay "drumbay" plays through the channel "drummer", and its effect layer is called
    // "drumbayfx".
    auto wire = [this](const DString& channel, DBay* instrument, const DString& left,
                       const DString& right, std::unique_ptr<DRiffLayerBay>& fx) {
        AddBay(instrument);
        fx.reset(AddEffectLayer(instrument->Name() + "fx"));
        mChains.push_back(std::make_unique<InstrumentChain>(instrument, fx.get()));
        const int index = mMixer->AddChannel(channel, true);
        mMixer->SetChannelSoloSafe(index, true);
        Connect(instrument->Name(), left, fx->Name(), "inputLeft");
        Connect(instrument->Name(), right, fx->Name(), "inputRight");
        Connect(fx->Name(), "outputLeft", "mixer", channel + "Left");
        Connect(fx->Name(), "outputRight", "mixer", channel + "Right");
    };
    mReWire = std::make_unique<DReWireBay>(2, "rewire");
    wire("rewire", mReWire.get(), "output0", "output1", mReWireFx);
    mReWire->WatchTransport(&mTransport);
    mMetronome = std::make_unique<DMetronome>("metronome");
    wire("metronome", mMetronome.get(), "output0", "output1", mMetronomeFx);
    mMetronome->WatchTransport(&mTransport);
    mDrummer = std::make_unique<DDrummerBay>("drumbay");
    wire("drummer", mDrummer.get(), "outputLeft", "outputRight", mDrummerFx);
    mDrummer->Drummer().WatchTransport(&mTransport);
    mRex = std::make_unique<DMultiRexBay>(4, "fourrex");
    wire("fourrex", mRex.get(), "left", "right", mRexFx);
    mRex->WatchTransport(&mTransport);
}

// Does the work of the base class but spreads the song layers over the render workers. With no
// workers, or while the riff is suspended, the base version runs.
void DRiffBay::ProcessTree() {
    DRenderWorkers* workers = mLooperBay ? mLooperBay->RenderWorkers() : nullptr;
    if (!workers || IsSuspended()) {
        DBay::ProcessTree();
        return;
    }
    // The layers run between the bays that come before them in the order (the recorder that
    // feeds them) and the bays after them (the mixer that reads them): whatever is not a song
    // layer ends the batch gathered so far first, so every bay still runs after what it reads.
    // The mixer sums its channels in their own order, so the mix is the same sample for sample.
    std::array<DBay*, kMaxLayers> together{};
    // Layers that share an input buffer with another active slot are kept out of the parallel
    // batch and run one after another once it is done. Both arrays hold kMaxLayers entries, the
    // limit the constructor puts on the layer count.
    std::array<DBay*, kMaxLayers> alone{};
    size_t nTogether = 0, nAlone = 0;
    const auto flush = [&] {
        workers->ProcessTrees(together.data(), nTogether);
        for (size_t i = 0; i < nAlone; ++i) alone[i]->ProcessTree();
        nTogether = nAlone = 0;
    };
    for (DBay* child : mChildren) {
        const int32_t slot = SongLayerSlot(child);
        if (slot < 0) {
            flush();
            child->ProcessTree();
            continue;
        }
        if (child->IsSuspended()) continue;
        if (SlotSharesInput(slot)) {
            alone[nAlone++] = child;
        } else {
            together[nTogether++] = child;
        }
    }
    // Runs the layers still gathered when no other bay follows them. The riff's own Process comes
    // after all children.
    flush();
    Process();
}

// First half of a split period: runs what precedes the song layers and adds the subtrees that may
// run in parallel to the caller's list. False means the riff cannot be split, and the caller has
// to use ProcessTree. Each false return comes before any bay has run, so that fallback does not
// process a bay twice.
bool DRiffBay::ProcessTreeFront(DBay** together, size_t room, size_t& count) {
    mSplitOpen = false;
    // Suspended, the riff's period is empty, as ProcessTree's would be.
    if (IsSuspended()) return true;
    // The song layers must stand in one run: whatever comes between them would have to run
    // between batches.
    size_t first = mChildren.size(), last = 0, layers = 0;
    for (size_t i = 0; i < mChildren.size(); ++i) {
        if (SongLayerSlot(mChildren[i]) < 0) continue;
        // Refuses a gap: song layers at children 3, 4 and 5 pass, while 3, 4 and 6 fail, because
        // child 5 would have to run between them.
        if (first < mChildren.size() && last + 1 != i) return false;
        first = std::min(first, i);
        last = i;
        if (!mChildren[i]->IsSuspended()) ++layers;
    }
    // count must not exceed room on entry, as the subtraction is unsigned. With room 16 and count
    // 4, twelve places are left: eight layers and four chains fit, but with nine layers the
    // instruments run in the front instead.
    if (first == mChildren.size() || layers > room - count) return false;
    // The instruments and the effect layers they feed stand before the song layers and feed
    // only the mixer: each pair runs as a subtree beside the layers instead of in the front, which
    // every other thread waits for. Pairs not all among those bays run in their places.
    const bool chained = layers + mChains.size() <= room - count && ChainsBefore(first);
    for (size_t i = 0; i < first; ++i)
        if (!chained || !InChain(mChildren[i])) mChildren[i]->ProcessTree();
    if (chained)
        for (auto& chain : mChains) together[count++] = chain.get();
    // The layers that share input are remembered for ProcessTreeBack, which runs them after the
    // parallel part, as ProcessTree does with its second array.
    mSplitAloneCount = 0;
    for (size_t i = first; i <= last; ++i) {
        DBay* child = mChildren[i];
        if (child->IsSuspended()) continue;
        if (SlotSharesInput(static_cast<DRiffLayerBay*>(child)->Index())) {
            mSplitAlone[mSplitAloneCount++] = child;
        } else {
            together[count++] = child;
        }
    }
    // The second half picks up behind the last song layer. mSplitOpen tells it that there is a
    // half to finish.
    mSplitResume = last + 1;
    mSplitOpen = true;
    return true;
}

bool DRiffBay::InChain(const DBay* child) const {
    for (const auto& chain : mChains)
        if (chain->Holds(child)) return true;
    return false;
}

// Each chain stands for two children, so four chains need eight matches before the given index.
// With no chains, 0 equals 0 and the answer is true.
bool DRiffBay::ChainsBefore(size_t end) const {
    size_t found = 0;
    for (size_t i = 0; i < end; ++i)
        if (InChain(mChildren[i])) ++found;
    return found == 2 * mChains.size();
}

// Second half of a split period. The subtrees handed out by ProcessTreeFront must be finished by
// now, because the bays run here read their output. Does nothing when the front half refused the
// split or found the riff suspended, and closing the flag keeps a second call from repeating the
// work.
void DRiffBay::ProcessTreeBack() {
    if (!mSplitOpen) return;
    mSplitOpen = false;
    for (size_t i = 0; i < mSplitAloneCount; ++i) mSplitAlone[i]->ProcessTree();
    for (size_t i = mSplitResume; i < mChildren.size(); ++i) mChildren[i]->ProcessTree();
    Process();
}

int32_t DRiffBay::SongLayerSlot(const DBay* child) const {
    // Asked of every child in every period a render splits: the exact type is compared instead
    // of a cast that searches the hierarchy (the layer class is final).
    if (!child || typeid(*child) != typeid(DRiffLayerBay)) return -1;
    const auto* layer = static_cast<const DRiffLayerBay*>(child);
    // The index alone does not decide: an effect layer also has index 0 but is not the object held
    // in mLayers[0], so it gets -1.
    const int32_t slot = layer->Index();
    return slot >= 0 && slot < LayerCount() && mLayers[size_t(slot)].get() == layer ? slot : -1;
}

// True when a buffer playing into this slot, left or right, also plays into either side of another
// slot that is not suspended. A port with no frames this period counts as having no buffer. The
// test works both ways, so all the active layers on one buffer leave the parallel batch together.
bool DRiffBay::SlotSharesInput(int32_t slot) const {
    if (!mRecorder) return false;
    const DRiffRecorderBay::LayerSlot* mine = mRecorder->Slot(slot);
    if (!mine) return false;
    const auto playing = [](const DAudioPort& port) {
        return port.OwnFrameCount() > 0 ? port.OwnBuffer() : nullptr;
    };
    const TDSP::TBuffer* left = playing(mine->left);
    const TDSP::TBuffer* right = playing(mine->right);
    if (!left && !right) return false;
    for (int32_t other = 0; other < LayerCount(); ++other) {
        const DRiffRecorderBay::LayerSlot* theirs = mRecorder->Slot(other);
        if (other == slot || !theirs || mLayers[size_t(other)]->IsSuspended()) continue;
        const TDSP::TBuffer* l = playing(theirs->left);
        const TDSP::TBuffer* r = playing(theirs->right);
        if ((left && (left == l || left == r)) || (right && (right == l || right == r)))
            return true;
    }
    return false;
}

// Null for any index outside the list; most of the layer methods use this as their range check.
DRiffLayerBay* DRiffBay::Layer(int32_t index) const {
    return index >= 0 && index < LayerCount() ? mLayers[size_t(index)].get() : nullptr;
}

bool DRiffBay::IsLayerSuspended(int32_t index) const {
    DRiffLayerBay* layer = Layer(index);
    return layer && layer->IsSuspended();
}

DString DRiffBay::Creator() const {
    DRiffLayerBay* first = Layer(0);
    return first ? first->Creator() : DString();
}

// Empty for a tape riff, so loops over the instruments need no case of their own for it.
std::vector<DBay*> DRiffBay::Instruments() const {
    if (mTape) return {};
    return {mRex.get(), mReWire.get(), mDrummer.get(), mMetronome.get()};
}

void DRiffBay::SetChangeTracking(bool on) {
    SetOwnChangeTracking(on);
    for (DNode* node : std::initializer_list<DNode*>{&mTitle, &mNotes, &mListColumnRow,
                                                     &mLayerIndexes, &mTransport})
        node->SetChangeTracking(on);
    if (mRecorder) mRecorder->SetChangeTracking(on);
    for (auto& layer : mLayers) layer->SetChangeTracking(on);
    for (DBay* bay : Instruments()) bay->SetChangeTracking(on);
    for (DRiffLayerBay* fx : {mMetronomeFx.get(), mDrummerFx.get(), mRexFx.get(), mReWireFx.get()})
        if (fx) fx->SetChangeTracking(on);
    for (DNode* node : std::initializer_list<DNode*>{&mRiffGain, mRiffFx.get(), mMixer.get(),
                                                     &mAutoMute, &mOneShot, &mLeadIn})
        if (node) node->SetChangeTracking(on);
}

// Only slots the recorder reports as used are written, so empty layers leave no values behind. A
// tape riff writes a marker in place of the backing instruments and leaves out its list position,
// which it does not have.
void DRiffBay::StoreValues(DMessage& message) const {
    mTitle.StoreValues(message);
    mNotes.StoreValues(message);
    if (!mTape) mListColumnRow.StoreValues(message);
    mLayerIndexes.StoreValues(message);
    mTransport.StoreValues(message);
    if (mRecorder) {
        mRecorder->StoreValues(message);
        std::vector<int32_t> used;
        mRecorder->UsedLayers(used);
        for (int32_t slot : used)
            if (DRiffLayerBay* layer = Layer(slot)) layer->StoreValues(message);
    }
    if (mTape) {
        message.AddString(".TAPERIFF", ".TAPERIFF");
    } else {
        for (const DBay* bay : std::initializer_list<const DBay*>{
                 mMetronome.get(), mMetronomeFx.get(), mDrummer.get(), mDrummerFx.get(), mRex.get(),
                 mRexFx.get(), mReWire.get(), mReWireFx.get()})
            bay->StoreValues(message);
    }
    for (const DNode* node : std::initializer_list<const DNode*>{
             &mRiffGain, mRiffFx.get(), mMixer.get(), &mAutoMute, &mOneShot, &mLeadIn})
        node->StoreValues(message);
}

// Title, notes, list position and transport are restored first, and the loop then takes the
// remaining children, leaving those out so that they are not restored twice.
void DRiffBay::RestoreValues(const DMessage& message) {
    mTitle.RestoreValues(message);
    mNotes.RestoreValues(message);
    if (!mTape) {
        int64_t column = 0, row = 0;
        // Prefers the combined column and row text. A message without a readable one falls back to
        // the two separate values.
        if (ReadListPosition(message, column, row)) {
            mListColumnRow.RestoreValues(message);
            mListColumn.SetValue(column);
            mListRow.SetValue(row);
        } else {
            mListColumn.RestoreValues(message);
            mListRow.RestoreValues(message);
        }
    }
    mTransport.RestoreValues(message);
    for (DNode* child : Children())
        if (child != &mTitle && child != &mNotes && child != &mTransport &&
            child != &mListColumnRow && child != &mListColumn && child != &mListRow)
            child->RestoreValues(message);
    std::vector<int32_t> order;
    // The cached order changes only when the message holds a readable one, so an incomplete
    // message leaves the present order in place.
    if (ReadLayerOrder(message, order)) {
        mLayerOrder = order;
        mLayerIndexes.RestoreValues(message);
    }
}

// Tells notices apart by the path of the node they carry. What matches neither the preset list,
// the one-shot switch nor the list position is treated as a transport message.
void DRiffBay::Notify(DMessagePtr message) {
    DString text;
    if (mBackupPresets && message->FindString(mBackupPresets->Path(), text)) {
        if (text != "Select...") {
            DMessagePtr preset = mBackupPresets->LoadSelectedPreset();
            if (preset && preset->ItemCount() > 0) LoadBackupPreset(*preset);
        }
        // Put back so that choosing the same preset again is a change of value. A notice carrying
        // this text loads nothing.
        mBackupPresets->SetValue("Select...");
        return;
    }
    if (message->FindString(mOneShot.Path(), text)) {
        // Recording reads this copy, so it does not have to ask the node for its value on the
        // audio thread.
        mOneShotOn.store(text == "on");
        if (mRecorder) mRecorder->SetOneShot(text == "on");
        return;
    }
    int64_t column = 0, row = 0;
    if (ReadListPosition(*message, column, row)) {
        mListColumn.SetValue(column);
        mListRow.SetValue(row);
        return;
    }
    HandleTransportMessage(*message);
}

// A loop shorter than two seconds is recorded as one shot whatever the switch says. One 4/4 bar at
// 120 BPM lasts exactly 2.0 seconds and follows the switch; at 130 BPM it lasts about 1.85 and is
// forced. The recorder is told at once, while the switch itself is set on the worker when this
// runs on the audio thread.
void DRiffBay::Recording() {
    if (mRecorder) {
        if (mTransport.LengthInSeconds() < 2.0) {
            mRecorder->SetOneShot(true);
            if (!DeferLayerEvent(LayerEventKind::kOneShotOn, -1)) mOneShot.SetValue("on");
        } else {
            mRecorder->SetOneShot(mOneShotOn.load());
        }
    }
    ResetTree();
}

// Applies a move made here and shares it. An unchanged position returns early, so nothing is sent
// for it. ApplyListPosition makes the same change without telling the bridge.
void DRiffBay::SetListPosition(int64_t column, int64_t row) {
    if (column == ListColumn() && row == ListRow()) return;
    ApplyListPosition(column, row);
    if (TheSessionBridge() && TheRiffBridge()) {
        DMessagePtr message = DMessage::Make(kBridgeParameterChange);
        message->AddString("path", mListColumnRow.Path());
        message->AddString(mListColumnRow.Path(), mListColumnRow.Value());
        PostMessage(TheRiffBridge(), message);
    }
}

void DRiffBay::ApplyListPosition(int64_t column, int64_t row) {
    if (mTape) return;
    DString text;
    JoinPairLists({"column", "row"}, {DString(long(column)), DString(long(row))}, text);
    mListColumnRow.SetValue(text);
    mListColumn.SetValue(column);
    mListRow.SetValue(row);
}

// Goes by the order of the values, column first, and does not look at the keys:
// "[[column,row]|[3,7]]" gives 3 and 7. On false both results are 0.
bool DRiffBay::ReadListPosition(const DMessage& message, int64_t& column, int64_t& row) const {
    column = row = 0;
    DString text;
    DStringList keys, values;
    if (!message.FindStringItem(mListColumnRow.Path(), text) ||
        !SplitPairLists(text, keys, values) || values.size() < 2)
        return false;
    column = RiffDecimal(values[0]);
    row = RiffDecimal(values[1]);
    return true;
}

// True when no slot loses or changes a position it holds. With 0, -1, 1 held, the order 0, 2, 1
// keeps it, while 1, -1, 0 does not, and neither does the single entry 0, which drops slot 2. An
// unreadable present order counts as not kept.
bool DRiffBay::KeepsLayerOrder(const std::vector<int32_t>& order) const {
    DStringList keys, values;
    if (!SplitPairLists(mLayerIndexes.Value(), keys, values)) return false;
    // Slots past either list's end have no position.
    for (size_t i = 0; i < std::max(order.size(), values.size()); ++i) {
        const int64_t held = i < values.size() ? RiffDecimal(values[i]) : -1;
        if (held >= 0 && held != (i < order.size() ? order[i] : -1)) return false;
    }
    return true;
}

// Refills the cached order from the node's text when it is shorter than the layer list. If that
// text cannot be read, the cache is returned as it stands.
void DRiffBay::LayerOrder(std::vector<int32_t>& out) {
    if (int32_t(mLayerOrder.size()) < LayerCount()) {
        DStringList keys, values;
        if (SplitPairLists(mLayerIndexes.Value(), keys, values)) {
            mLayerOrder.clear();
            for (const DString& value : values) mLayerOrder.push_back(int32_t(RiffDecimal(value)));
        }
    }
    // DeleteAll passes mLayerOrder itself as the result; assigning a vector to itself leaves it
    // unchanged.
    out = mLayerOrder;
}

// The comparison with the present order has to come before the node is written, or it would
// compare the new order with itself. A real change goes to the bridge when a session is shared and
// is otherwise reported as a change of this riff.
void DRiffBay::SetLayerOrder(const std::vector<int32_t>& order) {
    if (order.empty()) return;
    // The riff's view numbers the layers it shows, also as it fills in the layers of a song just
    // opened, whose file may give them no positions: positions for slots that had none, with
    // every other one kept, are the view's own bookkeeping and no change to the song.
    const bool kept = KeepsLayerOrder(order);
    DStringList keys, values;
    for (size_t i = 0; i < order.size(); ++i) {
        keys.push_back(DString(long(i)));
        values.push_back(DString(order[i]));
    }
    DString text;
    if (JoinPairLists(keys, values, text)) {
        mLayerOrder = order;
        mLayerIndexes.SetValue(text);
    }
    if (kept) return;
    if (TheSessionBridge() && TheRiffBridge()) {
        DMessagePtr message = DMessage::Make(kBridgeParameterChange);
        message->AddString("path", mLayerIndexes.Path());
        message->AddString(mLayerIndexes.Path(), mLayerIndexes.Value());
        PostMessage(TheRiffBridge(), message);
    } else {
        NodeChanged(Path());
    }
}

// Appends to the result without clearing it, so the caller passes an empty vector.
bool DRiffBay::ReadLayerOrder(const DMessage& message, std::vector<int32_t>& out) const {
    DString text;
    DStringList keys, values;
    if (!message.FindStringItem(mLayerIndexes.Path(), text) || !SplitPairLists(text, keys, values))
        return false;
    for (const DString& value : values) out.push_back(int32_t(RiffDecimal(value)));
    return true;
}

// Closes the gaps in an order held in a message and leaves the riff's own nodes alone: 2, -1, 0
// becomes 2, 0, -1. The count stays the same because the keys still have to match in number.
void DRiffBay::CompactLayerOrder(DMessage& message) {
    DString text;
    DStringList keys, values;
    const DString& key = mLayerIndexes.Path();
    if (!message.FindStringItem(key, text) || !SplitPairLists(text, keys, values)) return;
    DStringList kept;
    for (const DString& value : values)
        if (value != "-1") kept.push_back(value);
    while (kept.size() < values.size()) kept.push_back("-1");
    DString compacted;
    if (JoinPairLists(keys, kept, compacted)) {
        message.RemoveItem(mLayerIndexes.Path());
        message.AddString(mLayerIndexes.Path(), compacted);
    }
}

void DRiffBay::AddSongUse() {
    ++mSongUses;
    UpdateTransportLock();
}

void DRiffBay::RemoveSongUse() {
    if (mSongUses > 0) --mSongUses;
    UpdateTransportLock();
}

// The transport stays locked as long as a song uses the riff or any layer holds a take. Whatever
// changes either condition has to call this afterwards, as the song-use, load and delete methods
// do.
void DRiffBay::UpdateTransportLock() {
    if (mSongUses > 0 || (mRecorder && mRecorder->UsedLayerCount() > 0))
        mTransport.Lock();
    else
        mTransport.Unlock();
}

void DRiffBay::Cue(bool async, int64_t position) {
    mTransport.SetSamplePosition(position);
    if (mRecorder) mRecorder->Cue(async, position);
}

// The length is kept for any riff, but only a tape riff reports it, to the player bay "rs" beside
// it, which then updates the song's length.
void DRiffBay::SetTapeLength(int64_t frames) {
    mTapeLength = frames;
    if (!mTape) return;
    DBay* parent = ParentBay();
    if (DBay* player = parent ? parent->FindBay("rs") : nullptr)
        PostMessage(player, kUpdateSongLength);
}

// Takes the end of the last slot that UsedLayers lists: an offset of 44100 and a length of 88200
// give 132300. A duplicate is measured through its source, and with no used slots the length
// becomes 0.
void DRiffBay::UpdateTapeLength() {
    int64_t end = 0;
    if (mRecorder) {
        std::vector<int32_t> used;
        mRecorder->UsedLayers(used);
        if (!used.empty()) {
            const DRiffRecorderBay::LayerSlot* slot = mRecorder->Slot(used.back());
            if (slot->source) slot = slot->source;
            end = slot->startOffset + slot->length;
        }
    }
    if (end != mTapeLength) SetTapeLength(end);
}

DMessagePtr DRiffBay::SaveBackupPreset() {
    DMessagePtr preset = DMessage::Make(0);
    for (DBay* bay : Instruments()) bay->StoreValues(*preset);
    // Replaces the riff's path with a neutral prefix, so the preset can be loaded into a different
    // riff.
    preset->RebaseKeys(Path(), DRiffLayerBay::kPresetPrefix);
    return preset;
}

// Works on a copy, because the caller's preset may be the one kept in slot A or B, and both the
// key change and the filtering below would alter it.
void DRiffBay::LoadBackupPreset(const DMessage& preset) {
    if (mTape) return;
    DMessagePtr copy = std::make_shared<DMessage>(preset);
    copy->SetWhat(kRiffRestoreValues);
    copy->RebaseKeys(DRiffLayerBay::kPresetPrefix, Path());
    // Only the four instrument subtrees: a preset from a file or a collaborator may carry more.
    std::vector<DString> foreign;
    // The keys are collected first and removed afterwards, so that the item list does not change
    // while it is being walked.
    for (const auto& item : copy->Items()) {
        bool inside = false;
        // The added dot matters: without it the effect layer "rewirefx" would pass as part of
        // "rewire".
        for (DBay* bay : Instruments())
            if (item.first.StartsWith(bay->Path() + ".")) inside = true;
        if (!inside) foreign.push_back(item.first);
    }
    for (const DString& key : foreign) copy->RemoveItem(key);
    {
        std::lock_guard<std::mutex> guard(TheBackupSettings().lock);
        TheBackupSettings().lastLoaded = copy;
    }
    for (DBay* bay : Instruments()) bay->RestoreValues(*copy);
    // The bridge gets a copy of its own, since the code here changes the message's type while the
    // first copy is also held as the last loaded preset.
    if (TheSessionBridge() && TheRiffBridge() && Path().StartsWith(".app.lb.riff")) {
        DMessagePtr shared = std::make_shared<DMessage>(*copy);
        shared->SetWhat(kRiffBridgeRestore);
        PostMessage(TheRiffBridge(), shared);
    }
}

void DRiffBay::CommandReceived(const DString& command, DMessagePtr message) {
    BackupSettings& settings = TheBackupSettings();
    // Returns a copy of the pointer and releases the lock. LoadBackupPreset takes the same lock,
    // so calling it with the lock still held would block forever.
    auto slot = [&](DMessagePtr BackupSettings::*member) {
        std::lock_guard<std::mutex> guard(settings.lock);
        return settings.*member;
    };
    if (command == "deleteall") {
        DeleteAll();
    } else if (command == "unsoloall") {
        if (!mRecorder) return;
        std::vector<int32_t> used;
        mRecorder->UsedLayers(used);
        for (int32_t k : used) Layer(k)->SetSolo(false);
    } else if (command == "BackupStoreA" || command == "BackupStoreB") {
        if (mTape) return;
        // Built before the lock is taken, which keeps the lock short.
        DMessagePtr preset = SaveBackupPreset();
        std::lock_guard<std::mutex> guard(settings.lock);
        (command == "BackupStoreA" ? settings.slotA : settings.slotB) = preset;
    } else if (command == "BackupLoadA" || command == "BackupLoadB") {
        DMessagePtr preset =
            slot(command == "BackupLoadA" ? &BackupSettings::slotA : &BackupSettings::slotB);
        if (preset) LoadBackupPreset(*preset);
    } else if (command == "BackupReload") {
        // The last loaded preset is already keyed by the riff it went to.
        DMessagePtr last = slot(&BackupSettings::lastLoaded);
        if (!last) return;
        // Restores from a copy and leaves the kept preset as it was, ready for another reload.
        DMessage again(*last);
        for (DBay* bay : Instruments()) bay->RestoreValues(again);
    } else if ((command == "SaveBackupPreset" || command == "OpenBackupPreset") && message) {
        message->AddRiffBay("riff", this);
        if (DNode* app = LooperBay() ? LooperBay()->ApplicationNode() : nullptr)
            PostMessage(app, message);
    }
}

// Deletes the used layers one by one, passing over locked ones and, while connected, those made by
// others. With nobody logged in during a connection no layer qualifies. The slot numbers were
// copied beforehand, so the deletions do not disturb the loop.
void DRiffBay::DeleteAll() {
    if (!mRecorder) return;
    std::vector<int32_t> used;
    mRecorder->UsedLayers(used);
    const bool connected = TheRiffBridge() && TheRiffBridge()->IsConnected();
    const DString user = LoggedInUserName();
    for (int32_t k : used) {
        DRiffLayerBay* layer = Layer(k);
        if (!layer || layer->IsLocked()) continue;
        // While collaborating only the musician who made a layer may delete it.
        if (connected && (user.empty() || layer->Creator() != user)) continue;
        // The slot's position is cleared before the layer goes, so that the order no longer names
        // it when the deletion is announced.
        LayerOrder(mLayerOrder);
        if (size_t(k) < mLayerOrder.size())
            mLayerOrder[size_t(k)] = -1;
        else
            mLayerOrder.push_back(-1);
        SetLayerOrder(mLayerOrder);
        DeleteLayer(k, -1, true);
    }
    // Sent even when every layer was passed over, so the application learns that the job is over.
    if (DNode* app = LooperBay() ? LooperBay()->ApplicationNode() : nullptr)
        PostMessage(app, kJobEnded);
}

void DRiffBay::Handle(DMessagePtr message) {
    if (!message) return;
    switch (message->What()) {
        case kClearLayer:
        case kCreateLayer:
        case kLayerMessage:
        case kDeleteLayer:
            // A collaborator's layer action, met where the audio thread drains the riff's queue:
            // replayed there, its notices would be deferred without the collaborator's id and go
            // back out as this musician's own. The application's looper replays it whole.
            if (DLooper::HandOffFromRealtimeThread(this, message)) return;
            break;
        default:
            break;
    }
    // A message without a layer id means slot 0, and one without a client id counts as this
    // musician's own action.
    int64_t slot = 0, client = -1;
    message->FindInt64("layerid", slot);
    message->FindInt64("clientid", client);
    // Remote slot numbers are checked before they index anything.
    const bool valid = slot >= 0 && slot < LayerCount();
    switch (message->What()) {
        case kClearLayer:
            if (valid) LayerCleared(int32_t(slot), client);
            break;
        case kCreateLayer: {
            DString creator;
            message->FindString("creator", creator);
            if (valid) LayerCreated(int32_t(slot), "", client, creator);
            break;
        }
        case kLayerMessage: {
            DString text;
            message->FindString("message", text);
            if (LayerCount() > 0) LayerMessage(0, "", text, -1);
            break;
        }
        case kDeleteLayer: {
            if (!valid) break;
            // A collaborator may not delete a locked layer either.
            DRiffLayerBay* layer = Layer(int32_t(slot));
            // Carries the sender's id along, so that SendLayerEvent tells the local targets
            // without sending the deletion back to the bridge.
            if (layer && !layer->IsLocked()) DeleteLayer(int32_t(slot), client, false);
            break;
        }
        default:
            break;
    }
    DBay::Handle(message);
}

DMessagePtr DRiffBay::LayerEvent(int32_t what, int32_t slot) {
    DMessagePtr message = DMessage::Make(what);
    message->AddRiffBay("riff", this);
    message->AddNode("rifflayer", Layer(slot));
    message->AddInt64("layerid", slot);
    return message;
}

// A client id of -1 marks an action of this musician. In a shared session it is stamped with the
// bridge's id and a copy is posted to the bridge. With any other id the message keeps that id and
// goes only to the local targets, which prevents an echo.
void DRiffBay::SendLayerEvent(DMessagePtr message, int64_t clientId) {
    const bool share = TheSessionBridge() && clientId == -1;
    if (share || clientId != -1) message->AddInt64("clientid", share ? BridgeClientId() : clientId);
    SendToTargets(message);
    if (share && TheRiffBridge())
        PostMessage(TheRiffBridge(), std::make_shared<DMessage>(*message));
}

// True means the caller must stop, because the event is queued or, with the queue full, counted as
// dropped. False means this is not the audio thread, or there is no worker, and the caller does
// the work itself.
bool DRiffBay::DeferLayerEvent(LayerEventKind kind, int32_t slot) {
    if (!DLooper::IsRealtimeThread() || !mWorker) return false;
    // The title is not copied here (that would allocate): the worker reads the slot's.
    DeferredLayerEvent event;
    event.kind = kind;
    event.slot = slot;
    if (!mDeferredEvents.Push(event)) {
        DLooper::CountDroppedRealtimePost();
        return true;
    }
    // Only the first event since the worker last woke enqueues a message; later ones find the flag
    // set and are picked up by the same run.
    if (!mDeferredPosted.exchange(true)) mWorker->Enqueue(mWorker, mDeferredRun);
    return true;
}

void DRiffBay::RunDeferredLayerEvents(DMessagePtr) {
    // Cleared before the queue is emptied. An event pushed after the last Pop then finds the flag
    // down and enqueues a new wake-up; clearing it afterwards could leave that event lying in the
    // queue.
    mDeferredPosted.store(false);
    DeferredLayerEvent event;
    while (mDeferredEvents.Pop(event)) {
        switch (event.kind) {
            case LayerEventKind::kCreated: {
                const DRiffRecorderBay::LayerSlot* slot =
                    mRecorder ? mRecorder->Slot(event.slot) : nullptr;
                // Calls the same method that deferred the event. Off the audio thread
                // DeferLayerEvent returns false, so this time it runs to its end. The title is
                // read from the slot now, not as it was when the event was queued.
                LayerCreated(event.slot, slot ? slot->title : DString(), -1, DString());
                break;
            }
            case LayerEventKind::kLoaded:
                LayerLoaded(event.slot, -1);
                break;
            case LayerEventKind::kCleared:
                LayerCleared(event.slot, -1);
                break;
            case LayerEventKind::kOneShotOn:
                mOneShot.SetValue("on");
                break;
        }
        event = DeferredLayerEvent();
    }
}

// Announces a new layer and readies its bay. The creator has to be set before PrepareNewLayer,
// which compares it with the logged-in user to decide whether the monitor settings apply.
void DRiffBay::LayerCreated(int32_t slot, const DString& title, int64_t clientId,
                            const DString& creator) {
    if (DeferLayerEvent(LayerEventKind::kCreated, slot)) return;
    DRiffLayerBay* layer = Layer(slot);
    if (!layer) return;
    if (!title.empty()) layer->SetTitle(title);
    DString path;
    if (mRecorder && mRecorder->Slot(slot) && mRecorder->Slot(slot)->stream)
        path = RiffSlotFilePath(*mRecorder->Slot(slot));
    DMessagePtr message = LayerEvent(kLayerCreated, slot);
    if (TheRiffBridge() && TheRiffBridge()->IsConnected()) {
        const DString who = creator.empty() ? LoggedInUserName() : creator;
        layer->SetCreator(who);
        message->AddString("creator", who);
    }
    PrepareNewLayer(slot);
    message->AddString("rifflayerpath", path);
    SendLayerEvent(message, clientId);
}

// Wakes the slot's bay. The monitor settings go only to a layer of this musician, or to any layer
// when the creator or the user is unknown; another musician's layer is left without them.
void DRiffBay::PrepareNewLayer(int32_t slot) {
    DRiffLayerBay* layer = Layer(slot);
    layer->Resume();
    layer->Reset();
    const DString creator = layer->Creator();
    // Applied at once, never posted to the riff: a node drops the run-function messages that only
    // a looper runs, and the take would stay muted as its layer was made, silent when played and
    // saved muted. Layer events already run off the audio thread (the recorder's go to the worker).
    if (creator.empty() || creator == LoggedInUserName() || LoggedInUserName().empty())
        ApplyMonitorSettings(*layer);
}

// Gives the new layer the sound the monitor layer had. The lock is released afterwards because the
// copied settings may carry one, and the mute is set last so that the auto-mute switch decides
// over a copied mute.
void DRiffBay::ApplyMonitorSettings(DRiffLayerBay& layer) {
    if (mMonitorLayer) {
        DMessagePtr settings = DMessage::Make(8);
        mMonitorLayer->StoreSettings(*settings, true, true);
        layer.RestoreSettings(*settings);
        layer.SetLock(false);
    }
    layer.SetMute(mAutoMute.Value() == "on");
}

// Announces a layer that now has audio. A slot with its own stream reports its own file and span,
// a duplicate those of its source along with a cause, and a slot with neither only its start.
void DRiffBay::LayerLoaded(int32_t slot, int64_t clientId) {
    if (DeferLayerEvent(LayerEventKind::kLoaded, slot)) return;
    DRiffLayerBay* layer = Layer(slot);
    if (!layer || !mRecorder) return;
    UpdateTransportLock();
    layer->Resume();
    DMessagePtr message = LayerEvent(kLayerLoadedNotice, slot);
    const DRiffRecorderBay::LayerSlot* recorded = mRecorder->Slot(slot);
    DString path;
    int64_t start = 0, end = 0;
    if (recorded && recorded->stream) {
        path = RiffSlotFilePath(*recorded);
        start = recorded->startOffset;
        end = start + recorded->length;
    } else if (recorded && recorded->source) {
        path = RiffSlotFilePath(*recorded->source);
        start = recorded->source->startOffset;
        end = start + recorded->source->length;
        message->AddString("cause", "duplicate");
    } else if (recorded) {
        start = recorded->startOffset;
    }
    // Only lengthens the tape: a start of 1000 and a length of 500 give an end of 1500, which
    // counts only beyond the present length. UpdateTapeLength does the shortening after a
    // deletion.
    if (end > mTapeLength) SetTapeLength(end);
    message->AddString("rifflayerpath", path);
    message->AddInt64("startoffset", start);
    SendLayerEvent(message, clientId);
}

// Local targets are told before the layer's bay is cleared, and they get the message without a
// client id; the id is added only to the bridge's copy. The recorder's take is not touched here,
// unlike in DeleteLayer.
void DRiffBay::LayerCleared(int32_t slot, int64_t clientId) {
    if (DeferLayerEvent(LayerEventKind::kCleared, slot)) return;
    if (!Layer(slot)) return;
    DMessagePtr message = LayerEvent(kLayerClearedNotice, slot);
    DString path;
    if (mRecorder && mRecorder->Slot(slot) && mRecorder->Slot(slot)->stream)
        path = RiffSlotFilePath(*mRecorder->Slot(slot));
    message->AddString("rifflayerpath", path);
    SendToTargets(message);
    ClearLayer(slot);
    if (TheSessionBridge() && clientId == -1 && TheRiffBridge()) {
        DMessagePtr shared = std::make_shared<DMessage>(*message);
        shared->AddInt64("clientid", BridgeClientId());
        PostMessage(TheRiffBridge(), shared);
    }
}

// Puts the bay back into the state of an empty slot, suspended and muted as SetupSongLayers left
// it, and also drops its solo and its effects.
void DRiffBay::ClearLayer(int32_t slot) {
    DRiffLayerBay* layer = Layer(slot);
    if (!layer) return;
    layer->Suspend();
    layer->SetMute(true);
    layer->SetSolo(false);
    layer->SetAllEffectsOff();
}

// The recorder drops the take first, because the transport lock and the tape length below are both
// worked out from the slots it still reports as used.
void DRiffBay::DeleteLayer(int32_t slot, int64_t clientId, bool deleteAll) {
    if (!Layer(slot)) return;
    if (mRecorder) mRecorder->DeleteLayer(slot);
    ClearLayer(slot);
    UpdateTransportLock();
    UpdateTapeLength();
    DMessagePtr message = LayerEvent(kLayerDeleted, slot);
    if (deleteAll) message->AddInt64("deleteall", 1);
    SendLayerEvent(message, clientId);
}

void DRiffBay::DuplicateLayer(int32_t source, int64_t clientId, const DString& creator) {
    if (!mRecorder || !Layer(source)) return;
    int32_t target = source;
    // The recorder takes the source slot in this variable and replaces it with the slot of the
    // copy.
    if (!mRecorder->DuplicateLayer(target) || !Layer(target)) return;
    DRiffLayerBay* from = Layer(source);
    DRiffLayerBay* to = Layer(target);
    DMessage values(8);
    from->StoreValues(values);
    if (TheRiffBridge() && TheRiffBridge()->IsConnected()) {
        const DString user = LoggedInUserName();
        const DString who = creator.empty() ? user : creator;
        const DString base = from->Path();
        DString original, icon;
        // Keeps the credit with whoever made the first take. If the icon names a different user
        // than the stored original creator, the icon's user is taken. Without a stored one, the
        // given creator or else the logged-in user is entered along with the matching icon.
        if (values.FindStringItem(base + ".originalcreator", original)) {
            if (values.FindStringItem(base + ".icon", icon) && UserIconUserName(icon) != original) {
                values.RemoveItem(base + ".originalcreator");
                values.AddString(base + ".originalcreator", UserIconUserName(icon));
            }
        } else {
            values.AddString(base + ".originalcreator", who);
            values.RemoveItem(base + ".icon");
            values.AddString(base + ".icon", UserIconPath(who));
        }
        values.RemoveItem(base + ".creator");
        values.AddString(base + ".creator", user);
    }
    // Left out so that the copy does not take over the source's number. The other keys are moved
    // to the target's path, or RestoreValues would look for them under the wrong name.
    values.RemoveItem(from->Path() + ".number");
    values.RebaseKeys(from->Path(), to->Path());
    to->RestoreValues(values);
    // Comes after the values are restored, so listeners hear of the copy once its settings are in
    // place.
    LayerLoaded(target, clientId);
}

void DRiffBay::LayerMessage(int32_t slot, const DString& creator, const DString& text,
                            int64_t clientId) {
    if (!Layer(slot)) return;
    DMessagePtr message = LayerEvent(kLayerMessage, slot);
    message->AddString("message", text);
    message->AddString("creator", creator);
    SendLayerEvent(message, clientId);
}

DNode* DRiffBay::LayerBay(int32_t slot) { return Layer(slot); }

void DRiffBay::SetLayerCreator(int32_t slot, const DString& creator) {
    if (DRiffLayerBay* layer = Layer(slot)) layer->SetCreator(creator);
}

// Null while the riff is not under a looper bay.
DNode* DRiffBay::StatusNode() { return LooperBay() ? LooperBay()->ApplicationNode() : nullptr; }

}  // namespace quillfen
