/*
 * Builds a reverb from a mono sum of the input: optional saturation, a pre-delay, a convolution
 * with a short response, a filter, and a feedback delay network that gives each channel its own
 * room. The type, size and damping nodes take effect through a rebuild, while EffectProcess reads
 * the mix in every block. EffectInit creates the objects and then calls EffectRebuild, which sets
 * the type, the decay and the damping in turn. The network writes the rooms straight into the
 * outputs, where the final loop blends them with the dry input.
 */
#include "audio/effects/DReverbBay.h"

#include <array>
#include <cmath>

#include <xmmintrin.h>

namespace quillfen {

namespace {

// Line lengths in samples, one row per channel. All eight are different primes, so no two lines
// share a divisor and their echoes seldom coincide.
constexpr uint32_t kLengths[2][4] = {{1451, 1783, 2111, 2543}, {1613, 1979, 2213, 2671}};
constexpr float kTaps[2][4] = {{-0.17f, 0.26f, -0.19f, 0.23f}, {0.16f, -0.27f, 0.18f, -0.24f}};

// The early-reflection responses, computed once: A gathers its energy in the second quarter
// around a peak at sample 176; B opens with an alternating burst and spreads evenly. Both start
// with a 0 and carry about unit energy.
struct Impulses {
    std::array<double, DReverbBay::kImpulseLength> a{};
    std::array<double, DReverbBay::kImpulseLength> b{};
    Impulses() {
        // The fixed seed makes the responses the same in every run. Both draw from this one
        // sequence, so an added or removed draw changes everything after it.
        uint32_t seed = 0x2545F491u;
        auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits are scaled to the range from -1 up to, but not including, 1.
            return double(seed >> 8) / double(1u << 24) * 2.0 - 1.0;
        };
        double ea = 0.0;
        double eb = 0.0;
        for (uint32_t i = 1; i < DReverbBay::kImpulseLength; ++i) {
            const double x = (double(i) - 176.0) / 48.0;
            a[i] = noise() * std::exp(-x * x) * (i >= 128 && i < 256 ? 1.0 : 0.15);
            b[i] = i < 12 ? (i % 2 ? -1.0 : 1.0) * 0.0024 * double(i) : noise() * 0.06;
        }
        // Set before the energies are summed, so the scaling below takes the peak into account.
        a[176] = 0.5;
        for (uint32_t i = 0; i < DReverbBay::kImpulseLength; ++i) {
            ea += a[i] * a[i];
            eb += b[i] * b[i];
        }
        for (uint32_t i = 0; i < DReverbBay::kImpulseLength; ++i) {
            // Dividing by the root of the energy brings a to 1; b is brought to 0.98.
            a[i] /= std::sqrt(ea);
            b[i] *= std::sqrt(0.98 / eb);
        }
    }
};

const Impulses& TheImpulses() {
    static const Impulses impulses;
    return impulses;
}

}  // namespace

const double* DReverbBay::Impulse(int which) {
    return which == 0 ? TheImpulses().a.data() : TheImpulses().b.data();
}

DReverbBay::DReverbBay(const DString& name) : DEffectBay(name, "DReverbBay") { Build(nullptr); }

DReverbBay::DReverbBay(const DReverbBay& other) : DEffectBay(other) { Build(&other); }

void DReverbBay::Build(const DReverbBay* other) {
    mType =
        std::make_unique<DControlStringNode>("reverbtype", other ? other->mType->Value() : "Sweet");
    mType->SetChoices({"None", "Sweet", "Shiny", "Dirty", "Dark", "Whip"});
    mMix = std::make_unique<DControlFloatNode>("mix", 0.0f, 1.0f, 0.4f, "Mix");
    mSize = std::make_unique<DControlFloatNode>("size", 0.5f, 4.0f, 2.0f, "Seconds");
    mDamping = std::make_unique<DControlFloatNode>("damping", 0.0f, 1.0f, 0.5f, "Gain");
    if (other) {
        mMix->SetValue(other->mMix->Value());
        mSize->SetValue(other->mSize->Value());
        mDamping->SetValue(other->mDamping->Value());
    }
    AddNode(mType.get(), true);
    AddNode(mMix.get(), false);
    AddNode(mSize.get(), true);
    AddNode(mDamping.get(), true);
    AddAudioPorts("channel1");
    AddAudioPorts("channel2");
}

DReverbBay::~DReverbBay() { Shutdown(); }

