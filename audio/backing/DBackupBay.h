#pragma once
// The base of every backing instrument of a riff (drummer, metronome, REX slots, ReWire): a bay
// with one power switch, the string node "power" ("on" or "off"), so that panels, presets, riff
// files and the count-in turn instruments on and off through ordinary node values. What "off"
// means is each instrument's SetPower.
//
// Threads: SetPower runs from Notify on the bay's looper (the root looper, drained between
// periods), never beside Process. SwitchPower may be called from any thread: the powered flag is
// atomic and the node's notice is queued.

#include <atomic>

#include "audio/graph/DBay.h"
#include "audio/graph/DControlStringNode.h"

namespace quillfen {

// The set-up message as every backing bay reads it: "maxbuf" (0 when absent) and "samplerate"
// (44100 when absent).
inline void ReadSetup(const DMessage& setup, int32_t& maxbuf, float& rate) {
    maxbuf = 0;
    rate = 44100.0f;
    setup.FindInt("maxbuf", maxbuf);
    if (!setup.FindFloat("samplerate", rate)) rate = 44100.0f;
}

class DBackupBay : public DBay {
public:
    explicit DBackupBay(const DString& name, const DString& className = "DBackupBay");
    ~DBackupBay() override;

    virtual void SetPower(bool on) { mPowered.store(on); }
    bool IsOn() const { return mPowered.load(); }
    void SwitchPower(bool on);
    DControlStringNode& PowerNode() { return mPower; }

    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;
    void Notify(DMessagePtr message) override;

private:
    DControlStringNode mPower{"power", "on"};
    std::atomic<bool> mPowered{true};
};

}  // namespace quillfen
