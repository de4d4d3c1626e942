/*
 * Turns a player's count-in strokes into a tempo and a recording start. Process filters the input
 * into a history and feeds it to Step one window at a time. Step is a state machine: it lets the
 * input settle, finds strokes by the rise in level, collects their spacing, then waits out one
 * beat before acting. Notify starts and stops that machine from the two switches. Prepare supplies
 * the buffers and interval limits, so Process does nothing until it has run, a switch is on and
 * the watched transport is stopped.
 */
#include "audio/riffs/DPelkBay.h"

#include <cmath>
#include <cstring>

#include "audio/graph/DLooperBay.h"
#include "audio/graph/DPPQConverter.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "dsp/TBuffer.h"
#include "dsp/TParametricFilter.h"

namespace quillfen {

namespace {
constexpr int32_t kPelkShowStatus = 1293;
constexpr int32_t kPelkClearStatus = 1295;
constexpr int32_t kPelkTempoLock = 0x504c4b4c;  // the bay's own, never sent elsewhere
constexpr int64_t kPelkQuarter = 15360;
}  // namespace

// The bay makes itself a target of both switches so that their changes reach Notify. Messages and
// interval room are made here because Step later runs where allocating is not allowed.
DPelkBay::DPelkBay(const DString& name) : DBay(name, "DPelkBay") {
    mArm.SetChoices({"false", "true"});
    mSetTempo.SetChoices({"on", "off"});
    AddChild(&mArm);
    AddChild(&mSetTempo);
    mArm.AddTarget(this);
    mSetTempo.AddTarget(this);
    AddPort(&mInput);
    for (DMessagePtr& message : mStatusPool) {
        message = DMessage::Make(kPelkShowStatus);
        message->AddString("status", "");
        message->Item<DString>("status")->Value().reserve(kStatusRoom);
        message->SetPoolHeld(true);
    }
    mClearStatus = DMessage::Make(kPelkClearStatus);
    mClearStatus->SetPoolHeld(true);
    mTempoLockNotice = DMessage::Make(kPelkTempoLock);
    mTempoLockNotice->SetPoolHeld(true);
    mIntervals.reserve(kMaxIntervals);
}

// The switches and the port are members, gone before the base destructor runs, so they are taken
// out of the graph here first.
DPelkBay::~DPelkBay() {
    mArm.RemoveTarget(this);
    mSetTempo.RemoveTarget(this);
    RemovePort(&mInput);
    mInput.DisconnectAll();
    RemoveChild(&mArm);
    RemoveChild(&mSetTempo);
}

void DPelkBay::SourceRemoved(DNode* source) {
    if (source && source == static_cast<DNode*>(Transport())) SetTransport(nullptr);
}

void DPelkBay::Prepare(DMessage& setup) {
    int32_t maxbuf = 512, in = 0, out = 0;
    float rate = 44100.0f;
    setup.FindInt("maxbuf", maxbuf);
    setup.FindFloat("samplerate", rate);
    setup.FindInt("inputlatency", in);
    setup.FindInt("outputlatency", out);
    // Recomputed from this set-up, never added to an earlier one.
    mLatency = int64_t(in) + 2 * int64_t(out);
    mSampleRate = rate;
    mFiltered = TDSP::CreateTBuffer(uint32_t(std::max(maxbuf, 1)), rate, "");
    mFilter = std::make_unique<TDSP::TParametricFilter>(rate, "highpass");
    // A scan leaves at most one window behind after each period, so the next period fits. With
    // maxbuf 512 the capacity is 1712 frames, and 600 left over still leave room for 1112.
    mHistory.assign(size_t(std::max(maxbuf, 1)) + 2 * kWindow, 0.0f);
    mHistoryLength = 0;
    // This and the two lookups below fill only empty pointers, so a value given through a setter,
    // or found by an earlier Prepare, stays.
    if (!mLoopTransport && ParentBay())
        if (auto* player = dynamic_cast<DRiffSwitcher*>(ParentBay()->FindBay("rs")))
            mLoopTransport = &player->LoopTransport();
    if (!mStatusNode && LooperBay()) mStatusNode = LooperBay()->ApplicationNode();
    if (!mSettler && LooperBay()) mSettler = dynamic_cast<DLooper*>(LooperBay()->ApplicationNode());
    // The faster tempo gives the shorter interval: at 44100 Hz a beat lasts 10584 frames at 250
    // BPM and 66150 at 40 BPM.
    const DPPQConverter fastest(250000, rate), slowest(40000, rate);
    mShortest = fastest.FromPPQ(kPelkQuarter);
    mLongest = slowest.FromPPQ(kPelkQuarter);
}

void DPelkBay::ReleaseBuffers() {
    mFilter.reset();
    mFiltered.reset();
}

// Leaves mState and mSettleCounter alone; Notify sets both itself.
void DPelkBay::ResetDetection() {
    mCounter = 0;
    mPending = 0.0f;
    mPrevious = 0.0f;
    mReleased = false;
    mHistoryLength = 0;
    mIntervals.clear();
}

void DPelkBay::PostStatus(const char* text, int64_t number, const char* suffix,
                          int64_t suffixNumber) {
    if (!mStatusNode) return;
    DMessagePtr* free = nullptr;
    // A use count of 1 means that only the pool still holds the message, so its text can be
    // rewritten.
    for (DMessagePtr& candidate : mStatusPool)
        if (candidate.use_count() == 1) {
            free = &candidate;
            break;
        }
    if (!free) return;
    char composed[kStatusRoom];
    size_t length = 0;
    auto append = [&](const char* piece) {
        while (piece && *piece && length < kStatusRoom) composed[length++] = *piece++;
    };
    // Digits come out lowest first and are copied back in reverse: 120 is stored as 0, 2, 1.
    // Twenty places hold the 19 digits of the largest int64_t.
    auto appendNumber = [&](int64_t value) {
        if (value < 0) return;
        char digits[20];
        size_t count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count > 0 && length < kStatusRoom) composed[length++] = digits[--count];
    };
    append(text);
    appendNumber(number);
    append(suffix);
    appendNumber(suffixNumber);
    // Within the room reserved when the pool was made: the assignment does not allocate.
    (*free)->Item<DString>("status")->Value().assign(composed, length);
    PostMessage(mStatusNode, *free);
}

