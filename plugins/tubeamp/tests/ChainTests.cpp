// The tube amp's stages measured on their own: transfer points, responses, rate bands.
#include "plugins/tubeamp/AmpChain.h"
#include "plugins/tubeamp/AmpEffect.h"
#include "plugins/tubeamp/tests/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using namespace Emberamp;

// For amplitude gains: 0.5 gives about -6.02 dB, and 0 gives minus infinity.
double db(double gain) { return 20.0 * std::log10(gain); }

// Gain of the filter at one frequency, summed directly from its definition with taps[n] at a delay
// of n samples. At f = 0 this is the sum of the taps.
double firDb(const double* taps, int count, double f, double fs) {
    std::complex<double> sum = 0;
    for (int n = 0; n < count; ++n) sum += taps[n] * std::polar(1.0, -2.0 * kPi * f / fs * n);
    return db(std::abs(sum));
}

// Frequency where a low-pass FIR falls 3 dB below its DC gain.
double firCorner(const double* taps, int count, double fs) {
    // Bisection between DC and half the sample rate: lo stays on the side above the -3 dB point
    // and hi moves down to it. It assumes the response crosses that level once; fifty halvings
    // shrink the interval far below the tolerances used here.
    const double reference = firDb(taps, count, 0.0, fs);
    double lo = 0, hi = fs / 2;
    for (int i = 0; i < 50; ++i) {
        const double mid = 0.5 * (lo + hi);
        (firDb(taps, count, mid, fs) > reference - 3.0103 ? lo : hi) = mid;
    }
    return lo;
}

TEST(Clipper, KneeAndAsymptotes) {
    struct Case {
        double u, knee, expected;
    };
    // Up to the knee k the output equals the input. Beyond it the expected values follow (u - k^2)
    // / (u + 1 - 2k), mirrored for negative u: with u = 1 and k = 0.5 that is 0.75 / 1 = 0.75.
    const Case cases[] = {
        {0.4, 0.5, 0.4},
        {1.0, 0.5, 0.75},
        {-1.0, 0.5, -0.75},
        {0.5, 0.5, 0.5},
        {0.531, 0.9, 0.531},
        {1.062, 0.9, (1.062 - 0.81) / (1.062 - 0.8)},
        {-1.062, 0.9, -(1.062 - 0.81) / (1.062 - 0.8)},
    };
    for (const auto& c : cases) EXPECT_NEAR(clip(c.u, c.knee), c.expected, 1e-12) << c.u;
    // At u = 1e6 that curve is still 2.5e-7 short of 1, which is why the tolerance cannot be much
    // tighter.
    EXPECT_NEAR(clip(1e6, 0.5), 1.0, 1e-6);
    EXPECT_NEAR(clip(-1e6, 0.5), -1.0, 1e-6);
    // Continuous with slope 1 at the knee.
    const double e = 1e-7;
    // The difference straddles the knee, so it catches a jump as well as a wrong slope: a step of
    // only 2e-12 would already exceed the tolerance.
    EXPECT_NEAR((clip(0.5 + e, 0.5) - clip(0.5 - e, 0.5)) / (2 * e), 1.0, 1e-5);
}

// Two separately constructed sources must agree value by value, so the sequence may not depend on
// time, address or other shared state.
TEST(NoiseSource, UniformInRangeAndRepeatable) {
    NoiseSource a, b;
    double sum = 0, squares = 0;
    constexpr int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double v = a.next();
        ASSERT_EQ(v, b.next());
        ASSERT_GE(v, -1.0);
        ASSERT_LT(v, 1.0);
        sum += v;
        squares += v * v;
    }
    // Over 200000 values the mean of a uniform source strays by about 0.0013, so 0.01 leaves ample
    // room without hiding a bias.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(squares / n, 1.0 / 3.0, 0.01);  // variance of a uniform value on [-1, 1)
}

