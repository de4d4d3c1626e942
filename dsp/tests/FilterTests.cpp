// Filters measured on signals: impulse responses evaluated at the design frequencies against the
// design formulas, steady inputs, degenerate settings, and block-size independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/TBiquadFilter.h"
#include "dsp/TFirstOrderFilter.h"
#include "dsp/TParametricFilter.h"
#include "dsp/TSpectrumSplitter.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

using support::BufferOf;
using support::RandomSignal;
using support::ValuesOf;
using Complex = std::complex<double>;

// Measures audio filters by pushing signals through them and comparing the result with theory or
// with another route through the same filter. The response tests send an impulse through a filter
// in blocks, sum the output against a complex exponential to get decibels at one frequency, and
// hold that against a design value or a transfer function computed here. The equivalence tests
// feed the same noise to separate instances through two forms of processing and compare samples,
// some within a tolerance and some exactly. The filters keep state between calls, so each
// comparison needs fresh or reset instances and blocks fed in signal order.
constexpr float kFilterRate = 44100.0f;

// Runs a block-processing function over a signal cut into the given block lengths.
using FilterBlockFunction = std::function<void(TBuffer& block)>;
// The block lengths are used in rotation and the last block is cut to what remains: 2000 samples
// with {7, 100, 3} end in a 7 and then a 13. The list must not be empty, because the index is
// taken modulo its size, and it needs a nonzero length, or the position would never advance. An
// empty signal gives an empty result.
std::vector<float> FilterStream(const std::vector<float>& x, const std::vector<uint32_t>& blocks,
                                const FilterBlockFunction& f, float rate = kFilterRate) {
    std::vector<float> y;
    size_t at = 0;
    for (size_t b = 0; at < x.size(); ++b) {
        uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(blocks[b % blocks.size()], x.size() - at));
        // The function works in place on a private copy, so x stays untouched and can be streamed
        // again through another filter. The rate only labels the buffer; the filter must be
        // designed for the same one.
        std::unique_ptr<TBuffer> block(CreateTBuffer(n, rate, ""));
        block->Copy(x.data() + at, n);
        f(*block);
        y.insert(y.end(), block->Data(), block->Data() + n);
        at += n;
    }
    return y;
}

const std::vector<uint32_t> kBlocksOf64 = {64};

// n must be at least 1, as the first sample is written without a check.
std::vector<float> FilterImpulse(uint32_t n) {
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

// The response at one frequency, from an impulse response long enough to have decayed.
double MeasuredDb(const std::vector<float>& h, double frequency, double rate = kFilterRate) {
    // This is the Fourier sum of the impulse response at a single frequency, kept in double so
    // that the rounding of many thousand terms stays far below the tolerances used. Whatever the
    // response still holds after its last sample is missing from the sum, which is why low cutoffs
    // need long impulses.
    Complex sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * M_PI * frequency * n / rate);
    // A sum of exactly zero gives minus infinity, which still compares correctly with the floors
    // the tests use.
    return 20.0 * std::log10(std::abs(sum));
}

// Evaluates the section's transfer function from its stored coefficients, with z1 standing for a
// delay of one sample. The leading 1.0 in the denominator relies on the coefficients being
// normalised so that A0 is 1, and the plus signs on A1 and A2 fix the sign convention that the
// processing has to share.
double BiquadDb(const TBiquadFilter& f, double frequency, double rate = kFilterRate) {
    Complex z1 = std::polar(1.0, -2.0 * M_PI * frequency / rate), z2 = z1 * z1;
    Complex h = (double(f.B0()) + double(f.B1()) * z1 + double(f.B2()) * z2) /
                (1.0 + double(f.A1()) * z1 + double(f.A2()) * z2);
    return 20.0 * std::log10(std::abs(h));
}

// Two things are told apart here: whether the processing realises the stored coefficients
// (measured against BiquadDb) and whether those coefficients realise the requested design
// (measured against the expected decibels). A failure of the second check alone points at the
// setter, not at the processing loop.
TEST(Biquad, ResponsesMatchTheirDesignAtTheDesignPoints) {
    struct Case {
        const char* name;
        std::function<void(TBiquadFilter&)> set;
        double frequency, expectedDb;
    };
    const double q707 = 0.707;
    // A NaN target means that only the processing is checked at that frequency. The notch's -200
    // is a marker for "very deep" and not a value to hit. The shelf midpoint follows from the
    // gain: a 6 dB shelf stands at half its decibels, 3 dB, at its corner frequency.
    const Case cases[] = {
        {"lowpass DC", [](TBiquadFilter& f) { f.SetLowpass(kFilterRate, 1000, 0.707f); }, 0.0, 0.0},
        {"lowpass far above", [](TBiquadFilter& f) { f.SetLowpass(kFilterRate, 1000, 0.707f); },
         10000.0, std::nan("")},
        {"highpass Nyquist side",
         [](TBiquadFilter& f) { f.SetHighpass(kFilterRate, 1000, 0.707f); }, 15000.0, std::nan("")},
        {"bandpass centre", [](TBiquadFilter& f) { f.SetBandpass(kFilterRate, 2000, 2.0f); },
         2000.0, 0.0},
        {"notch centre", [](TBiquadFilter& f) { f.SetNotch(kFilterRate, 2000, 2.0f); }, 2000.0,
         -200.0},
        {"peak +6 dB", [](TBiquadFilter& f) { f.SetPeak(kFilterRate, 3000, 1.0f, 6.0f); }, 3000.0,
         6.0},
        {"peak -9 dB", [](TBiquadFilter& f) { f.SetPeak(kFilterRate, 500, 2.0f, -9.0f); }, 500.0,
         -9.0},
        {"low shelf +6 dB at DC",
         [](TBiquadFilter& f) { f.SetLowShelf(kFilterRate, 200, 1.0f, 6.0f); }, 0.0, 6.0},
        {"low shelf midpoint",
         [](TBiquadFilter& f) { f.SetLowShelf(kFilterRate, 200, 1.0f, 6.0f); }, 200.0, 3.0},
        {"high shelf -6 dB near Nyquist",
         [](TBiquadFilter& f) { f.SetHighShelf(kFilterRate, 5000, 1.0f, -6.0f); }, 22000.0, -6.0},
    };
    (void)q707;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TBiquadFilter> filter(CreateTBiquadFilter(""));
        c.set(*filter);
        auto h = FilterStream(FilterImpulse(16384), {64},
                              [&](TBuffer& b) { filter->ProcessInPlace(b); });
        // The measurement has to follow the streaming, while BiquadDb may be asked at any time,
        // since processing leaves the coefficients as they are.
        const double measured = MeasuredDb(h, c.frequency);
        // Below -60 dB, as at the centre of the notch, both figures are made up mostly of float
        // rounding and their difference in decibels means nothing, so the comparison is left out
        // there.
        if (measured > -60.0) {
            EXPECT_NEAR(measured, BiquadDb(*filter, c.frequency), 0.1);  // the processing
        }
        if (!std::isnan(c.expectedDb)) {
            // Targets under -100 dB ask only for an output below -60 dB.
            if (c.expectedDb < -100) {
                EXPECT_LT(measured, -60.0);
            } else {
                EXPECT_NEAR(measured, c.expectedDb, 0.1);  // the design
            }
        }
    }
}