void DPelkBay::ClearStatus() {
    if (mStatusNode) PostMessage(mStatusNode, mClearStatus);
}

void DPelkBay::UpdateStatus() {
    DRiffBridge* bridge = TheRiffBridge();
    if (bridge && bridge->IsConnected() && bridge->IsSynchronising()) return;
    if (!mLoopTransport || !mLoopTransport->IsStopped()) return;
    if (mTempoOn || mArmed)
        PostStatus("PELK : SCANNING");
    else
        ClearStatus();
}

void DPelkBay::TransportChanged() {
    if (Transport()) mSetTempo.SetDisabled(Transport()->IsLocked());
    UpdateStatus();
}

// The state is stored before the hand-off, because Handle reads it from the atomic and not from
// the message. When no hand-off takes place the switch is written directly.
void DPelkBay::TempoLockChanged(bool locked) {
    mTempoLocked.store(locked ? 1 : 0);
    if (DLooper::IsRealtimeThread() && DLooper::HandOffFromRealtimeThread(this, mTempoLockNotice))
        return;
    mSetTempo.SetDisabled(locked);
}

void DPelkBay::Handle(DMessagePtr message) {
    if (message && message->What() == kPelkTempoLock) {
        // The latest lock state wins, however many notices came before this one was handled.
        const int locked = mTempoLocked.load();
        if (locked >= 0) mSetTempo.SetDisabled(locked == 1);
        return;
    }
    DBay::Handle(std::move(message));
}

