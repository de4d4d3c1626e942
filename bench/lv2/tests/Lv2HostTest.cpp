// The bench's LV2 host against Debian's guitarix-lv2 plug-ins: each starts, runs a sine through
// and gives finite, audible output; the ones that need the worker get their work done in both
// worker modes; long blocks are cut without a seam; bad requests fail with a reason.
#include "bench/lv2/Lv2Host.h"
#include "platform/tests/support/RequireService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The reference chorus frees an array with the plain delete when it is deactivated: a fault of
// the installed plug-in, not of the host, that must not stop the sanitizer run of these tests.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
// The reference amp and cabinet do not free all they allocate either.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gx_cabinet.so\nleak:gx_amp.so\n";
}
#endif

namespace {

using lmbench::Lv2Plugin;
using lmbench::Lv2Settings;
using lmbench::Lv2WorkerMode;

const std::string kPrefix = "http://guitarix.sourceforge.net/plugins/";

// scripts/setup installs the plug-ins, so CI fails where a developer's machine skips.
#define SKIP_UNLESS_INSTALLED(uri) \
    LM_REQUIRE_SERVICE(Lv2Plugin::Installed(uri), std::string(uri) + " (Debian guitarix-lv2)")

std::vector<float> Sine(uint32_t frames, float hz, float level = 0.3f) {
    std::vector<float> x(frames);
    for (uint32_t i = 0; i < frames; ++i)
        x[i] = level * std::sin(2.0f * 3.14159265f * hz * i / 48000.0f);
    return x;
}

// Runs the plug-in on the signal (every input gets it) in blocks; returns the first output.
std::vector<float> Render(Lv2Plugin& plugin, const std::vector<float>& signal, uint32_t block) {
    std::vector<std::vector<float>> outs(plugin.AudioOutputCount(),
                                         std::vector<float>(signal.size()));
    std::vector<const float*> in(plugin.AudioInputCount());
    std::vector<float*> out(outs.size());
    for (size_t at = 0; at < signal.size(); at += block) {
        for (auto& p : in) p = signal.data() + at;
        for (size_t k = 0; k < outs.size(); ++k) out[k] = outs[k].data() + at;
        plugin.Run(in.data(), out.data(),
                   static_cast<uint32_t>(std::min<size_t>(block, signal.size() - at)));
    }
    return outs.empty() ? std::vector<float>() : outs[0];
}

double Rms(const std::vector<float>& x, size_t from) {
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - from));
}

