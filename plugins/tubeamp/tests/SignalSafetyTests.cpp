// What a host can throw at the effect without losing its sound: non-finite samples, a pause, any
// sample rate, and the very first block of a new instance.
#include "plugins/tubeamp/AmpEffect.h"
#include "plugins/tubeamp/tests/GuitarSignal.h"
#include "plugins/tubeamp/tests/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace Emberamp;
using EmberampTest::TestHost;

std::unique_ptr<AmpEffect> newEffect(float rate) {
    auto effect = std::make_unique<AmpEffect>(&TestHost::callback);
    effect->dispatcher(Vst::effSetSampleRate, 0, 0, nullptr, rate);
    effect->dispatcher(Vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    return effect;
}

// Runs the signal through in 64-frame blocks, on the first input (and the second when given).
template <typename Sample>
std::vector<Sample> run(AmpEffect& effect, const std::vector<Sample>& first,
                        const std::vector<Sample>* second = nullptr) {
    std::vector<Sample> out(first.size());
    for (std::size_t at = 0; at < first.size(); at += 64) {
        const auto n = static_cast<Vst::Int32>(std::min<std::size_t>(64, first.size() - at));
        Sample* ins[] = {const_cast<Sample*>(first.data()) + at,
                         second ? const_cast<Sample*>(second->data()) + at : nullptr};
        Sample* outs[] = {out.data() + at, nullptr};
        if constexpr (std::is_same_v<Sample, float>)
            effect.processReplacing(ins, outs, n);
        else
            effect.processDoubleReplacing(ins, outs, n);
    }
    return out;
}

template <typename Sample>
bool allFinite(const std::vector<Sample>& v) {
    return std::all_of(v.begin(), v.end(), [](Sample x) { return std::isfinite(x); });
}

double peak(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double p = 0.0;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        p = std::max(p, std::fabs(static_cast<double>(v[i])));
    return p;
}

// A non-finite sample counts as silence: the output is the one the same signal with a zero there
// gives, sample for sample, and the chain never needs a new instance to recover.
TEST(NonFiniteInput, CountsAsSilenceOnEitherInputAndInEitherPrecision) {
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double first, second;  // the bad samples put on input 1 and input 2 at the same places
        bool doublePrecision;
    };
    const Case cases[] = {
        {"NaN", nan, 0.0, false},
        {"+Inf", inf, 0.0, false},
        {"-Inf", -inf, 0.0, false},
        {"NaN on input 2", 0.0, nan, false},
        {"+Inf and -Inf summed", inf, -inf, false},
        {"NaN, double", nan, 0.0, true},
        {"finite doubles whose sum overflows", 1e308, 1e308, true},
    };
    const std::vector<float> guitar = EmberampTest::guitarSignal(48000.0, 0.2);
    const std::size_t bad[] = {0, 1000, 1001, 4095, 4096};
    for (const Case& c : cases) {
        std::vector<double> first(guitar.begin(), guitar.end()), second(guitar.size(), 0.0),
            clean = first;
        for (std::size_t i : bad) {
            first[i] = c.first;
            second[i] = c.second;
            clean[i] = 0.0;
        }
        const std::vector<double> silence(guitar.size(), 0.0);
        auto hurt = newEffect(48000.0f), reference = newEffect(48000.0f);
        if (c.doublePrecision) {
            const auto out = run(*hurt, first, &second);
            EXPECT_TRUE(allFinite(out)) << c.what;
            EXPECT_EQ(out, run(*reference, clean, &silence)) << c.what;
        } else {
            const std::vector<float> firstF(first.begin(), first.end()),
                secondF(second.begin(), second.end());
            const std::vector<float> cleanF(clean.begin(), clean.end()),
                silenceF(silence.begin(), silence.end());
            const auto out = run(*hurt, firstF, &secondF);
            EXPECT_TRUE(allFinite(out)) << c.what;
            EXPECT_EQ(out, run(*reference, cleanF, &silenceF)) << c.what;
        }
    }
}

// After suspend and resume the effect sounds exactly as a new instance would: nothing of what it
// played before, nor of the rate it ran at, is left in its filters.
TEST(Resume, StartsTheChainOverFromRest) {
    const std::vector<float> before = EmberampTest::guitarSignal(96000.0, 0.1);
    const std::vector<float> after = EmberampTest::guitarSignal(48000.0, 0.2);
    auto effect = newEffect(96000.0f);
    effect->setParameter(kGain, 1.0f);
    run(*effect, before);
    effect->dispatcher(Vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(Vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(Vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    auto fresh = newEffect(48000.0f);
    fresh->setParameter(kGain, 1.0f);
    EXPECT_EQ(run(*effect, after), run(*fresh, after));
}

// Any rate a host may choose: the output is finite, bounded, and carries the signal.
TEST(SampleRates, EveryRateFrom8kTo384kGivesASaneOutput) {
    for (float rate :
         {8000.0f, 11025.0f, 12000.0f, 12300.0f, 16000.0f, 22050.0f, 24000.0f, 32000.0f, 44100.0f,
          48000.0f, 64000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f, 352800.0f, 384000.0f}) {
        auto effect = newEffect(rate);
        const std::vector<float> out = run(*effect, EmberampTest::guitarSignal(rate, 0.2));
        ASSERT_TRUE(allFinite(out)) << rate;
        const double level = peak(out, 0, out.size());
        EXPECT_LT(level, 2.0) << rate;
        EXPECT_GT(level, 0.05) << rate;
    }
}

// A new instance, or one just resumed, starts no louder than the signal it plays settles at:
// silence stays at the noise floor, and a steady tone rises to its level without a click. The
// tone's own onset through the preamp's DC-blocking networks overshoots its settled level by a few
// tenths of a per cent, hence the 2 % allowance; charged output stages gave 1.5 to 5 times it.
TEST(Start, NeverExceedsTheLevelOfTheSignal) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        const auto n = static_cast<std::size_t>(rate * 0.3);
        const auto head = static_cast<std::size_t>(rate * 0.03);
        std::vector<float> tone(n);
        for (std::size_t i = 0; i < n; ++i)
            tone[i] =
                static_cast<float>(0.2 * std::sin(2.0 * 3.141592653589793 * 196.0 * i / rate));
        for (bool resumed : {false, true}) {
            auto silent = std::make_unique<AmpEffect>(&TestHost::callback);
            auto playing = std::make_unique<AmpEffect>(&TestHost::callback);
            for (AmpEffect* e : {silent.get(), playing.get()}) {
                e->setSampleRate(rate);
                if (resumed) e->dispatcher(Vst::effMainsChanged, 0, 1, nullptr, 0.0f);
            }
            const std::vector<float> quiet = run(*silent, std::vector<float>(n, 0.0f));
            EXPECT_LT(peak(quiet, 0, head), 1e-3) << rate << (resumed ? " resumed" : " new");
            const std::vector<float> out = run(*playing, tone);
            const double settled = peak(out, n / 2, n);
            ASSERT_GT(settled, 0.05) << rate;
            EXPECT_LE(peak(out, 0, head), 1.02 * settled)
                << rate << (resumed ? " resumed" : " new");
        }
    }
}

}  // namespace