// Any notice, a transport one included, restarts the settling time. Turning one switch off stops
// the scan only when the other is off too; turning one on restarts it from state 1.
void DPelkBay::Notify(DMessagePtr message) {
    mSettleCounter = 0;
    DString value;
    if (message->FindString(mArm.Path(), value)) {
        mArmed = value == "true";
        if (mArmed) {
            mState = 1;
            ResetDetection();
        } else if (!mTempoOn) {
            mState = 0;
            ResetDetection();
        }
        UpdateStatus();
    } else if (message->FindString(mSetTempo.Path(), value)) {
        mTempoOn = value == "on";
        if (mTempoOn) {
            mState = 1;
            ResetDetection();
        } else if (!mArmed) {
            mState = 0;
            ResetDetection();
        }
        UpdateStatus();
    } else {
        HandleTransportMessage(*message);
    }
}

// Root mean square of the first window. It reads kWindow samples whatever mHistoryLength says, so
// the caller must have that many queued, as the loop in Process does.
float DPelkBay::Level() const {
    double sum = 0.0;
    for (int64_t i = 0; i < kWindow; ++i) sum += double(mHistory[size_t(i)]) * mHistory[size_t(i)];
    return float(std::sqrt(sum / double(kWindow)));
}

// Intervals of 22000 and 22100 frames at 44100 Hz have a mean of 22050, half a second, which gives
// 120 BPM and a result of 120000. No intervals, or a mean of 0, give 0.
int64_t DPelkBay::DetectedTempo() const {
    if (mIntervals.empty()) return 0;
    int32_t sum = 0;
    for (int32_t interval : mIntervals) sum += interval;
    const uint32_t mean = uint32_t(sum) / uint32_t(mIntervals.size());
    if (mean == 0) return 0;
    const double bpm = 60.0 / (double(mean) / double(mSampleRate));
    return int64_t(std::floor(bpm + 0.5)) * 1000;
}

void DPelkBay::Process() {
    DTransportNode* watched = Transport();
    if (mState == 0 || !watched || !watched->IsStopped() || !mFilter || !mFiltered) return;
    const TDSP::TBuffer* input = mInput.InputBuffer();
    const int n = input ? std::min(mInput.InputFrameCount(), int(mFiltered->Size())) : 0;
    if (n <= 0) return;
    mFilter->Highpass(1000.0f, 0.5f, *input, *mFiltered);
    // Only the frames delivered this period join the history.
    const size_t room = mHistory.size() - mHistoryLength;
    const size_t take = std::min(size_t(n), room);
    std::memcpy(mHistory.data() + mHistoryLength, mFiltered->Data(), take * sizeof(float));
    mHistoryLength += take;
    // The comparison is strict, so between 1 and 600 frames stay queued for the next period while
    // the scan goes on.
    while (mHistoryLength > size_t(kWindow) && mState != 0) {
        // A step may end the count-in (the history is then emptied) or switch the bay off,
        // whose notice resets the detection at once.
        if (Step()) mHistoryLength = 0;
        if (mHistoryLength <= size_t(kWindow)) break;
        std::memmove(mHistory.data(), mHistory.data() + kWindow,
                     (mHistoryLength - size_t(kWindow)) * sizeof(float));
        mHistoryLength -= size_t(kWindow);
    }
}

