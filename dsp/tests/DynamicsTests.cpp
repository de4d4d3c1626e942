// Envelope detector, compressor and limiter: static curves measured with steady sines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/TCompressor.h"
#include "dsp/TEnvelopeDetector.h"
#include "dsp/TLimiter.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

using support::BufferOf;
using support::ValuesOf;

// At this rate one millisecond is 44.1 samples, the figure behind the attack and release
// arithmetic below. It equals the rate BufferOf gives its buffers, so sines and zeroed outputs
// agree.
constexpr float kDynamicsRate = 44100.0f;

// The phase is computed from start + i, so a caller that passes block * n gets consecutive blocks
// that join into one unbroken sine.
std::unique_ptr<TBuffer> Sine(float amplitude, float frequency, uint32_t n, uint32_t start = 0) {
    std::unique_ptr<TBuffer> b(CreateTBuffer(n, kDynamicsRate, ""));
    for (uint32_t i = 0; i < n; ++i)
        (*b)[i] =
            amplitude * std::sin(2.0f * float(M_PI) * frequency * float(start + i) / kDynamicsRate);
    return b;
}

std::unique_ptr<TBuffer> Zeros(uint32_t n) { return BufferOf(std::vector<float>(n, 0.0f)); }

// Takes the largest magnitude over the last tail samples, leaving out whatever settling came
// before. tail must not exceed b.Size(), because the start index is an unsigned difference.
float PeakOfTail(const TBuffer& b, uint32_t tail) {
    float peak = 0.0f;
    for (uint32_t i = b.Size() - tail; i < b.Size(); ++i) peak = std::max(peak, std::fabs(b[i]));
    return peak;
}

TEST(EnvelopeDetector, ModesFollowTheirLevels) {
    std::unique_ptr<TEnvelopeDetector> d(CreateTEnvelopeDetector(1.0f, 10.0f, 0.0f, ""));
    EXPECT_EQ(d->Name(), "");
    EXPECT_EQ(d->Threshold(), 1.0f);
    // Thresholds are set in dB and read back as linear levels: 10^(−20/20) = 0.1, while the 0 dB
    // given at creation reads as 1.
    d->SetThreshold(-20.0f);
    EXPECT_FLOAT_EQ(d->Threshold(), 0.1f);
    auto ones = BufferOf(std::vector<float>(1000, 1.0f));
    auto out = Zeros(1000);
    d->DetectPeak(*ones, *out);
    // A 1 ms attack is 44.1 samples, so the first step from 0 towards 1 covers 1/44.1 of the
    // distance, about 0.0227. After 1000 samples, some 22 attack times, the remainder is far below
    // the tolerance.
    EXPECT_FLOAT_EQ((*out)[0], 1.0f / 44.1f);
    EXPECT_NEAR((*out)[999], 1.0f, 1e-5f);

    // Floored: silence falls towards the threshold level, not to 0.
    auto silence = Zeros(44100);
    // The detector is not reset here, so the release starts from the envelope near 1 left by the
    // previous call. One second is about 100 release times of 10 ms, ample to settle at 0.1.
    d->DetectPeakFloored(*silence);
    EXPECT_NEAR((*silence)[44099], 0.1f, 1e-4f);

    // Power: a constant x settles at x².
    d->Reset();
    auto half = BufferOf(std::vector<float>(4000, -0.5f));
    d->DetectPower(*half);
    EXPECT_NEAR((*half)[3999], 0.25f, 1e-5f);

    // Tracked: the tracker survives Reset.
    d->DetectPeakTracked(*BufferOf(std::vector<float>(2000, 0.8f)), *Zeros(2000));
    const float tracker = d->Tracker();
    // A tracker above zero gives the comparison after Reset its meaning; otherwise a cleared
    // tracker would pass as well.
    EXPECT_GT(tracker, 0.0f);
    d->Reset();
    EXPECT_EQ(d->Envelope(), 0.0f);
    EXPECT_EQ(d->Tracker(), tracker);

    // A time of 0 follows the signal at once instead of blowing up.
    TEnvelopeDetector instant(0.0f, 0.0f, 0.0f, "instant");
    auto steps = BufferOf({0.5f, -1.0f, 0.25f});
    instant.DetectPeak(*steps);
    // The one-buffer form overwrites its input with the envelope. The −1 shows that magnitudes are
    // followed, and the drop to 0.25 that the zero release is immediate too.
    EXPECT_EQ(ValuesOf(*steps), (std::vector<float>{0.5f, 1.0f, 0.25f}));
}

