// The audio entry points on a thread standing for the host's audio thread: no allocation, lock or
// file call in any period, the first one after each change the host makes between periods
// included.
#include "core/tests/realtime/AudioThreadProbe.h"
#include "plugins/tubeamp/AmpEffect.h"
#include "plugins/tubeamp/tests/GuitarSignal.h"
#include "plugins/tubeamp/tests/TestHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

// One thing a host does between periods, with the name that failure messages print. The test runs
// apply on its own thread, outside the probed lambda.
struct Change {
    const char* what;
    std::function<void(Emberamp::AmpEffect&)> apply;  // on the host's user-interface thread
};

// All changes go to one effect in turn, and after each one every block size runs four periods on a
// new thread. Only the 64-frame run meets the first period after a change.
TEST(AudioThread, EveryPeriodIsFreeOfAllocationsLocksAndFileCalls) {
    Emberamp::AmpEffect effect(&EmberampTest::TestHost::callback);
    const std::vector<float> guitar = EmberampTest::guitarSignal(48000.0, 0.1);
    std::vector<float> left(4096), right(4096);
    std::vector<double> inD(guitar.begin(), guitar.end()), leftD(4096);

    // The entries build on each other: the rate goes to 96000, then stays at 44100 for the later
    // ones. The empty first entry measures a new effect that has had no resume call.
    const Change changes[] = {
        {"construction", [](Emberamp::AmpEffect&) {}},
        {"resume",
         [](Emberamp::AmpEffect& e) { e.dispatcher(Vst::effMainsChanged, 0, 1, nullptr, 0.0f); }},
        {"rate change",
         [](Emberamp::AmpEffect& e) {
             e.dispatcher(Vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);
         }},
        {"rate change back",
         [](Emberamp::AmpEffect& e) {
             e.dispatcher(Vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
         }},
        {"program change",
         [](Emberamp::AmpEffect& e) { e.dispatcher(Vst::effSetProgram, 0, 0, nullptr, 0.0f); }},
        {"knob changes",
         [](Emberamp::AmpEffect& e) {
             for (int k = 0; k < 6; ++k) e.setParameter(k, 0.1f * k);
         }},
        {"suspend and resume",
         [](Emberamp::AmpEffect& e) {
             e.dispatcher(Vst::effMainsChanged, 0, 0, nullptr, 0.0f);
             e.dispatcher(Vst::effMainsChanged, 0, 1, nullptr, 0.0f);
         }},
    };
    for (const Change& change : changes) {
        change.apply(effect);
        // 4096 fills the output buffers exactly, so a larger block needs larger ones. The inputs
        // are read up to sample 3 * 64 + 4096 = 4288, which the signal has to cover.
        for (int frames : {64, 1, 63, 4096}) {
            const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
                for (int period = 0; period < 4; ++period) {
                    // The left input moves on 64 samples a period whatever the block size, while
                    // the right starts at the beginning each time, so the channels differ from the
                    // second period on.
                    float* ins[] = {const_cast<float*>(guitar.data()) + period * 64,
                                    const_cast<float*>(guitar.data())};
                    float* outs[] = {left.data(), right.data()};
                    // Automation played back by the host arrives on the audio thread too.
                    effect.setParameter(period % 6, 0.25f * period);
                    (void)effect.getParameter(period % 7);
                    effect.processReplacing(ins, outs, frames);
                    // The second channel is null both ways, so the double entry point has to work
                    // with the first alone.
                    double* insD[] = {inD.data() + period * 64, nullptr};
                    double* outsD[] = {leftD.data(), nullptr};
                    effect.processDoubleReplacing(insD, outsD, frames);
                }
            });
            EXPECT_EQ(counts.allocations, 0u)
                << "after " << change.what << ", " << frames << " frames";
            EXPECT_EQ(counts.locks, 0u) << "after " << change.what << ", " << frames << " frames";
            EXPECT_EQ(counts.fileCalls, 0u)
                << "after " << change.what << ", " << frames << " frames";
        }
    }
}

}  // namespace
