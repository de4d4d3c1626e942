/*
 * Sums mono and stereo channels into one stereo pair per period, then applies a master gain and
 * sets the meters. Prepare makes the mix buffers and gives every channel import a default buffer
 * to read, and ReleaseBuffers undoes that; without a prepared mixer, Process only puts out
 * silence. PropagateFrameCount hands the frame count asked of the mix exports on to the connected
 * feeders, and Process clamps that same count to the mix buffers. The solo count is shared by the
 * channels and decides which of them are heard. A pass counter, odd while Process runs, lets
 * another thread swap a channel's meters.
 */
#include "audio/graph/DStereoMixerBay.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/graph/DLooperBay.h"

namespace quillfen {

namespace {

// The buffer and frames an import reads this period (the feeding export's when connected).
inline TDSP::TBuffer* Read(const DAudioPort* port) { return port ? port->InputBuffer() : nullptr; }

// Measures the mix when no master gain is applied. Gives 0 for n <= 0, and a sample that is not a
// number leaves m as it was, because std::max keeps its first operand then.
inline float MaxAbs(const float* samples, int n) {
    float m = 0.0f;
    for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(samples[i]));
    return m;
}

// Null counts as size 0, so a single test such as Capacity(master) >= n rules out both a missing
// buffer and a short one. That works because the count compared with is above zero where Process
// asks.
inline int Capacity(const TDSP::TBuffer* buffer) { return buffer ? int(buffer->Size()) : 0; }

#if defined(__SSE2__)
using Quad = __m128;
// An unaligned load, since i may start anywhere in a buffer whose alignment is not checked.
inline Quad Load4(const float* p) { return _mm_loadu_ps(p); }
inline Quad Times4(Quad a, Quad b) { return _mm_mul_ps(a, b); }
inline Quad Splat4(float v) { return _mm_set1_ps(v); }
#else
struct Quad {};
inline Quad Load4(const float*) { return {}; }
inline Quad Times4(Quad, Quad) { return {}; }
inline Quad Splat4(float) { return {}; }
#endif

#if defined(__SSE2__)
// Folds four lanes of peaks on each side into the running peaks.
inline void TakePeaks(__m128 peak4L, __m128 peak4R, float& peakL, float& peakR) {
    // _mm_store_ps needs a 16-byte aligned address. Lanes 0 to 3 hold the left peaks, 4 to 7 the
    // right.
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, peak4L);
    _mm_store_ps(lanes + 4, peak4R);
    for (int k = 0; k < 4; ++k) {
        peakL = std::max(peakL, lanes[k]);
        peakR = std::max(peakR, lanes[4 + k]);
    }
}
#endif

// Adds a channel's samples to the mix, sample i of each side being leftOf(i) and rightOf(i), and
// with Metered takes the channel's peaks. Four samples at a time where the processor can: every
// sample still gets the same product and the same sum as one at a time (the channels go in their
// order, each sample on its own), and a peak is a maximum, which no grouping changes; a sample
// that is not a number is passed over by both, as std::max passes it over.
template <bool Metered, class LeftOf, class RightOf, class LeftOf4, class RightOf4>
inline void MixChannel(float* mixL, float* mixR, int frames, LeftOf leftOf, RightOf rightOf,
                       LeftOf4 leftOf4, RightOf4 rightOf4, float& peakL, float& peakR) {
    int i = 0;
#if defined(__SSE2__)
    // -0.0f has only the sign bit set, so and-not with it clears the sign: -0.75 becomes 0.75.
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 peak4L = _mm_setzero_ps(), peak4R = _mm_setzero_ps();
    for (; i + 4 <= frames; i += 4) {
        const __m128 l = leftOf4(i);
        const __m128 r = rightOf4(i);
        _mm_storeu_ps(mixL + i, _mm_add_ps(_mm_loadu_ps(mixL + i), l));
        _mm_storeu_ps(mixR + i, _mm_add_ps(_mm_loadu_ps(mixR + i), r));
        if constexpr (Metered) {
            // The maximum takes its second operand when the first is not a number.
            peak4L = _mm_max_ps(_mm_andnot_ps(sign, l), peak4L);
            peak4R = _mm_max_ps(_mm_andnot_ps(sign, r), peak4R);
        }
    }
    if constexpr (Metered) {
        TakePeaks(peak4L, peak4R, peakL, peakR);
    }
#else
    (void)leftOf4;
    (void)rightOf4;
#endif
    // Takes what is left after the groups of four: with 10 frames the loop above stops at i = 8
    // and this one does 8 and 9. Without SSE2 it does every frame.
    for (; i < frames; ++i) {
        const float l = leftOf(i);
        const float r = rightOf(i);
        mixL[i] += l;
        mixR[i] += r;
        if constexpr (Metered) {
            peakL = std::max(peakL, std::fabs(l));
            peakR = std::max(peakR, std::fabs(r));
        }
    }
}

