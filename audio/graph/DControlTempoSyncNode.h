#pragma once
// A time in milliseconds that can lock to the riff's tempo (delay times, modulation speeds).
// With sync on the value is one of 22 note values at the current tempo and time-signature
// denominator, and the chosen note's name lives in the "temporal" child; with sync off it is a
// free value. Tempo and denominator changes arrive as notices of the transport's nodes.

#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DNoteValues.h"
#include "audio/graph/DTransportWatcher.h"
#include "core/DStringNode.h"

namespace quillfen {

class DControlTempoSyncNode : public DControlFloatNode, public DTempoSyncer {
public:
    DControlTempoSyncNode(const DString& name, float minimum, float maximum, float defaultValue, bool pooled = false);
    ~DControlTempoSyncNode() override;

    bool IsSynced() const { return mSync; }
    DString NoteValueName() const { return mTemporal.Value(); }
    const NoteValues::Durations& Durations() const { return mDurations; }
    DControlStringNode& TemporalNode() { return mTemporal; }
    DStringNode& TempoSyncNode() { return mTempoSync; }

    virtual void Resync();

    void SetValue(float value) override;
    void SetNormal(float normal) override;
    void TempoChanged(int64_t tempo, int64_t denominator) override;

    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;
    void Notify(DMessagePtr message) override;

private:
    float Snap(float value);
    void SendSyncedNotice(bool fromSetValue);
    void SendNotice(bool fromSetValue);

    DControlStringNode mTemporal;
    DStringNode mTempoSync;
    NoteValues::Durations mDurations{};
    bool mSync = true;
};

}  // namespace quillfen
