// Plug-ins nobody here wrote (Debian's packages) and our own amp, hosted from their files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
        {"/usr/lib/vst/3BandEQ-vst.so", false, 0.9, 1.1},
        // Mono: its one output feeds both channels.
        {"/usr/lib/vst/ZamEQ2-vst.so", false, 0.9, 1.1},
        {"/usr/lib/vst/lsp-plugins/graph-equalizer-x16-stereo.so", true, 0.9, 1.1},
    };
#ifdef EMBERAMP_SO
    // An amp: loud, but not unbounded.
    list.push_back({EMBERAMP_SO, true, 0.05, 100.0});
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

        float saved = -1.0f;
        {
            DVstHostBay bay("AMP", folder.string() + "/");
            ASSERT_TRUE(bay.LoadVstPlugin(p.path)) << p.path;
            bay.EffectInit(256, 48000.0f, nullptr);
            bool finite = false;
            const double ratio = OutsideLevelRatio(bay, finite);
            EXPECT_TRUE(finite) << p.path;
            EXPECT_GE(ratio, p.minRatio) << p.path;
            EXPECT_LE(ratio, p.maxRatio) << p.path;
            std::printf("%s: output/input level %.3f\n", p.path, ratio);
            Vst::AEffect* effect = bay.Effect();
            if (effect->numParams > 0) {
                // The end of the range away from the default: switches and knobs both keep it.
                const float before = effect->getParameter(effect, 0);
                effect->setParameter(effect, 0, before < 0.5f ? 1.0f : 0.0f);
                saved = effect->getParameter(effect, 0);
            }
            bay.EffectRelease(nullptr);
            EXPECT_TRUE(DPath::IsFile(bay.StateFile())) << p.path;
        }
        if (saved >= 0.0f) {
            DVstHostBay bay("AMP", folder.string() + "/");
            ASSERT_TRUE(bay.LoadVstPlugin(p.path));
            bay.EffectInit(256, 48000.0f, nullptr);
            Vst::AEffect* effect = bay.Effect();
            EXPECT_NEAR(effect->getParameter(effect, 0), saved, 1e-3) << p.path;
            bay.EffectRelease(nullptr);
        }
        ++hosted;
    }
    EXPECT_GE(hosted, 3);
    std::filesystem::remove_all(folder);
}
