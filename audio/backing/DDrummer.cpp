/*
 * Carries a drum part from loading to the output buffers. LoadPart builds sections on the loader's
 * thread and hands them over by message; transport notices arrive through Notify, and
 * ApplyIntensity chooses levels and asks the players for their slices. In a period, Process turns
 * frames into ticks, stops at the song's end, starts waiting grooves, lets UpdateFills schedule
 * fills, then renders the sections into the outputs. mIntensityDirty ties these together: events
 * that make the selection stale set it, and UpdateFills redoes the selection in a later period.
 * Prepare must run before Process can render.
 */
#include "audio/backing/DDrummer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "audio/backing/DBackingJobs.h"
#include "audio/backing/DBackingNames.h"
#include "audio/backing/DDrumSection.h"
#include "audio/backing/DMultiRexPlayer.h"
#include "audio/backing/DPanTables.h"
#include "audio/backing/DPeriodTicks.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DTransportNode.h"
#include "core/DPath.h"
#include "dsp/TBuffer.h"

namespace quillfen {

namespace {
// Ticks in a quarter note, so a fill over a bar of four beats spans 4 * 15360 = 61440 ticks.
constexpr int64_t kQuarter = 15360;

// Room for one more sample than a period, so that sizing a buffer to the period never
// reallocates on the audio thread.
std::unique_ptr<TDSP::TBuffer> PeriodBuffer(int32_t maxbuf, float rate, const char* name) {
    auto buffer = TDSP::CreateTBuffer(uint32_t(maxbuf) + 1, rate, name);
    buffer->Resize(uint32_t(maxbuf));
    return buffer;
}
}  // namespace

DDrummer::DDrummer(const DString& name, const DString& className)
    : DBackupBay(name, className),
      mRecheckCall(MakeRunFunctionMessage(this, &DDrummer::RecheckIntensity, nullptr)) {
    mGain.SetScale(DControlFloatNode::kScaleGain);
    for (DNode* node : std::initializer_list<DNode*>{&mIntensity, &mGain, &mVariation, &mPan}) {
        AddChild(node);
        node->AddTarget(this);
    }
    for (uint32_t j = 0; j < kOutputCount; ++j) {
        mOutputs[j] = std::make_unique<DAudioPort>("output" + DString(int(j)), DPort::kExport);
        AddPort(mOutputs[j].get());
    }
    // The result is dropped here. Process calls the same function on the audio thread, so whatever
    // its first call sets up is done by then.
    DPanTables::Drummer();
}

// Watching ends first, so transport notices stop before the sections go. Both lists are deleted
// because sections sit in mRetired between TakeSections and the end of ClearSections.
DDrummer::~DDrummer() {
    if (Transport()) WatchTransport(nullptr);
    ReleaseBuffers();
    for (auto& port : mOutputs) {
        RemovePort(port.get());
        port->DisconnectAll();
    }
    for (DDrumSection* s : mSections) delete s;
    for (DDrumSection* s : mRetired) delete s;
    for (DNode* node : std::initializer_list<DNode*>{&mIntensity, &mGain, &mVariation, &mPan}) {
        node->RemoveTarget(this);
        RemoveChild(node);
    }
}

void DDrummer::WatchTransport(DTransportNode* transport) { Attach(this, transport); }

int64_t DDrummer::IntensityValue() const { return int64_t(mIntensity.Value()); }

void DDrummer::SetIntensity(int64_t intensity, bool loadNow) {
    ApplyIntensity(mSections, intensity, loadNow);
}

void DDrummer::DisableSections() {
    for (DDrumSection* s : mSections) s->Player()->Disable();
}

void DDrummer::SetPower(bool on) {
    DBackupBay::SetPower(on);
    if (!on) {
        Stopped();
    } else if (Transport() && !Transport()->IsStopped()) {
        // Notify passes transport messages on only while the power is on, so a start missed in the
        // meantime is made up for here.
        Playing();
    }
}

void DDrummer::Handle(DMessagePtr message) {
    if (!message) return;
    switch (message->What()) {
        case kAddSections:
            AddSections(*message);
            return;
        case kTakeSections:
            TakeSections();
            return;
        case kIgnored:
            return;
        default:
            DBay::Handle(message);
    }
}

void DDrummer::SetChangeTracking(bool on) {
    DBackupBay::SetChangeTracking(on);
    for (DNode* n : std::initializer_list<DNode*>{&mIntensity, &mVariation, &mGain, &mPan})
        n->SetChangeTracking(on);
}

void DDrummer::StoreValues(DMessage& message) const {
    DBackupBay::StoreValues(message);
    mIntensity.StoreValues(message);
    mVariation.StoreValues(message);
    mGain.StoreValues(message);
    mPan.StoreValues(message);
}

void DDrummer::RestoreValues(const DMessage& message) {
    DBackupBay::RestoreValues(message);
    mIntensity.RestoreValues(message);
    mVariation.RestoreValues(message);
    mGain.RestoreValues(message);
    mPan.RestoreValues(message);
}

void DDrummer::StoreState(DMessage& message) const {
    DBackupBay::StoreState(message);
    mIntensity.StoreState(message);
    mVariation.StoreState(message);
    mGain.StoreState(message);
}

void DDrummer::RestoreState(const DMessage& message) {
    DBackupBay::RestoreState(message);
    mIntensity.RestoreState(message);
    mVariation.RestoreState(message);
    mGain.RestoreState(message);
}

void DDrummer::TargetRemoved(DNode* target) {
    if (target && target == static_cast<DNode*>(Transport())) SetTransport(nullptr);
}

void DDrummer::Notify(DMessagePtr message) {
    if (!message) return;
    float intensity = 0.0f;
    // The value found only tells that the knob moved. The level is read from the node and cut to a
    // whole number: a knob at 62.7 gives 62.
    if (message->FindFloat(mIntensity.Path(), intensity)) {
        mIntensityDirty = true;
        SetIntensity(IntensityValue(), false);
    }
    if (IsOn()) HandleTransportMessage(*message);
    DBackupBay::Notify(message);
}

void DDrummer::Prepare(DMessage& setup) {
    int32_t maxbuf;
    float rate;
    ReadSetup(setup, maxbuf, rate);
    mSampleRate = rate;
    for (auto& buffer : mDrumBuffers) buffer = PeriodBuffer(maxbuf, rate, "drum buf");
    mTempLeft = PeriodBuffer(maxbuf, rate, "temp left");
    mTempRight = PeriodBuffer(maxbuf, rate, "temp right");
}

void DDrummer::ReleaseBuffers() {
    // The outputs let go of the buffers before these are freed, so no port is left pointing at
    // freed memory.
    for (auto& port : mOutputs) {
        port->SetBuffer(nullptr);
        port->SetFrameCount(0);
    }
    for (auto& buffer : mDrumBuffers) buffer.reset();
    mTempLeft.reset();
    mTempRight.reset();
}

void DDrummer::Process() {
    DTransportNode* transport = Transport();
    // The first output with a request sets the length for all of them. It stays -1 when none has
    // one, and the period then ends before rendering.
    int frames = -1;
    for (auto& port : mOutputs) {
        if (port->HasRequestedFrames()) {
            frames = port->RequestedFrames();
            break;
        }
    }
    if (mFillsReset.exchange(false, std::memory_order_acquire)) {
        mBeatsSinceFill = 0;
        mLastBeat = -1;
        mFillCountdown = 0;
    }
    const int64_t delta = PeriodTicks(transport, frames);
    int64_t t = int64_t(float(delta) * mSpeed.load(std::memory_order_relaxed));
    // Outside loop mode the last period is cut to the song's end. With a length of 61440, a
    // position of 61000 and t = 1000, t becomes 440. Stopped clears mPlaying, so no fill is
    // scheduled below, but the remaining 440 ticks are still rendered.
    if (mPlaying && transport && !transport->IsLooping()) {
        const int64_t p = transport->TickPosition();
        const int64_t e = transport->LengthInTicks();
        if (p > e) {
            Stopped();
        } else if (p + t > e) {
            t = e - p;
            Stopped();
        }
    }
    // Comes after the song-end check, so a period without a request can still end the song, and
    // before the first use of mTempLeft, which is null until Prepare has run.
    if (frames < 0 || !mTempLeft) return;
    // The order of the tests matters: the exchange is reached only when playing with a transport,
    // so otherwise the request stays pending for a later period. Grooves that already run keep
    // their place.
    if (mPlaying && transport && mGrooveStartPending.exchange(false, std::memory_order_acquire))
        for (DDrumSection* s : mSections)
            if (!s->IsFill() && s->Intensity() == mMainLevel && s->Player()->IsStopped())
                s->Player()->SetPosition(transport->TickPosition());
    if (mPlaying) UpdateFills(t);

    const float gain = mGain.Value();
    const float p = mPan.Value();
    const DPanTables& law = DPanTables::Drummer();
    const float panL = p <= 0.5f ? 1.0f : law.left->LookUp((p - 0.5f) * 2.0f);
    const float panR = p >= 0.5f ? 1.0f : law.right->LookUp(p * 2.0f);
    // Marks the outputs that hold sound from this period. The first section to reach an output
    // overwrites the old contents with Multiply and later ones add with MultiplyAdd, so the
    // buffers need no clearing beforehand.
    bool written[kOutputCount] = {};
    bool rendered = false;
    const uint32_t n = uint32_t(frames);
    mTempLeft->Resize(n);
    mTempRight->Resize(n);
    for (auto& buffer : mDrumBuffers) buffer->Resize(n);
    for (DDrumSection* s : mSections) {
        DMultiRexPlayer* player = s->Player();
        // A stopped player is still rendered while it has voices, so slices that already started
        // can ring out after StopScheduling.
        if (player->IsStopped() && !player->HasVoices()) continue;
        rendered = true;
        mTempLeft->Zero();
        mTempRight->Zero();
        player->Render(mTempLeft.get(), mTempRight.get(), t, 1.0f, 1.0f);
        for (uint32_t j = 0; j < kOutputCount; ++j) {
            const float gl = s->Gain(0, j);
            const float gr = s->Gain(1, j);
            TDSP::TBuffer& out = *mDrumBuffers[j];
            if (gl > 0.0f) {
                if (written[j])
                    out.MultiplyAdd(*mTempLeft, gl * panL * gain);
                else
                    out.Multiply(*mTempLeft, gl * panL * gain);
                written[j] = true;
            }
            if (gr > 0.0f) {
                if (written[j])
                    out.MultiplyAdd(*mTempRight, gr * panR * gain);
                else
                    out.Multiply(*mTempRight, gr * panR * gain);
                written[j] = true;
            }
        }
    }
    // Readers such as the drum room mix whatever buffer an output holds, frame count or not, so
    // an output left unwritten this period carries silence rather than an older period's drums.
    for (uint32_t j = 0; j < kOutputCount; ++j) {
        if (rendered || !HasLooperBay()) {
            if (!written[j]) mDrumBuffers[j]->Zero();
            mOutputs[j]->SetBuffer(mDrumBuffers[j].get());
            mOutputs[j]->SetFrameCount(written[j] ? frames : 0);
        } else {
            // Nothing sounded, so the outputs share the bay's silent buffer and the drummer's own
            // buffers need no clearing.
            mOutputs[j]->SetBuffer(LooperBay()->ZeroBuffer());
            mOutputs[j]->SetFrameCount(0);
        }
    }
}

void DDrummer::UpdateFills(int64_t t) {
    DTransportNode* transport = Transport();
    if (!transport) return;
    const uint32_t p = uint32_t(transport->TickPosition());
    // The beat reached at the end of this period, looking 960 ticks (a sixteenth of a quarter)
    // ahead so that a fill is scheduled before its beat. With p = 14000 and t = 500 the sum is
    // 15460, which already counts as beat 1 although that beat starts at 15360.
    const int64_t b = int64_t((p + uint32_t(t) + 960u) / uint32_t(kQuarter));
    int64_t num = 4, den = 4;
    transport->TimeSignature(num, den);
    // Picks up selections left stale by position or length changes, newly added sections, or a
    // pass that gave up because slices were still loading.
    if (mIntensityDirty) SetIntensity(IntensityValue(), false);
    const float v = mVariation.Value();
    const int64_t beats = transport->LengthInBeats();
    // Runs once per new beat, not once per period, so the chances below do not depend on the
    // period length. Loops shorter than two bars get no fills.
    if (b != mLastBeat && beats >= 2 * num) {
        if (mFillCountdown == 0) {
            // Scales the dice from 0..32767 to 0..1. A fill starts when its chance exceeds r. With
            // 16 beats since the last reset, Variation 0.2 and an even beat, the single-beat
            // chance is 16 * 0.015 * 2 * 0.2 = 0.096.
            const float r = float(Random()) * 3.0518509e-05f;
            const float kb = b % 2 == 0 ? 2.0f : 1.0f;
            const float kB = (b % num) % 2 == 0 ? 2.0f : 1.0f;
            const uint32_t since = mBeatsSinceFill;
            // The first beat of the loop's last bar: with 16 beats in bars of 4 this is beat 12.
            // The fill covers the whole bar.
            if (b + num == beats) {
                PlayFills(p, p + num * kQuarter);
                mFillCountdown = uint32_t(double(num) * 1.5);
            } else if (float(since) * mBeatFillChance * kb * v > r) {
                PlayFills(p, p + kQuarter);
                mFillCountdown = 2;
                mBeatsSinceFill = 0;
            } else if (b % num == 0 && float(since) * mBarFillChance * kB * v > r) {
                // Reached only when the single-beat roll failed, and only on a bar's first beat.
                // The same 16 beats give 16 * 0.06 * 2 * 0.2 = 0.384. An even count plays half a
                // bar (30720 ticks in 4/4), an odd one the whole bar.
                if (since % 2 == 0) {
                    PlayFills(p, p + int64_t(double(num * kQuarter) * 0.5));
                    mFillCountdown = uint32_t(num);
                } else {
                    PlayFills(p, p + num * kQuarter);
                    mFillCountdown = uint32_t(double(num) * 1.5);
                }
                mBeatsSinceFill = 0;
            }
        }
        // Also counts down on the beat that set it. A single-beat fill sets 2, which leaves 1 now
        // and 0 after the next beat, so the dice roll again two beats after the fill began.
        if (mFillCountdown > 0) --mFillCountdown;
        ++mBeatsSinceFill;
    }
    mLastBeat = b;
}

// Makes room for a fill and starts it. Sections at the main level are held back for the fill's
// length, except those marked both, which play on through it. Fills at the fill level start only
// if stopped, so a running fill is not restarted.
void DDrummer::PlayFills(int64_t from, int64_t to) {
    for (DDrumSection* s : mSections) {
        DMultiRexPlayer* player = s->Player();
        if (!s->IsFill() || s->Intensity() != mFillLevel) {
            if (s->Intensity() == mMainLevel && !s->IsBoth()) player->SetDelay(uint32_t(to - from));
        } else if (player->IsStopped()) {
            player->PlayRange(from, to);
        }
    }
}

// Selects the groove and fill levels nearest to the intensity, then loads the sections at those
// levels and unloads the rest. It runs on the audio thread, on the looper and, for a new part, on
// the loader's thread, so it may act on a list that is not yet mSections.
void DDrummer::ApplyIntensity(std::vector<DDrumSection*>& sections, int64_t intensity,
                              bool loadNow) {
    if (sections.empty()) {
        // With no sections there is nothing to select, and a flag left set would repeat this call
        // every period. AddSections sets it again when a part arrives.
        mIntensityDirty = false;
        return;
    }
    // Without a target the slices load within this call, as LoadPart needs; otherwise the request
    // goes to the loader node.
    DNode* target = loadNow ? nullptr : mLoaderNode;
    // Starts farther away than any level from 1 to 100 can be from a knob in that range, so the
    // first candidate wins. The comparison is strict, so a tie keeps the earlier section: at 40,
    // with grooves at 20 and then 60, level 20 is chosen.
    int64_t bestGroove = 200, bestFill = 200;
    bool loading = false;
    for (DDrumSection* s : sections) {
        if (s->Player()->IsLoading()) loading = true;
        const int64_t i = s->Intensity();
        if (std::llabs(i - intensity) < std::llabs(intensity - bestGroove) && !s->IsFill()) {
            bestGroove = i;
            mMainLevel = int32_t(i);
        }
        if (std::llabs(i - intensity) < std::llabs(intensity - bestFill) &&
            (s->IsFill() || s->IsBoth())) {
            bestFill = i;
            mFillLevel = int32_t(i);
        }
    }
    // No player is touched while one is still loading. The dirty flag is not cleared here, so if
    // it was set, UpdateFills tries again next period.
    if (loading) return;
    bool recheck = false;
    DTransportNode* transport = Transport();
    for (DDrumSection* s : sections) {
        if (mAbort) break;
        DMultiRexPlayer* player = s->Player();
        const bool selected =
            s->Intensity() == bestGroove || (s->IsFill() && s->Intensity() == bestFill);
        if (selected) {
            player->RequestLoad(target);
            if (!mPlaying) {
                recheck = true;
            } else if (!s->IsFill() && player->IsStopped()) {
                // Only the audio thread sets the start itself, since there the transport's
                // position belongs to the current period. Other threads leave the start to
                // Process.
                if (DLooper::IsRealtimeThread() || !transport)
                    player->SetPosition(transport ? transport->TickPosition() : 0);
                else
                    mGrooveStartPending.store(true, std::memory_order_release);
            }
        } else {
            // Sections that drop out of the selection stop scheduling as well, so a groove of the
            // old level does not go on beside the new one.
            player->RequestUnload(target);
            if (mPlaying && !player->IsStopped()) player->StopScheduling();
        }
    }
    // Cleared before the re-check is posted: the re-check writes the Intensity node again only
    // when something marked the selection stale after this pass, and that write's notice comes
    // back here. A loader that runs the job at once (or before this thread goes on) would
    // otherwise find the flag still set and send the notice again, without end.
    mIntensityDirty = false;
    if (recheck && mLoaderNode) PostJob(mLoaderNode, mRecheckCall);
}

void DDrummer::RecheckIntensity(DMessagePtr) {
    // Writing the node its own value sends the change through Notify, so the selection is redone
    // there and not on the loader's thread.
    if (mIntensityDirty) mIntensity.SetValue(mIntensity.Value());
}

void DDrummer::TempoChanged(int64_t tempo) {
    for (DDrumSection* s : mSections) s->Player()->SetTempo(tempo);
}

void DDrummer::LengthChanged(int64_t) { mIntensityDirty = true; }

// Running players jump to the new place at once. Stopped ones are left to the next selection,
// which decides whether they should start.
void DDrummer::PositionChanged(int64_t ticks) {
    mIntensityDirty = true;
    for (DDrumSection* s : mSections)
        if (!s->Player()->IsStopped()) s->Player()->SetPosition(ticks);
}

// Also called by Process at the song's end. The reset request was already taken for that period,
// so the fill counters start afresh in the next one.
void DDrummer::Stopped() {
    mPlaying = false;
    mFillsReset.store(true, std::memory_order_release);
    for (DDrumSection* s : mSections) s->Player()->StopScheduling();
}

void DDrummer::Playing() {
    mPlaying = true;
    const int64_t tempo = Transport() ? Transport()->Tempo() : 120000;
    for (DDrumSection* s : mSections) {
        s->Player()->SetTempo(tempo);
        // ApplyIntensity places only grooves whose player is stopped, so the players are stopped
        // before the selection to make the chosen ones start at the transport's position.
        s->Player()->Stop();
    }
    mIntensityDirty = true;
    SetIntensity(IntensityValue(), false);
}

// Unlike Playing, this leaves the players running, so grooves already under way keep their place
// when recording begins.
void DDrummer::Recording() {
    mPlaying = true;
    SetIntensity(IntensityValue(), false);
}

void DDrummer::ClearParts() {
    mPlaying = false;
    for (DDrumSection* s : mSections) s->Player()->Stop();
}

// --- Part loading --------------------------------------------------------------------------

std::unique_ptr<DDrumSection> DDrummer::CreateSection(const DString& loopPath, int64_t loopLength,
                                                      uint32_t entry) {
    // The name must match the entry's prefix in the part, such as DrumSection3, because
    // RestoreState looks up the section's settings in that same message.
    auto section = std::make_unique<DDrumSection>("DrumSection" + DString(entry), kOutputCount);
    section->SetPlayer(DMultiRexPlayer::Create(loopPath, loopLength, mSampleRate));
    mSectionCounter = entry + 1;
    return section;
}

// Works in a fixed order under the load lock: build the new sections, clear the old ones, load
// slices, hand over. mAbort is tested between the steps, and an aborted load deletes what it
// built.
void DDrummer::LoadPart(DMessagePtr part) {
    if (mAbort || !part) return;
    std::lock_guard<std::mutex> guard(mLoadLock);
    DString folder, suffix = ".rx2";
    const bool hasFolder = part->FindString("PartPath", folder);
    part->FindString("filesuffix", suffix);
    const DString librarySuffix = ".qfc.rx2";

    // Every section is built before the drummer changes, so that a loop which cannot be read
    // leaves the part that plays now in place.
    std::vector<DDrumSection*> built;
    auto discard = [&built] {
        for (DDrumSection* s : built) delete s;
        built.clear();
    };
    if (hasFolder) {
        try {
            for (uint32_t i = 0;; ++i) {
                const DString entry = "DrumSection" + DString(i);
                int64_t length = 0;
                if (!part->FindInt64(entry + ".length", length)) length = 0;
                DString name;
                // The first index without a loop name ends the list. Entries skipped further down
                // use continue, so the ones after them keep their own index.
                if (!part->FindString(entry + ".rexfile", name)) break;
                if (!IsSafeContentName(name) || !IsSafeContentName(suffix)) continue;
                DString path = folder + name + librarySuffix;
                // The library suffix is tried first, then the part's own: for "rock" that is
                // rock.qfc.rx2, then rock.rx2. A URL is taken without the existence test, which is
                // made only for file paths.
                if (!DPath::IsURL(path) && !DPath::Exists(path)) {
                    path = folder + name + suffix;
                    if (!DPath::Exists(path)) continue;
                }
                std::unique_ptr<DDrumSection> made =
                    CreateSection(path, int64_t(uint32_t(length)), i);
                DDrumSection* section = made.get();
                // Added to the list before the pointer is released: if push_back throws, 'made'
                // still owns the section and frees it, and a later exception reaches it through
                // discard.
                built.push_back(section);
                made.release();  // 'built' owns it now
                section->RestoreState(*part);
                if (mAbort) break;
            }
        } catch (...) {
            discard();
            throw;
        }
    }
    // The old sections leave before ApplyIntensity writes mMainLevel and mFillLevel for the new
    // list. Otherwise the audio thread would compare old sections with the new part's levels.
    if (!mSections.empty() || mAbort) ClearSections();
    if (mAbort) {
        discard();
        return;
    }
    int64_t intensity = IntensityValue();
    // The part may name the level to load first. The knob itself is not changed, and the next
    // selection goes by the knob again.
    part->FindInt64("restoreintensity", intensity);
    // Slices load here, before the audio thread sees the sections.
    ApplyIntensity(built, intensity, true);
    if (mAbort) {
        discard();
        return;
    }
    auto message = DMessage::Make(kAddSections);
    message->AddItem("drumsections", built, kItemObject);
    if (Looper())
        PostMessage(this, message);
    else
        AddSections(*message);
}

void DDrummer::AddSections(DMessage& message) {
    // The list is taken out of the message, never copied: this runs between periods on the audio
    // thread, where growing a vector would allocate. The sections join an emptied list (every
    // load clears first), so the message's vector simply becomes the list; the message carries
    // the old, empty storage away to be freed off the audio thread.
    auto* item = message.Item<std::vector<DDrumSection*>>("drumsections");
    if (!item) return;
    std::vector<DDrumSection*>& added = item->Value();
    const int64_t tempo = Transport() ? Transport()->Tempo() : 120000;
    // TempoChanged reaches only sections in mSections, so players built off to the side get the
    // current tempo as they join.
    for (DDrumSection* s : added) s->Player()->SetTempo(tempo);
    if (mSections.empty())
        mSections.swap(added);
    else
        mSections.insert(mSections.end(), added.begin(), added.end());
    // Leaves mSections as the one list that holds these pointers, whichever branch ran.
    added.clear();
    mIntensityDirty = true;
}

void DDrummer::TakeSections() {
    // The retired list is empty here (ClearSections empties it before the next take), so the
    // swap hands the whole list over without copying on the audio thread.
    if (mRetired.empty())
        mRetired.swap(mSections);
    else
        mRetired.insert(mRetired.end(), mSections.begin(), mSections.end());
    mSections.clear();
    // Set last: ClearSections waits for this flag and then reads mRetired, so the lists must have
    // changed hands by then.
    mCleared = true;
}

void DDrummer::ClearSections() {
    mSectionCounter = 0;
    DLooper* looper = Looper();
    // The looper's own thread must not wait for a message that it would have to handle itself, so
    // there, or with no running looper, the sections are taken directly.
    if (looper && looper->IsRunning() && !looper->IsLooperThread()) {
        PostMessage(this, kTakeSections);
        // Also gives up once the looper stops, since nothing would answer the message after that.
        while (!mCleared && looper->IsRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } else {
        TakeSections();
    }
    // Off the audio thread now: players are released here, not on the root looper.
    for (DDrumSection* s : mRetired) {
        s->ReleasePlayer(nullptr);
        delete s;
    }
    mRetired.clear();
    // Made ready for the next clear, whose wait would otherwise end before its sections were
    // taken.
    mCleared = false;
}

void DDrummer::Abort() {
    // Nothing here sets this back, so LoadPart returns at once from now on. A load under way stops
    // at its next test, and a running selection stops before its next section.
    mAbort = true;
    mIntensityDirty = false;
}

}  // namespace quillfen