bool AllFinite(const std::vector<float>& x) {
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

TEST(Lv2Host, GuitarixPluginsGiveFiniteAudibleOutputOnASine) {
    struct Case {
        const char* uri;
        uint32_t ins, outs;
        bool needsWorker;
    };
    const Case cases[] = {
        {"gx_phaser#_phaser", 1, 1, false},
        {"gx_chorus_stereo#_chorus_stereo", 2, 2, false},
        {"gx_compressor#_compressor", 1, 1, false},
        {"gx_amp#GUITARIX", 1, 1, true},
        {"gx_cabinet#CABINET", 1, 1, true},
    };
    const auto sine = Sine(48000, 220.0f);
    for (const Case& c : cases) {
        const std::string uri = kPrefix + c.uri;
        SCOPED_TRACE(uri);
        SKIP_UNLESS_INSTALLED(uri);
        std::string error;
        auto plugin = Lv2Plugin::Load(uri, Lv2Settings{}, error);
        ASSERT_NE(plugin, nullptr) << error;
        EXPECT_EQ(plugin->AudioInputCount(), c.ins);
        EXPECT_EQ(plugin->AudioOutputCount(), c.outs);
        EXPECT_EQ(plugin->HasWorker(), c.needsWorker);
        Render(*plugin, Sine(4800, 220.0f), 64);
        ASSERT_TRUE(plugin->Settle());
        const auto out = Render(*plugin, sine, 64);
        EXPECT_TRUE(AllFinite(out));
        EXPECT_GT(Rms(out, 24000), 0.01);  // the sine's RMS is 0.21
    }
}

// The amp and the cabinet load their impulse responses and tables through the worker. A model
// change schedules work; it must run, its response reach the plug-in and the sound change.
TEST(Lv2Host, WorkerRunsScheduledWorkInBothModes) {
    for (Lv2WorkerMode mode : {Lv2WorkerMode::Threaded, Lv2WorkerMode::Synchronous}) {
        SCOPED_TRACE(mode == Lv2WorkerMode::Threaded ? "threaded" : "synchronous");
        const std::string uri = kPrefix + "gx_cabinet#CABINET";
        SKIP_UNLESS_INSTALLED(uri);
        Lv2Settings settings;
        settings.worker = mode;
        std::string error;
        auto plugin = Lv2Plugin::Load(uri, settings, error);
        ASSERT_NE(plugin, nullptr) << error;
        const auto sine = Sine(9600, 440.0f);
        Render(*plugin, sine, 64);
        ASSERT_TRUE(plugin->Settle());
        const double before = Rms(Render(*plugin, sine, 64), 4800);
        const uint64_t worked = plugin->WorkCount();

        ASSERT_TRUE(plugin->SetControl("c_model", 5.0f));
        Render(*plugin, sine, 64);
        ASSERT_TRUE(plugin->Settle());
        EXPECT_GT(plugin->WorkCount(), worked);
        const auto out = Render(*plugin, sine, 64);
        EXPECT_TRUE(AllFinite(out));
        EXPECT_GT(Rms(out, 4800), 0.001);
        EXPECT_GT(std::abs(Rms(out, 4800) - before), 1e-3 * before)
            << "the new cabinet is not in use";
    }
}

// A block longer than the bounded length is run in pieces; the pieces must join seamlessly.
TEST(Lv2Host, LongBlocksAreCutWithoutASeam) {
    const std::string uri = kPrefix + "gx_phaser#_phaser";
    SKIP_UNLESS_INSTALLED(uri);
    std::string error;
    auto whole = Lv2Plugin::Load(uri, Lv2Settings{}, error);
    auto pieces = Lv2Plugin::Load(uri, Lv2Settings{}, error);
    ASSERT_TRUE(whole && pieces) << error;
    const auto sine = Sine(4096, 330.0f);
    const auto a = Render(*whole, sine, 1000);  // cut by the host into 64, 64, ... 40
    const auto b = Render(*pieces, sine, 64);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "frame " << i;
}

TEST(Lv2Host, ControlsStartAtTheDefaultsAndTakeOverrides) {
    const std::string uri = kPrefix + "gx_compressor#_compressor";
    SKIP_UNLESS_INSTALLED(uri);
    std::string error;
    auto plain = Lv2Plugin::Load(uri, Lv2Settings{}, error);
    ASSERT_NE(plain, nullptr) << error;
    EXPECT_FLOAT_EQ(plain->Control("RATIO"), 2.0f);
    EXPECT_FLOAT_EQ(plain->Control("THRESHOLD"), -20.0f);
    EXPECT_TRUE(std::isnan(plain->Control("NO_SUCH_PORT")));

    Lv2Settings settings;
    settings.controls = {{"RATIO", 8.0f}};
    auto changed = Lv2Plugin::Load(uri, settings, error);
    ASSERT_NE(changed, nullptr) << error;
    EXPECT_FLOAT_EQ(changed->Control("RATIO"), 8.0f);

    // A harder ratio squeezes a loud sine more.
    const auto loud = Sine(48000, 220.0f, 0.9f);
    EXPECT_LT(Rms(Render(*changed, loud, 64), 24000), 0.95 * Rms(Render(*plain, loud, 64), 24000));
}

TEST(Lv2Host, BadRequestsFailWithAReason) {
    const std::string uri = kPrefix + "gx_phaser#_phaser";
    SKIP_UNLESS_INSTALLED(uri);
    struct Case {
        std::string uri;
        Lv2Settings settings;
        const char* expected;
    };
    Lv2Settings unknownControl;
    unknownControl.controls = {{"NO_SUCH_PORT", 1.0f}};
    Lv2Settings noBlock;
    noBlock.maxBlockLength = 0;
    const Case cases[] = {
        {kPrefix + "no_such_plugin#x", Lv2Settings{}, "not installed"},
        {uri, unknownControl, "NO_SUCH_PORT"},
        {uri, noBlock, "block length"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Lv2Plugin::Load(c.uri, c.settings, error), nullptr);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

}  // namespace

namespace {

std::unique_ptr<Lv2Plugin> LoadProbe(Lv2WorkerMode mode, uint32_t maxBlock = 64) {
    const std::string uri = "urn:lutemill:test:lv2probe";
    if (!Lv2Plugin::Installed(uri)) {
        EXPECT_TRUE(Lv2Plugin::AddBundle(LV2_PROBE_BUNDLE));
    }
    Lv2Settings settings;
    settings.worker = mode;
    settings.maxBlockLength = maxBlock;
    settings.sampleRate = 44100.0;
    std::string error;
    auto probe = Lv2Plugin::Load(uri, settings, error);
    EXPECT_NE(probe, nullptr) << error;
    return probe;
}

void RunOnce(Lv2Plugin& plugin) {
    std::vector<float> in(64, 0.25f), out(64);
    const float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    plugin.Run(ins, outs, 64);
}

// The probe requires what the reference amp requires and reports what the options said.
TEST(Lv2Host, OptionsCarryTheBlockLengthAndRate) {
    auto probe = LoadProbe(Lv2WorkerMode::Synchronous, 128);
    ASSERT_NE(probe, nullptr);
    RunOnce(*probe);
    EXPECT_EQ(probe->Control("max_block"), 128.0f);
    EXPECT_EQ(probe->Control("rate"), 44100.0f);
}

// Work scheduled in one run runs, and its response reaches the plug-in before the next run; the
// cycle ends with end_run after the responses.
TEST(Lv2Host, WorkerResponsesArriveBeforeTheNextRun) {
    for (Lv2WorkerMode mode : {Lv2WorkerMode::Threaded, Lv2WorkerMode::Synchronous}) {
        SCOPED_TRACE(mode == Lv2WorkerMode::Threaded ? "threaded" : "synchronous");
        auto probe = LoadProbe(mode);
        ASSERT_NE(probe, nullptr);
        ASSERT_TRUE(probe->SetControl("trigger", 21.0f));
        RunOnce(*probe);  // schedules 21
        ASSERT_TRUE(probe->Settle());
        EXPECT_EQ(probe->WorkCount(), 1u);
        EXPECT_EQ(probe->Control("answer"), 42.0f);
        RunOnce(*probe);
        EXPECT_EQ(probe->Control("seen_in_run"), 42.0f);
        EXPECT_GE(probe->Control("end_runs"), 1.0f);

        ASSERT_TRUE(probe->SetControl("trigger", 5.0f));
        RunOnce(*probe);
        ASSERT_TRUE(probe->Settle());
        RunOnce(*probe);
        EXPECT_EQ(probe->WorkCount(), 2u);
        EXPECT_EQ(probe->Control("seen_in_run"), 10.0f);
    }
}

}  // namespace