// The four-sample form is the same section: on noise cut into blocks that cross its scalar tail
// and hand the state over at every offset, it gives Process's samples within float rounding, and
// its response shows the design. After a burst the state is flushed, so the output ends at zero.
TEST(Biquad, FourAtATimeIsTheSameSection) {
    struct Case {
        const char* name;
        std::function<void(TBiquadFilter&)> set;
        double frequency, expectedDb;
    };
    const Case cases[] = {
        {"peak -6 dB, broad", [](TBiquadFilter& f) { f.SetPeak(kFilterRate, 3000, 0.33f, -6.0f); },
         3000.0, -6.0},
        {"lowpass, resonant", [](TBiquadFilter& f) { f.SetLowpass(kFilterRate, 1400, 4.0f); }, 0.0,
         0.0},
        {"lowpass near Nyquist", [](TBiquadFilter& f) { f.SetLowpass(kFilterRate, 18000, 0.6f); },
         0.0, 0.0},
        {"high shelf", [](TBiquadFilter& f) { f.SetHighShelf(kFilterRate, 5000, 1.0f, -6.0f); },
         22000.0, -6.0},
        {"notch", [](TBiquadFilter& f) { f.SetNotch(kFilterRate, 2000, 2.0f); }, 0.0, 0.0},
        {"pass-through", [](TBiquadFilter& f) { f.SetPassThrough(); }, 1000.0, 0.0},
    };
    // One noise signal serves both instances in each case, so that the two outputs can be compared
    // sample by sample.
    const auto x = RandomSignal(3000, 17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each form gets its own instance, because the state one leaves behind would colour the
        // other's output.
        std::unique_ptr<TBiquadFilter> plain(CreateTBiquadFilter("")),
            fours(CreateTBiquadFilter(""));
        c.set(*plain);
        c.set(*fours);
        const auto expected = FilterStream(x, {64}, [&](TBuffer& b) { plain->ProcessInPlace(b); });
        // These lengths leave 0, 1 or 3 samples over after the groups of four, so the state passes
        // between the grouped loop and the tail in both directions. The same buffer is input and
        // output, so the form must read its samples before overwriting them.
        const auto y = FilterStream(x, {64, 1, 63, 17, 3, 200, 4},
                                    [&](TBuffer& b) { fours->ProcessInFours(b, b); });
        // The tolerance scales with the loudest expected sample, as the rounding error does: a
        // peak of 2 allows a difference of 0.00002. The lower bound on the peak keeps two silent
        // outputs from passing as equal.
        float peak = 0.0f;
        for (float v : expected) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.1f);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], expected[i], 1e-5f * peak) << "sample " << i;

        // Clears what the noise left in the state but keeps the coefficients, which the response
        // measured next depends on. Without it the tail of the noise would add to the impulse
        // response.
        fours->Reset();
        const auto h = FilterStream(FilterImpulse(16384), {64},
                                    [&](TBuffer& b) { fours->ProcessInFours(b, b); });
        // This repeats the design check on the grouped form itself, so the test does not rest only
        // on its agreement with the plain form.
        EXPECT_NEAR(MeasuredDb(h, c.frequency), c.expectedDb, 0.1);
        // The last 1024 samples must be exactly zero and not just small: a recursive filter left
        // alone decays through ever smaller values, and slow denormal numbers can linger there.
        for (size_t i = h.size() - 1024; i < h.size(); ++i) ASSERT_EQ(h[i], 0.0f) << i;
    }
}

