#pragma once
// One layer of a riff: the bay through which a recorded take (or a backing instrument, or the
// whole riff) passes on its way to the riff's mixer. It carries the layer's identity (title, icon,
// creator), its lock, mute, solo and gain, its meters, its binding to a mixer channel and its
// fixed chain of built-in effects:
//
//   inputs -> [AutoGain] -> AutoWah -> Overdrive -> Eq -> Compressor -> Panner -> Modulator
//          -> Echo -> Reverb -> outputs
//
// The processing order follows those connections, not the order in which the bays were added.
//
// Threads: every operation runs on the looper that owns the layer (the root bay's looper); the
// effects and the gain run on the audio thread inside the bay tree, and the meters are written
// there through their pooled messages. The process-wide effect slots A, B and the last loaded
// preset are touched from looper threads only.

#include <memory>
#include <vector>

#include "audio/effects/DControlBay.h"
#include "audio/graph/DBay.h"
#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DPiratePort.h"

namespace quillfen {

class DAutoWahBay;
class DAutomationGainBay;
class DCompressorBay;
class DDistortionBay;
class DEQBay;
class DEchoBay;
class DEffectBay;
class DMixerChannel;
class DModulatorBay;
class DPannerBay;
class DPresetManager;
class DReverbBay;
class DStereoMixerBay;
class DTransportNode;

// The local musician's name, supplied by the application ("none" until it is).
DString LocalUserName();
void SetLocalUserName(const DString& name);
// The folders of effect presets (".lmp"): the user's and the factory's. Empty until set.
void SetEffectPresetFolders(const DString& user, const DString& factory);
// The user named by a user icon path (".net.path.usericon." + user), else "none".
DString UserIconUserName(const DString& icon);
DString UserIconPath(const DString& user);

class DRiffLayerBay final : public DBay {
public:
    static constexpr const char* kUserIconPrefix = ".net.path.usericon.";
    static constexpr const char* kPresetPrefix = "PRESET";

    DRiffLayerBay(const DString& name, int32_t index, bool hasAutomationGain);
    // A fresh layer with the source's name, index, title and automation-gain flag; the effects are
    // new, so a copy does not carry the source's effect settings.
    DRiffLayerBay(const DRiffLayerBay& other);
    ~DRiffLayerBay() override;

    DBay* Clone() const override;
    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void Prepare(DMessage& setup) override;
    void OnSuspend() override;
    void OnResume() override;

    int32_t Index() const { return mIndex; }
    DString Title() const { return mTitle.Value(); }
    void SetTitle(const DString& text) { mTitle.SetValue(text); }
    void SetCreator(const DString& text) { mCreator.SetValue(text); }
    DString Creator();
    DString OriginalCreator();
    DControlStringNode& IconNode() { return mIcon; }
    void SetUserIcon(const DString& user) { mIcon.SetValue(UserIconPath(user)); }
    void SetMute(bool on);
    void SetSolo(bool on);
    void SetLock(bool on) { mLock.SetValue(on ? "on" : "off"); }
    bool IsLocked() const { return mLock.Value() == "on"; }
    bool IsMuted() const { return mMute.Value() == "on"; }
    bool IsSolo() const { return mSolo.Value() == "on"; }
    void EnableMuteControls(bool disable);
    void SetMixerChannel(DStereoMixerBay* mixer, DMixerChannel* channel);
    DMixerChannel* MixerChannel() const { return mChannel; }
    DControlBay& Gain() { return mGain; }
    DControlFloatNode& MeterLeft() { return *mMeterLeft; }
    DControlFloatNode& MeterRight() { return *mMeterRight; }
    DPresetManager& EffectPresets() { return *mPresets; }
    DControlStringNode& LockNode() { return mLock; }
    DControlStringNode& MuteNode() { return mMute; }
    DControlStringNode& SoloNode() { return mSolo; }

    // The chain.
    void SetTransportNode(DTransportNode* transport);
    bool AllEffectsOff() const;
    void SetAllEffectsOff();
    void SetFxEditable(bool disable);
    void SetFxEdit(bool on);
    void SetCompressorProgram(bool on);
    void ObserveEffects();
    // The chain in signal order (AutoGain first when present).
    const std::vector<DEffectBay*>& Chain() const { return mChain; }
    // The seven effects that the user switches.
    std::vector<DEffectBay*> SwitchableEffects() const;
    DEffectBay* FindEffect(const DString& name) const;
    DAutomationGainBay* AutomationGain() const { return mAutoGain.get(); }
    DPannerBay& Panner() { return *mPanner; }

    // Settings under "PRESET" keys, so that they apply to any layer.
    void StoreSettings(DMessage& message, bool withMix, bool withIcon);
    void RestoreSettings(const DMessage& message);
    // Writes name + ".lmp" into the folder (never over an existing file: a numbered name is
    // chosen instead); nothing when every switchable effect is off. Answers the written path.
    DString SaveEffectPreset(const DString& name, const DString& folder);

    void ApplyChannelState();

private:
    void SetupEffects();
    void NormaliseIcon();
    void FillCreators();
    std::vector<DEffectBay*> StoredEffects() const;
    void StoreEffects(DMessage& message) const;
    void RestoreEffects(const DMessage& message);
    void ConnectChain();

    int32_t mIndex;
    bool mHasAutomationGain;
    DControlStringNode mTitle;
    DControlStringNode mIcon{"icon", "none"};
    DControlStringNode mLock{"lock", "off"};
    DControlStringNode mCreator{"creator", "none"};
    DControlStringNode mOriginalCreator{"originalcreator", "none"};
    DPiratePort mInputLeft{"inputLeft", DPort::kImport};
    DPiratePort mInputRight{"inputRight", DPort::kImport};
    DPiratePort mOutputLeft{"outputLeft", DPort::kExport};
    DPiratePort mOutputRight{"outputRight", DPort::kExport};
    DPiratePort mGainOut{"gainout", DPort::kExport};
    DControlStringNode mMute{"mute", "off"};
    DControlStringNode mSolo{"solo", "off"};
    DControlBay mGain{"gain", 1.0f};
    std::unique_ptr<DControlFloatNode> mMeterLeft;
    std::unique_ptr<DControlFloatNode> mMeterRight;
    DStereoMixerBay* mMixer = nullptr;
    DMixerChannel* mChannel = nullptr;
    std::unique_ptr<DPresetManager> mPresets;
    DControlStringNode mFxEdit{"fxedit", "off"};
    std::unique_ptr<DAutomationGainBay> mAutoGain;
    std::unique_ptr<DAutoWahBay> mAutoWah;
    std::unique_ptr<DDistortionBay> mOverdrive;
    std::unique_ptr<DPannerBay> mPanner;
    std::unique_ptr<DModulatorBay> mModulator;
    std::unique_ptr<DEchoBay> mEcho;
    std::unique_ptr<DReverbBay> mReverb;
    std::unique_ptr<DCompressorBay> mCompressor;
    std::unique_ptr<DEQBay> mEq;
    std::vector<DEffectBay*> mChain;
    bool mObservingEffects = false;
};

}  // namespace quillfen