void DReverbBay::Notify(DMessagePtr message) {
    if (message && IsActive()) {
        DString text;
        float value = 0.0f;
        // The mix is left out because EffectProcess reads it directly, while these three are
        // worked into the objects.
        if (message->FindString(mType->Path(), text) || message->FindFloat(mSize->Path(), value) ||
            message->FindFloat(mDamping->Path(), value))
            RequestRebuild();
    }
    DEffectBay::Notify(message);
}

// Rebuilds whatever depends on the type. "None" and unknown names take the last branch and so get
// the "Sweet" settings; for "None" the bypass flag keeps them from being heard.
void DReverbBay::ConfigureType() {
    mConvolver.reset();
    // Just "Dirty" creates a new one; for other types the null pointer makes EffectProcess skip
    // the drive stage.
    mSaturator.reset();
    const DString type = mType->Value();
    mBypass = type == "None";
    int impulse = 0;
    if (type == "Shiny") {
        mPreDelay = 0.02f;
        mFilter->SetPassThrough();
    } else if (type == "Dirty") {
        mPreDelay = 0.04f;
        mFilter->SetLowpass(mRate, 5000.0f, 0.6f);
        impulse = 1;
        mSaturator = TDSP::CreateTTapeShaper(0.1f, 0.2f, "");
    } else if (type == "Dark") {
        mPreDelay = 0.02f;
        mFilter->SetLowpass(mRate, 1400.0f, 0.6f);
    } else if (type == "Whip") {
        mPreDelay = 0.12f;
        mFilter->SetPeak(mRate, 3000.0f, 0.33f, -6.0f);
    } else {
        mPreDelay = 0.04f;
        mFilter->SetPeak(mRate, 3000.0f, 0.33f, -6.0f);
    }
    auto response = TDSP::CreateTBuffer(kImpulseLength, mRate, "");
    response->FromDouble(Impulse(impulse), kImpulseLength);
    const bool known = type == "Shiny" || type == "Dirty" || type == "Dark" || type == "Whip";
    mConvolver =
        TDSP::CreateTConvolver(*response, std::max<uint32_t>(mBlock, 1), 0, known ? type : "Sweet");
    // Each channel's four lines mix only among themselves.
    float matrix[8][8] = {};
    // i / 4 * 4 is the first line of the channel's group: for i = 6, j runs from 4 to 7. Each row
    // has energy 4 * 0.25 = 1 and the rows are orthogonal, so the matrix itself neither adds nor
    // removes energy; the decay comes from the line gains and damping.
    for (int i = 0; i < 8; ++i)
        for (int j = i / 4 * 4; j < i / 4 * 4 + 4; ++j) matrix[i][j] = i == j ? 0.5f : -0.5f;
    mNetwork->SetDelayLengths(&kLengths[0][0]);
    mNetwork->SetFeedbackMatrix(&matrix[0][0]);
    mNetwork->SetInputGains(&kTaps[0][0]);
}

void DReverbBay::UpdateDecay() {
    // The gain per sample that falls by 60 dB over the size in seconds. Raised to a line's length,
    // it lets long and short lines decay at the same rate: at 48000 Hz and size 2, the 1451-sample
    // line gets about 0.90.
    const double g = std::pow(10.0, -3.0 / (double(mRate) * double(mSize->Value())));
    for (int n = 0; n < 2; ++n)
        for (int i = 0; i < 4; ++i) mLineGains[n][i] = float(std::pow(g, double(kLengths[n][i])));
    mNetwork->SetLineGains(&mLineGains[0][0]);
}

void DReverbBay::UpdateDamping() {
    // More damping means lower cutoffs: 0.5 gives c = 5500 and lines at 3300, 4950, 6050 and 7700.
    // Both channels use the same four.
    const float c = 10000.0f + mDamping->Value() * (1000.0f - 10000.0f);
    const float scale[4] = {0.6f, 0.9f, 1.1f, 1.4f};
    for (int i = 0; i < 4; ++i) mDampingFrequencies[i] = scale[i] * c;
    float both[8];
    for (int i = 0; i < 8; ++i) both[i] = mDampingFrequencies[i % 4];
    mNetwork->SetDampingFrequencies(both);
}

void DReverbBay::EffectRebuild() {
    if (!mNetwork) return;
    ConfigureType();
    UpdateDecay();
    UpdateDamping();
}

