/*
 * Plays a click on the transport's beats and an accent where a bar starts. A sound chosen in the
 * Part node goes from Notify through the hand-off to ChooseSound and LoadMetronomePart, which
 * loads it as a drummer part. TempoChanged and UpdateFills both scale by the time signature's
 * denominator, and mLastBeat and mFirstBeatPending help decide when an accent is due.
 */
#include "audio/backing/DMetronome.h"

#include <cctype>

#include "audio/backing/DBackingJobs.h"
#include "audio/backing/DBackingNames.h"
#include "audio/backing/DDrumSection.h"
#include "audio/backing/DMultiRexPlayer.h"
#include "audio/graph/DTransportNode.h"
#include "core/DPath.h"

namespace quillfen {

namespace {
constexpr int64_t kMetronomeQuarter = 15360;
constexpr int64_t kSixteenth = 3840;

// "none" in any case, compared in place (the notice is read on the audio thread).
bool IsNoSound(const DString& sound) {
    static constexpr char kNoSound[] = "none";
    // The length is tested first so that the loop can read four characters. The cast below is
    // needed because std::tolower is undefined for negative char values.
    if (sound.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(sound[i])) != kNoSound[i]) return false;
    return true;
}
}  // namespace

DMetronome::DMetronome(const DString& name) : DDrummer(name, "DMetronome") {
    DStringList sounds;
    DPath::ListMetronomes(sounds);
    mPart.SetChoices(sounds);
    mPart.AddTarget(this);
    AddChild(&mPart);
    mTempoLight.SetChoices({"On", "Off"});
    AddChild(&mTempoLight);
    // Must not be 0, or UpdateFills would not see beat 0 as a new beat.
    mLastBeat = 1;
}

DMetronome::~DMetronome() {
    mSoundChoice.Forget(LoaderNode());
    mPart.RemoveTarget(this);
    RemoveChild(&mPart);
    RemoveChild(&mTempoLight);
}

// The tempo light is left out here and in StoreValues, as SetPower sets it from the power state.
void DMetronome::SetChangeTracking(bool on) {
    mPart.SetChangeTracking(on);
    DDrummer::SetChangeTracking(on);
}

void DMetronome::StoreValues(DMessage& message) const {
    mPart.StoreValues(message);
    DDrummer::StoreValues(message);
}

void DMetronome::RestoreValues(const DMessage& message) {
    mPart.RestoreValues(message);
    DDrummer::RestoreValues(message);
}

void DMetronome::Notify(DMessagePtr message) {
    if (!message) return;
    if (const DString* sound = StringIn(*message, mPart.Path())) {
        if (IsNoSound(*sound)) return;
        // Finding and reading the sound touches files: the notice goes on to the drum loader.
        mSoundChoice.Post(LoaderNode(), message);
    }
    if (IsOn()) HandleTransportMessage(*message);
    DBackupBay::Notify(message);
}

void DMetronome::ChooseSound(const DMessage& notice) {
    DString sound, path;
    if (!notice.FindString(mPart.Path(), sound) || !IsSafeContentName(sound) ||
        !DPath::FindMetronome(sound, path))
        return;
    DMessagePtr part = DPath::MessageFromPath(path);
    DString bad;
    // A sound that cannot be read leaves the one loaded before in place.
    if (!part || part->FindString("badmetadata", bad)) return;
    part->AddString("PartName", sound);
    part->AddString("PartPath", DPath::ParentFolder(path));
    LoadMetronomePart(part);
}

void DMetronome::LoadMetronomePart(DMessagePtr part) {
    DString name;
    if (!part || !part->FindString("PartName", name)) return;
    LoadPart(part);
}

void DMetronome::SetPower(bool on) {
    DBackupBay::SetPower(on);
    DTransportNode* transport = Transport();
    if (on) {
        if (transport && !transport->IsStopped()) {
            Playing();
            mLastBeat = int64_t(uint32_t(transport->TickPosition() / kMetronomeQuarter));
        }
        // Needed with the transport stopped too, when Playing was not called and the players still
        // lack the scaled tempo.
        if (transport) TempoChanged(transport->Tempo());
        mTempoLight.SetValue("On");
    } else {
        mFirstBeatPending = true;
        Stopped();
        mTempoLight.SetValue("Off");
    }
}

void DMetronome::TempoChanged(int64_t tempo) {
    DTransportNode* transport = Transport();
    if (!transport) return;
    int64_t num = 4, den = 4;
    transport->TimeSignature(num, den);
    // A denominator of 4 gives 1 and one of 8 gives 2, so in 6/8 a tempo of 120 reaches the
    // players as 240.
    const float speed = float(den) * 0.25f;
    mSpeed.store(speed, std::memory_order_relaxed);
    const int64_t scaled = int64_t(float(tempo) * speed);
    for (DDrumSection* s : mSections) s->Player()->SetTempo(scaled);
    if (!transport->IsStopped())
        for (DDrumSection* s : mSections)
            if (!s->IsFill()) s->Player()->SetPosition(transport->TickPosition());
}

// The arguments are not used: TempoChanged asks the transport, which must hold the new signature
// before this is called.
void DMetronome::TimeSignatureChanged(int64_t, int64_t) {
    if (Transport()) TempoChanged(Transport()->Tempo());
}

void DMetronome::Playing() {
    // The drummer's start gives every player the transport's own tempo; the metronome's scaled
    // tempo must come after it, or the clicks of a 6/8 riff would be placed at half speed.
    DDrummer::Playing();
    if (Transport()) TempoChanged(Transport()->Tempo());
}

void DMetronome::Stopped() {
    mFirstBeatPending = true;
    DDrummer::Stopped();
}

void DMetronome::UpdateFills(int64_t t) {
    DTransportNode* transport = Transport();
    if (!transport) return;
    int64_t num = 4, den = 4;
    transport->TimeSignature(num, den);
    if (mIntensityDirty) SetIntensity(IntensityValue(), false);
    // In 6/8, tick 46080 becomes 92160, which is beat 6 when t is 0; 6 % 6 is 0, so a bar starts
    // there.
    const int64_t e = int64_t(double(transport->TickPosition()) * double(den) * 0.25);
    // Adding t looks ahead: in 4/4 at position 61000 with t at 500, the sum 61500 is already beat
    // 4, and the accent is started while the position is still in beat 3.
    const int64_t b = int64_t(uint64_t(t + e) / uint64_t(kMetronomeQuarter));
    // The beat equal to the length gets no accent unless the transport loops, and beat 0 needs
    // mFirstBeatPending, which Stopped sets again.
    if (b != mLastBeat && (transport->IsLooping() || b != transport->LengthInBeats()) &&
        b % num == 0 && (b != 0 || mFirstBeatPending)) {
        if (b == 0) mFirstBeatPending = false;
        for (DDrumSection* s : mSections)
            if (!s->IsFill()) s->Player()->SetPosition(e);
        PlayFills(e, e + kSixteenth);
    }
    // Updated on each pass with a transport, so later calls within the same beat do not repeat the
    // accent.
    mLastBeat = b;
}

}  // namespace quillfen