// Covers the edges of the setters: the state of a new filter, scaling by the leading coefficient,
// a cutoff of zero, gains of 0 dB, arguments outside the usable range, and copying.
TEST(Biquad, DegenerateSettingsAndCopies) {
    std::unique_ptr<TBiquadFilter> filter(CreateTBiquadFilter(""));
    EXPECT_EQ(filter->Name(), "TBiquadFilter");
    auto x = RandomSignal(100, 3);
    auto in = BufferOf(x);
    filter->ProcessInPlace(*in);
    EXPECT_EQ(ValuesOf(*in), x);  // a new filter passes through
    // The coefficients are divided by the leading denominator term, so 2 over 2 is stored as B0 =
    // 1 with A0 = 1. BiquadDb and the recursion can then leave A0 out.
    filter->SetCoefficients(2, 0, 0, 2, 0, 0);
    EXPECT_EQ(filter->A0(), 1.0f);
    EXPECT_EQ(filter->B0(), 1.0f);
    // A low-pass with its cutoff at 0 Hz lets nothing through, so its numerator vanishes.
    filter->SetLowpass(kFilterRate, 0, 0.707f);
    EXPECT_EQ(filter->B0(), 0.0f);
    EXPECT_EQ(filter->B1(), 0.0f);
    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and the braced list needs one common type to loop over.
    for (auto set : {+[](TBiquadFilter& f) { f.SetPeak(kFilterRate, 1000, 1, 0); },
                     +[](TBiquadFilter& f) { f.SetLowShelf(kFilterRate, 1000, 1, 0); },
                     +[](TBiquadFilter& f) { f.SetHighShelf(kFilterRate, 1000, 1, 0); }}) {
        set(*filter);
        // With 0 dB of gain the numerator has to equal the denominator term by term, as the two
        // then cancel and the response is 1 at every frequency. The check goes through the
        // coefficients, so no signal is needed.
        EXPECT_NEAR(filter->B0(), 1.0f, 1e-6f);
        EXPECT_NEAR(filter->B1(), filter->A1(), 1e-6f);
        EXPECT_NEAR(filter->B2(), filter->A2(), 1e-6f);
    }
    // Nonsense arguments leave finite coefficients.
    filter->SetLowpass(0, -5, -1);
    filter->SetLowShelf(kFilterRate, 1e9f, 0, 40);
    for (float c : {filter->B0(), filter->B1(), filter->B2(), filter->A1(), filter->A2()})
        EXPECT_TRUE(std::isfinite(c));
    // The copy is made from the extreme setting above, and its coefficient has to match exactly.
    TBiquadFilter copy(*filter);
    EXPECT_EQ(copy.B1(), filter->B1());
}

// At the cutoff a first-order section passes half the power, and 10·log10(0.5) is -3.0103 dB. Both
// outputs are measured there; the sign of the high-pass does not show in decibels and is checked
// on samples further down.
TEST(FirstOrder, LowpassIsDownThreeDecibelsAtItsCutoffAndHighpassIsInverted) {
    for (float cutoff : {100.0f, 1000.0f, 5000.0f}) {
        SCOPED_TRACE(cutoff);
        // The low-pass and the high-pass each run on their own instance, since both would
        // otherwise advance the same state.
        std::unique_ptr<TFirstOrderFilter> low(CreateTFirstOrderFilter("")),
            high(CreateTFirstOrderFilter(""));
        auto hl =
            FilterStream(FilterImpulse(32768), {64}, [&](TBuffer& b) { low->Lowpass(cutoff, b); });
        auto hh = FilterStream(FilterImpulse(32768), {64},
                               [&](TBuffer& b) { high->Highpass(cutoff, b); });
        EXPECT_NEAR(MeasuredDb(hl, cutoff), -3.0103, 0.1);
        EXPECT_NEAR(MeasuredDb(hh, cutoff), -3.0103, 0.1);
        EXPECT_NEAR(MeasuredDb(hl, 0.0), 0.0, 0.01);
    }
    std::unique_ptr<TFirstOrderFilter> f(CreateTFirstOrderFilter(""));
    EXPECT_EQ(f->Name(), "TFirstOrderFilter");
    auto x = RandomSignal(64, 4);
    auto out = BufferOf(std::vector<float>(64, 0.0f));
    // At a cutoff of 0 the high-pass passes the whole signal with its sign turned, which makes the
    // inversion visible sample by sample. Code that mixes this output with the dry signal has to
    // reckon with that sign.
    f->Highpass(0.0f, *BufferOf(x), *out);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_NEAR((*out)[i], -x[i], 1e-6f);
    f->Lowpass(30000.0f, *BufferOf(x), *out);  // above half the rate: nearly unchanged
    EXPECT_NEAR((*out)[10], x[10], 0.01f);
    // The three values fit (tan(πr) - 1) / (tan(πr) + 1), with r the cutoff as a fraction of the
    // sampling rate. At r = 0 the tangent is 0 and gives -1; at r = 0.25 it is 1 and gives 0. At r
    // = 0.5 it grows without limit, and the expected value stops just short of 1.
    EXPECT_NEAR(TFirstOrderFilter::CoefficientFor(0.0f), -1.0f, 1e-7f);
    EXPECT_NEAR(TFirstOrderFilter::CoefficientFor(0.25f), 0.0f, 1e-3f);
    EXPECT_NEAR(TFirstOrderFilter::CoefficientFor(0.5f), 0.99923f, 1e-5f);
    // Reset clears the signal history only, so a filter tuned once stays tuned across a restart.
    f->SetFrequency(kFilterRate, 1000);
    const float c = f->Coefficient();
    f->Reset();
    EXPECT_EQ(f->Coefficient(), c);
    // Equal addresses show that the table is one shared object and is not built anew for each
    // call.
    EXPECT_EQ(&TFirstOrderFilter::CoefficientTable(), &TFirstOrderFilter::CoefficientTable());
}

// Runs one signal through three all-pass calls: a fixed cutoff in place, a buffer of equal cutoffs
// in place, and the same buffer with separate input and output. A constant cutoff must make them
// agree, so an error in the per-sample lookup or in the aliasing shows up as a difference from the
// first.
TEST(FirstOrder, PerSampleCutoffsEqualTheFixedFormWhenConstant) {
    auto x = RandomSignal(300, 8);
    auto freqs = BufferOf(std::vector<float>(300, 2000.0f));
    // Three instances, because each all-pass call advances its own history from a cleared start.
    std::unique_ptr<TFirstOrderFilter> a(CreateTFirstOrderFilter("")),
        b(CreateTFirstOrderFilter("")), c(CreateTFirstOrderFilter(""));
    auto fixed = BufferOf(x), inPlace = BufferOf(x),
         outOfPlace = BufferOf(std::vector<float>(300, 0.0f));
    a->Allpass(2000.0f, *fixed);
    b->Allpass(*freqs, *inPlace);
    c->Allpass(*freqs, *BufferOf(x), *outOfPlace);
    for (uint32_t i = 0; i < 300; ++i) {
        EXPECT_NEAR((*inPlace)[i], (*fixed)[i], 1e-4f);
        EXPECT_NEAR((*outOfPlace)[i], (*fixed)[i], 1e-4f);
    }
}

