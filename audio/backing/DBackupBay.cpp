/*
 * Holds an instrument's on/off state twice: in the string node that panels and saved state use,
 * and in an atomic flag. SwitchPower sets both at once, while a change made through the node
 * reaches the flag and the instrument's SetPower through Notify.
 */
#include "audio/backing/DBackupBay.h"

namespace quillfen {

DBackupBay::DBackupBay(const DString& name, const DString& className) : DBay(name, className) {
    mPower.SetChoices({"on", "off"});
    mPower.AddTarget(this);
    AddChild(&mPower);
}

DBackupBay::~DBackupBay() {
    mPower.RemoveTarget(this);
    RemoveChild(&mPower);
}

void DBackupBay::SwitchPower(bool on) {
    mPowered.store(on);
    mPower.SetValue(on ? "on" : "off");
}

void DBackupBay::SetChangeTracking(bool on) { mPower.SetChangeTracking(on); }
void DBackupBay::StoreValues(DMessage& message) const { mPower.StoreValues(message); }
void DBackupBay::RestoreValues(const DMessage& message) { mPower.RestoreValues(message); }
void DBackupBay::StoreState(DMessage& message) const { mPower.StoreState(message); }
void DBackupBay::RestoreState(const DMessage& message) { mPower.RestoreState(message); }

void DBackupBay::Notify(DMessagePtr message) {
    DString value;
    // Any value other than "on" counts as off.
    if (message && message->FindString(mPower.Path(), value)) {
        const bool on = value == "on";
        // Stored here as well, since an override of SetPower need not store the flag.
        mPowered.store(on);
        SetPower(on);
    }
    DBay::Notify(message);
}

}  // namespace quillfen