TEST(ToneFilters, KnobsSetTheirGainsAtTheirFrequencies) {
    AmpChain chain;
    struct Case {
        int knob;
        double v;
        double frequency;
        double expectedDb;
    };
    // Frequencies are chosen where a filter shows its full gain: 5 Hz for the bass shelf, 20 kHz
    // for presence. The extra bass row fixes the knob law between the ends: -6 + 12 * 0.75 = 3 dB,
    // linear in decibels.
    const Case cases[] = {
        {kBass, 0.0, 5.0, -6.0},        {kBass, 1.0, 5.0, 6.0},
        {kBass, 0.75, 5.0, 3.0},        {kMids, 0.0, 900.0, -12.0},
        {kMids, 1.0, 900.0, 3.0},       {kTreble, 0.0, 2000.0, -3.0},
        {kTreble, 1.0, 2000.0, 6.0},    {kPresence, 0.0, 20000.0, -12.0},
        {kPresence, 1.0, 20000.0, 3.0},
    };
    for (const auto& c : cases) {
        chain.setKnob(c.knob, c.v);
        double measured = 0;
        switch (c.knob) {
            case kBass:
                measured = chain.bass().magnitude(c.frequency);
                break;
            case kMids:
                measured = chain.mids().magnitude(c.frequency);
                break;
            case kTreble:
                measured = chain.treble().magnitude(c.frequency);
                break;
            default:
                measured = chain.presence().magnitude(c.frequency);
                break;
        }
        EXPECT_NEAR(db(measured), c.expectedDb, 0.3) << c.knob << " at " << c.v;
    }
    // Shelves leave the other end of the band alone.
    chain.setKnob(kBass, 1.0);
    EXPECT_NEAR(db(chain.bass().magnitude(15000.0)), 0.0, 0.1);
    chain.setKnob(kPresence, 0.0);
    EXPECT_NEAR(db(chain.presence().magnitude(20.0)), 0.0, 0.1);
}

TEST(ToneFilters, GainAndDriveKnobs) {
    struct Case {
        double v, input, drive;
    };
    // The input gain is 0.02 + 2v, so the knob at zero does not mute. The drive is 10^(0.6 v),
    // that is 12 dB times the knob position.
    const Case cases[] = {
        {0.0, 0.02, 1.0}, {0.5, 0.52, std::pow(10.0, 0.3)}, {1.0, 2.02, std::pow(10.0, 0.6)}};
    AmpChain chain;
    for (const auto& c : cases) {
        chain.setKnob(kGain, c.v);
        chain.setKnob(kDrive, c.v);
        EXPECT_NEAR(chain.inputGain(), c.input, 1e-12);
        EXPECT_NEAR(chain.driveGain(), c.drive, 1e-12);
    }
}

TEST(TubePreamp, RateBandsAndOversampling) {
    struct Case {
        double rate;
        int factor;
        double internal;
    };
    // Pairs such as 46049 and 46050 sit on either side of a limit, with the limit itself in the
    // upper band. The internal rate comes from the band's nominal rate, so 22050 gives 88200, and
    // 88200 gives 96000.
    const Case cases[] = {{22050, 2, 88200},   {32000, 2, 88200},   {44100, 2, 88200},
                          {46049, 2, 88200},   {46050, 2, 96000},   {48000, 2, 96000},
                          {50000, 2, 96000},   {71999, 2, 96000},   {72000, 1, 96000},
                          {88200, 1, 96000},   {96000, 1, 96000},   {143999, 1, 96000},
                          {144000, 1, 192000}, {176400, 1, 192000}, {192000, 1, 192000}};
    TubePreamp preamp;
    for (const auto& c : cases) {
        preamp.setSampleRate(c.rate);
        EXPECT_EQ(preamp.band().factor, c.factor) << c.rate;
        EXPECT_EQ(preamp.internalRate(), c.internal) << c.rate;
    }
}