// The exact response of the state-variable recursion for coefficient f and damping q.
Complex SvfResponse(double f, double q, double frequency, int response) {
    // The frequency must not be 0 or a multiple of the sampling rate: z1 would be 1 there and the
    // divisions by 1 - z1 would fail. The rate is fixed to kFilterRate, so filters built for
    // another rate cannot be compared with this.
    Complex z1 = std::polar(1.0, -2.0 * M_PI * frequency / kFilterRate);
    // L(1 − z⁻¹) = f z⁻¹ B; B(1 − z⁻¹) = f H; H = 1 − L − q z⁻¹ B  (x = 1)
    Complex a = f * z1 / (1.0 - z1);  // L = a·B
    Complex b = f / (1.0 - z1);       // B = b·H
    // Putting L = a·b·H and B = b·H into the third equation gives H·(1 + a·b + q·z⁻¹·b) = 1, which
    // is solved here. The other responses then follow by multiplication.
    Complex h = 1.0 / (1.0 + a * b + q * z1 * b);
    Complex band = b * h, low = a * band;
    // The numbers must keep the order of the member-function table in the test that uses them:
    // low, high, band, and as the default the notch, which is the sum of low and high.
    switch (response) {
        case 0:
            return low;
        case 1:
            return h;
        case 2:
            return band;
        default:
            return low + h;
    }
}

// Compares each fixed-cutoff response with the exact solution of the recursion instead of the
// analog prototype, so the warping of the discrete form is part of the expectation and the
// tolerance can stay at 0.1 dB.
TEST(Parametric, ResponsesMatchTheRecursionAndTheCutoffIsWhereItShouldBe) {
    std::unique_ptr<TParametricFilter> filter(CreateTParametricFilter(kFilterRate, ""));
    EXPECT_EQ(filter->Name(), "TParametricFilter");
    // For 1000 Hz at 44100 Hz the coefficient is 2·sin(0.07124), about 0.1424. The two checks
    // after it show cutoffs held at the ends of the range: 10 Hz acts as 20 Hz and 8000 Hz as 5000
    // Hz. The cutoffs tested below lie inside it.
    EXPECT_NEAR(filter->Coefficient(1000.0f), 2.0 * std::sin(M_PI * 1000 / 44100), 1e-5);
    EXPECT_EQ(filter->Coefficient(10.0f), filter->Coefficient(20.0f));
    EXPECT_EQ(filter->Coefficient(8000.0f), filter->Coefficient(5000.0f));
    using Run = void (TParametricFilter::*)(float, float, const TBuffer&, TBuffer&);
    // The position in this table is the response number handed to SvfResponse, so the two orders
    // must change together.
    const Run runs[] = {&TParametricFilter::Lowpass, &TParametricFilter::Highpass,
                        &TParametricFilter::Bandpass, &TParametricFilter::Notch};
    for (int r = 0; r < 4; ++r) {
        for (float cutoff : {200.0f, 1000.0f, 4000.0f}) {
            SCOPED_TRACE(testing::Message() << "response " << r << " at " << cutoff);
            // One filter serves the whole grid of responses and cutoffs, so the state left by the
            // last run has to go before the next impulse.
            filter->Reset();
            const Run run = runs[r];
            TParametricFilter* target = filter.get();
            auto h = FilterStream(
                FilterImpulse(32768), kBlocksOf64,
                [target, run, cutoff](TBuffer& b) { (target->*run)(cutoff, 2.0f, b, b); });
            // The expectation uses the filter's own coefficient, checked against its formula
            // above, so this part tests the recursion alone.
            const double f = filter->Coefficient(cutoff);
            for (double probe : {cutoff * 0.5, double(cutoff), cutoff * 2.0}) {
                // The damping is the reciprocal of Q: the runs pass a Q of 2, so the formula gets
                // 0.5.
                const double expected = 20.0 * std::log10(std::abs(SvfResponse(f, 0.5, probe, r)));
                // Leaves out probes in deep attenuation, such as the centre of the notch, where
                // rounding would dominate the decibels.
                if (expected > -40.0) {
                    EXPECT_NEAR(MeasuredDb(h, probe), expected, 0.1) << probe;
                }
            }
            // At the cutoff the band-pass and the low-pass both stand at Q.
            if (r == 0 || r == 2) {
                // A Q of 2 means 6.02 dB at the cutoff. The tolerance is wider than above because
                // this figure comes from the analog prototype, which the discrete recursion only
                // approximates.
                EXPECT_NEAR(MeasuredDb(h, cutoff), 20.0 * std::log10(2.0), 0.3);
            }
        }
    }
}