// States: 1 settles, 2 waits for the first stroke, 3 waits for that stroke to fade, 4 waits for
// the next one, 5 waits for the downbeat; 0 is off. Each call covers one window of 600 frames.
bool DPelkBay::Step() {
    DTransportNode* watched = Transport();
    switch (mState) {
        case 1:
            // Tested before the window is added: the counter first exceeds 20000 at 20400, so the
            // 35th undisturbed step moves on. mPrevious is kept current so that state 2 compares
            // against the latest window.
            if (mSettleCounter > kSettle) {
                mState = 2;
                mSettleCounter = 0;
            }
            mPrevious = Level();
            mSettleCounter += kWindow;
            break;
        case 2: {
            const float l = Level();
            if (l - mPrevious > kThreshold) {
                PostStatus("PELK : COUNTING ", 1);
                mCounter = kWindow + kWindow / 2;
                mState = 3;
            }
            mPrevious = l;
            break;
        }
        case 3:
            // mPrevious stays at the stroke's level until the fall exceeds the threshold, so a
            // slow decay spread over several windows still counts as a release.
            if (!mReleased) {
                const float l = Level();
                if (mPrevious - l > kThreshold) {
                    mPrevious = l;
                    mReleased = true;
                }
            }
            // A new stroke is accepted only after the release and the shortest interval, which
            // keeps one ringing stroke from counting twice. Without a release the count-in is
            // given up after both limits together.
            if (mCounter > mShortest && mReleased) {
                mReleased = false;
                mState = 4;
            } else if (mCounter > mShortest + mLongest) {
                mIntervals.clear();
                mState = 2;
            }
            mCounter += kWindow;
            break;
        case 4:
            if (mCounter > mShortest + mLongest && mPending <= 0.0f) {
                PostStatus("PELK : SCANNING");
                mIntervals.clear();
                mState = 2;
            } else if (mPending > 0.0f) {
                // Taken before the interval is stored: the first interval ends with stroke 2,
                // hence size 0 plus 2.
                const int64_t number = int64_t(mIntervals.size()) + 2;
                if (mIntervals.size() < mIntervals.capacity())
                    mIntervals.push_back(int32_t(mCounter));
                mPending = 0.0f;
                mCounter = 0;
                mState = 3;
                // Four beats per bar need three intervals, that is four strokes. The limit at the
                // vector's capacity keeps the goal reachable, as nothing is stored beyond it.
                const int64_t beats = watched ? watched->BeatsPerBar() : 4;
                const auto needed = std::min<int64_t>(std::max<int64_t>(beats - 1, 1),
                                                      int64_t(mIntervals.capacity()));
                if (int64_t(mIntervals.size()) >= needed) {
                    if (mTempoOn) {
                        const int64_t tempo = DetectedTempo();
                        if (watched) watched->SetTempoFromAudioThread(tempo, mSettler);
                        PostStatus("PELK : COUNTING ", number, " -> TEMPO SET : ", tempo / 1000);
                    } else {
                        PostStatus("PELK : COUNTING ", number, " -> RECORD");
                    }
                    mCounter += kWindow;
                    mState = 5;
                    mIntervals.clear();
                    return true;
                } else {
                    PostStatus("PELK : COUNTING ", number);
                }
            } else {
                // A rise is only noted here; the next step stores the interval, with this window
                // already counted.
                const float l = Level();
                if (l - mPrevious > kThreshold) mPending = l;
                mPrevious = l;
                mCounter += kWindow;
            }
            break;
        case 5: {
            mCounter += kWindow;
            const int64_t quarter = watched ? watched->FromPPQ(kPelkQuarter) : mShortest;
            // Starts early by the latency. With a beat of 22050 frames and a latency of 640, a
            // counter of 21000 is too small and 21600 fires.
            if (mLatency + mCounter > quarter) {
                ClearStatus();
                // The take starts on this period: the recorder reads the loop transport's flags.
                if (mArmed) {
                    if (mLoopTransport) mLoopTransport->SetModeFromAudioThread("Record", mSettler);
                    mArm.RequestValueFromAudioThread("false", mSettler);
                }
                mSetTempo.RequestValueFromAudioThread("off", mSettler);
                // Ahead of the switches' notices, which confirm it.
                mArmed = false;
                mTempoOn = false;
                mState = 0;
            }
            break;
        }
        default:
            break;
    }
    return false;
}

}  // namespace quillfen
