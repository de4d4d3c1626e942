#include "audio/graph/DTransportNode.h"

#include "audio/graph/DTransportWatcher.h"
#include "core/DLockGuard.h"
#include "core/DLooper.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace quillfen {

DTransportNode::DTransportNode(const DString& name, float sampleRate, bool tickTracking,
                               int64_t maximumBars)
    : DNode(name, "DTransportNode"),
      DPPQConverter(120000, sampleRate),
      // Pooled: play, stop and settings reach the transport as messages handled on the audio
      // thread, and the nodes' notices must not allocate there.
      mLock("ttllock", "Unlocked", true),
      mTempo("tempo", kMinTempo, kMaxTempo, 120000, "mbpm", true),
      mNumerator("timesignumerator", 1, kMaxNumerator, 4, "TSNumerator", true),
      mDenominator("timesigdenominator", 1, kMaxDenominator, 4, "TSDenominator", true),
      mLength("length", 1, std::clamp<int64_t>(maximumBars, 1, kMaxBars), 8, "Bars", true),
      mMode("mode", "Stop", true),
      mLoopMode("loopmode", "on", true),
      mSampleRate("samplerate", sampleRate),
      mStatus("status", ""),
      mPositionString("positionstring", ""),
      mTickTracking(tickTracking) {
    mLock.SetChoices({"Locked", "Unlocked"});
    mLock.SetChangeTracking(false);
    AddChild(&mLock);
    mLock.AddTarget(this);
    for (DControlIntNode* node : {&mTempo, &mNumerator, &mDenominator, &mLength}) {
        node->SetClamping(true);
        AddChild(node);
        node->AddTarget(this);
    }
    mMode.SetChoices({"Stop", "Play", "Record", "Armed"});
    AddChild(&mMode);
    mMode.AddTarget(this);
    mLoopMode.SetChoices({"on", "off"});
    AddChild(&mLoopMode);
    mLoopMode.AddTarget(this);
    AddChild(&mSampleRate);
    mSampleRate.AddTarget(this);
    AddChild(&mStatus);
    AddChild(&mPositionString);
    MakePositionPool();
}

void DTransportNode::PathChanged() {
    MakePositionPool();
    for (DNode* target : Targets())
        if (auto* watcher = dynamic_cast<DTransportWatcher*>(target);
            watcher && watcher->Transport() == this)
            watcher->TransportPathChanged();
}

