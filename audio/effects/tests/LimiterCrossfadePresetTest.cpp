/*
 * Tests the limiter bay, the stereo crossfade bay and the preset manager. The limiter runs in an
 * EffectRig, first switched off and then on, and is judged by its meter and by its output against
 * the input. The crossfade is wired by hand into a fresh graph for each fade value, and the driver
 * pushes single periods through it. The preset test works on real files in a temporary folder that
 * the fixture builds beforehand and deletes afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/effects/DLimiterBay.h"
#include "audio/effects/DPresetManager.h"
#include "audio/effects/DStereoCrossfadeBay.h"
#include "audio/effects/tests/EffectRig.h"

using namespace quillfen;
using quillfen::test::EffectRig;

namespace {

TEST(Limiter, DefaultsMeterAndChangesWhileOff) {
    DLimiterBay limiter("limiter");
    EXPECT_FLOAT_EQ(limiter.Attack().Value(), 5.0f);
    EXPECT_FLOAT_EQ(limiter.Release().Value(), 250.0f);
    EXPECT_FLOAT_EQ(limiter.Threshold().Value(), -4.0f);
    EXPECT_FLOAT_EQ(limiter.Ratio().Value(), 4.5f);
    EXPECT_FLOAT_EQ(limiter.Meter().Value(), 1.0f);
    EXPECT_TRUE(limiter.IsOff());

    EffectRig rig(limiter, 64, 44100.0f, false);
    limiter.Ratio().SetValue(8.0f);
    rig.Period();
    EXPECT_EQ(limiter.Limiter(), nullptr) << "a change while off touches no limiter";
    limiter.SetOff(false);
    ASSERT_TRUE(rig.PeriodsUntil([&] { return !limiter.IsOff(); }));
    // The ratio set while off was kept in the parameter and reaches the limiter once switching on
    // has created it; the untouched threshold arrives with its default.
    EXPECT_EQ(limiter.Limiter()->Ratio(), 8.0f);
    EXPECT_EQ(limiter.Limiter()->Threshold(), -4.0f);

    // Quiet: no reduction, meter 0, the signal unchanged; loud: reduced, meter above 0.
    std::vector<float> quiet(6400), loud(6400), out0, out1;
    // With the threshold read as decibels, -4 is an amplitude of about 0.63. The quiet sine peaks
    // at 0.05, far below it. The loud one peaks at 2.0, some 6 dB and so 10 dB over, and a ratio
    // of 8 leaves about -4 + 10/8 = -2.75 dB, or 0.73, under the 1.0 checked below.
    for (size_t i = 0; i < quiet.size(); ++i) {
        quiet[i] = 0.05f * std::sin(float(i) * 0.03f);
        loud[i] = 2.0f * std::sin(float(i) * 0.03f);
    }
    rig.Play(quiet, quiet, out0, out1);
    EXPECT_EQ(limiter.Meter().Value(), 0.0f);
    float worst = 0.0f;
    for (size_t i = 0; i < quiet.size(); ++i)
        worst = std::max(worst, std::fabs(out0[i] - quiet[i]));
    EXPECT_LT(worst, 1e-3f);
    out0.clear();
    out1.clear();
    rig.Play(loud, loud, out0, out1);
    EXPECT_GT(limiter.Meter().Value(), 0.3f);
    float peak = 0.0f;
    // The first 3200 samples, about 73 ms at 44100 Hz, are left out because the attack lets the
    // start of the loud signal through before the reduction has settled.
    for (size_t i = 3200; i < loud.size(); ++i) peak = std::max(peak, std::fabs(out0[i]));
    EXPECT_LT(peak, 1.0f);
    // The meter has no observer inside the bay: a panel moving it changes nothing.
    limiter.Meter().SetValue(123.0f);
    rig.Period();
    EXPECT_EQ(limiter.Limiter()->Ratio(), 8.0f);
}

TEST(StereoCrossfade, EqualPowerLawAtItsEnds) {
    struct Case {
        float fade, gainA, gainB;
    };
    // Equal power means that the squares of both gains add up to 1, so each is about 0.707 in the
    // middle.
    const float half = std::cos(float(M_PI) / 4.0f);
    // The node stops at 0.5: B never replaces A.
    const Case cases[] = {{0.0f, 1.0f, 0.0f}, {0.5f, half, half}, {1.0f, half, half}};
    for (const Case& c : cases) {
        DLooperBay root("lb");
        test::HandDriven driver(64, 44100.0f);
        test::StreamBay a("a"), b("b");
        DStereoCrossfadeBay fade("crossfade");
        for (DBay* bay : {static_cast<DBay*>(&a), static_cast<DBay*>(&b), static_cast<DBay*>(&fade),
                          static_cast<DBay*>(&driver)})
            root.AddBay(bay);
        root.Connect("a", "left", "crossfade", "LeftA");
        root.Connect("a", "right", "crossfade", "RightA");
        root.Connect("b", "left", "crossfade", "LeftB");
        root.Connect("b", "right", "crossfade", "RightB");
        root.Connect("crossfade", "Left", "driverbay", "left");
        root.Connect("crossfade", "Right", "driverbay", "right");
        root.SetDriverBay(&driver);
        a.signal[0] = std::vector<float>(64, 0.5f);
        a.signal[1] = std::vector<float>(64, -0.25f);
        b.signal[0] = std::vector<float>(64, 0.125f);
        b.signal[1] = std::vector<float>(64, 1.0f);
        fade.Fade().SetValue(c.fade);
        root.Run();
        driver.ProcessBuffer();
        const TDSP::TBuffer& left = *driver.Left()->InputBuffer();
        const TDSP::TBuffer& right = *driver.Right()->InputBuffer();
        EXPECT_EQ(driver.Left()->InputFrameCount(), 64);
        // At a fade of 0.5 the left channel is (0.5 + 0.125) * 0.707 = 0.442 and the right (-0.25
        // + 1.0) * 0.707 = 0.530. The channels carry different values, so a swapped pair would
        // show.
        EXPECT_NEAR(left[10], 0.5f * c.gainA + 0.125f * c.gainB, 1e-6f) << c.fade;
        EXPECT_NEAR(right[63], -0.25f * c.gainA + 1.0f * c.gainB, 1e-6f) << c.fade;
        // An unconnected B pair reads silence.
        root.Stop();
        root.Disconnect("crossfade", "LeftB");
        root.SetDriverBay(nullptr);
        root.SetDriverBay(&driver);
        root.Run();
        // The signal of a is one period long and was used up by the first run, so it is rewound. b
        // can stay where it is, as only the left channel is checked and LeftB is no longer
        // connected.
        a.position = 0;
        driver.ProcessBuffer();
        EXPECT_NEAR((*driver.Left()->InputBuffer())[5], 0.5f * c.gainA, 1e-6f) << c.fade;
        root.Stop();
        root.SetDriverBay(nullptr);
        // Being declared after root, the bays are destroyed before it, so they are taken out of it
        // first.
        for (DBay* bay : {static_cast<DBay*>(&a), static_cast<DBay*>(&b), static_cast<DBay*>(&fade),
                          static_cast<DBay*>(&driver)})
            root.RemoveBay(bay);
    }
    // Without a consumer both exports report no frames.
    DStereoCrossfadeBay lonely("crossfade");
    lonely.Process();
    EXPECT_EQ(lonely.Left()->FrameCount(), 0);
    EXPECT_EQ(lonely.Right()->FrameCount(), 0);
}

class PresetFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root =
            std::filesystem::temp_directory_path() / ("lm-presets-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "user" / "Crunch");
        std::filesystem::create_directories(root / "factory");
        // Both folders hold a Clean preset, and only the origin text tells which of the two was
        // loaded.
        Write(root / "user" / "Clean.lmp", "\"origin\":\"user\"\n");
        Write(root / "factory" / "Clean.lmp", "\"origin\":\"factory\"\n");
        Write(root / "user" / "Crunch" / "Hot.lmp", "\"origin\":\"hot\"\n");
        Write(root / "user" / "notes.txt", "not a preset\n");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    static void Write(const std::filesystem::path& path, const char* text) {
        std::ofstream(path) << text;
    }
    DString Folder(const char* name) const { return DString((root / name).string() + "/"); }
    std::filesystem::path root;
};

TEST_F(PresetFolders, ListsBothFoldersAndLoadsTheFactoryFileFirst) {
    DPresetManager presets("effectpresets", "lmp", Folder("user"), Folder("factory"));
    EXPECT_EQ(presets.Value(), "Select...");
    DStringList list;
    presets.Choices(list);
    // User presets come first and factory ones after them, and a name found in both is listed
    // twice. The subfolder becomes part of the name, and notes.txt is left out for its extension.
    EXPECT_EQ(list, (DStringList{"Clean", "Crunch/Hot", "Clean"}));
    presets.SetValue("Clean");
    DString origin;
    ASSERT_TRUE(presets.LoadSelectedPreset()->FindString("origin", origin));
    EXPECT_EQ(origin, "factory");
    presets.SetValue("Crunch/Hot");
    ASSERT_TRUE(presets.LoadSelectedPreset()->FindString("origin", origin));
    EXPECT_EQ(origin, "hot");
    // A value naming no file loads an empty message.
    presets.SetValue("Select...");
    EXPECT_EQ(presets.LoadSelectedPreset()->ItemCount(), 0u);
    // A preset saved a moment ago is offered the next time the list is asked for.
    Write(root / "user" / "New.lmp", "\"origin\":\"new\"\n");
    presets.Choices(list);
    EXPECT_EQ(list, (DStringList{"Clean", "Crunch/Hot", "New", "Clean"}));
    // A missing folder lists nothing and fails nothing.
    DPresetManager missing("p", "lmp", Folder("nowhere"), Folder("nothing"));
    EXPECT_TRUE(missing.Choices(list).empty());
}

}  // namespace