// A constant input shows the gain at 0 Hz once the transient has died away, so only the last of
// 20000 samples is read: 1 for the low-pass and the notch, 0 for the high-pass and the band-pass.
// The rest covers modulation at a constant cutoff, settling to zero, and stability.
TEST(Parametric, SteadyInputsModulatedFormsAndSettling) {
    std::unique_ptr<TParametricFilter> filter(CreateTParametricFilter(kFilterRate, "f"));
    auto ones = BufferOf(std::vector<float>(20000, 1.0f)),
         out = BufferOf(std::vector<float>(20000, 0.0f));
    filter->Lowpass(1000, 0.7f, *ones, *out);
    EXPECT_NEAR((*out)[19999], 1.0f, 1e-4f);
    filter->Reset();
    filter->Highpass(1000, 0.7f, *ones, *out);
    EXPECT_NEAR((*out)[19999], 0.0f, 1e-4f);
    filter->Reset();
    filter->Bandpass(1000, 0.7f, *ones, *out);
    EXPECT_NEAR((*out)[19999], 0.0f, 1e-4f);
    filter->Reset();
    filter->Notch(1000, 0.7f, *ones, *out);
    EXPECT_NEAR((*out)[19999], 1.0f, 1e-4f);

    auto x = RandomSignal(500, 2);
    auto cutoffs = BufferOf(std::vector<float>(500, 1500.0f));
    // Both instances start from a cleared state with the same noise, so a constant cutoff buffer
    // has to reproduce the fixed form.
    std::unique_ptr<TParametricFilter> a(CreateTParametricFilter(kFilterRate, "")),
        b(CreateTParametricFilter(kFilterRate, ""));
    auto fixed = BufferOf(x), modulated = BufferOf(std::vector<float>(500, 0.0f));
    a->Lowpass(1500, 1.0f, *fixed, *fixed);
    b->LowpassModulated(*cutoffs, 1.0f, *BufferOf(x), *modulated);
    for (uint32_t i = 0; i < 500; ++i) EXPECT_NEAR((*modulated)[i], (*fixed)[i], 1e-4f);

    // A decaying signal followed by silence leaves exact zeros in the states.
    filter->Reset();
    filter->Lowpass(1000, 1.0f, *BufferOf(x), *out);
    // Two seconds of silence at 44100 Hz. The states are then compared with exactly 0, so a decay
    // that merely became tiny would fail.
    auto silence = BufferOf(std::vector<float>(44100 * 2, 0.0f));
    filter->Lowpass(1000, 1.0f, *silence, *silence);
    EXPECT_EQ(filter->LowState(), 0.0f);
    EXPECT_EQ(filter->BandState(), 0.0f);

    // No Q or cutoff makes it run away, at any rate.
    for (float rate : {8000.0f, 44100.0f, 96000.0f}) {
        std::unique_ptr<TParametricFilter> wild(CreateTParametricFilter(rate, ""));
        for (float q : {0.0f, 0.01f, 100.0f}) {
            // The noise is made anew for each Q because the notch overwrites it in place. The
            // reset below likewise keeps one Q's state out of the next run.
            auto noise = BufferOf(RandomSignal(4000, 5));
            noise->SetSamplingRate(rate);
            wild->Reset();
            // At a rate of 8000 Hz this cutoff lies above half the rate, so the filter has to
            // limit it itself.
            wild->Notch(5000, q, *noise, *noise);
            EXPECT_TRUE(std::isfinite(noise->MaxAbs()));
            // The bound is far above a normal output; it catches a recursion that is growing but
            // has not yet overflowed within 4000 samples.
            EXPECT_LT(noise->MaxAbs(), 1e4f);
        }
    }
}

// A stereo sweep run as a pair gives each channel exactly the samples of its own sweep, block
// after block (the states carry over), for each response and a cutoff swept across the table.
TEST(Parametric, PairedSweepsEqualTwoSingleSweepsSampleForSample) {
    using Single = void (TParametricFilter::*)(const TBuffer&, float, const TBuffer&, TBuffer&);
    using Pair = void (TParametricFilter::*)(TParametricFilter&, const TBuffer&, float,
                                             const TBuffer&, const TBuffer&, TBuffer&, TBuffer&);
    const struct {
        Single single;
        Pair pair;
    } responses[] = {
        {&TParametricFilter::LowpassModulated, &TParametricFilter::LowpassModulatedPair},
        {&TParametricFilter::HighpassModulated, &TParametricFilter::HighpassModulatedPair},
        {&TParametricFilter::BandpassModulated, &TParametricFilter::BandpassModulatedPair},
    };
    // The channels carry different noise, so a pair that swapped or mixed its channels would fail.
    const auto left = RandomSignal(1000, 3), right = RandomSignal(1000, 4);
    for (const auto& r : responses) {
        for (const float q : {0.7f, 3.5f}) {
            // a and b sweep the left and right channels singly; c and d do the same work as a
            // pair, called on c with d as the right channel's state.
            std::unique_ptr<TParametricFilter> a(CreateTParametricFilter(kFilterRate, "")),
                b(CreateTParametricFilter(kFilterRate, "")),
                c(CreateTParametricFilter(kFilterRate, "")),
                d(CreateTParametricFilter(kFilterRate, ""));
            for (uint32_t at = 0, k = 0; at < 1000; ++k) {
                // The blocks alternate between 200 and 63 samples, and the last is cut to 11. The
                // state therefore crosses boundaries that are not multiples of four.
                const uint32_t n = std::min<uint32_t>(k % 2 ? 63 : 200, 1000 - at);
                std::vector<float> sweep(n);
                // The sawtooth is indexed by the position in the whole signal, so it runs on
                // across block boundaries. It climbs from 100 Hz to about 4985 Hz and drops back
                // every 333 samples.
                for (uint32_t i = 0; i < n; ++i)
                    sweep[i] = 100.0f + 4900.0f * float((at + i) % 333) / 333.0f;
                const auto cutoffs = BufferOf(sweep);
                const auto inL =
                    BufferOf(std::vector<float>(left.begin() + at, left.begin() + at + n));
                const auto inR =
                    BufferOf(std::vector<float>(right.begin() + at, right.begin() + at + n));
                auto oneL = BufferOf(std::vector<float>(n)), oneR = BufferOf(std::vector<float>(n));
                auto twoL = BufferOf(std::vector<float>(n)), twoR = BufferOf(std::vector<float>(n));
                ((*a).*r.single)(*cutoffs, q, *inL, *oneL);
                ((*b).*r.single)(*cutoffs, q, *inR, *oneR);
                ((*c).*r.pair)(*d, *cutoffs, q, *inL, *inR, *twoL, *twoR);
                for (uint32_t i = 0; i < n; ++i) {
                    // Exact equality is asked for, so the pair must do its arithmetic in the same
                    // order and precision as the single form; regrouping a sum there could break
                    // this.
                    ASSERT_EQ((*twoL)[i], (*oneL)[i]) << at + i;
                    ASSERT_EQ((*twoR)[i], (*oneR)[i]) << at + i;
                }
                at += n;
            }
            // Equal samples do not prove equal states, so one state of each channel is compared as
            // well.
            EXPECT_EQ(c->LowState(), a->LowState());
            EXPECT_EQ(d->BandState(), b->BandState());
        }
    }
}