void DReverbBay::EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr) {
    mBlock = uint32_t(maxFrames);
    mRate = samplingRate;
    // Holds a whole block on top of 0.2 seconds, because EffectProcess writes the block before it
    // reads; the longest pre-delay, for "Whip", is 0.12 seconds.
    mPreDelayLine = TDSP::CreateTDelay(mBlock + uint32_t(0.2f * mRate), mRate, 0, "PreDelay");
    mFilter = TDSP::CreateTBiquadFilter("");
    mWork = TDSP::CreateTBuffer(mBlock, mRate, "");
    const float longest[8] = {100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f};
    mNetwork =
        TDSP::CreateTFeedbackDelayNetwork(8, longest, std::max<uint32_t>(mBlock, 1), mRate, "");
    // Comes last, since it configures the filter and network just made.
    EffectRebuild();
}

void DReverbBay::EffectRelease(DMessagePtr) {
    mBlock = 0;
    mSaturator.reset();
    mPreDelayLine.reset();
    mFilter.reset();
    mWork.reset();
    mConvolver.reset();
    mNetwork.reset();
}

void DReverbBay::EffectReset() {
    if (mPreDelayLine) mPreDelayLine->Reset();
    if (mSaturator) mSaturator->Reset();
    if (mFilter) mFilter->Reset();
    if (mConvolver) mConvolver->Reset();
    if (mNetwork) mNetwork->Reset();
}

void DReverbBay::EffectSetFrameCount(uint32_t frames) {
    mBlock = frames;
    mNetwork->SetBlockSize(frames);
    mWork->Resize(frames);
    // The convolver was made for the set-up block length; it takes any length (its FIFOs cut
    // blocks into partitions), so it is rebuilt for the new length off the audio thread.
    RequestRebuild();
}

void DReverbBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                               TDSP::TBuffer* const*, int32_t, int32_t, uint32_t n, int32_t) {
    TDSP::TBuffer& in0 = *inputs[0];
    TDSP::TBuffer& in1 = *inputs[1];
    TDSP::TBuffer& out0 = *outputs[0];
    TDSP::TBuffer& out1 = *outputs[1];
    if (mBypass) {
        out0.Copy(in0);
        out1.Copy(in1);
        return;
    }
    const float a = mMix->Value();
    // The maximum keeps the root from a negative argument. A mix of 0.4 leaves the dry signal at
    // about 0.77.
    const float w = std::sqrt(std::max(0.0f, 1.0f - a));
    TDSP::TBuffer& work = *mWork;
    if (work.Size() != n) work.Resize(n);
    work.Add(in0, in1);
    work.Multiply(0.707f);
    if (mSaturator) {
        // Raised sixfold to drive the shaper harder, then halved to bring the level back down.
        work.Multiply(6.0f);
        mSaturator->ProcessInPlace(work);
        work.Multiply(0.5f);
    }
    mPreDelayLine->Write(work);
    mPreDelayLine->Read(work, mPreDelay * mRate);
    mConvolver->Process(work, work);
    mFilter->ProcessInFours(work, work);
    // Both channels' rooms run in one network, their lines filtered side by side.
    TDSP::TBuffer* rooms[2] = {&out0, &out1};
    TDSP::TBuffer* fed[2] = {&work, &work};
    // The outputs hold the rooms from here on, while the dry signal is still read from the inputs,
    // so the two must not share memory.
    mNetwork->Process(fed, rooms, 2);
    // Each output hears its own room and half the other's; one pass for both.
    const float* dry0 = in0.Data();
    const float* dry1 = in1.Data();
    float* room0 = out0.Data();
    float* room1 = out1.Data();
    const __m128 half = _mm_set1_ps(0.5f), wet = _mm_set1_ps(a), dry = _mm_set1_ps(w);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Both rooms are loaded before either is stored, because each result needs the other's old
        // value.
        const __m128 left = _mm_loadu_ps(room0 + i);
        const __m128 right = _mm_loadu_ps(room1 + i);
        _mm_storeu_ps(room0 + i,
                      _mm_add_ps(_mm_mul_ps(_mm_add_ps(left, _mm_mul_ps(right, half)), wet),
                                 _mm_mul_ps(_mm_loadu_ps(dry0 + i), dry)));
        _mm_storeu_ps(room1 + i,
                      _mm_add_ps(_mm_mul_ps(_mm_add_ps(right, _mm_mul_ps(left, half)), wet),
                                 _mm_mul_ps(_mm_loadu_ps(dry1 + i), dry)));
    }
    // Finishes the last one to three samples with the same formula: a block of 130 leaves two.
    for (; i < n; ++i) {
        const float left = room0[i];
        const float right = room1[i];
        room0[i] = (left + right * 0.5f) * a + dry0[i] * w;
        room1[i] = (right + left * 0.5f) * a + dry1[i] * w;
    }
}

}  // namespace quillfen