// Stepped a sample at a time, the peak follower gives DetectPeak's envelope bit for bit and
// leaves the same state block after block, at the buffers' rate.
TEST(EnvelopeDetector, PeakStepperFollowsDetectPeak) {
    const std::vector<float> x = support::RandomSignal(3000, 6);
    TEnvelopeDetector block(5.0f, 80.0f, 0.0f, ""), stepped(5.0f, 80.0f, 0.0f, "");
    for (uint32_t at = 0, k = 0; at < 3000; ++k) {
        // Blocks alternate between 200 and 63 samples, and the last is cut to what remains: eleven
        // pairs cover 2893 samples, leaving a block of 107.
        const uint32_t n = std::min<uint32_t>(k % 2 ? 63 : 200, 3000 - at);
        auto b = BufferOf(std::vector<float>(x.begin() + at, x.begin() + at + n));
        // BufferOf stamps 44100 Hz, so the rate is changed before detection to match the one given
        // to the stepper. With different rates the time coefficients would differ and exact
        // equality would fail.
        b->SetSamplingRate(48000.0f);
        block.DetectPeak(*b);
        TEnvelopeDetector::PeakStepper s = stepped.MakePeakStepper(48000.0f);
        // The stepper reads from x because DetectPeak has already replaced the contents of b with
        // the envelope.
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(s(x[at + i]), (*b)[i]) << "at " << at + i;
        // Hands the stepper's state back to its detector, so that the stepper made for the next
        // block carries on from there.
        stepped.Adopt(s);
        ASSERT_EQ(stepped.Envelope(), block.Envelope());
        at += n;
    }
    // Guards against both followers agreeing merely by staying at zero.
    EXPECT_GT(block.Envelope(), 0.1f);
}