// Two stereo sweeps in series in one pass give each channel exactly the samples of the two pair
// calls (the second at the scaled cutoffs), block after block, for the auto-wah's combinations
// and in blocks of awkward sizes; the middle buffers hold the first stage's samples.
TEST(Parametric, SweepsInSeriesEqualTheTwoPairedSweeps) {
    using Sweep = TParametricFilter::Sweep;
    using Pair = void (TParametricFilter::*)(TParametricFilter&, const TBuffer&, float,
                                             const TBuffer&, const TBuffer&, TBuffer&, TBuffer&);
    // Gives the pair call that corresponds to a sweep kind; whatever is neither low-pass nor
    // high-pass falls to the band-pass.
    const auto pairOf = [](Sweep sweep) -> Pair {
        return sweep == Sweep::kLowpass    ? &TParametricFilter::LowpassModulatedPair
               : sweep == Sweep::kHighpass ? &TParametricFilter::HighpassModulatedPair
                                           : &TParametricFilter::BandpassModulatedPair;
    };
    const struct {
        Sweep first, second;
    } cases[] = {{Sweep::kBandpass, Sweep::kLowpass},
                 {Sweep::kLowpass, Sweep::kLowpass},
                 {Sweep::kHighpass, Sweep::kHighpass},
                 {Sweep::kLowpass, Sweep::kBandpass}};
    const auto left = RandomSignal(1000, 7), right = RandomSignal(1000, 8);
    for (const auto& c : cases) {
        for (const float q : {0.7f, 3.5f}) {
            // In both sets, filters 0 and 1 are the left and right channels of the first stage,
            // and 2 and 3 those of the second. The states at the end are compared by these
            // positions.
            std::vector<std::unique_ptr<TParametricFilter>> one, two;
            for (int k = 0; k < 4; ++k) {
                one.push_back(CreateTParametricFilter(kFilterRate, ""));
                two.push_back(CreateTParametricFilter(kFilterRate, ""));
            }
            for (uint32_t at = 0, k = 0; at < 1000; ++k) {
                // The lengths go 1, 63, 200 in turn, and the last block holds the 144 samples that
                // remain.
                const uint32_t n = std::min<uint32_t>(k % 3 == 0   ? 1
                                                      : k % 3 == 1 ? 63
                                                                   : 200,
                                                      1000 - at);
                std::vector<float> sweep(n);
                // The top of this sweep is about 3988 Hz, so after scaling by 1.2 the second stage
                // reaches about 4786 Hz and stays below the 5000 Hz at which the cutoff is held.
                for (uint32_t i = 0; i < n; ++i)
                    sweep[i] = 100.0f + 3900.0f * float((at + i) % 333) / 333.0f;
                const auto cutoffs = BufferOf(sweep);
                // The reference scales a copy of the cutoffs beforehand, whereas the one-pass form
                // gets the unscaled buffer and the factor. Both must arrive at the same float for
                // the samples to match exactly.
                auto scaled = BufferOf(sweep);
                scaled->Multiply(1.2f);
                const auto inL =
                    BufferOf(std::vector<float>(left.begin() + at, left.begin() + at + n));
                const auto inR =
                    BufferOf(std::vector<float>(right.begin() + at, right.begin() + at + n));
                auto buffer = [n] { return BufferOf(std::vector<float>(n)); };
                auto midL = buffer(), midR = buffer(), outL = buffer(), outR = buffer();
                auto seriesMidL = buffer(), seriesMidR = buffer(), seriesL = buffer(),
                     seriesR = buffer();
                ((*one[0]).*pairOf(c.first))(*one[1], *cutoffs, q, *inL, *inR, *midL, *midR);
                ((*one[2]).*pairOf(c.second))(*one[3], *scaled, q, *midL, *midR, *outL, *outR);
                // The object and the first filter argument are the first stage's left and right
                // channels; the next two belong to the second stage. Exchanging them would attach
                // the states to the wrong signal from the second block on.
                two[0]->ModulatedPairsInSeries(c.first, *two[1], *two[2], *two[3], c.second,
                                               *cutoffs, 1.2f, q, *inL, *inR, *seriesMidL,
                                               *seriesMidR, *seriesL, *seriesR);
                for (uint32_t i = 0; i < n; ++i) {
                    ASSERT_EQ((*seriesMidL)[i], (*midL)[i]) << at + i;
                    ASSERT_EQ((*seriesMidR)[i], (*midR)[i]) << at + i;
                    ASSERT_EQ((*seriesL)[i], (*outL)[i]) << at + i;
                    ASSERT_EQ((*seriesR)[i], (*outR)[i]) << at + i;
                }
                at += n;
            }
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(two[size_t(k)]->LowState(), one[size_t(k)]->LowState()) << k;
                EXPECT_EQ(two[size_t(k)]->BandState(), one[size_t(k)]->BandState()) << k;
            }
        }
    }
}