// The mix times the master gain, sample by sample, and the peaks of the result; four at a time as
// in MixChannel.
inline void ApplyMasterGain(float* mixL, float* mixR, const float* gain, int n, float& peakL,
                            float& peakR) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 peak4L = _mm_setzero_ps(), peak4R = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) {
        const __m128 g = _mm_loadu_ps(gain + i);
        const __m128 l = _mm_mul_ps(_mm_loadu_ps(mixL + i), g);
        const __m128 r = _mm_mul_ps(_mm_loadu_ps(mixR + i), g);
        _mm_storeu_ps(mixL + i, l);
        _mm_storeu_ps(mixR + i, r);
        peak4L = _mm_max_ps(_mm_andnot_ps(sign, l), peak4L);
        peak4R = _mm_max_ps(_mm_andnot_ps(sign, r), peak4R);
    }
    TakePeaks(peak4L, peak4R, peakL, peakR);
#endif
    for (; i < n; ++i) {
        mixL[i] *= gain[i];
        mixR[i] *= gain[i];
        peakL = std::max(peakL, std::fabs(mixL[i]));
        peakR = std::max(peakR, std::fabs(mixR[i]));
    }
}

}  // namespace

// A stereo channel "a" gets the ports aLeft, aRight, aGain and aPan; a mono one gets a, aGain and
// aPan, and its mRight stays null, which is why the port loops test for null. The ports join the
// bay in AddChannel, not here.
DMixerChannel::DMixerChannel(DStereoMixerBay* mixer, const DString& name, bool stereo)
    : mMixer(mixer), mName(name), mStereo(stereo) {
    mLeft = std::make_unique<DAudioPort>(stereo ? name + "Left" : name, DPort::kImport);
    if (stereo) mRight = std::make_unique<DAudioPort>(name + "Right", DPort::kImport);
    mGain = std::make_unique<DControlPort>(name + "Gain", DPort::kImport, 0.0f, 8.0f, 1.0f, "Gain");
    mPan = std::make_unique<DControlPort>(name + "Pan", DPort::kImport, 0.0f, 1.0f, 0.5f, "Pan");
}

// Cuts the connections while the ports still exist, so that no peer stays linked to a destroyed
// port. RemoveChannel has taken them off the bay before it gets here.
DMixerChannel::~DMixerChannel() {
    for (DPort* port : {static_cast<DPort*>(mLeft.get()), static_cast<DPort*>(mRight.get()),
                        static_cast<DPort*>(mGain.get()), static_cast<DPort*>(mPan.get())})
        if (port) port->DisconnectAll();
}

// Goes through the mixer so that the flag and the mixer's solo count change together.
void DMixerChannel::SetSolo(bool on) { mMixer->SetChannelSolo(this, on); }

// The unique_ptrs own the ports and meters while the bay gets raw pointers to them, so the
// destructor has to take each one off again before the members go.
DStereoMixerBay::DStereoMixerBay(const DString& name, int channels, bool stereo)
    : DBay(name),
      mMeterLeft(
          std::make_unique<DControlFloatNode>("meterLeft", 0.0f, 1000000.0f, 0.0f, "Level", true)),
      mMeterRight(
          std::make_unique<DControlFloatNode>("meterRight", 0.0f, 1000000.0f, 0.0f, "Level", true)),
      mMixLeft(std::make_unique<DAudioPort>("MixLeft", DPort::kExport)),
      mMixRight(std::make_unique<DAudioPort>("MixRight", DPort::kExport)),
      mMasterGain(
          std::make_unique<DControlPort>("mastergain", DPort::kImport, 0.0f, 8.0f, 1.0f, "Gain")) {
    AddPort(mMixLeft.get());
    AddPort(mMixRight.get());
    AddPort(mMasterGain.get());
    AddChild(mMeterLeft.get());
    AddChild(mMeterRight.get());
    for (int i = 0; i < channels; ++i) AddChannel("channel" + DString(long(i)), stereo);
}

