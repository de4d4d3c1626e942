// Plug-ins nobody here wrote (Debian's packages) and our own amp, hosted from their files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "audio/vsthost/DVstHostBay.h"
#include "core/DPath.h"
#include "dsp/TBuffer.h"

using namespace quillfen;

namespace {

struct OutsidePlugin {
    const char* path;
    // Which entry the file exports: "VSTPluginMain", or only "main".
    bool exportsVstPluginMain;
    // Output level over input level once settled, for a 0.1 sine at 440 Hz.
    double minRatio, maxRatio;
    // A level control and a setting of it that turns the level down; when the plug-in shows the
    // setting in decibels, the measured change must match what it shows.
    int levelParameter;
    float levelSetting;
    bool showsDecibels;
};

// Runs a 440 Hz sine through the bay's process call at 48 kHz; answers the level ratio of the
// second half (past any latency or attack).
double OutsideLevelRatio(DVstHostBay& bay, bool& finite) {
    constexpr uint32_t kBlock = 256;
    constexpr size_t kFrames = 48000 / 2;
    std::unique_ptr<TDSP::TBuffer> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c] = TDSP::CreateTBuffer(kBlock, 48000.0f, "in");
        out[c] = TDSP::CreateTBuffer(kBlock, 48000.0f, "out");
    }
    TDSP::TBuffer* ins[2] = {in[0].get(), in[1].get()};
    TDSP::TBuffer* outs[2] = {out[0].get(), out[1].get()};
    double inSum = 0.0, outSum = 0.0;
    finite = true;
    for (size_t at = 0; at < kFrames; at += kBlock) {
        for (uint32_t i = 0; i < kBlock; ++i) {
            const float x = 0.1f * std::sin(2.0f * float(M_PI) * 440.0f * float(at + i) / 48000.0f);
            in[0]->Data()[i] = in[1]->Data()[i] = x;
        }
        bay.EffectProcess(ins, outs, nullptr, 0, 0, kBlock, 0);
        for (uint32_t i = 0; at >= kFrames / 2 && i < kBlock; ++i) {
            inSum += double(in[0]->Data()[i]) * in[0]->Data()[i];
            for (int c = 0; c < 2; ++c) {
                const float y = out[c]->Data()[i];
                finite = finite && std::isfinite(y);
                outSum += 0.5 * double(y) * y;
            }
        }
    }
    return std::sqrt(outSum / inSum);
}

std::vector<OutsidePlugin> OutsidePlugins() {
    std::vector<OutsidePlugin> list = {
        {"/usr/lib/vst/3BandEQ-vst.so", false, 0.9, 1.1, 3, 0.25f, true},  // master
        // Mono: its one output feeds both channels.
        {"/usr/lib/vst/ZamEQ2-vst.so", false, 0.9, 1.1, 10, 0.25f, true},  // master gain
        // Keeps its state as a program chunk.
        {"/usr/lib/vst/lsp-plugins/graph-equalizer-x16-stereo.so", true, 0.9, 1.1, 2, 0.5f,
         true},  // output gain
    };
#ifdef EMBERAMP_SO
    // An amp: loud, but not unbounded; its first knob is the gain.
    list.push_back({EMBERAMP_SO, true, 0.05, 100.0, 0, 0.05f, false});
#endif
    return list;
}

}  // namespace

// Plug-ins nobody here wrote may keep memory until the process ends, and once unloaded their
// allocations have no name the leak checker could be told about: what they allocate while this
// test runs is theirs, not ours.
struct OutsideAllocationsNotOurs {
#if defined(__SANITIZE_ADDRESS__)
    OutsideAllocationsNotOurs() { __lsan_disable(); }
    ~OutsideAllocationsNotOurs() { __lsan_enable(); }
#endif
};

TEST(VstOutsidePlugins, LoadProcessSaveAndRestore) {
    [[maybe_unused]] OutsideAllocationsNotOurs outside;
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / "vsthost_outside";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    int hosted = 0;
    for (const OutsidePlugin& p : OutsidePlugins()) {
        if (!DPath::IsFile(p.path)) {
            ADD_FAILURE() << p.path << " is missing (scripts/setup installs it)";
            continue;
        }
        Vst::PluginLibrary library;
        ASSERT_TRUE(library.load(p.path)) << library.error();
        EXPECT_EQ(library.entry("VSTPluginMain") != nullptr, p.exportsVstPluginMain) << p.path;
        library.unload();

        const DString stateFolder = folder.string() + "/";
        double turnedDown = 0.0;
        float setting = 0.0f;
        {
            DVstHostBay bay("AMP", stateFolder);
            ASSERT_TRUE(bay.LoadVstPlugin(p.path)) << p.path;
            bay.EffectInit(256, 48000.0f, nullptr);
            bool finite = false;
            const double ratio = OutsideLevelRatio(bay, finite);
            EXPECT_TRUE(finite) << p.path;
            EXPECT_GE(ratio, p.minRatio) << p.path;
            EXPECT_LE(ratio, p.maxRatio) << p.path;

            Vst::AEffect* effect = bay.Effect();
            ASSERT_GT(effect->numParams, p.levelParameter) << p.path;
            effect->setParameter(effect, p.levelParameter, p.levelSetting);
            setting = effect->getParameter(effect, p.levelParameter);
            turnedDown = OutsideLevelRatio(bay, finite);
            const double changeDb = 20.0 * std::log10(turnedDown / ratio);
            std::printf("%s: output/input level %.3f, turned down %+.2f dB\n", p.path, ratio,
                        changeDb);
            if (p.showsDecibels) {
                char shown[256] = {};
                Vst::dispatch(effect, Vst::effGetParamDisplay, p.levelParameter, 0, shown);
                const double shownDb = std::strtod(shown, nullptr);
                EXPECT_LE(shownDb, -3.0) << p.path << " shows " << shown;
                EXPECT_NEAR(changeDb, shownDb, 0.25) << p.path << " shows " << shown;
            } else {
                EXPECT_LE(changeDb, -3.0) << p.path;
            }
            // Saved with the amp suspended, as the graph does when the amp is swapped out.
            bay.EffectRelease(nullptr);
            EXPECT_TRUE(DPath::IsFile(bay.StateFile())) << p.path;
        }
        // A new instance starts from its defaults and is given the saved state: it sounds as the
        // old one did when it was saved.
        DVstHostBay bay("AMP", stateFolder);
        ASSERT_TRUE(bay.LoadVstPlugin(p.path));
        bay.EffectInit(256, 48000.0f, nullptr);
        Vst::AEffect* effect = bay.Effect();
        EXPECT_NEAR(effect->getParameter(effect, p.levelParameter), setting, 1e-3) << p.path;
        bool finite = false;
        EXPECT_NEAR(20.0 * std::log10(OutsideLevelRatio(bay, finite) / turnedDown), 0.0, 0.05)
            << p.path;
        bay.EffectRelease(nullptr);
        ++hosted;
    }
    EXPECT_GE(hosted, 3);
    std::filesystem::remove_all(folder);
}
