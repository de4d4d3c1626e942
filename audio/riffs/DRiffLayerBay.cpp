/*
 * Builds one stereo effect chain with its gain, mute, solo, meters and authorship, and keeps a
 * mixer channel in step with it. Both constructors go through SetupEffects, which creates the
 * nodes and effects and has ConnectChain wire them. Later changes to the mute, solo or preset
 * nodes arrive in Notify, which loads a chosen preset and ends in ApplyChannelState, the one place
 * that sends mute, solo and meters on to the mixer. Presets travel as messages whose keys are
 * moved between the layer's path and a common prefix, and the A, B and last-preset slots are
 * shared by the layers of the whole process.
 */
#include "audio/riffs/DRiffLayerBay.h"

#include <mutex>

#include "audio/effects/DAutoWahBay.h"
#include "audio/effects/DAutomationGainBay.h"
#include "audio/effects/DCompressorBay.h"
#include "audio/effects/DDistortionBay.h"
#include "audio/effects/DEQBay.h"
#include "audio/effects/DEchoBay.h"
#include "audio/effects/DModulatorBay.h"
#include "audio/effects/DPannerBay.h"
#include "audio/effects/DPresetManager.h"
#include "audio/effects/DReverbBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/graph/DStereoMixerBay.h"
#include "audio/riffs/DRiffBay.h"
#include "core/DLooper.h"
#include "core/DPath.h"