// A low Q is kept wherever the recursion is stable with it: at the cutoff the low-pass and the
// band-pass stand at Q, as in the analog prototype ω²/(s² + (ω/Q)·s + ω²). Only near the top of
// the coefficient range is the damping held back, and there every impulse response still decays.
TEST(Parametric, LowQIsKeptWhereStableAndTheEdgesStillDecay) {
    struct Case {
        float rate, cutoff, q;
    };
    const Case cases[] = {{44100.0f, 1000.0f, 0.3f},
                          {44100.0f, 200.0f, 0.1f},
                          {48000.0f, 2000.0f, 0.25f},
                          {96000.0f, 4000.0f, 0.35f}};
    for (const Case& c : cases) {
        // These are the response numbers of SvfResponse: 0 is the low-pass and 2 the band-pass,
        // the two that stand at Q at the cutoff.
        for (int response : {0, 2}) {
            SCOPED_TRACE(testing::Message() << c.cutoff << " Hz, Q " << c.q << " at " << c.rate
                                            << ", response " << response);
            std::unique_ptr<TParametricFilter> filter(CreateTParametricFilter(c.rate, ""));
            auto h = FilterStream(
                FilterImpulse(65536), kBlocksOf64,
                [&](TBuffer& b) {
                    if (response == 0)
                        filter->Lowpass(c.cutoff, c.q, b, b);
                    else
                        filter->Bandpass(c.cutoff, c.q, b, b);
                },
                c.rate);
            // A Q of 0.1 should read -20 dB and one of 0.3 about -10.5 dB. If the damping were
            // held back too early, the effective Q would rise and the reading with it.
            EXPECT_NEAR(MeasuredDb(h, c.cutoff, c.rate), 20.0 * std::log10(c.q), 0.2);
        }
    }

    // At the edges: the highest cutoff the table holds at each rate, fixed and swept, with Q down
    // to 0. The impulse response stays finite and dies away.
    for (float rate : {8000.0f, 44100.0f, 96000.0f}) {
        for (float q : {0.0f, 1e-3f, 0.05f, 0.3f}) {
            for (bool swept : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, Q " << q << (swept ? " swept" : " fixed"));
                std::unique_ptr<TParametricFilter> filter(CreateTParametricFilter(rate, ""));
                auto x = BufferOf(FilterImpulse(8192)),
                     y = BufferOf(std::vector<float>(8192, 0.0f));
                x->SetSamplingRate(rate);
                y->SetSamplingRate(rate);
                // Odd samples stay at 5000 Hz while even ones climb from 20 to 5120 Hz, so the
                // coefficient can jump between its extremes from one sample to the next, and some
                // cutoffs ask for more than the 5000 Hz limit. This is a harsher test than a
                // smooth sweep.
                auto cutoffs = BufferOf(std::vector<float>(8192, 5000.0f));
                for (uint32_t i = 0; i < 8192; i += 2)
                    (*cutoffs)[i] = 20.0f + static_cast<float>(i % 512) * 10.0f;
                if (swept)
                    filter->NotchModulated(*cutoffs, q, *x, *y);
                else
                    filter->Notch(5000.0f, q, *x, *y);
                EXPECT_TRUE(std::isfinite(y->MaxAbs()));
                EXPECT_LT(y->MaxAbs(), 10.0f);
                // The tail is the last 1024 of 8192 samples. A bounded oscillation would pass the
                // two checks above but not this one.
                auto tail = BufferOf(std::vector<float>(y->Data() + 7168, y->Data() + 8192));
                EXPECT_LT(tail->MaxAbs(), 1e-3f);
            }
        }
    }
}

// The low and high bands must add up to the input sample by sample, with no delay or phase shift
// between sum and input, so a splitter whose bands are left unprocessed is transparent.
TEST(SpectrumSplitter, BandsSumToTheInput) {
    std::unique_ptr<TSpectrumSplitter> splitter(CreateTSpectrumSplitter(""));
    EXPECT_EQ(splitter->Name(), "TRectifier");
    splitter->SetCrossover(kFilterRate, 800);
    auto x = RandomSignal(1000, 6);
    auto low = BufferOf(std::vector<float>(1000, 0.0f)),
         high = BufferOf(std::vector<float>(1000, 0.0f));
    splitter->Split(*BufferOf(x), *low, *high);
    for (uint32_t i = 0; i < 1000; ++i) EXPECT_NEAR((*low)[i] + (*high)[i], x[i], 1e-6f);
    // Fourth order: an octave above the crossover the low band is down about 24 dB more than at it.
    splitter->Reset();
    // Copying the low band back into the block makes FilterStream return that band alone, ready
    // for the measurement.
    auto h = FilterStream(FilterImpulse(16384), {128}, [&](TBuffer& b) {
        auto l = BufferOf(std::vector<float>(b.Size(), 0.0f)),
             hi = BufferOf(std::vector<float>(b.Size(), 0.0f));
        splitter->Split(b, *l, *hi);
        b.Copy(*l);
    });
    // The probes lie two octaves apart, at the crossover and at four times its frequency, and the
    // low band has to fall by more than 20 dB between them.
    EXPECT_LT(MeasuredDb(h, 3200) - MeasuredDb(h, 800), -20.0);
}

