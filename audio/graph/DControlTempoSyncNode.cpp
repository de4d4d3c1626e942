/*
 * Keeps a time that is either free or held to the length of a named note. While mSync is set, the
 * setters pass the number through Snap, which moves it to the nearest entry of mDurations and
 * selects the same entry in mTemporal. TempoChanged works the other way: it refills the table and
 * takes the value from the selected name. The node is a target of both children, so a flip of
 * mTempoSync comes back through Notify and sets mSync.
 */
#include "audio/graph/DControlTempoSyncNode.h"

#include <cmath>

namespace quillfen {

DControlTempoSyncNode::DControlTempoSyncNode(const DString& name, float minimum, float maximum,
                                             float defaultValue, bool pooled)
    : DControlFloatNode(name, minimum, maximum, defaultValue, "msec", pooled, false),
      mTemporal("temporal", "quarter note"),
      mTempoSync("temposync", "on") {
    AddChild(&mTemporal);
    mTemporal.AddTarget(this);
    mTemporal.SetChangeTracking(false);
    AddChild(&mTempoSync);
    mTempoSync.AddTarget(this);
    // The names must be in place before TempoChanged looks up "quarter note" among them. Since
    // mSync starts out true, that call also moves the value from its default to a note's length.
    mTemporal.SetChoices(NoteValues::Names());
    TempoChanged(120000, 4);
}

DControlTempoSyncNode::~DControlTempoSyncNode() {
    mTemporal.RemoveTarget(this);
    mTempoSync.RemoveTarget(this);
    RemoveChild(&mTempoSync);
    RemoveChild(&mTemporal);
}

void DControlTempoSyncNode::Resync() { TempoChanged(Tempo(), Denominator()); }

void DControlTempoSyncNode::TempoChanged(int64_t tempo, int64_t denominator) {
    if (IsDisabled()) return;
    // Refilled even with sync off, so that switching it on later snaps to current lengths.
    mDurations = NoteValues::Compute(tempo, denominator);
    const int32_t index = mTemporal.SelectedIndex();
    if (!mSync) return;
    // A note name that is not in the table (an old file) snaps the current value instead.
    SetValue(index >= 0 && index < NoteValues::kCount ? mDurations[static_cast<size_t>(index)]
                                                      : Value());
}

float DControlTempoSyncNode::Snap(float value) {
    const int index = NoteValues::Nearest(mDurations, value);
    mTemporal.SelectIndex(index);
    return mDurations[static_cast<size_t>(index)];
}

void DControlTempoSyncNode::SendSyncedNotice(bool fromSetValue) {
    auto notice = std::make_shared<DMessage>(9);
    if (fromSetValue) notice->AddString("cause", "tempochanged");
    notice->AddFloat(Path(), Value());
    notice->AddFloat(Path() + ".normal", NormalValue());
    mTemporal.StoreValues(*notice);
    SendToTargets(notice);
}

void DControlTempoSyncNode::SendNotice(bool fromSetValue) {
    if (!HasTargets()) return;
    if (mSync)
        SendSyncedNotice(fromSetValue);
    else
        SendValueNotice();
}

void DControlTempoSyncNode::SetValue(float value) {
    if (IsDisabled() || std::isnan(value)) return;
    float x = Clamp(value);
    // Snapping follows clamping: with a maximum of 1000, a note that now lasts 2000 is cut to
    // 1000, and the note nearest to that is selected instead.
    if (mSync) x = Snap(x);
    if (NearlyEqual(Value(), x, kTolerance)) return;
    Store(x, Normalise(x));
    SendNotice(true);
}

void DControlTempoSyncNode::SetNormal(float normal) {
    if (IsDisabled() || std::isnan(normal)) return;
    if (NearlyEqual(NormalValue(), normal, kTolerance)) return;
    float x = Denormalise(normal);
    if (mSync) x = Snap(x);
    // The normal is kept as given, not recomputed from the snapped time, so with sync on it can
    // lie between two notes.
    Store(x, normal);
    SendNotice(false);
}

void DControlTempoSyncNode::SetChangeTracking(bool on) {
    DControlFloatNode::SetChangeTracking(on);
    mTemporal.SetChangeTracking(on);
    mTempoSync.SetChangeTracking(on);
}

void DControlTempoSyncNode::StoreValues(DMessage& message) const {
    DControlFloatNode::StoreValues(message);
    mTemporal.StoreValues(message);
    mTempoSync.StoreValues(message);
}

void DControlTempoSyncNode::StoreState(DMessage& message) const {
    DControlFloatNode::StoreState(message);
    if (!mSync) {
        DString unused;
        message.RemoveString(mTemporal.Path(), unused);
    }
}

void DControlTempoSyncNode::RestoreValues(const DMessage& message) {
    // The switch picks the branch below and the name is what TempoChanged looks up, so both are
    // restored first.
    mTempoSync.RestoreValues(message);
    mTemporal.RestoreValues(message);
    if (mTempoSync.Value() == "on") {
        TempoChanged(Tempo(), Denominator());
        mSync = true;
    } else {
        // Cleared before SetValue, which would otherwise snap the free time to a note.
        mSync = false;
        float value = 0.0f;
        if (message.FindFloat(Path(), value)) SetValue(value);
    }
}

void DControlTempoSyncNode::RestoreState(const DMessage& message) {
    DControlFloatNode::RestoreState(message);
}

void DControlTempoSyncNode::Notify(DMessagePtr message) {
    DString text;
    if (message->FindString(mTempoSync.Path(), text)) {
        if (text == "on") {
            // Set first so that SetValue snaps the current time; switching off leaves the time as
            // it is.
            mSync = true;
            SetValue(Value());
        } else {
            mSync = false;
        }
        SendToTargets(message);
    }
    HandleTempoMessage(*message);
}

}  // namespace quillfen