TEST(Compressor, StaticCurveFollowsThresholdRatioAndMakeup) {
    struct Case {
        float ratio, thresholdDb, amplitude;
        bool autoMakeup;
    };
    // In the fourth case −10 dB is 0.31623, so the amplitude is twice the threshold: the gain is
    // 2^(−3/4) = 0.5946, then multiplied by the make-up gain.
    const Case cases[] = {
        {4, -20, 0.05f, false},  // below the threshold: untouched
        {4, -20, 0.4f, false},   // four times the threshold: 4^(−3/4)
        {2, -20, 0.2f, false},   // twice the threshold at ratio 2: 2^(−1/2)
        {4, -10, 0.6324555f, true},
        {1, -20, 0.8f, true},  // ratio 1: only the make-up gain, which is then 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ratio << " " << c.thresholdDb << " " << c.amplitude);
        // A fast attack and a very slow release hold the envelope at the sine's peak.
        std::unique_ptr<TCompressor> comp(
            CreateTCompressorWithParameters(0.01f, 100000.0f, c.ratio, c.thresholdDb, "c"));
        // A newly created compressor has automatic make-up on, so the cases without it must set
        // the threshold again with the flag off.
        if (!c.autoMakeup) comp->SetThreshold(c.thresholdDb, false);
        const float threshold = std::pow(10.0f, c.thresholdDb / 20.0f);
        const float u = c.amplitude / threshold;
        // Above the threshold the level in dB rises by only 1/ratio, so the gain is u^(1/ratio −
        // 1); ratio 4 gives the exponent −0.75.
        const float k = -(c.ratio - 1.0f) / c.ratio;
        const float expectedGain = u <= 1.0f ? 1.0f : std::pow(u, k);
        // The factor 0.025 is half of 1/20, so half the reduction at 0 dB is given back: −10 dB at
        // ratio 4 loses 7.5 dB, and 10^(7.5 · 0.025) = 1.540.
        const float makeup =
            c.autoMakeup ? std::pow(10.0f, (c.thresholdDb / c.ratio - c.thresholdDb) * 0.025f)
                         : 1.0f;
        EXPECT_FLOAT_EQ(comp->MakeupGain(), makeup);
        float largest = 0.0f;
        std::unique_ptr<TBuffer> out;
        // Only the last of the 40 blocks is measured, once the envelope has settled. At 441 Hz a
        // period is exactly 100 samples, so the 200-sample tail holds two whole periods and their
        // peaks.
        for (uint32_t block = 0; block < 40; ++block) {
            auto in = Sine(c.amplitude, 441.0f, 512, block * 512);
            out = Zeros(512);
            auto env = Zeros(512);
            largest = comp->Process(*in, *out, *env);
        }
        EXPECT_NEAR(PeakOfTail(*out, 200), c.amplitude * expectedGain * makeup,
                    0.01f * c.amplitude);
        // The returned gain is compared without the make-up factor, unlike the output peak above.
        EXPECT_NEAR(largest, expectedGain, 0.02f);
    }
    std::unique_ptr<TCompressor> comp(CreateTCompressor(""));
    EXPECT_EQ(comp->Name(), "TCompressor");
    EXPECT_EQ(comp->Ratio(), 4.0f);
    comp->SetThreshold(-10.0f, true);
    EXPECT_NEAR(comp->MakeupGain(), 1.540f, 1e-3f);
    // The gain table at its worked points.
    comp->SetThreshold(0.0f, false);
    // With the threshold at 0 dB the envelope values are themselves the ratios to it: 2 gives
    // 2^(−3/4) = 0.5946. The last two must share one gain, as the curve is flat by 99.
    auto env = BufferOf({0.5f, 1.0f, 2.0f, 99.0f, 500.0f});
    auto gain = Zeros(5);
    comp->ComputeGain(*env, *gain);
    EXPECT_FLOAT_EQ((*gain)[0], 1.0f);
    EXPECT_FLOAT_EQ((*gain)[1], 1.0f);
    EXPECT_NEAR((*gain)[2], 0.5946f, 1e-4f);
    EXPECT_EQ((*gain)[3], (*gain)[4]);
}

TEST(Compressor, LinkedChannelsShareOneGain) {
    for (bool tracked : {false, true}) {
        std::unique_ptr<TCompressor> comp(CreateTCompressorWithParameters(0.5f, 50.0f, 4, -20, ""));
        auto left = Sine(0.9f, 300.0f, 2048), right = Sine(0.3f, 500.0f, 2048);
        auto outLeft = Zeros(2048), outRight = Zeros(2048), side = Zeros(2048);
        TBuffer* ins[] = {left.get(), right.get()};
        TBuffer* outs[] = {outLeft.get(), outRight.get()};
        float largest = tracked ? comp->ProcessLinkedTracked(ins, outs, 2, *side)
                                : comp->ProcessLinked(ins, outs, 2, *side);
        EXPECT_GT(largest, 0.0f);
        for (uint32_t i = 0; i < 2048; ++i) {
            // The applied gain is recovered as output over input, so samples near a zero crossing
            // are skipped: dividing by them would magnify rounding error.
            if (std::fabs((*left)[i]) > 0.05f && std::fabs((*right)[i]) > 0.05f) {
                ASSERT_NEAR((*outLeft)[i] / (*left)[i], (*outRight)[i] / (*right)[i], 1e-4f) << i;
            }
        }
        // Without a side buffer the first output carries the sum, envelope and gain in turn.
        auto l2 = Sine(0.9f, 300.0f, 2048), r2 = Sine(0.3f, 500.0f, 2048);
        auto o1 = Zeros(2048), o2 = Zeros(2048);
        TBuffer* ins2[] = {l2.get(), r2.get()};
        TBuffer* outs2[] = {o1.get(), o2.get()};
        // A new compressor with equal settings is needed because comp already carries the envelope
        // of the first run.
        std::unique_ptr<TCompressor> twin(CreateTCompressorWithParameters(0.5f, 50.0f, 4, -20, ""));
        tracked ? twin->ProcessLinkedTracked(ins2, outs2, 2) : twin->ProcessLinked(ins2, outs2, 2);
        EXPECT_TRUE(o1->IsApproxEqual(*outLeft, 1e-6f));
        EXPECT_TRUE(o2->IsApproxEqual(*outRight, 1e-6f));
    }
}