// The one-pass three-band split, of one channel or of a stereo pair, gives the two splits' bands
// bit for bit, block after block (the states carry over), whatever the block length and
// crossovers.
TEST(SpectrumSplitter, ThreeBandsInOnePassEqualTwoSplits) {
    struct Case {
        float lowCrossover, highCrossover;
        std::vector<uint32_t> blocks;
    };
    // The cases vary both block length and crossovers, down to single samples and up to a high
    // crossover close to half the sampling rate.
    const Case cases[] = {
        {200.0f, 2000.0f, {256}}, {800.0f, 3200.0f, {1, 7, 64, 333}}, {60.0f, 19000.0f, {128}}};
    // Per channel: the reference pair of splitters, and the one-pass pair.
    struct Channel {
        // low and high form the reference chain, in which high splits again what low leaves above
        // its crossover. The fused pair holds the same settings but is driven only by the one-pass
        // calls.
        std::unique_ptr<TSpectrumSplitter> low, high, fusedLow, fusedHigh;
        std::vector<float> x;
    };
    for (const Case& c : cases) {
        Channel channels[3];
        for (uint32_t k = 0; k < 3; ++k) {
            Channel& ch = channels[k];
            for (auto* splitter : {&ch.low, &ch.high, &ch.fusedLow, &ch.fusedHigh})
                splitter->reset(CreateTSpectrumSplitter("").release());
            ch.low->SetCrossover(kFilterRate, c.lowCrossover);
            ch.fusedLow->SetCrossover(kFilterRate, c.lowCrossover);
            // Channel 2 gets half the high crossover, so the stereo pair runs with unequal
            // coefficients: 2000 Hz beside 1000 Hz in the first case. A pair form that applied one
            // channel's coefficients to both would fail.
            ch.high->SetCrossover(kFilterRate, c.highCrossover * (k == 2 ? 0.5f : 1.0f));
            ch.fusedHigh->SetCrossover(kFilterRate, c.highCrossover * (k == 2 ? 0.5f : 1.0f));
            // Noise, then silence long enough for the states to reach the denormal range.
            ch.x = RandomSignal(4000, 21 + k);
            // The noise fills the first 4000 samples and zeros the remaining 36000.
            ch.x.resize(40000, 0.0f);
        }
        size_t at = 0;
        for (size_t b = 0; at < channels[0].x.size(); ++b) {
            const auto n = uint32_t(
                std::min<size_t>(c.blocks[b % c.blocks.size()], channels[0].x.size() - at));
            // Bands 0, 1 and 2 are low, middle and high. Band 3 is the intermediate signal above
            // the low crossover, which the reference needs as input to its second split and the
            // one-pass form also hands out.
            std::unique_ptr<TBuffer> in[3], two[3][4], one[3][4];
            TSpectrumSplitter::ThreeBandChannel pair[3];
            for (size_t k = 0; k < 3; ++k) {
                Channel& ch = channels[k];
                in[k] = BufferOf(
                    std::vector<float>(ch.x.begin() + long(at), ch.x.begin() + long(at + n)));
                for (size_t band = 0; band < 4; ++band) {
                    two[k][band] = BufferOf(std::vector<float>(n, 0.0f));
                    one[k][band] = BufferOf(std::vector<float>(n, 0.0f));
                }
                // The order matters: the second split reads band 3, which the first one has just
                // written.
                ch.low->Split(*in[k], *two[k][0], *two[k][3]);
                ch.high->Split(*two[k][3], *two[k][1], *two[k][2]);
                // The order of the initialisers must follow the fields of the struct: two
                // splitters, the input, then the four bands in the order 0 to 3.
                pair[k] = {ch.fusedLow.get(), ch.fusedHigh.get(), in[k].get(),    one[k][0].get(),
                           one[k][1].get(),   one[k][2].get(),    one[k][3].get()};
            }
            // Channel 0 alone, channels 1 and 2 as a pair.
            channels[0].fusedLow->SplitThree(*channels[0].fusedHigh, *in[0], *one[0][0], *one[0][1],
                                             *one[0][2], *one[0][3]);
            TSpectrumSplitter::SplitThreePair(pair[1], pair[2]);
            // Comparing bytes is stricter than comparing floats: a zero of the other sign, which
            // == would accept, fails here. The length is n samples of 4 bytes.
            for (size_t k = 0; k < 3; ++k)
                for (size_t band = 0; band < 4; ++band)
                    ASSERT_EQ(std::memcmp(one[k][band]->Data(), two[k][band]->Data(), n * 4), 0)
                        << c.lowCrossover << " Hz, channel " << k << ", band " << band
                        << ", block at " << at;
            at += n;
        }
    }
}

// One long block equals many short ones.
TEST(Filters, BlockSizeDoesNotChangeTheOutput) {
    auto x = RandomSignal(2000, 12);
    auto freqs = RandomSignal(2000, 13, 100.0f, 8000.0f);
    struct Case {
        const char* name;
        // Each call builds a new filter with a cleared state, so the whole run and each run in
        // pieces start alike.
        std::function<FilterBlockFunction()> make;
    };
    // Position in freqs of the next block of cutoffs, shared by reference with the per-sample
    // case. Making that case's function sets it back to 0, so one function has to finish its
    // stream before the next is made, as the loop below does.
    size_t offset = 0;
    const Case cases[] = {
        {"biquad",
         [] {
             // The filter is held by shared_ptr because std::function needs a callable that can be
             // copied, which a lambda owning a unique_ptr is not.
             auto f = std::shared_ptr<TBiquadFilter>(CreateTBiquadFilter(""));
             f->SetPeak(kFilterRate, 700, 1.5f, 5);
             return FilterBlockFunction([f](TBuffer& b) { f->ProcessInPlace(b); });
         }},
        {"first order",
         [] {
             auto f = std::shared_ptr<TFirstOrderFilter>(CreateTFirstOrderFilter(""));
             return FilterBlockFunction([f](TBuffer& b) { f->Lowpass(900.0f, b); });
         }},
        {"parametric",
         [] {
             auto f = std::shared_ptr<TParametricFilter>(CreateTParametricFilter(kFilterRate, ""));
             return FilterBlockFunction([f](TBuffer& b) { f->Bandpass(900.0f, 3.0f, b, b); });
         }},
        {"first order per sample",
         [&] {
             auto f = std::shared_ptr<TFirstOrderFilter>(CreateTFirstOrderFilter(""));
             offset = 0;
             return FilterBlockFunction([f, &freqs, &offset](TBuffer& b) {
                 // Takes the cutoffs that belong to this block's samples. Without the running
                 // offset each block would start again at the first cutoff and the result would
                 // depend on the block size.
                 auto fb = BufferOf(std::vector<float>(freqs.begin() + long(offset),
                                                       freqs.begin() + long(offset + b.Size())));
                 offset += b.Size();
                 f->Highpass(*fb, b);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A single block of the full 2000 samples is the reference for the divided runs.
        auto whole = FilterStream(x, {2000}, c.make());
        for (const std::vector<uint32_t>& blocks :
             {std::vector<uint32_t>{1}, {63}, {64}, {7, 100, 3}}) {
            auto pieces = FilterStream(x, blocks, c.make());
            // A small tolerance is allowed, since a different division into blocks may change the
            // rounding.
            for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(pieces[i], whole[i], 1e-5f) << i;
        }
    }
}

}  // namespace
}  // namespace TDSP