void DTransportNode::HoldPositionPool() {
    while (mPositionPoolBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void DTransportNode::MakePositionPool() {
    HoldPositionPool();
    struct Release {
        std::atomic_flag& flag;
        ~Release() { flag.clear(std::memory_order_release); }
    } release{mPositionPoolBusy};
    mPositionKey = Path() + ".position";
    for (DMessagePtr& notice : mPositionPool) {
        notice = DMessage::Make(9, true);
        notice->SetName(mPositionKey);
        notice->SetInt64(0);
        notice->SetPoolHeld(true);
    }
}

DTransportNode::~DTransportNode() {
    // The children are members: take them off this node's lists before they go.
    mLock.RemoveTarget(this);
    for (DControlIntNode* node : {&mTempo, &mNumerator, &mDenominator, &mLength})
        node->RemoveTarget(this);
    mMode.RemoveTarget(this);
    mLoopMode.RemoveTarget(this);
    mSampleRate.RemoveTarget(this);
    for (DNode* child : {static_cast<DNode*>(&mPositionString), static_cast<DNode*>(&mStatus),
                         static_cast<DNode*>(&mSampleRate), static_cast<DNode*>(&mLoopMode),
                         static_cast<DNode*>(&mMode), static_cast<DNode*>(&mLength),
                         static_cast<DNode*>(&mDenominator), static_cast<DNode*>(&mNumerator),
                         static_cast<DNode*>(&mTempo), static_cast<DNode*>(&mLock)})
        RemoveChild(child);
}

void DTransportNode::SetTempo(int64_t tempo) {
    if (!IsLocked()) mTempo.SetValue(tempo);
}

int64_t DTransportNode::Tempo() const { return mTempo.Value(); }

void DTransportNode::SetSampleRate(float rate) { mSampleRate.SetValue(rate); }

float DTransportNode::SampleRate() const { return mSampleRate.Value(); }

void DTransportNode::TimeSignature(int64_t& numerator, int64_t& denominator) const {
    numerator = mNumerator.Value();
    denominator = mDenominator.Value();
}

int64_t DTransportNode::LengthInBeats() const { return mLength.Value() * mNumerator.Value(); }

int64_t DTransportNode::LengthInTicks() const {
    return MusicalTime::LengthInTicks(mLength.Value(), mNumerator.Value(), mDenominator.Value());
}

double DTransportNode::LengthInSeconds() const {
    return MusicalTime::LengthInSeconds(mLength.Value(), mNumerator.Value(), mDenominator.Value(),
                                        Tempo());
}

int64_t DTransportNode::LengthInSamples() const {
    return MusicalTime::LengthInSamples(mLength.Value(), mNumerator.Value(), mDenominator.Value(),
                                        Tempo(), SampleRate());
}

bool DTransportNode::IsLocked() const { return mLock.Value() == "Locked"; }

DTransportNode::ModeCode DTransportNode::CodeOf(const DString& mode) {
    if (mode == "Stop") return kModeStop;
    if (mode == "Play") return kModePlay;
    if (mode == "Record") return kModeRecord;
    return kModeOther;
}

void DTransportNode::SetModeFlags(const DString& mode) {
    SetModeFlags(mode == "Stop", mode == "Play", mode == "Record");
}

void DTransportNode::SetModeFlags(bool stopped, bool playing, bool recording) {
    mStopped.store(stopped, std::memory_order_relaxed);
    mPlaying.store(playing, std::memory_order_relaxed);
    mRecording.store(recording, std::memory_order_relaxed);
}

void DTransportNode::Stop() { ChangeModeAndFlags("Stop"); }

void DTransportNode::Play() { ChangeModeAndFlags("Play"); }

void DTransportNode::Record() { ChangeModeAndFlags("Record"); }

// An audio-thread request is settled under the mode node's lock: holding it from the value to the
// flags keeps a settle from landing between them, which would leave the node naming the audio
// thread's mode while the flags kept this one.
void DTransportNode::ChangeModeAndFlags(const char* mode) {
    DLockGuard order(mMode.HasPool() ? mMode.GetLock() : nullptr);
    mMode.SetValue(mode);
    SetModeFlags(mode);
}

void DTransportNode::SetMode(const DString& mode) {
    // The audio thread's change comes first, or this one would be measured against a stale value.
    mMode.SettleRequest();
    if (mode != mMode.Value()) mMode.SetValue(mode);
}

void DTransportNode::SetModeFromAudioThread(const char* mode, DLooper* settler) {
    if (!mode) return;
    SetModeFlags(std::strcmp(mode, "Stop") == 0, std::strcmp(mode, "Play") == 0,
                 std::strcmp(mode, "Record") == 0);
    mMode.RequestValueFromAudioThread(mode, settler);
}

void DTransportNode::SetTempoFromAudioThread(int64_t tempo, DLooper* settler) {
    // Lock disables the tempo node, which then refuses the value.
    const int64_t before = Tempo();
    mTempo.SetValueFromAudioThread(tempo, settler);
    // As Notify does for a tempo notice: the musical position holds, the one in samples follows.
    if (Tempo() != before)
        mSamplePosition.store(FromPPQ(TickPosition()), std::memory_order_relaxed);
}

void DTransportNode::SetLoopMode(bool on) {
    mLoopMode.SetValue(on ? "on" : "off");
    mLooping.store(on, std::memory_order_relaxed);
}

void DTransportNode::SetTimeSignature(int64_t numerator, int64_t denominator) {
    if (IsLocked()) return;
    mNumerator.SetValue(numerator);
    mDenominator.SetValue(denominator);
}

void DTransportNode::SetLengthInBars(int64_t bars) {
    if (mTickTracking) {
        // Riff and loop transports: a lock or a length lock holds the length (the node is
        // disabled and refuses the set).
        if (IsLocked() || IsLengthLocked()) return;
        mLength.SetValue(bars);
    } else if (mLength.IsDisabled()) {
        // The song transport follows the song's length even while locked; a disabled node
        // refuses sets, so let this one through as a restore into a disabled control does.
        mLength.SetDisabled(false);
        mLength.SetValue(bars);
        mLength.SetDisabled(true);
    } else {
        mLength.SetValue(bars);
    }
    WrapPosition();
}

void DTransportNode::SetLengthInBeats(int64_t beats) {
    const int64_t numerator = mNumerator.Value();
    if (numerator == 0) return;
    SetLengthInBars(beats / numerator);
}

void DTransportNode::SetLengthInSamples(int64_t samples) {
    mLength.SetValue(MusicalTime::BarsInSamples(samples, mNumerator.Value(), mDenominator.Value(),
                                                Tempo(), SampleRate()));
}

void DTransportNode::SetLengthLocked(bool on) {
    mLengthLocked.store(on, std::memory_order_relaxed);
    if (on)
        mLength.SetDisabled(true);
    else if (!IsLocked())
        mLength.SetDisabled(false);
}

void DTransportNode::Lock() {
    if (IsLocked()) return;
    mLock.SetValue("Locked");
    for (DControlIntNode* node : {&mLength, &mTempo, &mNumerator, &mDenominator})
        node->SetDisabled(true);
}

void DTransportNode::Unlock() {
    if (!IsLocked()) return;
    mLock.SetValue("Unlocked");
    if (!IsLengthLocked()) mLength.SetDisabled(false);
    for (DControlIntNode* node : {&mTempo, &mNumerator, &mDenominator}) node->SetDisabled(false);
}

void DTransportNode::SendPosition() {
    const bool realtime = DLooper::IsRealtimeThread();
    if (realtime) {
        // Another thread is taking a notice this moment: this one is dropped as when every
        // pooled notice is held.
        if (mPositionPoolBusy.test_and_set(std::memory_order_acquire)) {
            mDroppedPositions.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    } else {
        HoldPositionPool();
    }
    DMessagePtr notice;
    for (size_t i = 0; i < kPositionPoolSize && !notice; ++i) {
        DMessagePtr& candidate = mPositionPool[(mPositionNext + i) % kPositionPoolSize];
        // Only the pool holds it: no receiver is still reading it.
        if (candidate.use_count() == 1) {
            mPositionNext = (mPositionNext + i + 1) % kPositionPoolSize;
            notice = candidate;
        }
    }
    // Every pooled notice is still held: a receiver (a window) is that many notices behind. The
    // audio thread never allocates one; it drops this notice, and the receiver gets the position
    // then current with the first notice after it catches up (the transport's position is
    // always there to read).
    if (!notice && !realtime) {
        notice = DMessage::Make(9, true);
        notice->SetName(mPositionKey);
    }
    mPositionPoolBusy.clear(std::memory_order_release);
    if (!notice) {
        mDroppedPositions.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    notice->SetInt64(TickPosition());
    SendToTargets(notice);
}

void DTransportNode::SetTickPosition(int64_t ticks) {
    if (ticks == TickPosition()) return;
    mTickPosition.store(ticks, std::memory_order_relaxed);
    mSamplePosition.store(FromPPQ(ticks), std::memory_order_relaxed);
    SendPosition();
}

void DTransportNode::SetSamplePosition(int64_t samples) {
    if (samples == SamplePosition()) return;
    mSamplePosition.store(samples, std::memory_order_relaxed);
    if (!mTickTracking) return;
    mTickPosition.store(ToPPQ(samples), std::memory_order_relaxed);
    SendPosition();
}

void DTransportNode::Advance(int64_t frames) {
    int64_t samples = SamplePosition() + frames;
    mSamplePosition.store(samples, std::memory_order_relaxed);
    if (!mTickTracking) return;
    int64_t ticks = ToPPQ(samples);
    mTickDelta.store(static_cast<int32_t>(ticks - TickPosition()), std::memory_order_relaxed);
    const int64_t length = LengthInTicks();
    if (ticks >= length && IsLooping()) {
        samples -= LengthInSamples();
        ticks -= length;
        mSamplePosition.store(samples, std::memory_order_relaxed);
    }
    mTickPosition.store(ticks, std::memory_order_relaxed);
}

void DTransportNode::WrapPosition() {
    const int64_t n = LengthInSamples();
    if (n <= 0) return;
    const int64_t samples = SamplePosition();
    if (samples < n) return;
    mSamplePosition.store(samples % n, std::memory_order_relaxed);
    if (!mTickTracking) return;
    const int64_t lengthInTicks = LengthInTicks();
    int64_t ticks = ToPPQ(samples % n);
    if (lengthInTicks > 0) ticks %= lengthInTicks;
    mTickPosition.store(ticks, std::memory_order_relaxed);
}

void DTransportNode::SetChangeTracking(bool on) {
    mTempo.SetChangeTracking(on);
    mNumerator.SetChangeTracking(on);
    mDenominator.SetChangeTracking(on);
    mLength.SetChangeTracking(on);
    mSampleRate.SetChangeTracking(on);
}

void DTransportNode::StoreValues(DMessage& message) const {
    mTempo.StoreValues(message);
    mNumerator.StoreValues(message);
    mDenominator.StoreValues(message);
    mLength.StoreValues(message);
    mSampleRate.StoreValues(message);
}

void DTransportNode::RestoreValues(const DMessage& message) {
    mTempo.RestoreValues(message);
    mNumerator.RestoreValues(message);
    mDenominator.RestoreValues(message);
    mLength.RestoreValues(message);
    mSampleRate.RestoreValues(message);
}

void DTransportNode::Notify(DMessagePtr message) {
    int64_t number = 0;
    float rate = 0.0f;
    DString mode;
    if (message->FindInt64(mTempo.Path(), number))
        mSamplePosition.store(FromPPQ(TickPosition()), std::memory_order_relaxed);
    if (mTickTracking && message->FindInt64(mLength.Path(), number)) WrapPosition();
    if (message->FindInt64(mNumerator.Path(), number) ||
        message->FindInt64(mDenominator.Path(), number))
        WrapPosition();
    if (message->FindFloat(mSampleRate.Path(), rate))
        mSamplePosition.store(FromPPQ(TickPosition()), std::memory_order_relaxed);
    // The notice's own text may be older than the node's value (see the header).
    if (message->FindString(mMode.Path(), mode) && !mMode.HasRequest()) {
        const ModeCode code = mMode.Code();
        SetModeFlags(code == kModeStop, code == kModePlay, code == kModeRecord);
    }
    SendToTargets(message);
}

}  // namespace quillfen
