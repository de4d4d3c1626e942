#pragma once
// The click of a riff: a drummer whose part is a metronome sound. Its groove sections hold the
// regular click and its fill sections the accent of a bar's first beat. The fill scheduler is
// replaced by a bar-synchronous one, and the ticks follow the time signature's denominator: in
// 6/8 the players run at twice the transport's ticks (and twice its tempo), so a one-quarter click
// loop sounds every eighth note.
//
// Threads: as the drummer. Choosing a sound (the Part node's notice) is handed on to the drum
// loader, where the sound is found, read and loaded (LoadMetronomePart); the notice reaches the
// metronome on the root looper, in a period while the graph runs.

#include "audio/backing/DBackingJobs.h"
#include "audio/backing/DDrummer.h"

namespace quillfen {

class DMetronome : public DDrummer {
public:
    explicit DMetronome(const DString& name);
    ~DMetronome() override;

    void SetChangeTracking(bool on) override;
    void StoreValues(DMessage& message) const override;
    void RestoreValues(const DMessage& message) override;
    void Notify(DMessagePtr message) override;
    void SetPower(bool on) override;
    void UpdateFills(int64_t ticks) override;

    void TempoChanged(int64_t tempo) override;
    void TimeSignatureChanged(int64_t numerator, int64_t denominator) override;
    void Stopped() override;
    void Playing() override;

    void LoadMetronomePart(DMessagePtr part);
    // Drops the sound choices still waiting and waits for the one being applied.
    void SettleSoundChoice() { mSoundChoice.Forget(LoaderNode()); }

    DControlStringNode& PartNode() { return mPart; }
    DControlStringNode& TempoLightNode() { return mTempoLight; }

private:
    DControlStringNode mPart{"Part", "None"};
    DControlStringNode mTempoLight{"TempoLight", "On"};
    bool mFirstBeatPending = true;
    void ChooseSound(const DMessage& notice);
    DHandOff<DMetronome> mSoundChoice{*this, &DMetronome::ChooseSound};
};

}  // namespace quillfen
