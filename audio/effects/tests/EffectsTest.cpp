/*
 * Plays known signals through real effects and checks the audio, the published state or the stored
 * values against figures worked out beforehand. Where the whole output matters, PlayThrough builds
 * an EffectRig, applies the settings, settles, resets the effect and returns both channels; where
 * a test must look between periods, it keeps a rig and steps it itself. Settings reach the
 * processing as notices, so periods or Settle run between setting a value and reading its result.
 * Effects are declared before their rig and outlive it; transports are declared after it, so they
 * are detached and removed before the scope ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects/DAutoWahBay.h"
#include "audio/effects/DAutomationGainBay.h"
#include "audio/effects/DCompressorBay.h"
#include "audio/effects/DDistortionBay.h"
#include "audio/effects/DEQBay.h"
#include "audio/effects/DEchoBay.h"
#include "audio/effects/DLimiterBay.h"
#include "audio/effects/DModulatorBay.h"
#include "audio/effects/DPannerBay.h"
#include "audio/effects/DReverbBay.h"
#include "audio/effects/tests/EffectRig.h"
#include "audio/graph/DTransportNode.h"

using namespace quillfen;
using quillfen::test::EffectRig;

namespace {

// The same value as the rig's default rate, so rigs built without a rate agree with the sample
// positions computed here: 500 ms is 22050 samples.
constexpr float kRate = 44100.0f;

// A guitar-like test signal: a decaying plucked tone with harmonics, different per channel.
std::vector<float> Pluck(size_t n, float frequency, float level = 0.5f) {
    // The level scales the fundamental, not the peak: with the harmonics the sum can reach 1.6
    // times the level at most, so 0.5 stays below 0.8. The phase starts at 0, so the first sample
    // is 0.
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const float t = float(i) / kRate;
        const float env = std::exp(-3.0f * t);
        v[i] = level * env *
               (std::sin(2.0f * float(M_PI) * frequency * t) +
                0.4f * std::sin(4.0f * float(M_PI) * frequency * t) +
                0.2f * std::sin(6.0f * float(M_PI) * frequency * t));
    }
    return v;
}

// The level is the peak, so over whole cycles the RMS is level / √2: 0.3 gives about 0.212.
std::vector<float> Sine(size_t n, float frequency, float level) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = level * std::sin(2.0f * float(M_PI) * frequency * float(i) / kRate);
    return v;
}

// The range is half open and must not be empty: from == to divides 0 by 0 and gives NaN. The
// caller keeps to within the vector's size. The sum runs in double so that thousands of small
// squares don't lose precision.
float Rms(const std::vector<float>& v, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += double(v[i]) * double(v[i]);
    return float(std::sqrt(sum / double(to - from)));
}

// Looks at the common length alone, and two signals without common samples differ by 0. Play
// resizes its outputs to the input's length, so for its results this covers the whole signal.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float d = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

struct Output {
    std::vector<float> left, right;
};

// Plays the signals through a running effect, set up by configure once it is on.
Output PlayThrough(DEffectBay& effect, const std::vector<float>& left,
                   const std::vector<float>& right, int block,
                   const std::function<void(EffectRig&)>& configure = nullptr) {
    // The effect is switched on and the graph runs from here on. The rig is gone when this
    // function returns, but the effect belongs to the caller, who can still ask it for its tail or
    // its mode.
    EffectRig rig(effect, block, kRate);
    if (configure) {
        // The graph is running but stands between two periods, because the driver is stepped by
        // hand. The notices these settings cause are worked off by Settle; without a configure
        // function there is nothing to wait for.
        configure(rig);
        rig.Settle();
    }
    // How many periods Settle takes depends on the application thread's timing. The reset keeps
    // what the effect gathered in them out of the measured signal, so that two runs with the same
    // settings can be compared sample by sample.
    effect.Reset();
    rig.source.position = 0;
    Output out;
    rig.Play(left, right, out.left, out.right);
    return out;
}

// One effect with the settings that make it transparent. A null identity means that the defaults
// already are. The tolerance is the largest absolute difference allowed for a sample, and 0
// demands exact equality.
struct Factory {
    const char* name;
    std::function<std::unique_ptr<DEffectBay>()> make;
    std::function<void(DEffectBay&)> identity;  // settings under which the input passes
    float tolerance;
};

const std::vector<Factory>& IdentityCases() {
    // Built once, on the first call, so the returned reference stays valid. The panner's tolerance
    // follows from its table: the right gain is 1.26e-4 below unity and the right signal stays
    // below 0.3 × 1.6 = 0.48, so the error stays below about 6e-5, inside 1e-4.
    static const std::vector<Factory> cases = {
        {"AutoGain", [] { return std::make_unique<DAutomationGainBay>("AutoGain"); }, nullptr,
         0.0f},
        // Centre reads the table's point 49, a hair left of the middle (right gain 0.99987).
        {"Panner", [] { return std::make_unique<DPannerBay>("Panner"); }, nullptr, 1e-4f},
        {"Eq", [] { return std::make_unique<DEQBay>("Eq"); }, nullptr, 0.0f},
        {"Reverb", [] { return std::make_unique<DReverbBay>("Reverb"); },
         [](DEffectBay& e) { static_cast<DReverbBay&>(e).Type().SetValue("None"); }, 0.0f},
        {"ReverbDry", [] { return std::make_unique<DReverbBay>("Reverb"); },
         [](DEffectBay& e) { static_cast<DReverbBay&>(e).SetMix(0.0f); }, 0.0f},
        {"Echo", [] { return std::make_unique<DEchoBay>("Echo"); },
         [](DEffectBay& e) { e.FindControl("mix")->SetValue(0.0f); }, 0.0f},
        {"Overdrive", [] { return std::make_unique<DDistortionBay>("Overdrive"); }, nullptr, 2e-6f},
        {"Compressor", [] { return std::make_unique<DCompressorBay>("Compressor"); },
         [](DEffectBay& e) { static_cast<DCompressorBay&>(e).Threshold().SetValue(0.0f); }, 1e-6f},
    };
    return cases;
}

// The two channels carry different pitches and levels, so an effect that swapped or mixed them
// would fail even at settings that leave the level alone.
TEST(Effects, IdentitySettingsPassTheInput) {
    const auto left = Pluck(4096, 196.0f);
    const auto right = Pluck(4096, 247.0f, 0.3f);
    for (const Factory& c : IdentityCases()) {
        auto effect = c.make();
        // The function passed here is not null even where the identity is, so the cases with
        // default settings settle and are reset like the others. It runs before PlayThrough
        // returns, which keeps the captured references valid.
        Output out = PlayThrough(*effect, left, right, 64, [&](EffectRig&) {
            if (c.identity) c.identity(*effect);
        });
        EXPECT_LE(MaxDifference(out.left, left), c.tolerance) << c.name;
        EXPECT_LE(MaxDifference(out.right, right), c.tolerance) << c.name;
        // MaxDifference passes over a NaN, since std::max keeps its first argument when the
        // comparison is false. Rms turns into NaN then, and this comparison fails.
        EXPECT_GT(Rms(out.left, 0, 4096), 0.05f) << c.name;
    }
}

TEST(Effects, BlockLengthDoesNotChangeTheOutput) {
    // Effects whose processing carries its whole state from sample to sample; reverb (its
    // convolver is built for the block length), the pitch shapers and the step sequencer (block
    // quantised) make no such promise.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<DEffectBay>()> make;
        // Null leaves the defaults.
        std::function<void(DEffectBay&)> set;
    };
    const std::vector<Case> cases = {
        {"Panner", [] { return std::make_unique<DPannerBay>("Panner"); },
         [](DEffectBay& e) { e.FindControl("pan")->SetValue(-0.4f); }},
        {"Eq", [] { return std::make_unique<DEQBay>("Eq"); },
         [](DEffectBay& e) {
             // Gains are numbered one below their frequencies: Gain(1) belongs to Frequency(2), so
             // this asks for a 9 dB boost at 1600 beside the two outer bands.
             auto& eq = static_cast<DEQBay&>(e);
             eq.Frequency(0).SetValue("80");
             eq.Frequency(2).SetValue("1600");
             eq.Gain(1).SetValue(9.0f);
             eq.Frequency(4).SetValue("8000");
         }},
        {"Compressor", [] { return std::make_unique<DCompressorBay>("Compressor"); }, nullptr},
        {"Echo", [] { return std::make_unique<DEchoBay>("Echo"); },
         [](DEffectBay& e) {
             for (int i = 0; i < 4; ++i)
                 static_cast<DEchoBay&>(e).Delay(i).TempoSyncNode().SetValue("off");
             // 37 ms is about 1632 samples, inside the 2048 played. A repeat after 500 ms, 22050
             // samples, would come too late for the comparison to hear it.
             static_cast<DEchoBay&>(e).Delay(1).SetValue(37.0f);
         }},
        {"Tremolo", [] { return std::make_unique<DModulatorBay>("Modulator"); },
         [](DEffectBay& e) { static_cast<DModulatorBay&>(e).Effect().SetValue("Tremolo"); }},
        {"AutoWah", [] { return std::make_unique<DAutoWahBay>("AutoWah"); }, nullptr},
        {"Fuzz", [] { return std::make_unique<DDistortionBay>("Overdrive"); },
         [](DEffectBay& e) {
             // Band 1 distorts while band 0 is compressed, so the shaper and a compressor's
             // envelope both have to carry over block borders.
             auto& d = static_cast<DDistortionBay&>(e);
             d.On(1).SetValue("on");
             d.Compression(0).SetValue(12.0f);
         }},
    };
    const auto left = Pluck(2048, 110.0f);
    const auto right = Pluck(2048, 330.0f, 0.4f);
    for (const Case& c : cases) {
        Output reference;
        // 64 has to come first, because its output is the reference for the other two. Single
        // frames put a border between all samples. 333 doesn't divide 2048: the seventh block ends
        // at 2331, and Play cuts the surplus off.
        for (int block : {64, 1, 333}) {
            // A new effect for each length, so no state is left over from the run before.
            auto effect = c.make();
            Output out = PlayThrough(*effect, left, right, block, [&](EffectRig&) {
                if (c.set) c.set(*effect);
            });
            if (block == 64) {
                reference = out;
                // Without a sound in the reference, an effect that stayed silent at all three
                // lengths would pass.
                EXPECT_GT(Rms(out.left, 0, out.left.size()), 0.01f) << c.name;
                continue;
            }
            EXPECT_LE(MaxDifference(out.left, reference.left), 1e-5f)
                << c.name << " in blocks of " << block;
            EXPECT_LE(MaxDifference(out.right, reference.right), 1e-5f)
                << c.name << " in blocks of " << block;
        }
    }
}

TEST(Panner, FollowsTheBalanceLawTable) {
    struct Case {
        float pan, left, right;
    };
    // 0.02020202 is 2/99, the step between 100 points from -1 to 1. The points used here agree
    // with (pan + 1) / step with the fraction dropped: -0.5 gives 24.75 and so 24, and 0.5 gives
    // 74.25 and so 74. The dropped fraction makes the two sides unequal: c24 is about 0.690 and
    // c74 about 0.713.
    const float c24 = std::cos((24.0f * 0.02020202f - 1.0f) * float(M_PI) / 2.0f);
    const float c74 = std::cos((74.0f * 0.02020202f - 1.0f) * float(M_PI) / 2.0f);
    // Pan 0 reads point 49, just left of the middle: the right side is 1.3e-4 below unity.
    const float c49 = std::cos((49.0f * 0.02020202f - 1.0f) * float(M_PI) / 2.0f);
    // The side the sound moves towards stays at unity and the other one falls. Pan -3 expects the
    // same gains as -1.
    const Case cases[] = {{0.0f, 1.0f, c49},  {-1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f},
                          {-0.5f, 1.0f, c24}, {0.5f, c74, 1.0f},   {-3.0f, 1.0f, 0.0f}};
    // Checks the expected values themselves, so that a slip in the formulas above isn't taken for
    // the panner's doing.
    EXPECT_NEAR(c24, 0.69f, 0.01f);
    EXPECT_NEAR(c49, 1.0f, 2e-4f);
    // With a constant 1 at the input, an output sample is the gain itself.
    const std::vector<float> ones(256, 1.0f);
    for (const Case& c : cases) {
        DPannerBay panner("Panner");
        Output out = PlayThrough(panner, ones, ones, 64,
                                 [&](EffectRig&) { panner.FindControl("pan")->SetValue(c.pan); });
        // The control node clamps to -1..1; the table clips what a control source sends beyond.
        EXPECT_NEAR(out.left.back(), c.left, 1e-6f) << c.pan;
        EXPECT_NEAR(out.right.back(), c.right, 1e-6f) << c.pan;
        EXPECT_NEAR(DPannerBay::LeftGain(c.pan), c.left, 1e-6f);
    }
}

TEST(Echo, MixLawRepeatsAndTail) {
    // Up to the middle the dry gain stays at 1 and the wet gain is twice the mix; beyond it the
    // wet gain stays at 1 and the dry gain is twice what is left: 2 × (1 - 0.75) = 0.5. At 0.5
    // both are at full level.
    EXPECT_EQ(DEchoBay::DryGain(0.25f), 1.0f);
    EXPECT_EQ(DEchoBay::WetGain(0.25f), 0.5f);
    EXPECT_EQ(DEchoBay::DryGain(0.75f), 0.5f);
    EXPECT_EQ(DEchoBay::WetGain(0.75f), 1.0f);
    EXPECT_EQ(DEchoBay::DryGain(0.5f), 1.0f);
    EXPECT_EQ(DEchoBay::WetGain(0.5f), 1.0f);

    DEchoBay echo("Echo");
    EXPECT_FLOAT_EQ(echo.Feedback().Value(), 0.375f);
    EXPECT_FLOAT_EQ(echo.Level(0).Value(), 1.0f);
    EXPECT_FLOAT_EQ(echo.Level(1).Value(), 0.5f);
    EXPECT_FLOAT_EQ(echo.Level(3).Value(), 1.0f);
    // A step into the left input comes back after 500 ms through lines 0 and 1 (levels 1 and 0.5),
    // wet only and without feedback.
    std::vector<float> step(30000, 1.0f), silence(30000, 0.0f);
    Output out = PlayThrough(echo, step, silence, 64, [&](EffectRig&) {
        // With feedback each repeat would add to the held step, and the level would climb past the
        // plain sum of the two lines, 1 + 0.5 = 1.5.
        echo.Feedback().SetValue(0.0f);
        echo.FindControl("mix")->SetValue(1.0f);
    });
    // The delay of 500 ms ends at sample 22050, so 22000 lies just before the repeat and 29000
    // well inside it. The right output stays silent because the step enters on the left and must
    // not cross over.
    EXPECT_NEAR(out.left[22000], 0.0f, 1e-4f);
    EXPECT_NEAR(out.left[29000], 1.5f, 0.02f);
    EXPECT_NEAR(out.right[29000], 0.0f, 1e-4f);
    // The tail scales with the feedback, so without feedback it is 0.
    EXPECT_EQ(echo.EffectTail(), 0);

    DEchoBay long_("Echo");
    EffectRig rig(long_, 64);
    // A delay that follows the tempo would not keep the 2000 ms set below.
    for (int i = 0; i < 4; ++i) long_.Delay(i).TempoSyncNode().SetValue("off");
    rig.Period();  // the switches' notices reach the delay nodes
    long_.Feedback().SetValue(0.75f);
    long_.Delay(3).SetValue(2000.0f);
    rig.Period();
    // 2000 ms × 0.75 × 352.8 samples, where 352.8 is eight times the 44.1 samples of a
    // millisecond. The line set to 2000 ms decides the tail, though the others are shorter.
    EXPECT_EQ(long_.EffectTail(), 529200);  // twelve seconds at 44.1 kHz
}

TEST(Echo, TempoSyncedDelaysFollowTheTransport) {
    DEchoBay echo("Echo");
    EffectRig rig(echo, 64);
    // Declared after the rig and so destroyed before it: the echo has to let go of it and the root
    // has to give it up before the test ends.
    DTransportNode transport("transport", kRate, true, 960);
    rig.root.AddChild(&transport);
    echo.SetTransportNode(&transport);
    echo.Delay(0).Resync();
    EXPECT_NEAR(echo.Delay(0).Value(), 500.0f, 0.01f);
    // Tempo is given in thousandths of a beat per minute, so 60000 is 60 BPM and a quarter note
    // lasts 1000 ms.
    transport.SetTempo(60000);
    // The new tempo reaches the delays by notices, which are worked off as periods run.
    for (int i = 0; i < 3; ++i) rig.Period();
    EXPECT_NEAR(echo.Delay(0).Value(), 1000.0f, 0.01f);
    // The synced whole beat at 60 BPM, truncated to whole samples.
    EXPECT_EQ(echo.EffectTail(), int64_t(double(echo.Delay(0).Value()) * 0.375 * 352.8));
    // 1000 × 0.375 × 352.8 = 132300. The tolerance of one sample is for a delay a hair below 1000
    // ms, whose product would be truncated to 132299.
    EXPECT_NEAR(double(echo.EffectTail()), 132300.0, 1.0);
    echo.SetTransportNode(nullptr);
    rig.root.RemoveChild(&transport);
}

// Runs work on a thread of its own and waits for it at most five seconds. Work that is still
// running then waits on itself and never ends; nothing can go on safely beside it (it holds the
// test's objects), so the program ends here with the reason.
void EndsWithinFiveSeconds(const std::string& what, const std::function<void()>& work) {
    // The worker refers to these locals and to the caller's work by reference. That holds because
    // this function returns only after the join, and the other way out ends the program. An
    // exception that leaves the work would end the program too, since it would escape the thread's
    // function.
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    if (ended.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Written and flushed before the abort, which need not write out what is still buffered.
        std::fprintf(stderr, "%s did not end within 5 s: it waits on itself\n", what.c_str());
        std::fflush(stderr);
        std::abort();
    }
    // The promise is fulfilled shortly before the thread ends; the join waits for that remainder.
    worker.join();
}

// The first sample from which the signal stays at or above the level (the size when none).
size_t Reaches(const std::vector<float>& v, float level) {
    // Searches backwards from the end, so an early peak that falls off again doesn't count: for 0,
    // 0.8, 0.2, 0.8, 0.9 and a level of 0.75 the answer is 3. An empty signal gives 0, which is
    // also its size.
    size_t i = v.size();
    while (i > 0 && v[i - 1] >= level) --i;
    return i;
}

// A song is opened with its graph stopped: the echo switched on then reads the riff's tempo and
// sends the synced delays' notices on its own thread while it builds. The build ends, and the
// network plays the delay of a quarter note at that tempo, not the 500 ms it was built with.
TEST(Echo, SwitchedOnWithTheGraphStoppedItEndsAndPlaysTheSyncedDelay) {
    // Quarter notes of 1000, about 615.4, 500, about 450 and 300 ms, so delays both longer and
    // shorter than the built-in 500 ms are tried, and that one as well.
    for (const int64_t tempo : {60000, 97500, 120000, 133330, 200000}) {
        SCOPED_TRACE(tempo);
        DEchoBay echo("Echo");
        // The last argument leaves the echo off while the graph starts. Its first build is thus
        // the one in SetOff below, after the graph has been stopped.
        EffectRig rig(echo, 64, kRate, false);
        DTransportNode transport("transport", kRate, true, 960);
        rig.root.AddChild(&transport);
        echo.SetTransportNode(&transport);
        transport.SetTempo(tempo);
        echo.Feedback().SetValue(0.0f);
        echo.FindControl("mix")->SetValue(1.0f);
        // Has to come before the stop: Settle runs periods, and with them the notices of the
        // settings above are out of the way before the switch is tried.
        rig.Settle();
        rig.root.Stop();
        EndsWithinFiveSeconds("switching the echo on at " + std::to_string(tempo) + " mBPM",
                              [&] { echo.SetOff(false); });
        EXPECT_TRUE(echo.IsActive());
        // One build: the synced delay's notices must not cause a second one.
        EXPECT_EQ(echo.InitCount(), 1);
        // Milliseconds of a quarter note: 60000 ms in a minute times 1000 for the thousandths,
        // divided by the tempo. 97500 gives 615.38.
        const float quarter = 60000000.0f / float(tempo);
        EXPECT_NEAR(echo.Delay(0).Value(), quarter, 0.01f);
        rig.root.Run();
        // A step into the left: lines 0 and 1 (levels 1 and 0.5) bring it back after the delay.
        const size_t delay = size_t(quarter * kRate / 1000.0f);
        // The step goes on for 4410 samples, 100 ms, beyond the delay, so the last sample lies
        // where both lines have come back.
        std::vector<float> step(delay + 4410, 1.0f), silence(step.size(), 0.0f);
        Output out;
        rig.Play(step, silence, out.left, out.right);
        // 0.75 is half the final level of 1.5, so this finds the edge of the repeat. It may be off
        // by one block of 64. At 97500 the edge belongs at sample 27138; a network still built for
        // 500 ms would show it at 22050.
        EXPECT_NEAR(double(Reaches(out.left, 0.75f)), double(delay), 64.0);
        EXPECT_NEAR(out.left.back(), 1.5f, 0.02f);
        echo.SetTransportNode(nullptr);
        rig.root.RemoveChild(&transport);
    }
}

// The same notices come when a driver is installed under an echo that is on and whose tempo
// changed while no driver was there (the graph released, its delays disabled).
TEST(Echo, ADriverInstalledAfterATempoChangeRebuildsWithTheSyncedDelay) {
    DEchoBay echo("Echo");
    // The echo is on from the start here, so this rig makes the first build and installing the
    // other driver makes the second.
    EffectRig rig(echo, 64);
    DTransportNode transport("transport", kRate, true, 960);
    rig.root.AddChild(&transport);
    echo.SetTransportNode(&transport);
    transport.SetTempo(97500);
    rig.Settle();
    // If the first tempo hadn't arrived, the second change would prove nothing, so the test stops
    // here.
    ASSERT_NEAR(echo.Delay(0).Value(), 615.3846f, 0.01f);
    rig.root.Stop();
    // The driver has to be gone before the tempo changes, so that the delays learn of the new
    // tempo only during the rebuild.
    rig.root.SetDriverBay(nullptr);
    transport.SetTempo(133330);
    // Blocks of 128 instead of 64, so the rebuild also meets another block length.
    test::HandDriven other(128, kRate);
    rig.root.AddBay(&other);
    rig.root.Connect(echo.Name(), "left", "driverbay", "left");
    EndsWithinFiveSeconds("installing a driver under the echo",
                          [&] { rig.root.SetDriverBay(&other); });
    EXPECT_EQ(echo.InitCount(), 2);
    EXPECT_FALSE(echo.IsOff());
    EXPECT_NEAR(echo.Delay(0).Value(), 60000000.0f / 133330.0f, 0.01f);
    EXPECT_EQ(echo.EffectTail(), int64_t(double(echo.Delay(0).Value()) * 0.375 * 352.8));
    // The other driver is destroyed before the rig, so the root gets the rig's own driver back
    // before the other one is removed. The rig's destructor then finds the tree as it built it.
    rig.root.SetDriverBay(&rig.driver);
    rig.root.RemoveBay(&other);
    echo.SetTransportNode(nullptr);
    rig.root.RemoveChild(&transport);
}

// Every effect of a layer's chain switched on with the graph stopped under a transport at a tempo
// other than 120 BPM ends its switch and is on.
TEST(Effects, EveryEffectSwitchedOnWithTheGraphStoppedIsOn) {
    const std::vector<std::function<std::unique_ptr<DEffectBay>()>> makers = {
        [] { return std::make_unique<DAutomationGainBay>("AutoGain"); },
        [] { return std::make_unique<DAutoWahBay>("AutoWah"); },
        [] { return std::make_unique<DDistortionBay>("Overdrive"); },
        [] { return std::make_unique<DPannerBay>("Panner"); },
        [] { return std::make_unique<DModulatorBay>("Modulator"); },
        [] { return std::make_unique<DEchoBay>("Echo"); },
        [] { return std::make_unique<DReverbBay>("Reverb"); },
        [] { return std::make_unique<DCompressorBay>("Compressor"); },
        [] { return std::make_unique<DEQBay>("Eq"); },
    };
    for (const auto& make : makers) {
        // Declared before the rig, because the rig's destructor still takes the effect out of the
        // tree.
        std::unique_ptr<DEffectBay> effect = make();
        SCOPED_TRACE(effect->Name().CStr());
        EffectRig rig(*effect, 64, kRate, false);
        DTransportNode transport("transport", kRate, true, 960);
        rig.root.AddChild(&transport);
        effect->SetTransportNode(&transport);
        transport.SetTempo(133330);
        rig.Settle();
        rig.root.Stop();
        EndsWithinFiveSeconds(std::string("switching ") + effect->Name().CStr() + " on",
                              [&] { effect->SetOff(false); });
        EXPECT_TRUE(effect->IsActive());
        EXPECT_FALSE(effect->IsOff());
        EXPECT_EQ(effect->InitCount(), 1);
        effect->SetTransportNode(nullptr);
        rig.root.RemoveChild(&transport);
    }
}

TEST(Reverb, DecayDampingAndMixLaws) {
    DReverbBay reverb("Reverb");
    EffectRig rig(reverb, 64);
    reverb.Size().SetValue(0.5f);
    reverb.DampingNode().SetValue(0.0f);
    // The line gains and damping frequencies are read after the notices of both settings have been
    // worked off.
    rig.Settle();
    EXPECT_TRUE(reverb.DampingFrequency(0) == 6000.0f && reverb.LineGain(0, 3) < 0.5f);
    // 10^(-3/22050) is the gain per sample that falls by 60 dB in 22050 samples, which is the half
    // second set as the size. Raised to the power of 2543 it gives 10^-0.346, about 0.451.
    EXPECT_NEAR(reverb.LineGain(0, 3), std::pow(std::pow(10.0, -3.0 / 22050.0), 2543.0), 1e-5);
    EXPECT_NEAR(reverb.LineGain(0, 3), 0.45f, 0.01f);
    const float at0[] = {6000.0f, 9000.0f, 11000.0f, 14000.0f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(reverb.DampingFrequency(i), at0[i], 0.01f);
    reverb.DampingNode().SetValue(1.0f);
    rig.Settle();
    // Full damping brings the frequencies down to a tenth of their values at zero: 6000 becomes
    // 600 and 14000 becomes 1400.
    EXPECT_TRUE(reverb.DampingFrequency(0) == 600.0f);
    EXPECT_NEAR(reverb.DampingFrequency(3), 1400.0f, 0.01f);
    reverb.Type().SetValue("Whip");
    rig.Settle();
    EXPECT_TRUE(reverb.PreDelay() == 0.12f);
    EXPECT_EQ(reverb.EffectTail(), 44100);

    // Wet only: the dry signal is gone and a room follows an impulse for well over a second.
    std::vector<float> impulse(60000, 0.0f), silence(60000, 0.0f);
    impulse[0] = 1.0f;
    DReverbBay wet("Reverb");
    Output out = PlayThrough(wet, impulse, silence, 64, [&](EffectRig&) { wet.SetMix(1.0f); });
    EXPECT_EQ(out.left[0], 0.0f);
    EXPECT_GT(Rms(out.left, 2000, 12000), 1e-4f);
    EXPECT_GT(Rms(out.right, 2000, 12000), 1e-4f);
    // The late part must be at least 20 dB below the early one, so the room dies away and doesn't
    // ring on.
    EXPECT_LT(Rms(out.left, 50000, 60000), Rms(out.left, 2000, 12000) * 0.1f);
    // The default mix: dry × sqrt(0.6) plus the wet room.
    DReverbBay mixed("Reverb");
    // The wet part is 0 at sample 0, as the wet reverb above has shown, so the first output sample
    // is the dry share alone: √0.6, about 0.775.
    Output dry = PlayThrough(mixed, impulse, silence, 64);
    EXPECT_NEAR(dry.left[0], std::sqrt(0.6f), 1e-6f);
    // The impulse tables: unit energy, a first sample of 0.
    for (int which = 0; which < 2; ++which) {
        double energy = 0.0;
        for (uint32_t i = 0; i < DReverbBay::kImpulseLength; ++i)
            energy += DReverbBay::Impulse(which)[i] * DReverbBay::Impulse(which)[i];
        EXPECT_NEAR(energy, which ? 0.98 : 1.0, 1e-6);
        EXPECT_EQ(DReverbBay::Impulse(which)[0], 0.0);
    }
}

// The reverb, wet only, against the rooms it made before its network and colour filter were
// rewritten for speed (data/reverb_reference.f32: float32 little-endian, each case's left then
// right). A rewrite may change them by float rounding only: the same reflections, decay and level.
// To record anew from the code as it is: LM_WRITE_REVERB_REFERENCE=1 audio_effects_tests
// --gtest_filter='Reverb.MatchesTheRecordedRooms'.
TEST(Reverb, MatchesTheRecordedRooms) {
    struct Room {
        const char* type;
        float size;
        float damping;
        // Samples per channel; a case takes twice as many in the recording.
        size_t frames;
    };
    // Sweet: the peak filter and response A; Dirty: saturation, low-pass and response B. Long
    // enough for the lines to recirculate several times.
    const Room rooms[] = {{"Sweet", 2.0f, 0.5f, 12000}, {"Dirty", 0.8f, 0.2f, 6000}};
    const std::string path =
        std::string(LM_SOURCE_DIR) + "/audio/effects/tests/data/reverb_reference.f32";
    // The variable's presence counts, not its value: even an empty one or "0" switches to
    // recording and replaces the reference.
    const bool write = std::getenv("LM_WRITE_REVERB_REFERENCE") != nullptr;
    std::vector<float> recorded;
    if (!write) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr) << path;
        float v = 0.0f;
        while (std::fread(&v, sizeof v, 1, file) == 1) recorded.push_back(v);
        std::fclose(file);
    }
    std::vector<float> made;
    for (const Room& room : rooms) {
        SCOPED_TRACE(room.type);
        // Different tones left and right, so that a rewrite that confused the channels would show.
        std::vector<float> left = Sine(room.frames, 220.0f, 0.8f);
        std::vector<float> right = Sine(room.frames, 330.0f, 0.5f);
        // A struck note: 1500 frames of decaying tone, then the room alone.
        for (size_t i = 0; i < room.frames; ++i) {
            // At the cut the envelope is down to exp(-3.75), about 0.024, so the note stops with a
            // small step.
            const float envelope = i < 1500 ? std::exp(-float(i) / 400.0f) : 0.0f;
            left[i] *= envelope;
            right[i] *= envelope;
        }
        DReverbBay reverb("Reverb");
        const Output out = PlayThrough(reverb, left, right, 64, [&](EffectRig&) {
            reverb.Type().SetValue(room.type);
            reverb.Size().SetValue(room.size);
            reverb.DampingNode().SetValue(room.damping);
            reverb.SetMix(1.0f);
        });
        ASSERT_EQ(out.left.size(), room.frames);
        // Where this case starts in the one long row of samples. Sweet begins at 0 and takes
        // 24000, Dirty begins at 24000 and takes 12000, so 36000 in all. The order of the cases is
        // part of the recording's format.
        const size_t at = made.size();
        made.insert(made.end(), out.left.begin(), out.left.end());
        made.insert(made.end(), out.right.begin(), out.right.end());
        if (write) continue;
        // Comes before the loops that index the recording, so a file that is too short ends the
        // test and isn't read past its end.
        ASSERT_GE(recorded.size(), made.size());
        float peak = 0.0f;
        // The peak is taken from the recording, not from the new output, so the tolerance doesn't
        // grow with a rewrite that is too loud. A peak of 0.1 allows a difference of 1e-6.
        for (size_t i = at; i < made.size(); ++i) peak = std::max(peak, std::fabs(recorded[i]));
        // A real room: silence would compare equal to anything.
        EXPECT_GT(peak, 0.01f);
        // Stops at the first sample that differs, where the later ones would mostly repeat the
        // message. The index printed counts left then right, so one at or above the case's frames
        // lies in the right channel.
        for (size_t i = at; i < made.size(); ++i)
            ASSERT_NEAR(made[i], recorded[i], 1e-5f * peak) << "sample " << i - at;
    }
    if (write) {
        // Opened after the loop over the rooms, so a case that stops the test early leaves the old
        // recording as it was.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        ASSERT_EQ(std::fwrite(made.data(), sizeof(float), made.size(), file), made.size());
        // Buffered samples may be written as late as the close, so a full disk can show up here
        // first.
        ASSERT_EQ(std::fclose(file), 0);
        // Reported as skipped, because a recording run has compared nothing.
        GTEST_SKIP() << "reference written to " << path;
    }
    // Finds a recording that is longer than the cases, for example after a room was shortened or
    // taken out.
    EXPECT_EQ(recorded.size(), made.size());
}

TEST(Compressor, MakeUpThresholdAndMeter) {
    DCompressorBay compressor("Compressor");
    EffectRig rig(compressor, 64);
    // 6400 samples are 100 blocks, so the 60 periods below hear the tone throughout.
    rig.source.signal[0] = rig.source.signal[1] = Sine(6400, 220.0f, 0.9f);
    for (int i = 0; i < 60; ++i) rig.Period();
    // (-3.75 + 15) × 0.025 = 0.28125, and 10 to that power is about 1.911. In decibels this is 20
    // × 0.28125 = 5.625, which the next check takes as 5.6.
    EXPECT_NEAR(compressor.Compressor()->MakeupGain(), std::pow(10.0f, (-3.75f + 15.0f) * 0.025f),
                1e-5f);
    EXPECT_NEAR(20.0f * std::log10(compressor.Compressor()->MakeupGain()), 5.6f, 0.05f);
    EXPECT_GT(compressor.Meter().Value(), 0.2f) << "a loud block is reduced throughout";
    compressor.Threshold().SetValue(0.0f);
    rig.Period();
    rig.Period();
    // At a threshold of 0 nothing is reduced, so there is nothing to make up and the gain is
    // exactly 1. The compressor's identity case rests on this.
    EXPECT_EQ(compressor.Compressor()->MakeupGain(), 1.0f);
    compressor.Ratio().SetValue(8.0f);
    rig.Settle();
    EXPECT_TRUE(compressor.Compressor()->Ratio() == 8.0f);
}

TEST(Compressor, AQuietBlockReportsNoReduction) {
    DCompressorBay compressor("Compressor");
    EffectRig rig(compressor, 64);
    // A peak of 0.01 is -40 dB, too quiet to be reduced, so the meter must read exactly 0 and not
    // just a small value.
    rig.source.signal[0] = rig.source.signal[1] = Sine(6400, 220.0f, 0.01f);
    for (int i = 0; i < 50; ++i) rig.Period();
    EXPECT_EQ(compressor.Meter().Value(), 0.0f);
}

// Stored values may lack the entry for the program switch. Restoring them must bring the switch to
// off and not leave it as it was, so the program is switched on first.
TEST(Compressor, RestoringWithoutProgramSwitchesItOff) {
    DCompressorBay compressor("Compressor");
    EffectRig rig(compressor, 64);
    compressor.SetProgram(true);
    rig.Period();
    ASSERT_TRUE(compressor.IsProgram());
    DMessage stored;
    compressor.StoreValues(stored);
    DMessage old;
    // Entries are filed under the node's path. This message holds the attack alone.
    old.AddFloat(compressor.Attack().Path(), 20.0f);
    compressor.RestoreValues(old);
    rig.Period();
    EXPECT_FALSE(compressor.IsProgram());
    EXPECT_EQ(compressor.Program().Value(), "off");
    EXPECT_FLOAT_EQ(compressor.Attack().Value(), 20.0f);
    // The full set switches the program on again, which shows that its entry is stored and read
    // back.
    compressor.RestoreValues(stored);
    rig.Period();
    EXPECT_TRUE(compressor.IsProgram());
}

TEST(Equaliser, DesignsAtTheTableFrequencies) {
    EXPECT_EQ(DEQBay::DesignFrequency(1, 3), 220.0f);    // label "110"
    EXPECT_EQ(DEQBay::DesignFrequency(3, 4), 10125.0f);  // label "16000"
    // A deep cut gets a narrower peak: Q rises from 0.28 at 0 dB to 0.42 at -18 dB.
    EXPECT_NEAR(DEQBay::PeakQ(-18.0f), 0.42f, 1e-5f);
    EXPECT_NEAR(DEQBay::PeakQ(0.0f), 0.28f, 1e-6f);
    DEQBay eq("Eq");
    EffectRig rig(eq, 64);
    eq.Frequency(1).SetValue("110");
    eq.Gain(0).SetValue(6.0f);
    eq.Frequency(2).SetValue("1600");
    eq.Gain(1).SetValue(-18.0f);
    rig.Settle();
    // A filter that changes nothing has B0 = 1, so another value shows that the settings have
    // arrived in the bands.
    EXPECT_TRUE(eq.Filter(2, 0)->B0() != 1.0f && eq.Filter(1, 0)->B0() != 1.0f);
    // Designed independently at 220 Hz, the table's frequency for the label "110". The same design
    // call with the same arguments gives the same bits, hence the exact comparison.
    auto shelf = TDSP::CreateTBiquadFilter("");
    shelf->SetLowShelf(kRate, 220.0f, 0.9f, 6.0f);
    EXPECT_EQ(eq.Filter(1, 1)->B0(), shelf->B0());
    EXPECT_EQ(eq.Filter(1, 1)->A1(), shelf->A1());
    // A sine at the peak's frequency comes out 18 dB down.
    const auto sine = Sine(16384, 1600.0f, 0.5f);
    rig.source.signal[0] = rig.source.signal[1] = sine;
    rig.source.position = 0;
    Output out;
    rig.Play(sine, sine, out.left, out.right);
    // Measured over the second half, when the filters have settled. The 6 dB low shelf at 220 Hz
    // is still on, but adds next to nothing at 1600 Hz, well within the half decibel allowed.
    const float gainDb = 20.0f * std::log10(Rms(out.left, 8192, 16384) / Rms(sine, 8192, 16384));
    EXPECT_NEAR(gainDb, -18.0f, 0.5f);
}

TEST(Modulator, TremoloDepthAutoPanPhaseAndFlangerTimes) {
    // One second of constant 1: the output is the modulator's gain, and the time is long enough
    // for it to pass through its lowest and highest points.
    const std::vector<float> ones(44100, 1.0f);
    for (float depth : {1.0f, 0.2f}) {
        DModulatorBay mod("Modulator");
        Output out = PlayThrough(mod, ones, ones, 64, [&](EffectRig&) {
            mod.Effect().SetValue("Tremolo");
            mod.Depth().SetValue(depth);
        });
        const auto [lo, hi] = std::minmax_element(out.left.begin(), out.left.end());
        // The gain swings between 1 - depth and 1: depth 0.2 gives 0.8 to 1, depth 1 goes down to
        // silence.
        EXPECT_NEAR(*lo, 1.0f - depth, 0.01f) << depth;
        EXPECT_NEAR(*hi, 1.0f, 0.01f) << depth;
        EXPECT_EQ(mod.ModeNumber(), DModulatorBay::kTremolo);
    }
    DModulatorBay pan("Modulator");
    Output out = PlayThrough(pan, ones, ones, 64, [&](EffectRig&) {
        pan.Effect().SetValue("AutoPan");
        pan.Depth().SetValue(1.0f);
    });
    // Both gains are taken relative to their middle of 0.5, so a product is negative when one side
    // is above it and the other below: 1 and 0 give -0.25.
    double correlation = 0.0;
    for (size_t i = 0; i < out.left.size(); ++i)
        correlation += (out.left[i] - 0.5) * (out.right[i] - 0.5);
    EXPECT_LT(correlation, 0.0) << "one side loud while the other is quiet";

    DModulatorBay flanger("Modulator");
    EffectRig rig(flanger, 64);
    flanger.Effect().SetValue("Flanger");
    // The mode follows its node in a later period, so the test waits for it. The check below needs
    // flanger as the mode to be kept.
    ASSERT_TRUE(rig.PeriodsUntil([&] { return flanger.ModeNumber() == DModulatorBay::kFlanger; }));
    flanger.Effect().SetValue("Bogus");
    rig.Period();
    EXPECT_EQ(flanger.ModeNumber(), DModulatorBay::kFlanger) << "an unknown effect keeps the mode";
}

TEST(AutoWah, SweepCutoffsAndStepSequences) {
    struct Sweep {
        const char* mode;
        float range;
        float cutoff;
    };
    // Manual: f = 50, d = 4, e = 1 gives 250 Hz; envelope with silence gives f alone.
    for (const Sweep& c :
         {Sweep{"manual", 0.0f, 250.0f},
          Sweep{"envelope", 0.5f, DAutoWahBay::BaseFrequency(DAutoWahBay::kLowpass, 0.5f)}}) {
        DAutoWahBay wah("AutoWah");
        EffectRig rig(wah, 64);
        wah.ControlModeNode().SetValue(c.mode);
        wah.Range().SetValue(c.range);
        rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(640, 0.0f);
        for (int i = 0; i < 5; ++i) rig.Period();
        // Cutoffs are held per sample; this reads one from inside the last block.
        EXPECT_NEAR((*wah.Cutoffs())[10], c.cutoff, 1e-3f) << c.mode;
    }
    EXPECT_FLOAT_EQ(DAutoWahBay::BaseFrequency(DAutoWahBay::kBandpass, 1.0f), 400.0f);
    struct Case {
        const char* steps;
        int count;
    };
    for (const Case& c : {Case{"four", 4}, Case{"six", 6}, Case{"eight", 8}}) {
        DAutoWahBay wah("AutoWah");
        EffectRig rig(wah, 64);
        wah.ControlModeNode().SetValue("sequence");
        wah.Steps().SetValue(c.steps);
        // Switched off so that the speed set next counts and not the tempo.
        wah.Speed().TempoSyncNode().SetValue("off");
        wah.Speed().SetValue(20.0f);
        // 2000 blocks of signal for 1500 periods, so the input doesn't run out while the steps are
        // counted.
        rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(64 * 2000, 0.1f);
        std::vector<int> seen;
        for (int i = 0; i < 1500; ++i) {
            rig.Period();
            // Notes a step once when it begins, not for each block it lasts, so neighbours in the
            // list differ.
            if (seen.empty() || seen.back() != wah.StepIndex()) seen.push_back(wah.StepIndex());
        }
        int highest = 0;
        for (int s : seen) highest = std::max(highest, s);
        EXPECT_EQ(highest, c.count - 1) << c.steps;
        // More entries than steps means that the sequence has wrapped at least once, so the loop
        // below also checks the way from the last step back to 0.
        ASSERT_GT(seen.size(), size_t(c.count)) << c.steps;
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], (seen[i - 1] + 1) % c.count) << c.steps << " at " << i;
        // Leaving the sequence puts the indicator back to "0". That arrives with a delay, hence
        // the wait.
        wah.ControlModeNode().SetValue("manual");
        ASSERT_TRUE(rig.PeriodsUntil([&] { return wah.StepIndicator().Value() == "0"; }));
    }
}

TEST(Distortion, BandsShapesAndCompression) {
    DDistortionBay drive("Overdrive");
    EffectRig rig(drive, 64);
    // Shaper takes the band first and the channel second. A band has a shaper before anything is
    // switched on, a fuzz in band 0.
    EXPECT_NE(dynamic_cast<const TDSP::TFuzzShaper*>(drive.Shaper(0, 0)), nullptr);
    // An unknown shape name must do no harm: band 1 still has a tube shaper afterwards.
    drive.Shape(1).SetValue("Bogus");
    drive.Shape(2).SetValue("Up");
    drive.Compression(2).SetValue(6.0f);
    rig.Settle();
    EXPECT_TRUE(!drive.CompressorInactive(2));
    EXPECT_NE(dynamic_cast<const TDSP::TTubeShaper*>(drive.Shaper(1, 1)), nullptr);
    EXPECT_NE(dynamic_cast<const TDSP::TPitchShaper*>(drive.Shaper(2, 0)), nullptr);
    // An amount of 6 becomes a threshold of -6 dB, and any band left alone keeps its compressor
    // inactive.
    EXPECT_EQ(drive.Compressor(2)->Threshold(), -6.0f);
    EXPECT_TRUE(drive.CompressorInactive(0));

    // A low band distorted alone keeps the highs (no roll-off); a distorted mid band rolls the
    // whole output off above 6 kHz.
    const auto highs = Sine(8192, 12000.0f, 0.3f);
    // Each call uses a new effect, so the two measurements can't influence each other. The level
    // is taken from the second half, after the filters have settled.
    auto level = [&](const char* low, const char* mid) {
        DDistortionBay d("Overdrive");
        Output out = PlayThrough(d, highs, highs, 64, [&](EffectRig&) {
            d.On(0).SetValue(low);
            d.On(1).SetValue(mid);
        });
        return Rms(out.left, 4096, 8192);
    };
    const float plain = Rms(highs, 4096, 8192);
    EXPECT_NEAR(level("on", "off"), plain, plain * 0.05f);
    EXPECT_LT(level("off", "on"), plain * 0.5f);
}

TEST(Effects, StoredValuesRestoreTheSameSound) {
    const auto left = Pluck(8192, 165.0f);
    const auto right = Pluck(8192, 220.0f);
    DEchoBay first("Echo");
    DMessage stored;
    Output a = PlayThrough(first, left, right, 64, [&](EffectRig&) {
        for (int i = 0; i < 4; ++i) first.Delay(i).TempoSyncNode().SetValue("off");
        first.Delay(0).SetValue(60.0f);
        first.Delay(2).SetValue(90.0f);
        first.Feedback().SetValue(0.6f);
        first.FindControl("mix")->SetValue(0.7f);
        // Stored from inside the configure function, after the values are set and while the effect
        // still sits in the rig's tree.
        first.StoreValues(stored);
    });
    DEchoBay second("Echo");
    // The second echo gets its settings from the message alone. The 60 and 90 ms delays come back
    // at samples 2646 and 3969, inside the 8192 played, so a setting lost on the way would be
    // heard and break the exact equality.
    Output b =
        PlayThrough(second, left, right, 64, [&](EffectRig&) { second.RestoreValues(stored); });
    EXPECT_FLOAT_EQ(second.Feedback().Value(), 0.6f);
    EXPECT_EQ(MaxDifference(a.left, b.left), 0.0f);
    EXPECT_EQ(MaxDifference(a.right, b.right), 0.0f);
}

// Once the song tracks changes, an edited parameter marks it modified; the nodes that show the
// audio thread's state (meters, the running step) and the sequencer's step positions never do.
TEST(Effects, MetersAndStepsNeverMarkTheSongModified) {
    // Stands in for the song above the effects and notes the path of each change reported to it.
    struct Song : DNode {
        Song() : DNode("song") {}
        void NodeChanged(const DString& path) override { changed.push_back(path); }
        std::vector<DString> changed;
    } song;
    // No rig here: the nodes are handled directly on the test's thread. The effects are destroyed
    // before the song, so they are taken out of it at the end.
    DAutoWahBay wah("AutoWah");
    DModulatorBay modulator("Modulator");
    DCompressorBay compressor("Compressor");
    for (DEffectBay* effect : std::initializer_list<DEffectBay*>{&wah, &modulator, &compressor})
        song.AddChild(effect);
    const struct {
        DNode* node;
        bool tracked;
    } cases[] = {
        {&wah.Speed(), true},
        {&wah.Steps(), true},
        {&wah.FilterModeNode(), true},
        {&wah.ControlModeNode(), true},
        {&wah.Bandwidth(), true},
        {&wah.Range(), true},
        {&wah.Sensitivity(), true},
        {&wah.SwitchNode(), true},
        {&wah.Step(0), false},
        {&wah.Step(7), false},
        {&wah.StepIndicator(), false},
        {&modulator.Range(), true},
        {&modulator.Depth(), true},
        {&modulator.Speed(), true},
        {&modulator.Effect(), true},
        {&modulator.Shape(), true},
        {&modulator.SwitchNode(), true},
        {&modulator.SweepMeter(), false},
        {&compressor.Attack(), true},
        {&compressor.Release(), true},
        {&compressor.Threshold(), true},
        {&compressor.Ratio(), true},
        {&compressor.Program(), true},
        {&compressor.SwitchNode(), true},
        {&compressor.Meter(), false},
    };
    // With tracking off the tracked nodes must keep quiet too, so the same table runs twice.
    for (const bool on : {true, false}) {
        for (DEffectBay* effect : std::initializer_list<DEffectBay*>{&wah, &modulator, &compressor})
            effect->SetChangeTracking(on);
        EXPECT_EQ(compressor.IsChangeTracking(), on);
        for (const auto& c : cases) {
            song.changed.clear();
            c.node->Handle(DMessage::Make(kEditEndedMessage));
            EXPECT_EQ(c.node->IsChangeTracking(), on && c.tracked) << c.node->Path();
            // The sweep meter is a plain node: an edit's end means nothing to it.
            if (c.node == &modulator.SweepMeter()) continue;
            // Exactly one report with the node's own path, or none.
            EXPECT_EQ(song.changed, on && c.tracked ? std::vector<DString>{c.node->Path()}
                                                    : std::vector<DString>{})
                << c.node->Path();
        }
    }
    for (DEffectBay* effect : std::initializer_list<DEffectBay*>{&wah, &modulator, &compressor})
        song.RemoveChild(effect);
}

TEST(AutomationGain, FollowsTheSquaredStepCurve) {
    DAutomationGainBay gain("AutoGain");
    EffectRig rig(gain, 64);
    DTransportNode transport("transport", kRate, true, 960);
    rig.root.AddChild(&transport);
    gain.SetTransportNode(&transport);
    rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(64 * 10, 1.0f);
    std::vector<float> out;
    rig.Period(&out);
    EXPECT_EQ(out.back(), 1.0f) << "no keys: unity";
    // A single key holds its value from there on: 0.5 squared is 0.25. The last sample of five
    // periods is read, so the gain has time to arrive there.
    gain.Automation().SetKey(0, 0.5f);
    out.clear();
    for (int i = 0; i < 5; ++i) rig.Period(&out);
    EXPECT_NEAR(out.back(), 0.25f, 1e-3f) << "the value squared";
    // A new transport takes the curve over; the old one no longer drives it.
    DTransportNode other("other", kRate, true, 960);
    gain.SetTransportNode(&other);
    // Looks through the transport's targets for the curve, which shows that the old transport has
    // really let go and not just that the new one was added.
    auto observes = [&](DTransportNode& t) {
        const auto targets = t.Targets();
        return std::find(targets.begin(), targets.end(), &gain.Automation()) != targets.end();
    };
    EXPECT_FALSE(observes(transport));
    EXPECT_TRUE(observes(other));
    // Lets go of the second transport, which is destroyed before the effect. It was never put into
    // the tree, so just the first one has to be removed from it.
    gain.SetTransportNode(nullptr);
    rig.root.RemoveChild(&transport);
}

}  // namespace

namespace {

// A burst of samples that are not finite at the input of every built-in effect, in each of its
// kinds that keeps state: the output is finite from the burst on, and the effect works on
// afterwards (it does not stay silent).
TEST(Effects, NonFiniteInputBurstsLeaveEveryEffectWorking) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<DEffectBay>()> make;
        std::function<void(DEffectBay&)> set;
    };
    // The kind is captured as a pointer. That holds because the callers pass string literals,
    // which live as long as the program.
    auto modulator = [](const char* kind) {
        return Case{
            kind, [] { return std::make_unique<DModulatorBay>("Modulator"); },
            [kind](DEffectBay& e) { static_cast<DModulatorBay&>(e).Effect().SetValue(kind); }};
    };
    std::vector<Case> cases = {
        {"AutoGain", [] { return std::make_unique<DAutomationGainBay>("AutoGain"); }, nullptr},
        {"AutoWah", [] { return std::make_unique<DAutoWahBay>("AutoWah"); }, nullptr},
        {"Overdrive", [] { return std::make_unique<DDistortionBay>("Overdrive"); },
         [](DEffectBay& e) {
             auto& d = static_cast<DDistortionBay&>(e);
             d.On(1).SetValue("on");
             d.Compression(0).SetValue(12.0f);
         }},
        {"Panner", [] { return std::make_unique<DPannerBay>("Panner"); },
         [](DEffectBay& e) { e.FindControl("pan")->SetValue(-0.4f); }},
        {"Echo", [] { return std::make_unique<DEchoBay>("Echo"); },
         [](DEffectBay& e) { e.FindControl("mix")->SetValue(0.5f); }},
        {"Reverb", [] { return std::make_unique<DReverbBay>("Reverb"); },
         [](DEffectBay& e) { static_cast<DReverbBay&>(e).Type().SetValue("Dark"); }},
        {"Compressor", [] { return std::make_unique<DCompressorBay>("Compressor"); }, nullptr},
        {"Eq", [] { return std::make_unique<DEQBay>("Eq"); },
         [](DEffectBay& e) {
             auto& eq = static_cast<DEQBay&>(e);
             eq.Frequency(0).SetValue("80");
             eq.Gain(1).SetValue(9.0f);
         }},
        {"Limiter", [] { return std::make_unique<DLimiterBay>("limiter"); }, nullptr},
    };
    for (const char* kind : {"Phaser", "Tremolo", "Flanger", "Chorus", "Vibrato", "AutoPan",
                             "LPFilter", "BPFilter", "HPFilter"})
        cases.push_back(modulator(kind));

    // 0.2 s of guitar, a burst of 300 samples of NaN and infinities, then 0.6 s of guitar.
    const size_t burst = 8820, burstLength = 300, total = 8820 + 300 + 26460;
    std::vector<float> left = Pluck(total, 196.0f), right = Pluck(total, 247.0f, 0.3f);
    // The right channel runs one entry ahead of the left, so they get different values and in each
    // frame of the burst at least one of them is not finite. The finite 1 between them makes the
    // effects switch back and forth.
    const float poison[] = {std::nanf(""), INFINITY, -INFINITY, 1.0f};
    for (size_t i = burst; i < burst + burstLength; ++i) {
        left[i] = poison[i % 4];
        right[i] = poison[(i + 1) % 4];
    }
    // A steady tone in place of the plucked one, which would have decayed to about a tenth by the
    // end and make a weak test for silence.
    for (size_t i = burst + burstLength; i < total; ++i) {
        left[i] = 0.4f * std::sin(2.0f * float(M_PI) * 330.0f * float(i) / kRate);
        right[i] = left[i] * 0.7f;
    }
    for (const Case& c : cases) {
        // Sample 8820, where the burst begins, is a multiple of neither length, so the burst
        // starts in the middle of a block both times.
        for (int block : {64, 333}) {
            auto effect = c.make();
            Output out = PlayThrough(*effect, left, right, block, [&](EffectRig&) {
                if (c.set) c.set(*effect);
            });
            // The total stands for "none found". The search starts at the burst itself, so output
            // during the burst must be finite as well.
            size_t firstBad = total;
            for (size_t i = burst; i < total && firstBad == total; ++i)
                if (!std::isfinite(out.left[i]) || !std::isfinite(out.right[i])) firstBad = i;
            EXPECT_EQ(firstBad, total)
                << c.name << " in blocks of " << block << ": not finite from sample " << firstBad;
            if (firstBad != total) continue;
            // The last 0.2 s. The effect has had 0.4 s since the burst to recover.
            EXPECT_GT(Rms(out.left, total - 8820, total), 0.01f)
                << c.name << " in blocks of " << block << " went silent";
        }
    }
}

// An effect whose state came to hold a value that is not finite (here put there by the test)
// goes back to rest at the next block: silence for that block, its own sound from then on.
class OnePole : public DEffectBay {
public:
    // The rig asks for two inputs and connects the outputs by the same names, so the effect has
    // one pair of ports for each channel.
    OnePole() : DEffectBay("onepole") {
        AddAudioPorts("left");
        AddAudioPorts("right");
    }
    // Called here while the overrides and the state still exist; from the base class's destructor,
    // virtual calls would no longer reach them.
    ~OnePole() override { Shutdown(); }
    void EffectReset() override { state[0] = state[1] = 0.0f; }
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const*, int32_t, int32_t, uint32_t n, int32_t) override {
        // Half the old value plus half the input. A NaN in the state would therefore stay for
        // good, since NaN times 0.5 plus anything is NaN; a reset is what ends it.
        for (size_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i)
                (*outputs[c])[i] = state[c] = 0.5f * state[c] + 0.5f * (*inputs[c])[i];
    }
    float state[2] = {0.0f, 0.0f};
};

TEST(Effects, AStateThatIsNotFiniteGoesBackToRest) {
    OnePole effect;
    EffectRig rig(effect, 64, kRate);
    rig.source.signal[0] = Sine(64 * 40, 440.0f, 0.5f);
    rig.source.signal[1] = rig.source.signal[0];
    std::vector<float> before, poisoned, after;
    for (int k = 0; k < 10; ++k) rig.Period(&before);
    // Written between two periods, while no block is being processed. The input stays finite, so
    // the state alone is to blame for what follows.
    effect.state[0] = std::nanf("");
    rig.Period(&poisoned);
    for (int k = 0; k < 10; ++k) rig.Period(&after);
    // Silence has to come as 64 real frames. This also keeps the loop below from passing on an
    // empty list.
    ASSERT_EQ(poisoned.size(), 64u);
    for (float x : poisoned) EXPECT_EQ(x, 0.0f);
    // One bad block, one reset: the ten blocks after it ran without another.
    EXPECT_EQ(effect.NonFiniteResets(), 1);
    EXPECT_TRUE(std::isfinite(effect.state[0]));
    EXPECT_GT(Rms(after, 0, after.size()), 0.2f) << "the effect plays on";
}

}  // namespace