// Each call removes one channel, so the loop ends even with duplicate names. The name passed may
// live inside the channel being erased, so RemoveChannel must not read it after the erase.
DStereoMixerBay::~DStereoMixerBay() {
    while (!mChannels.empty()) RemoveChannel(mChannels.back()->mName);
    for (DAudioPort* port :
         {mMixLeft.get(), mMixRight.get(), static_cast<DAudioPort*>(mMasterGain.get())}) {
        RemovePort(port);
        port->DisconnectAll();
    }
    RemoveChild(mMeterRight.get());
    RemoveChild(mMeterLeft.get());
}

// Names are not checked for duplicates; lookups by name take the first match. The index returned
// shifts down when an earlier channel is removed.
int DStereoMixerBay::AddChannel(const DString& name, bool stereo) {
    mChannels.push_back(std::make_unique<DMixerChannel>(this, name, stereo));
    DMixerChannel& channel = *mChannels.back();
    AddPort(channel.mLeft.get());
    if (channel.mRight) AddPort(channel.mRight.get());
    AddPort(channel.mGain.get());
    AddPort(channel.mPan.get());
    // A channel added after Prepare missed its pass over the channels, so it gets its default
    // buffers here.
    if (mPrepared) PointAtDefaults(channel);
    return int(mChannels.size()) - 1;
}

// An unconnected import then reads silence for audio, 1 for gain and 0.5 (centre) for pan. mZero
// and mOne are borrowed from the looper bay and are null without one, which gives a frame count of
// 0.
void DStereoMixerBay::PointAtDefaults(DMixerChannel& channel) {
    auto point = [](DAudioPort* port, TDSP::TBuffer* buffer) {
        if (!port) return;
        port->SetBuffer(buffer);
        port->SetFrameCount(Capacity(buffer));
    };
    point(channel.mLeft.get(), mZero);
    point(channel.mRight.get(), mZero);
    point(channel.mGain.get(), mOne);
    point(channel.mPan.get(), mHalf.get());
}

void DStereoMixerBay::RemoveChannel(const DString& name) {
    for (auto it = mChannels.begin(); it != mChannels.end(); ++it) {
        DMixerChannel& channel = **it;
        if (channel.mName != name) continue;
        // A soloed channel that left without this would keep mSoloCount above zero, and Process
        // would go on skipping the channels that are not soloed.
        if (channel.mSolo) {
            channel.mSolo = false;
            --mSoloCount;
        }
        RemovePort(channel.mLeft.get());
        if (channel.mRight) RemovePort(channel.mRight.get());
        RemovePort(channel.mGain.get());
        RemovePort(channel.mPan.get());
        // Destroys the channel that 'channel' refers to and invalidates the iterator, hence the
        // return straight after.
        mChannels.erase(it);
        return;
    }
}

// Leaves index untouched when no channel has the name.
bool DStereoMixerBay::FindChannel(const DString& name, int& index) const {
    for (size_t i = 0; i < mChannels.size(); ++i) {
        if (mChannels[i]->mName == name) {
            index = int(i);
            return true;
        }
    }
    return false;
}

void DStereoMixerBay::SetChannelSolo(DMixerChannel* channel, bool on) {
    // Setting the same state twice must not count twice: mSoloCount is the number of channels with
    // mSolo set.
    if (channel->mSolo == on) return;
    channel->mSolo = on;
    mSoloCount += on ? 1 : -1;
}

void DStereoMixerBay::SetChannelMeters(int index, DControlFloatNode* left,
                                       DControlFloatNode* right) {
    DMixerChannel* channel = Channel(index);
    channel->mLeftMeter = left;
    channel->mRightMeter = right;
    channel->mMetersOn = true;
    // An odd count means a pass is under way: 7 is inside one, 8 is after it. The new meters are
    // stored before this read, so a later pass picks them up, and a pass already running is waited
    // out. On return, no pass on another thread still uses the old meters. The thread test keeps a
    // call made from within Process from waiting for itself.
    const uint32_t pass = mProcessPasses.load();
    if (pass % 2 == 1 && mProcessThread.load() != std::this_thread::get_id())
        while (mProcessPasses.load() == pass) std::this_thread::yield();
}