TEST(TubePreamp, OversamplingTablesMeetTheirCorners) {
    struct Case {
        int factor;
        double internal, interpCorner, decimCorner, interpCentre, decimCentre;
    };
    const Case cases[] = {{2, 88200, 6400, 8400, 0.357733, 0.220741},
                          {2, 96000, 6300, 8200, 0.331508, 0.203621},
                          {1, 96000, 6300, 8200, 0.165754, 0.203621},
                          {1, 192000, 7200, 8100, 0.107612, 0.118780}};
    // The order of the cases must match the table rows, because the band number indexes both.
    for (int band = 0; band < 4; ++band) {
        const auto& c = cases[band];
        const double* interp = TubePreamp::interpolationTaps(band);
        const double* decim = TubePreamp::decimationTaps(band);
        double interpSum = 0, decimSum = 0, phase[2] = {0, 0};
        for (int i = 0; i < 32; ++i) {
            // Mirror symmetry gives the filters linear phase, so they delay all frequencies
            // equally.
            EXPECT_DOUBLE_EQ(interp[i], interp[31 - i]);
            EXPECT_DOUBLE_EQ(decim[i], decim[31 - i]);
            interpSum += interp[i];
            decimSum += decim[i];
            // The same split by phase as in setSampleRate. With factor 2 a whole table sums to 2,
            // leaving about 1 for the even taps and about 1 for the odd ones.
            phase[i % c.factor] += interp[i];
        }
        EXPECT_NEAR(interpSum, c.factor, 1e-9) << band;
        EXPECT_NEAR(decimSum, 1.0, 1e-9) << band;
        // A ring full of ones interpolates to about one on every phase.
        for (int p = 0; p < c.factor; ++p) EXPECT_NEAR(phase[p], 1.0, 0.01) << band;
        EXPECT_NEAR(firCorner(interp, 32, c.internal), c.interpCorner, 100) << band;
        EXPECT_NEAR(firCorner(decim, 32, c.internal), c.decimCorner, 100) << band;
        // With 32 taps the centre falls between taps 15 and 16, which the symmetry check has
        // already shown to be equal.
        EXPECT_NEAR(interp[15], c.interpCentre, 0.02) << band;
        EXPECT_NEAR(decim[15], c.decimCentre, 0.02) << band;
    }
}

TEST(TubePreamp, StagesClipAtTheirGain) {
    TubeStage b = TubePreamp::makeStage('B');
    b.setSampleRate(88200);
    // 53.1 * 0.01 = 0.531 lies below the 0.9 knee, so the stage is still linear; doubling the
    // input gives 1.062 and reaches the curve.
    EXPECT_NEAR(b.process(0.01), 0.531, 1e-12);
    EXPECT_NEAR(b.process(0.02), (1.062 - 0.81) / (1.062 - 0.8), 1e-12);
    // The same input again gives the same output, since a stage without feedback carries no state
    // from one sample to the next.
    EXPECT_NEAR(b.process(0.02), 0.962, 5e-4);
    TubeStage c = TubePreamp::makeStage('C');
    // No setSampleRate is needed first, as the constructor already sets a rate.
    EXPECT_NEAR(c.process(0.01), 0.371, 1e-12);
    // Stage A's feedback lowers its gain for slow signals: a held input settles below G * x.
    TubeStage a = TubePreamp::makeStage('A');
    a.setSampleRate(88200);
    double y = 0;
    // One second is hundreds of time constants of the 120 Hz loop, so y has settled by the end.
    for (int i = 0; i < 88200; ++i) y = a.process(0.005);
    const double b10 = std::pow(10.0, -7.8 / 20.0);
    // The loop gain k G is 1 / b10 - 1, about 1.455, so 0.2655 settles to 0.2655 / 2.455, about
    // 0.108. That is below the knee, so the linear formula holds.
    EXPECT_NEAR(y, 53.1 * 0.005 / (1.0 + 53.1 * (1.0 / b10 - 1.0) / 53.1), 1e-3);
    EXPECT_LT(y, 53.1 * 0.005);
}

TEST(TubePreamp, NetworksMatchTheirResponses) {
    TubePreamp preamp;  // at 44100 Hz: networks run at 88200
    const Network& n3 = preamp.network(2);
    struct Case {
        double f, expectedDb;
    };
    // The level falls from 100 Hz to 500 Hz and recovers by 10 kHz, tracing the dip made by the
    // tone network's complex zeros.
    const Case cases[] = {{100, -4.0}, {500, -13.1}, {1000, -11.8}, {10000, -4.1}};
    for (const auto& c : cases) EXPECT_NEAR(db(n3.magnitude(c.f)), c.expectedDb, 0.25) << c.f;
    for (int i = 0; i < 3; ++i) {
        // The factor s in the numerators makes the gain zero at DC and proportional to frequency
        // just above it, so 0.001 Hz must come out very small though not exactly zero.
        EXPECT_LT(preamp.network(i).magnitude(0.001), 1e-4) << i;  // every network blocks DC
        EXPECT_LT(db(preamp.network(i).magnitude(20000.0)), 0.5) << i;
    }
    // N1 and N2 pass the mid band at nearly their high-frequency gain.
    EXPECT_NEAR(db(preamp.network(0).magnitude(5000.0)), db(0.99413), 1.5);
    EXPECT_NEAR(db(preamp.network(1).magnitude(5000.0)), db(0.99394), 1.0);
}

