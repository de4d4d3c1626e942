#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects/tests/EffectRig.h"
#include "audio/vsthost/DVstHostBay.h"
#include "core/tests/realtime/AudioThreadProbe.h"

using namespace quillfen;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

namespace {

// A chunk plug-in that scales both channels by its gain; its chunk is a few hundred bytes, so a
// save writes a real file.
struct RealtimeFixturePlugin {
    Vst::AEffect effect{};
    float gain = 0.5f;
    std::string chunk = std::string(300, 'c');

    static Vst::IntPtr Dispatch(Vst::AEffect* e, Vst::Int32 op, Vst::Int32, Vst::IntPtr, void* ptr,
                                float) {
        auto& p = *static_cast<RealtimeFixturePlugin*>(e->object);
        if (op == Vst::effGetChunk) {
            *static_cast<void**>(ptr) = p.chunk.data();
            return Vst::IntPtr(p.chunk.size());
        }
        return 0;
    }
    static void Process(Vst::AEffect* e, float** in, float** out, Vst::Int32 n) {
        auto& p = *static_cast<RealtimeFixturePlugin*>(e->object);
        for (int c = 0; c < 2; ++c)
            for (Vst::Int32 i = 0; i < n; ++i) out[c][i] = in[c][i] * p.gain;
        if (p.poisoned) out[0][0] = out[1][n - 1] = std::numeric_limits<float>::quiet_NaN();
    }
    bool poisoned = false;
    RealtimeFixturePlugin() {
        effect.magic = Vst::kEffectMagic;
        effect.flags = Vst::effFlagsProgramChunks;
        effect.dispatcher = &Dispatch;
        effect.processReplacing = &Process;
        effect.numInputs = effect.numOutputs = 2;
        effect.object = this;
    }
};

RealtimeFixturePlugin* gNextRealtimeFixture = nullptr;
Vst::AEffect* RealtimeFixtureEntry(Vst::HostCallback) { return &gNextRealtimeFixture->effect; }

struct RealtimeFolder {
    // One per test: ctest runs the tests of this program side by side.
    RealtimeFolder()
        : path(std::filesystem::path(testing::TempDir()) /
               ("vsthost_realtime_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~RealtimeFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// A guitar-like signal long enough for every check: a decaying pluck every 4800 frames.
std::vector<float> RealtimeSignal(size_t frames) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = 0.3f * std::exp(-float(i % 4800) / 1200.0f) * std::sin(0.0573f * float(i));
    return s;
}

// The periods of the audio thread, counted; the last period's output level goes to level.
AudioThreadCounts RealtimePeriods(test::EffectRig& rig, int count, double* level = nullptr) {
    return AudioThreadProbe::CountOnNewThread([&] {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(rig.driver.ProcessBuffer());
        if (level) {
            const TDSP::TBuffer* out = rig.driver.Left()->InputBuffer();
            const int n = rig.driver.Left()->InputFrameCount();
            double sum = 0.0;
            for (int i = 0; i < n; ++i) sum += double((*out)[uint32_t(i)]) * (*out)[uint32_t(i)];
            *level = n > 0 ? std::sqrt(sum / n) : 0.0;
        }
    });
}

void ExpectNoneOnTheAudioThread(const AudioThreadCounts& counts, const char* when) {
    EXPECT_EQ(counts.allocations, 0u) << when;
    EXPECT_EQ(counts.locks, 0u) << when;
    EXPECT_EQ(counts.fileCalls, 0u) << when;
}

// Both plug-ins of a swap: the fixture, then (when built) our amp from its file.
struct RealtimeLoad {
    const char* what;
    std::function<bool(DVstHostBay&)> load;
};

}  // namespace

TEST(VstHostAudioThread, ProcessSwapAndSaveTouchNothingOnTheAudioThread) {
    RealtimeFolder folder;
    RealtimeFixturePlugin first, second;
    second.gain = 2.0f;
    std::vector<RealtimeLoad> loads = {
        {"fixture",
         [&](DVstHostBay& bay) {
             gNextRealtimeFixture = &first;
             return bay.LoadVstEntry(&RealtimeFixtureEntry, "first");
         }},
        {"second fixture",
         [&](DVstHostBay& bay) {
             gNextRealtimeFixture = &second;
             return bay.LoadVstEntry(&RealtimeFixtureEntry, "second");
         }},
#ifdef EMBERAMP_SO
        {"Emberamp", [](DVstHostBay& bay) { return bay.LoadVstPlugin(EMBERAMP_SO); }},
#endif
    };
    for (int frames : {64, 256}) {
        DVstHostBay bay("AMP", folder.path.string() + "/");
        ASSERT_TRUE(loads[0].load(bay));
        test::EffectRig rig(bay, frames, 48000.0f);
        rig.source.signal[0] = rig.source.signal[1] = RealtimeSignal(size_t(frames) * 4000);
        ASSERT_TRUE(rig.PeriodsUntil([&] { return bay.IsActive() && !bay.IsOff(); }));
        rig.Settle();
        for (const RealtimeLoad& load : loads) {
            // The swap runs where the application looper would run it: off the audio thread.
            if (&load != &loads[0]) {
                ASSERT_TRUE(load.load(bay)) << load.what;
            }
            ExpectNoneOnTheAudioThread(RealtimePeriods(rig, 1), load.what);
            double level = 0.0;
            ExpectNoneOnTheAudioThread(RealtimePeriods(rig, 40, &level), load.what);
            EXPECT_GT(level, 1e-3) << load.what << ": the plug-in is heard";

            // A state save off the audio thread while periods run.
            std::atomic<bool> saving{true};
            std::atomic<int> saves{0};
            std::thread saver([&] {
                while (saving.load()) {
                    bay.SaveState();
                    ++saves;
                }
            });
            while (saves.load() < 1) std::this_thread::yield();
            const AudioThreadCounts during = RealtimePeriods(rig, 40);
            saving.store(false);
            saver.join();
            ExpectNoneOnTheAudioThread(during, load.what);
            EXPECT_TRUE(std::filesystem::exists(bay.StateFile().c_str())) << load.what;
        }
    }
}

#ifdef EMBERAMP_SO
// The user picks an amp in the menu: the choice reaches the bay on the graph's looper, which the
// audio thread drains; from the period that takes it to the first periods of the new amp, the
// audio thread does nothing forbidden while the application looper loads the plug-in.
TEST(VstHostAudioThread, ChoosingAnAmpTouchesNothingOnTheAudioThread) {
    RealtimeFolder folder;
    // Without a preference store the plug-in folder is "~/.vst": a home of the test's own.
    const std::filesystem::path home = folder.path / "home";
    std::filesystem::create_directories(home / ".vst");
    std::filesystem::copy_file(EMBERAMP_SO, home / ".vst" / "Ember.so");
    const char* userHome = std::getenv("HOME");
    const std::string savedHome = userHome ? userHome : "";
    setenv("HOME", home.c_str(), 1);
    DVstHostBay bay("AMP", folder.path.string() + "/");
    setenv("HOME", savedHome.c_str(), 1);
    ASSERT_EQ(bay.AmpNames().front(), "other.Ember");

    test::EffectRig rig(bay, 64, 48000.0f, false);
    rig.source.signal[0] = rig.source.signal[1] = RealtimeSignal(64 * 4000);
    rig.Settle();
    bay.PluginNode().SetValue("other.Ember");
    ExpectNoneOnTheAudioThread(RealtimePeriods(rig, 1), "the period that takes the choice");
    bool on = false;
    const AudioThreadCounts loading = AudioThreadProbe::CountOnNewThread(
        [&] { on = rig.PeriodsUntil([&] { return bay.IsActive() && !bay.IsOff(); }); });
    ASSERT_TRUE(on);
    ExpectNoneOnTheAudioThread(loading, "the periods while the amp loads");
    double level = 0.0;
    ExpectNoneOnTheAudioThread(RealtimePeriods(rig, 20, &level), "the new amp's periods");
    EXPECT_GT(level, 1e-3) << "the new amp is heard";
}
#endif

// Silencing a plug-in's samples that are not finite, and asking for the note in the log, touch
// nothing on the audio thread.
TEST(VstHostAudioThread, SilencingNonFiniteSamplesTouchesNothingOnTheAudioThread) {
    RealtimeFolder folder;
    RealtimeFixturePlugin plugin;
    gNextRealtimeFixture = &plugin;
    DVstHostBay bay("AMP", folder.path.string() + "/");
    ASSERT_TRUE(bay.LoadVstEntry(&RealtimeFixtureEntry, "poisoned"));
    test::EffectRig rig(bay, 64, 48000.0f);
    rig.source.signal[0] = rig.source.signal[1] = RealtimeSignal(64 * 400);
    ASSERT_TRUE(rig.PeriodsUntil([&] { return bay.IsActive() && !bay.IsOff(); }));
    // From the first poisoned period on, counted.
    plugin.poisoned = true;
    double level = 0.0;
    ExpectNoneOnTheAudioThread(RealtimePeriods(rig, 40, &level), "non-finite samples");
    EXPECT_TRUE(std::isfinite(level));
    EXPECT_GT(level, 1e-3);
    rig.Settle();
}