void DStereoMixerBay::SourceRemoved(DNode* source) {
    // Forgets the transport when it is the node that goes away, so that Process does not advance
    // it afterwards. A null source is ignored.
    if (source && source == static_cast<DNode*>(Transport())) SetTransport(nullptr);
}

void DStereoMixerBay::Notify(DMessagePtr message) {
    if (message) HandleTransportMessage(*message);
}

void DStereoMixerBay::TransportChanged() {
    // A new transport may run at another tempo than the last, so its tempo is taken over at once;
    // clearing the transport leaves the tempo alone.
    if (DTransportNode* transport = Transport()) TempoChanged(transport->Tempo());
}

// The frame count of 0 tells readers that nothing was delivered, while the buffer pointer stays
// off the mix buffers.
void DStereoMixerBay::Silence() {
    mMixLeft->SetBuffer(mZero);
    mMixLeft->SetFrameCount(0);
    mMixRight->SetBuffer(mZero);
    mMixRight->SetFrameCount(0);
}

void DStereoMixerBay::Prepare(DMessage& setup) {
    int32_t maxbuf = 0;
    float rate = 0.0f;
    setup.FindInt("maxbuf", maxbuf);
    setup.FindFloat("samplerate", rate);
    DLooperBay* root = LooperBay();
    mZero = root ? root->ZeroBuffer() : nullptr;
    mOne = root ? root->OneBuffer() : nullptr;
    mMasterGain->SetBuffer(mOne);
    mMasterGain->SetFrameCount(Capacity(mOne));
    // Clamped before the cast, because a negative maxbuf would wrap: -1 would ask for 4294967295
    // samples. A setup without maxbuf gives size 0, and Process then mixes no frames.
    const uint32_t size = uint32_t(std::max(0, int(maxbuf)));
    mHalf = TDSP::CreateTBuffer(size, rate, "half");
    mHalf->Set(0.5f);
    mMixBufferLeft = TDSP::CreateTBuffer(size, rate, "mixLeft");
    mMixBufferRight = TDSP::CreateTBuffer(size, rate, "mixRight");
    mPrepared = true;
    // Has to follow the creation of mHalf and the lookup of mZero and mOne, whose pointers it
    // hands out.
    for (auto& channel : mChannels) PointAtDefaults(*channel);
}

// Ports let go of their buffers first and the buffers are freed after, so no port here points at
// freed memory. mZero and mOne belong to the looper bay and are only forgotten.
void DStereoMixerBay::ReleaseBuffers() {
    for (auto& channel : mChannels) {
        for (DAudioPort* port : {channel->mLeft.get(), channel->mRight.get(),
                                 static_cast<DAudioPort*>(channel->mGain.get()),
                                 static_cast<DAudioPort*>(channel->mPan.get())}) {
            if (!port) continue;
            port->SetBuffer(nullptr);
            port->SetFrameCount(0);
        }
    }
    mMasterGain->SetBuffer(nullptr);
    mMasterGain->SetFrameCount(0);
    mMixLeft->SetBuffer(nullptr);
    mMixLeft->SetFrameCount(0);
    mMixRight->SetBuffer(nullptr);
    mMixRight->SetFrameCount(0);
    mHalf.reset();
    mMixBufferLeft.reset();
    mMixBufferRight.reset();
    mZero = nullptr;
    mOne = nullptr;
    mPrepared = false;
}

// The left export's request wins over the right's. -1 means nobody asked, which differs from a
// request for 0 frames.
int DStereoMixerBay::RequestedFrames() const {
    if (mMixLeft->HasRequestedFrames()) return mMixLeft->RequestedFrames();
    if (mMixRight->HasRequestedFrames()) return mMixRight->RequestedFrames();
    return -1;
}

void DStereoMixerBay::PropagateFrameCount() {
    const int n = RequestedFrames();
    if (n < 0) return;
    auto announce = [n](DAudioPort* import) {
        // The peer's kind is checked before the cast, since a peer need not be an audio port.
        if (import && import->IsConnected() && import->Peer() &&
            import->Peer()->Kind() == DPort::kAudio)
            static_cast<DAudioPort*>(import->Peer())->RequestFrames(n);
    };
    announce(mMasterGain.get());
    for (auto& channel : mChannels) {
        announce(channel->mLeft.get());
        announce(channel->mRight.get());
        announce(channel->mGain.get());
        announce(channel->mPan.get());
    }
}