// A constant input should leave only a start-up transient. The tail is taken from the last 999 of
// three seconds of samples and compared with the peak; the lower bound on the peak shows that some
// signal came through at all.
TEST(TubePreamp, HeldInputDiesAway) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        TubePreamp preamp;
        preamp.setSampleRate(rate);
        double peak = 0, tail = 0;
        const int n = static_cast<int>(rate * 3);
        for (int i = 0; i < n; ++i) {
            const double y = preamp.process(0.5);
            ASSERT_TRUE(std::isfinite(y));
            peak = std::max(peak, std::fabs(y));
            if (i > n - 1000) tail = std::max(tail, std::fabs(y));
        }
        EXPECT_GT(peak, 0.01) << rate;
        EXPECT_LT(tail, 1e-4 * peak) << rate;
    }
}

TEST(CabinetFilter, BandsByRate) {
    struct Case {
        double rate;
        int band;
    };
    // 46050 and 92100 lie halfway between neighbouring design rates and already belong to the
    // upper band. Rates above the last design rate, such as 384000, stay in band 5.
    const Case cases[] = {{44100, 0},  {46000, 0},  {46050, 1}, {47000, 1}, {48000, 1},
                          {68099, 1},  {88200, 2},  {92100, 3}, {96000, 3}, {176400, 4},
                          {184199, 4}, {192000, 5}, {384000, 5}};
    for (const auto& c : cases) EXPECT_EQ(CabinetFilter::bandForRate(c.rate), c.band) << c.rate;
    AmpChain chain;
    EXPECT_EQ(chain.cabinet().band(), 0);
    chain.setSampleRate(48000);
    EXPECT_EQ(chain.cabinet().band(), 1);
}

TEST(CabinetFilter, ResponseAtEveryRate) {
    // Indexed by band, so this order must match that of the cabinet's tap tables.
    const double rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    struct Point {
        double f, expectedDb;
    };
    const Point points[] = {{100, 1.6},    {1000, -3.6},  {2000, -1.0}, {4000, -6.8},
                            {6000, -17.5}, {10000, -6.2}, {15000, 2.4}};
    for (int band = 0; band < 6; ++band) {
        const double* taps = CabinetFilter::taps(band);
        double biggest = 0;
        int where = -1;
        for (int i = 0; i < 256; ++i) {
            ASSERT_DOUBLE_EQ(taps[i], taps[255 - i]) << band;
            if (std::fabs(taps[i]) > biggest) biggest = std::fabs(taps[i]), where = i;
        }
        // The two middle taps mirror each other but may differ in the last bits, so either one can
        // win the strict comparison.
        EXPECT_TRUE(where == 127 || where == 128) << band;
        // Band 0 and 1 meet the curve closely; the high rates have less resolution at the bottom.
        const double tolerance = band < 2 ? 0.6 : 2.5;
        for (const auto& p : points)
            EXPECT_NEAR(firDb(taps, 256, p.f, rates[band]), p.expectedDb, tolerance)
                << band << " at " << p.f;
    }
}

// A single one followed by zeros reads the taps out in order. Beyond 256 samples the impulse has
// left the history, and the output must be exactly zero.
TEST(CabinetFilter, DelaysByTapOrder) {
    CabinetFilter cabinet;
    const double* taps = CabinetFilter::taps(0);
    std::vector<double> out;
    for (int i = 0; i < 300; ++i) out.push_back(cabinet.process(i == 0 ? 1.0 : 0.0));
    for (int i = 0; i < 256; ++i) EXPECT_DOUBLE_EQ(out[i], taps[i]);
    for (int i = 256; i < 300; ++i) EXPECT_EQ(out[i], 0.0);
}