namespace quillfen {

namespace {

// Process-wide names and folders, set by the application once and read by every layer.
struct LayerSettings {
    // Guards the fields below. Readers copy a string or a message pointer out and release the lock
    // before using it, so no preset is restored while it is held.
    std::mutex lock;
    DString localUser = "none";
    DString userPresets;
    DString factoryPresets;
    // Effect slots A and B and the last preset loaded through any layer's preset node.
    DMessagePtr slotA, slotB, lastPreset;
};

LayerSettings& TheLayerSettings() {
    static LayerSettings settings;
    return settings;
}

// The icon choices, listed once per resources folder: every layer of every riff offers the same
// files, and a song builds some hundreds of layers.
DStringList LayerIcons() {
    static std::mutex lock;
    static DString listedFolder;
    static DStringList listed;
    const DString folder = DPath::ResourcesPath() + "LayerIcons/";
    std::lock_guard<std::mutex> guard(lock);
    // An empty listing does not count as cached: the folder is read again on the next call, so
    // icons that turn up later are still found. The list is returned by value, since another
    // thread may replace the cached one.
    if (folder != listedFolder || listed.empty()) {
        DStringList icons;
        DPath::List(folder + "*.png", icons);
        for (DString& icon : icons) icon = DPath::LeafName(icon);
        listed = std::move(icons);
        listedFolder = folder;
    }
    return listed;
}

const DStringList& LayerOffOn() {
    static const DStringList choices{"off", "on"};
    return choices;
}

}  // namespace

DString LocalUserName() {
    std::lock_guard<std::mutex> guard(TheLayerSettings().lock);
    return TheLayerSettings().localUser;
}

void SetLocalUserName(const DString& name) {
    std::lock_guard<std::mutex> guard(TheLayerSettings().lock);
    // An empty name is kept as "none", the value that Creator() and OriginalCreator() take to mean
    // not yet known.
    TheLayerSettings().localUser = name.empty() ? DString("none") : name;
}

// SetupEffects reads these folders while a layer is being built, so a later change reaches only
// layers made after it.
void SetEffectPresetFolders(const DString& user, const DString& factory) {
    std::lock_guard<std::mutex> guard(TheLayerSettings().lock);
    TheLayerSettings().userPresets = user;
    TheLayerSettings().factoryPresets = factory;
}

// The inverse of UserIconPath: the prefix followed by "ann" gives "ann", while the bare prefix, or
// text that does not start with it, gives "none".
DString UserIconUserName(const DString& icon) {
    const DString prefix = DRiffLayerBay::kUserIconPrefix;
    if (icon.StartsWith(prefix) && icon.size() > prefix.size()) return icon.substr(prefix.size());
    return "none";
}

DString UserIconPath(const DString& user) { return DString(DRiffLayerBay::kUserIconPrefix) + user; }

DRiffLayerBay::DRiffLayerBay(const DString& name, int32_t index, bool hasAutomationGain)
    : DBay(name, "DRiffLayerBay"),
      mIndex(index),
      mHasAutomationGain(hasAutomationGain),
      mTitle("title", name),
      mMeterLeft(
          std::make_unique<DControlFloatNode>("meterLeft", 0.0f, 1000000.0f, 0.0f, "level", true)),
      mMeterRight(std::make_unique<DControlFloatNode>("meterRight", 0.0f, 1000000.0f, 0.0f, "level",
                                                      true)) {
    SetupEffects();
}

// A clone starts bare, as every bay's does: the ports and children it gets are its own.
DRiffLayerBay::DRiffLayerBay(const DRiffLayerBay& other)
    : DBay(other.Name(), other.ClassName()),
      mIndex(other.mIndex),
      mHasAutomationGain(other.mHasAutomationGain),
      mTitle("title", other.mTitle.Value()),
      mMeterLeft(std::make_unique<DControlFloatNode>("meterLeft", 0.0f, 1.0f, 0.0f, "level")),
      mMeterRight(std::make_unique<DControlFloatNode>("meterRight", 0.0f, 1.0f, 0.0f, "level")) {
    // Name, index, title and the choice of automation gain come from the other layer; its effect
    // values, mute state and mixer channel are not copied.
    SetupEffects();
}

DRiffLayerBay::~DRiffLayerBay() {
    // The mixer was given plain pointers to this layer's meter nodes, so they are taken back
    // before the nodes go. The channel is asked for its name here, so the mixer and the channel
    // must still exist when an attached layer is destroyed.
    if (mMixer && mChannel) {
        int index = 0;
        if (mMixer->FindChannel(mChannel->Name(), index))
            mMixer->SetChannelMeters(index, nullptr, nullptr);
    }
    mMute.RemoveTarget(this);
    mSolo.RemoveTarget(this);
    mPresets->RemoveTarget(this);
    // The effects, the gain and the ports are members, which C++ destroys before the DBay base.
    // They leave the base's lists here, while both sides are still whole.
    for (DEffectBay* effect : mChain) RemoveBay(effect);
    RemoveBay(&mGain);
    for (DPort* port : {static_cast<DPort*>(&mInputLeft), static_cast<DPort*>(&mInputRight),
                        static_cast<DPort*>(&mOutputLeft), static_cast<DPort*>(&mOutputRight),
                        static_cast<DPort*>(&mGainOut)}) {
        RemovePort(port);
        port->DisconnectAll();
    }
    for (DNode* node : Children()) RemoveChild(node);
}

DBay* DRiffLayerBay::Clone() const { return new DRiffLayerBay(*this); }

void DRiffLayerBay::SetupEffects() {
    DString user, factory;
    {
        // Copied out first, so that the preset manager is built without holding the lock that the
        // other layers need.
        std::lock_guard<std::mutex> guard(TheLayerSettings().lock);
        user = TheLayerSettings().userPresets;
        factory = TheLayerSettings().factoryPresets;
    }
    mPresets = std::make_unique<DPresetManager>("effectpresets", "lmp", user, factory);
    AddChild(mPresets.get());
    // A choice made in the preset manager comes back to Notify, which does the loading.
    mPresets->AddTarget(this);

    AddChild(&mTitle);
    AddChild(&mIcon);
    // Outside a session the layer belongs to the local user from the start. In a session both
    // names are left alone here, to be restored with the song or settled on first use by Creator()
    // and OriginalCreator().
    if (!TheSessionBridge()) {
        mCreator.SetValue(LocalUserName());
        mOriginalCreator.SetValue(LocalUserName());
    }
    AddChild(&mCreator);
    AddChild(&mOriginalCreator);
    // Icons are the files of the resources' LayerIcons folder; a musician logged in to the
    // tracker shows a user icon instead.
    if (LoggedInUserName().empty()) {
        const DStringList icons = LayerIcons();
        if (!icons.empty()) mIcon.SetChoices(icons);
        mIcon.SetValue("Guitar_Rhythm.png");
    }
    for (DControlStringNode* node : {&mLock, &mFxEdit, &mMute, &mSolo}) {
        node->SetChoices(LayerOffOn());
        AddChild(node);
    }
    // Whoever changes these two nodes, Notify hears of it and passes the new state to the mixer
    // channel.
    mMute.AddTarget(this);
    mSolo.AddTarget(this);

    AddBay(&mGain);
    AddChild(mMeterLeft.get());
    AddChild(mMeterRight.get());
    for (DPort* port : {static_cast<DPort*>(&mInputLeft), static_cast<DPort*>(&mInputRight),
                        static_cast<DPort*>(&mOutputLeft), static_cast<DPort*>(&mOutputRight),
                        static_cast<DPort*>(&mGainOut)})
        AddPort(port);

    // Without automation gain this pointer stays null, which is why the uses of mAutoGain below
    // test it first.
    if (mHasAutomationGain) mAutoGain = std::make_unique<DAutomationGainBay>("AutoGain");
    mAutoWah = std::make_unique<DAutoWahBay>("AutoWah");
    mOverdrive = std::make_unique<DDistortionBay>("Overdrive");
    mPanner = std::make_unique<DPannerBay>("Panner");
    mModulator = std::make_unique<DModulatorBay>("Modulator");
    mEcho = std::make_unique<DEchoBay>("Echo");
    mReverb = std::make_unique<DReverbBay>("Reverb");
    mCompressor = std::make_unique<DCompressorBay>("Compressor");
    mEq = std::make_unique<DEQBay>("Eq");
    // Added in this order (the order of their stored values); they sound in the chain's order.
    for (DEffectBay* effect : std::initializer_list<DEffectBay*>{
             mAutoGain.get(), mAutoWah.get(), mOverdrive.get(), mPanner.get(), mModulator.get(),
             mEcho.get(), mReverb.get(), mCompressor.get(), mEq.get()})
        if (effect) AddBay(effect);
    // mChain lists the effects in the order the signal passes them, led by the automation gain if
    // there is one. It holds plain pointers; the effects are owned by the members made above.
    if (mAutoGain) mChain.push_back(mAutoGain.get());
    for (DEffectBay* effect :
         {static_cast<DEffectBay*>(mAutoWah.get()), static_cast<DEffectBay*>(mOverdrive.get()),
          static_cast<DEffectBay*>(mEq.get()), static_cast<DEffectBay*>(mCompressor.get()),
          static_cast<DEffectBay*>(mPanner.get()), static_cast<DEffectBay*>(mModulator.get()),
          static_cast<DEffectBay*>(mEcho.get()), static_cast<DEffectBay*>(mReverb.get())})
        mChain.push_back(effect);
    ConnectChain();
}

// previous[c] is the port that side c of the signal has reached so far; each effect takes it as
// input and replaces it with its own output, until the last pair feeds the layer's outputs.
void DRiffLayerBay::ConnectChain() {
    DPort* previous[2] = {mInputLeft.Twin(), mInputRight.Twin()};
    for (DEffectBay* effect : mChain) {
        for (size_t c = 0; c < 2; ++c) {
            // An effect with one channel serves both sides: for c = 1, min(1, 0) gives channel 0,
            // so both sides enter the same input and both go on from the same output. The count
            // must be at least 1, since 0 - 1 wraps around in size_t.
            const size_t channel = std::min(c, effect->Nub().ChannelCount() - 1);
            DPort* in = effect->FindPort(effect->Nub().Input(channel)->Name(), DPort::kImport);
            previous[c]->RequestConnect(in);
            previous[c] = effect->FindPort(effect->Nub().Output(channel)->Name(), DPort::kExport);
        }
    }
    previous[0]->RequestConnect(mOutputLeft.Twin());
    previous[1]->RequestConnect(mOutputRight.Twin());
    // The gain is no link of the chain, so the signal at the outputs is not scaled by it. Its
    // value leaves through a port of its own for whatever is connected there.
    mGain.Export().RequestConnect(mGainOut.Twin());
}

// The panner and the automation gain are left out on purpose of this list: they run whenever the
// layer does, see Prepare. AllEffectsOff() can therefore be true while panning still works, and
// SetAllEffectsOff() leaves both alone.
std::vector<DEffectBay*> DRiffLayerBay::SwitchableEffects() const {
    return {mAutoWah.get(),   mOverdrive.get(), mEq.get(),    mCompressor.get(),
            mModulator.get(), mEcho.get(),      mReverb.get()};
}

DEffectBay* DRiffLayerBay::FindEffect(const DString& name) const {
    for (DEffectBay* effect : mChain)
        if (effect->Name() == name) return effect;
    return nullptr;
}

DString DRiffLayerBay::Creator() {
    // Settled on first use and then stored in the node: the user named by the icon wins, else the
    // local user. If that is "none" too, the next call tries again.
    if (mCreator.Value() == "none") {
        DString user = UserIconUserName(mIcon.Value());
        mCreator.SetValue(user != "none" ? user : LocalUserName());
    }
    return mCreator.Value();
}

DString DRiffLayerBay::OriginalCreator() {
    if (mOriginalCreator.Value() == "none") {
        DString user = UserIconUserName(mIcon.Value());
        // Creator() may settle the creator as well, so one call can change both nodes. In a
        // session the icon then changes to that of the original creator.
        if (user == "none") user = Creator();
        mOriginalCreator.SetValue(user);
        if (TheSessionBridge()) SetUserIcon(user);
    }
    return mOriginalCreator.Value();
}

void DRiffLayerBay::SetMute(bool on) {
    mMute.SetValue(on ? "on" : "off");
    // Applied directly, so the mixer is up to date on return whether or not the node's own notice
    // has reached Notify yet.
    ApplyChannelState();
}

void DRiffLayerBay::SetSolo(bool on) {
    mSolo.SetValue(on ? "on" : "off");
    ApplyChannelState();
}

// True disables both switches and false enables them again; their values stay as they are.
void DRiffLayerBay::EnableMuteControls(bool disable) {
    mMute.SetDisabled(disable);
    mSolo.SetDisabled(disable);
}

void DRiffLayerBay::SetMixerChannel(DStereoMixerBay* mixer, DMixerChannel* channel) {
    mMixer = mixer;
    mChannel = channel;
    ApplyChannelState();
}

// Sends the full state each time, so it can be called after any change and as often as needed. It
// does nothing until a mixer and a channel are set.
void DRiffLayerBay::ApplyChannelState() {
    if (!mMixer || !mChannel) return;
    int index = 0;
    // The index is looked up by name on each call instead of being kept, so it cannot go stale
    // when the mixer's channels change.
    if (!mMixer->FindChannel(mChannel->Name(), index)) return;
    // A suspended layer gives up its meters, but its mute and solo are still passed on below.
    if (IsSuspended())
        mMixer->SetChannelMeters(index, nullptr, nullptr);
    else
        mMixer->SetChannelMeters(index, mMeterLeft.get(), mMeterRight.get());
    mMixer->SetChannelMute(index, IsMuted());
    mMixer->SetChannelSolo(index, IsSolo());
}

// Only these effects are handed the transport; the automation gain is skipped where the layer has
// none.
void DRiffLayerBay::SetTransportNode(DTransportNode* transport) {
    for (DEffectBay* effect : std::initializer_list<DEffectBay*>{mAutoGain.get(), mAutoWah.get(),
                                                                 mModulator.get(), mEcho.get()})
        if (effect) effect->SetTransportNode(transport);
}

bool DRiffLayerBay::AllEffectsOff() const {
    for (DEffectBay* effect : SwitchableEffects())
        if (!effect->IsOff()) return false;
    return true;
}

void DRiffLayerBay::SetAllEffectsOff() {
    for (DEffectBay* effect : SwitchableEffects()) effect->SetOff(true);
}

// True locks the effect editing and switches the effects off. False only unlocks it: the effects
// stay off until something turns them on.
void DRiffLayerBay::SetFxEditable(bool disable) {
    mFxEdit.SetDisabled(disable);
    if (disable) SetAllEffectsOff();
}

void DRiffLayerBay::SetFxEdit(bool on) {
    const DString value = on ? "on" : "off";
    // An unchanged value is not written again, so repeated calls cause no further notices.
    if (mFxEdit.Value() != value) mFxEdit.SetValue(value);
}

void DRiffLayerBay::SetCompressorProgram(bool on) { mCompressor->SetProgram(on); }

// Makes this layer a target of its gain and of each effect's switch and controls. From then on
// Notify answers every change it handles, mute and solo included, with an "fxchanged" notice to
// the layer's own targets.
void DRiffLayerBay::ObserveEffects() {
    mObservingEffects = true;
    std::vector<DNode*> nodes{&mGain.Node()};
    for (DEffectBay* effect : mChain) {
        nodes.push_back(&effect->SwitchNode());
        for (size_t i = 0; i < effect->ControlCount(); ++i)
            nodes.push_back(&effect->Control(i)->Node());
    }
    for (DNode* node : nodes) node->AddTarget(this);
}

// Covers the nodes and effects that StoreValues writes. The fx-edit switch, the meters and the
// preset choice are neither tracked nor stored.
void DRiffLayerBay::SetChangeTracking(bool on) {
    SetOwnChangeTracking(on);
    for (DNode* node : std::initializer_list<DNode*>{&mTitle, &mCreator, &mOriginalCreator, &mIcon,
                                                     &mLock, &mMute, &mSolo, &mGain})
        node->SetChangeTracking(on);
    for (DEffectBay* effect : mChain) effect->SetChangeTracking(on);
}

void DRiffLayerBay::NormaliseIcon() {
    // An icon given as a URL is rebuilt from the user it names, and one that names no user becomes
    // the prefix followed by "none". Plain file names are left as they are.
    if (DPath::IsURL(mIcon.Value())) mIcon.SetValue(UserIconPath(UserIconUserName(mIcon.Value())));
}

void DRiffLayerBay::FillCreators() {
    // The icon comes first, because the two calls below may read the user's name from it.
    NormaliseIcon();
    auto* self = const_cast<DRiffLayerBay*>(this);
    self->Creator();
    self->OriginalCreator();
    if (TheSessionBridge())
        SetUserIcon(mOriginalCreator.Value());
    else
        mCreator.SetValue(LocalUserName());
}

// The order in which the switchable effects store and restore their values.
std::vector<DEffectBay*> DRiffLayerBay::StoredEffects() const {
    // The same effects as SwitchableEffects() in another order. One missing here could still be
    // switched, but its settings would be lost from songs and presets.
    return {mAutoWah.get(), mCompressor.get(), mOverdrive.get(), mEcho.get(),
            mEq.get(),      mModulator.get(),  mReverb.get()};
}

void DRiffLayerBay::StoreEffects(DMessage& message) const {
    for (DEffectBay* effect : StoredEffects()) effect->StoreValues(message);
}

void DRiffLayerBay::RestoreEffects(const DMessage& message) {
    for (DEffectBay* effect : StoredEffects()) effect->RestoreValues(message);
}

void DRiffLayerBay::StoreValues(DMessage& message) const {
    mTitle.StoreValues(message);
    // Storing settles who made the layer: the stored song always names a creator.
    const_cast<DRiffLayerBay*>(this)->FillCreators();
    for (const DNode* node : std::initializer_list<const DNode*>{
             &mCreator, &mOriginalCreator, &mIcon, &mLock, &mMute, &mSolo, &mGain})
        node->StoreValues(message);
    mPanner->StoreValues(message);
    if (mAutoGain) mAutoGain->StoreValues(message);
    StoreEffects(message);
}

void DRiffLayerBay::RestoreValues(const DMessage& message) {
    // Who made the layer comes only with its title; the mix and the effects restore whatever
    // the song stored, title or not (a song without titles must not leave its layers muted).
    if (message.HasItem(mTitle.Path())) {
        for (DNode* node :
             std::initializer_list<DNode*>{&mTitle, &mCreator, &mOriginalCreator, &mIcon})
            node->RestoreValues(message);
        FillCreators();
    }
    for (DNode* node : std::initializer_list<DNode*>{&mLock, &mMute, &mSolo, &mGain})
        node->RestoreValues(message);
    mPanner->RestoreValues(message);
    if (mAutoGain) mAutoGain->RestoreValues(message);
    RestoreEffects(message);
    // Brings the mixer channel in line with the mute and solo values just restored.
    ApplyChannelState();
}

// The icon is stored only as part of the mix, so withIcon has no effect when withMix is false: the
// calls with (false, true) below store the effects alone.
void DRiffLayerBay::StoreSettings(DMessage& message, bool withMix, bool withIcon) {
    if (withMix) {
        if (withIcon) {
            NormaliseIcon();
            mIcon.StoreValues(message);
        }
        mGain.StoreValues(message);
        mPanner->StoreValues(message);
    }
    // A suspended layer holds no take, so its effect settings say nothing worth keeping.
    if (!IsSuspended()) StoreEffects(message);
    // Keys under this layer's path are moved to the common preset prefix, which lets a preset
    // taken from one layer be loaded into another.
    message.RebaseKeys(Path(), kPresetPrefix);
}

void DRiffLayerBay::RestoreSettings(const DMessage& message) {
    // The message may be a slot or the last preset, which other layers load too. Rebasing it in
    // place would tie its keys to this layer, so a copy is changed.
    DMessagePtr copy = std::make_shared<DMessage>(message);
    copy->RebaseKeys(kPresetPrefix, Path());
    mIcon.RestoreValues(*copy);
    NormaliseIcon();
    mGain.RestoreValues(*copy);
    mPanner->RestoreValues(*copy);
    RestoreEffects(*copy);
    DNode* session = TheSessionBridge();
    // In a session, layers whose path lies under a riff or the tape riff pass the restored
    // settings on to the bridge, without the icon. Layers elsewhere stay local.
    if (session && (Path().StartsWith(".app.lb.riff") || Path().StartsWith(".app.lb.TAPERIFF"))) {
        copy->RemoveItem(mIcon.Path());
        copy->SetWhat(kBridgeParameterChange + 1);
        PostMessage(session, copy);
    }
}

DString DRiffLayerBay::SaveEffectPreset(const DString& name, const DString& folder) {
    // The empty string tells the caller that nothing was saved, here because no effect is on and
    // further down because the file could not be written.
    if (AllEffectsOff()) return {};
    const DString base = DPath::WithTrailingSlash(folder) + name;
    DString path = base + ".lmp";
    // An existing file is not overwritten: with "Lead.lmp" and "Lead(1).lmp" present, the preset
    // goes to "Lead(2).lmp".
    for (int n = 1; DPath::Exists(path); ++n) path = base + "(" + DString(n) + ").lmp";
    DMessagePtr message = DMessage::Make(0);
    StoreSettings(*message, false, true);
    if (!DPath::MessageToPath(path, message)) return {};
    return path;
}

void DRiffLayerBay::Notify(DMessagePtr message) {
    // A change of the layer's own nodes made on another thread reaches this bay through the root
    // looper, which the audio thread drains: the reaction reads locked nodes and makes a notice,
    // so it moves to the application's looper (the notice itself is only passed along).
    if (DLooper::IsRealtimeThread() && LooperBay()) {
        if (auto* control = dynamic_cast<DLooper*>(LooperBay()->ApplicationNode())) {
            control->Enqueue(this, std::move(message));
            return;
        }
    }
    DString preset;
    // "Select..." is the resting entry of the preset choice, not a preset, so the notice caused by
    // the reset below loads nothing.
    if (message->FindString(mPresets->Path(), preset) && preset != "Select...") {
        DMessagePtr loaded = mPresets->LoadSelectedPreset();
        // A load that fails or comes back empty changes neither the settings nor the preset that
        // EffectReload uses.
        if (loaded && loaded->ItemCount() > 0) {
            RestoreSettings(*loaded);
            std::lock_guard<std::mutex> guard(TheLayerSettings().lock);
            TheLayerSettings().lastPreset = loaded;
        }
        // Put back after every choice, so that picking the same preset again is a change and loads
        // it again.
        mPresets->SetValue("Select...");
    }
    ApplyChannelState();
    if (mObservingEffects) {
        DMessagePtr notice = DMessage::Make(9);
        notice->AddString(Path(), "fxchanged");
        SendToTargets(notice);
    }
}

void DRiffLayerBay::CommandReceived(const DString& command, DMessagePtr message) {
    // Null when the layer does not sit in a riff; deleting and duplicating then do nothing.
    auto* riff = dynamic_cast<DRiffBay*>(ParentBay());
    LayerSettings& settings = TheLayerSettings();
    // On a suspended layer this adds no effect values, since StoreSettings skips them and no mix
    // is asked for.
    auto capture = [this] {
        DMessagePtr captured = DMessage::Make(0);
        StoreSettings(*captured, false, true);
        return captured;
    };
    // The member pointer picks the slot, and the shared pointer returned keeps that message alive
    // even if another layer stores over the slot during the restore.
    auto slotOf = [&](DMessagePtr LayerSettings::*slot) {
        std::lock_guard<std::mutex> guard(settings.lock);
        return settings.*slot;
    };
    if (command == "deletelayer") {
        // The lock switch guards against deletion only; a locked layer can still be duplicated.
        if (!IsLocked() && riff) riff->DeleteLayer(mIndex, -1, false);
    } else if (command == "duplicatelayer") {
        if (riff) riff->DuplicateLayer(mIndex, -1, "");
    } else if (command == "EffectStoreA" || command == "EffectStoreB") {
        DMessagePtr captured = capture();
        std::lock_guard<std::mutex> guard(settings.lock);
        (command == "EffectStoreA" ? settings.slotA : settings.slotB) = captured;
    } else if (command == "EffectLoadA" || command == "EffectLoadB" || command == "EffectReload") {
        DMessagePtr slot = slotOf(command == "EffectLoadA"   ? &LayerSettings::slotA
                                  : command == "EffectLoadB" ? &LayerSettings::slotB
                                                             : &LayerSettings::lastPreset);
        if (slot) RestoreSettings(*slot);
    } else if (command == "SaveEffectPreset" && message) {
        // The sender's message stays unchanged. The copy takes its items along and adds this
        // layer's effect settings for the application, and without a looper bay nothing is sent.
        DMessagePtr copy = std::make_shared<DMessage>(*message);
        StoreSettings(*copy, false, true);
        if (DNode* app = LooperBay() ? LooperBay()->ApplicationNode() : nullptr)
            PostMessage(app, copy);
    } else if (command == "OpenEffectPreset" && message) {
        // Names this layer in the message, so that the application can tell which one the preset
        // is meant for.
        message->AddNode("layer", this, 9);
        if (DNode* app = LooperBay() ? LooperBay()->ApplicationNode() : nullptr)
            PostMessage(app, message);
    }
}

void DRiffLayerBay::Prepare(DMessage& setup) {
    DBay::Prepare(setup);
    // Neither of these is among the switchable effects, so they are turned on here rather than by
    // a switch the user sets.
    mPanner->SetOff(false);
    if (mAutoGain) mAutoGain->SetOff(false);
}

// ApplyChannelState asks IsSuspended(), so the meters leave the channel only if the suspended
// state is already set when this runs.
void DRiffLayerBay::OnSuspend() {
    if (mAutoGain) mAutoGain->SetOff(true);
    ApplyChannelState();
}

// Undoes OnSuspend: the automation gain runs again and, once IsSuspended() is false, the channel
// gets its meters back. The switchable effects keep the state they had.
void DRiffLayerBay::OnResume() {
    if (mAutoGain) mAutoGain->SetOff(false);
    ApplyChannelState();
}

}  // namespace quillfen