// The scratch arithmetic covers the n frames of the period only; the samples past n are never
// read downstream (the exports carry n frames).
void DStereoMixerBay::Process() {
    struct PassMark {
        std::atomic<uint32_t>& passes;
        PassMark(std::atomic<uint32_t>& p, std::atomic<std::thread::id>& thread) : passes(p) {
            // The thread is stored before the count turns odd, so whoever sees a pass under way
            // also sees which thread runs it.
            thread.store(std::this_thread::get_id());
            passes.fetch_add(1);
        }
        // In the destructor, so that the early return below also brings the count back to even.
        ~PassMark() { passes.fetch_add(1); }
    } mark(mProcessPasses, mProcessThread);
    int n = RequestedFrames();
    if (n < 0 || !mPrepared) {
        Silence();
        return;
    }
    // A request for 1024 frames with 512-sample mix buffers mixes 512, and the transport advances
    // by 512 as well.
    n = std::min(n, Capacity(mMixBufferLeft.get()));
    float* mixL = mMixBufferLeft->Data();
    float* mixR = mMixBufferRight->Data();
    for (int i = 0; i < n; ++i) mixL[i] = mixR[i] = 0.0f;

    bool any = false;
    for (auto& owned : mChannels) {
        DMixerChannel& channel = *owned;
        // Mute wins over solo. With any channel soloed, only soloed and solo-safe channels are
        // heard; the others have their meters set to 0, so that they do not hold the last level.
        if (channel.mMuted || (mSoloCount > 0 && !channel.mSolo && !channel.mSoloSafe)) {
            if (channel.mMetersOn) {
                if (DControlFloatNode* meter = channel.mLeftMeter.load()) meter->SetValue(0.0f);
                if (DControlFloatNode* meter = channel.mRightMeter.load()) meter->SetValue(0.0f);
            }
            continue;
        }
        // Each side mixes only the frames its feeder delivered this period: past them the buffer
        // holds an earlier period's samples.
        const DAudioPort* leftSource = channel.mLeft->CachedInputSource();
        const DAudioPort* rightSource =
            channel.mStereo && channel.mRight ? channel.mRight->CachedInputSource() : nullptr;
        TDSP::TBuffer* left = leftSource->OwnBuffer();
        TDSP::TBuffer* right = rightSource ? rightSource->OwnBuffer() : nullptr;
        // With 512 frames asked and 256 delivered, m is 256 and this side adds nothing to the rest
        // of the mix. The sides are counted apart because their feeders may differ.
        const int m = left ? std::min({leftSource->OwnFrameCount(), n, Capacity(left)}) : 0;
        const int mr = right ? std::min({rightSource->OwnFrameCount(), n, Capacity(right)}) : 0;
        // Past this line at least one side has frames. A mono channel has mr = 0, so its m is
        // above zero and inL is not null, as the mono branch needs.
        if (m <= 0 && mr <= 0) continue;
        const float* inL = m > 0 ? left->Data() : nullptr;
        TDSP::TBuffer* gainBuffer = Read(channel.mGain.get());
        // One pass per channel: the channel's samples go straight into the mix; peaks are taken
        // only for channels whose meters are on.
        float peakL = 0.0f, peakR = 0.0f;
        auto mix = [&](auto metered, int frames, auto leftOf, auto rightOf) {
            for (int i = 0; i < frames; ++i) {
                const float l = leftOf(i);
                const float r = rightOf(i);
                mixL[i] += l;
                mixR[i] += r;
                if constexpr (decltype(metered)::value) {
                    peakL = std::max(peakL, std::fabs(l));
                    peakR = std::max(peakR, std::fabs(r));
                }
            }
        };
        auto run = [&](int frames, auto leftOf, auto rightOf) {
            if (channel.mMetersOn)
                mix(std::true_type{}, frames, leftOf, rightOf);
            else
                mix(std::false_type{}, frames, leftOf, rightOf);
        };
        if (!channel.mStereo) {
            TDSP::TBuffer* panBuffer = Read(channel.mPan.get());
            // A mono channel takes gain and pan from the first sample of their buffers and holds
            // them for the whole period, so changes step at period boundaries.
            const float g = Capacity(gainBuffer) > 0 ? gainBuffer->Data()[0] : 1.0f;
            const float p = Capacity(panBuffer) > 0 ? panBuffer->Data()[0] : 0.5f;
            // Pan runs over a quarter circle: 0 is all left, 1 all right, and 0.5 gives both sides
            // about 0.707 of the gain. The squares of the two factors add up to the gain squared,
            // which keeps the power even across the sweep.
            const double a = double(p) * 1.5707963267948966;
            const float gl = float(std::cos(a) * g);
            const float gr = float(std::sin(a) * g);
            const Quad gl4 = Splat4(gl), gr4 = Splat4(gr);
            auto mixMono = [&](auto metered) {
                MixChannel<decltype(metered)::value>(
                    mixL, mixR, m, [&](int i) { return inL[i] * gl; },
                    [&](int i) { return inL[i] * gr; },
                    [&](int i) { return Times4(Load4(inL + i), gl4); },
                    [&](int i) { return Times4(Load4(inL + i), gr4); }, peakL, peakR);
            };
            if (channel.mMetersOn)
                mixMono(std::true_type{});
            else
                mixMono(std::false_type{});
        } else {
            const float* inR = mr > 0 ? right->Data() : nullptr;
            const int frames = std::max(m, mr);
            // The gain is followed sample by sample only if its buffer covers all the frames;
            // otherwise the channel mixes at 1. Pan is not used for stereo channels.
            const float* gain = Capacity(gainBuffer) >= frames ? gainBuffer->Data() : nullptr;
            // Equal counts and a gain buffer let the loop run without a bounds test per sample;
            // inR being set with mr == m also means inL is set.
            if (inR && gain && mr == m) {
                auto mixStereo = [&](auto metered) {
                    MixChannel<decltype(metered)::value>(
                        mixL, mixR, m, [&](int i) { return inL[i] * gain[i]; },
                        [&](int i) { return inR[i] * gain[i]; },
                        [&](int i) { return Times4(Load4(inL + i), Load4(gain + i)); },
                        [&](int i) { return Times4(Load4(inR + i), Load4(gain + i)); }, peakL,
                        peakR);
                };
                if (channel.mMetersOn)
                    mixStereo(std::true_type{});
                else
                    mixStereo(std::false_type{});
            } else {
                // Uneven sides or no gain: with m = 256 and mr = 512, the left adds 0 from frame
                // 256 on, and the index test keeps a null inL or inR from being read.
                run(
                    frames, [&](int i) { return i < m ? inL[i] * (gain ? gain[i] : 1.0f) : 0.0f; },
                    [&](int i) { return i < mr ? inR[i] * (gain ? gain[i] : 1.0f) : 0.0f; });
            }
        }
        if (channel.mMetersOn) {
            if (DControlFloatNode* meter = channel.mLeftMeter.load()) meter->SetValue(peakL);
            if (DControlFloatNode* meter = channel.mRightMeter.load()) meter->SetValue(peakR);
        }
        any = true;
    }

    if (any) {
        TDSP::TBuffer* master = Read(mMasterGain.get());
        float peakL = 0.0f, peakR = 0.0f;
        // With a missing or short gain buffer the mix goes out unscaled, and the peaks are
        // measured separately so that the meters still move.
        if (Capacity(master) >= n) {
            ApplyMasterGain(mixL, mixR, master->Data(), n, peakL, peakR);
        } else {
            peakL = MaxAbs(mixL, n);
            peakR = MaxAbs(mixR, n);
        }
        mMeterLeft->SetValue(peakL);
        mMeterRight->SetValue(peakR);
        // Set again each period, because a silent one leaves the exports on the zero buffer.
        mMixLeft->SetBuffer(mMixBufferLeft.get());
        mMixLeft->SetFrameCount(n);
        mMixRight->SetBuffer(mMixBufferRight.get());
        mMixRight->SetFrameCount(n);
    } else {
        Silence();
    }

    // Time moves on in a silent period too, by the clamped n. The early return above, with no
    // request or no buffers, leaves the transport where it is.
    if (DTransportNode* transport = Transport(); transport && !transport->IsStopped())
        transport->Advance(n);
}

}  // namespace quillfen