TEST(Limiter, NeverExceedsItsCeilingOnAHotSignal) {
    std::unique_ptr<TLimiter> limiter(CreateTLimiterWithParameters(1.0f, 50.0f, 10.0f, -3.0f, ""));
    EXPECT_EQ(limiter->Name(), "TLimiter");
    EXPECT_EQ(limiter->MakeupGain(), 1.0f);
    limiter->SetThreshold(-6.0f, true);
    EXPECT_EQ(limiter->MakeupGain(), 1.0f);
    const float ceiling = 0.99994f;
    for (int form = 0; form < 3; ++form) {
        // Each form starts from a cleared envelope, so its peak includes the attack, when the gain
        // has not yet come down.
        limiter->Reset();
        float peak = 0.0f;
        for (uint32_t block = 0; block < 20; ++block) {
            auto in = Sine(3.98f, 997.0f, 256, block * 256);  // +12 dB
            auto out = Zeros(256), extra = Zeros(256), side = Zeros(256);
            auto in2 = Sine(3.98f, 997.0f, 256, block * 256);
            TBuffer* ins[] = {in.get(), in2.get()};
            TBuffer* outs[] = {out.get(), extra.get()};
            if (form == 0) limiter->Process(*in, *out, *side);
            if (form == 1) limiter->ProcessLinked(ins, outs, 2, *side);
            if (form == 2) limiter->ProcessLinkedTracked(ins, outs, 2, *side);
            // The second output is written only by the linked forms, so it counts only for them.
            peak = std::max({peak, out->MaxAbs(), form ? extra->MaxAbs() : 0.0f});
        }
        EXPECT_LE(peak, ceiling) << form;
        // The lower bound keeps a silent output from passing as limited.
        EXPECT_GT(peak, 0.5f) << form;
    }
    // The safety stages at their worked values.
    const TLookupTable& shaper = limiter->Shaper();
    // The curve leaves small values such as 0.2 unchanged, is odd in sign, and stays at 0.99994
    // from about 1.68365 upwards.
    EXPECT_NEAR(shaper.LookUp(0.5f), 0.4877f, 1e-3f);
    EXPECT_NEAR(shaper.LookUp(1.0f), 0.8290f, 1e-3f);
    EXPECT_NEAR(shaper.LookUp(-1.0f), -0.8290f, 1e-3f);
    EXPECT_NEAR(shaper.LookUp(1.68365f), 0.99994f, 1e-4f);
    EXPECT_NEAR(shaper.LookUp(3.0f), 0.99994f, 1e-4f);
    EXPECT_NEAR(shaper.LookUp(0.2f), 0.2f, 1e-4f);

    // Process(in, out) is the compressor's own: not clipped.
    std::unique_ptr<TLimiter> open(CreateTLimiter("open"));
    // A threshold of 20 dB is a level of 10, so 1.2 gets no gain reduction and only the overload
    // with a side buffer brings it down to 0.99994.
    open->SetThreshold(20.0f, false);
    auto hot = BufferOf(std::vector<float>(8, 1.2f)), out = Zeros(8);
    open->Process(*hot, *out);
    EXPECT_FLOAT_EQ((*out)[7], 1.2f);
    open->Process(*hot, *out, *Zeros(8));
    EXPECT_FLOAT_EQ((*out)[7], 0.99994f);
}

}  // namespace
}  // namespace TDSP