TEST(OutputFilter, StartsAtRestAndCutsTheTop) {
    OutputFilter filter;
    // Exact zeros show that a new filter holds no leftover state that could sound as a click.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(filter.process(0.0), 0.0) << i;
    // A low-pass near 4.5 kHz: passes the low band, cuts the top.
    EXPECT_NEAR(db(filter.magnitude(100)), 0.0, 0.2);
    EXPECT_LT(db(filter.magnitude(15000)), -15.0);
}

// RMS of the second half of a run with constant input; the first half lets start-up transients
// fade. n should be even and at least 2, since the sum is divided by n / 2. Subnormal outputs are
// flagged because many processors handle them far more slowly.
double tailRms(AmpChain& chain, double input, int n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double y = chain.process(input);
        EXPECT_NE(std::fpclassify(y), FP_SUBNORMAL) << i;
        if (i >= n / 2) sum += y * y;
    }
    return std::sqrt(sum / (n / 2));
}

TEST(AmpChain, SilenceCarriesOnlyTheNoiseFloor) {
    // Separate chains, so that noise from the silent run cannot linger in the filters of the
    // other.
    AmpChain silent, tiny;
    const double silence = tailRms(silent, 0.0, 44100);
    const double nearSilence = tailRms(tiny, 1e-30, 44100);
    // Exactly zero takes the injected noise, a tiny input passes as it is.
    EXPECT_GT(silence, 1e-9);
    EXPECT_LT(silence, 1e-2);
    EXPECT_LT(nearSilence, 1e-15);
}

TEST(AmpEffect, ConstructionAppliesTheDefaultProgram) {
    AmpEffect effect(&EmberampTest::TestHost::callback);
    EXPECT_EQ(effect.getParameter(0), 0.5f);
    EXPECT_NEAR(effect.chain().inputGain(), 0.52, 1e-12);
    // The defaults are read back through the filters: 3 dB of bass is knob 0.75, and 12 dB of
    // drive is knob 1.
    EXPECT_NEAR(db(effect.chain().bass().gain()), 3.0, 1e-6);
    EXPECT_NEAR(db(effect.chain().mids().gain()), -6.0, 1e-5);
    EXPECT_NEAR(db(effect.chain().treble().gain()), 6.0, 1e-6);
    EXPECT_NEAR(db(effect.chain().presence().gain()), 1.5, 1e-5);
    EXPECT_NEAR(db(effect.chain().driveGain()), 12.0, 1e-6);
    // A host change reaches the stage at the start of the next block.
    effect.setParameter(0, 1.0f);
    float in = 0, out = 0;
    float* ins[] = {&in, nullptr};
    float* outs[] = {&out, nullptr};
    effect.processReplacing(ins, outs, 1);
    // The block has to run first; reading the chain straight after setParameter need not show the
    // new value.
    EXPECT_NEAR(effect.chain().inputGain(), 2.02, 1e-12);
    effect.setSampleRate(96000.0f);
    EXPECT_EQ(effect.chain().cabinet().band(), 3);
    EXPECT_EQ(effect.chain().preamp().internalRate(), 96000.0);
}

TEST(AmpEffect, DoublePrecisionMatchesSinglePrecision) {
    // Two instances, because the filters carry state and a second pass through one effect would
    // start from where the first ended.
    AmpEffect a(&EmberampTest::TestHost::callback), b(&EmberampTest::TestHost::callback);
    std::vector<float> inF(1024), outF(1024);
    std::vector<double> inD(1024), outD(1024);
    // The value is rounded to float before it reaches inD, so both effects receive identical input
    // and only the output precision can differ.
    for (int i = 0; i < 1024; ++i) inD[i] = inF[i] = 0.25f * std::sin(0.05f * i);
    float* fi[] = {inF.data(), nullptr};
    float* fo[] = {outF.data(), nullptr};
    double* di[] = {inD.data(), nullptr};
    double* dout[] = {outD.data(), nullptr};
    a.processReplacing(fi, fo, 1024);
    b.processDoubleReplacing(di, dout, 1024);
    for (int i = 0; i < 1024; ++i) EXPECT_NEAR(outF[i], outD[i], 1e-6);
}

}  // namespace
