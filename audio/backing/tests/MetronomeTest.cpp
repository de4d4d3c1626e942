#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/backing/DBackingJobs.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/tests/DrummerRig.h"

using namespace quillfen;
using namespace quillfen::test;

namespace {

struct Click {
    int64_t at;
    bool accent;
};

// A quarter-note click loop (level 0.5) and its accent (level 1.0) as a metronome part.
struct MetronomeFixture : ::testing::Test {
    TempFolder folder;
    MetronomeFixture() {
        WriteLoop(folder, "click.rx2", StepLoop(15360, {0}, 1, 300, 0.5f));
        WriteLoop(folder, "accent.rx2", StepLoop(15360, {0}, 1, 300, 1.0f));
    }
    // Runs the metronome for `frames` samples and answers every click on the left dry output.
    std::vector<Click> Listen(DrummerRig<DMetronome>& rig, int64_t frames, int period) {
        std::vector<Click> clicks;
        int64_t quiet = 1 << 20, at = 0;
        float peak = 0.0f;
        for (int64_t done = 0; done < frames; done += period) {
            const std::vector<float> left = rig.Period(period).first;
            for (int i = 0; i < period; ++i, ++at) {
                const float v = left[size_t(i)];
                if (v == 0.0f) {
                    ++quiet;
                    continue;
                }
                if (quiet > 64) {
                    clicks.push_back({at - 1, false});
                    peak = 0.0f;
                }
                peak = std::max(peak, v);
                clicks.back().accent = peak > 0.5f;
                quiet = 0;
            }
        }
        return clicks;
    }
    void Load(DrummerRig<DMetronome>& rig) {
        rig.drummer->LoadPart(PartMessage(folder, {{"click", 1}, {"accent", 1, true}}));
    }
};

}  // namespace

// Ten minutes at 120 BPM, measured on the output: a click every half second to the sample (the
// tick grid may place one a sample early), accents on every bar's first beat, no drift.
TEST_F(MetronomeFixture, ClicksEveryBeatForTenMinutesWithoutDrift) {
    for (float rate : {44100.0f, 48000.0f}) {
        DrummerRig<DMetronome> rig(rate, 1024);
        Load(rig);
        rig.transport->Play();
        const int64_t spacing = int64_t(rate) / 2;
        const int64_t frames = 600 * int64_t(rate);
        const std::vector<Click> clicks = Listen(rig, frames, 1024);
        ASSERT_GE(clicks.size(), 1200u) << rate;
        ASSERT_LE(clicks.size(), 1201u) << rate;
        int64_t worst = 0;
        for (size_t k = 0; k < clicks.size(); ++k) {
            const int64_t error = clicks[k].at - int64_t(k) * spacing;
            worst = std::max(worst, std::abs(error));
            ASSERT_EQ(clicks[k].accent, k % 4 == 0) << rate << " click " << k;
        }
        EXPECT_LE(worst, 1) << rate;
        EXPECT_LE(std::abs(clicks.back().at - int64_t(clicks.size() - 1) * spacing), 1) << rate;
    }
}

TEST_F(MetronomeFixture, SixEightClicksEighthsWithAnAccentEverySix) {
    DrummerRig<DMetronome> rig;
    rig.transport->SetTimeSignature(6, 8);
    Load(rig);
    rig.transport->Play();
    const std::vector<Click> clicks = Listen(rig, 4 * 6 * 11025 - 1024, 512);
    ASSERT_EQ(clicks.size(), 24u);
    for (size_t k = 0; k < clicks.size(); ++k) {
        EXPECT_NEAR(double(clicks[k].at), double(k) * 11025.0, 1.0) << k;
        EXPECT_EQ(clicks[k].accent, k % 6 == 0) << k;
    }
}

TEST_F(MetronomeFixture, PowerSwitchesTheLightAndTheClick) {
    DrummerRig<DMetronome> rig;
    Load(rig);
    rig.transport->Play();
    Listen(rig, 30000, 512);
    rig.drummer->PowerNode().SetValue("off");
    EXPECT_EQ(rig.drummer->TempoLightNode().Value(), "Off");
    // Sounding slices ring out, then silence: nothing new starts while off.
    Listen(rig, 2048, 512);
    EXPECT_TRUE(Listen(rig, 44100, 512).empty());
    rig.drummer->PowerNode().SetValue("on");
    EXPECT_EQ(rig.drummer->TempoLightNode().Value(), "On");
    EXPECT_FALSE(Listen(rig, 44100, 512).empty());
    // Choosing "None" leaves the sound loaded.
    rig.drummer->PartNode().SetValue("None");
    EXPECT_EQ(rig.drummer->SectionCount(), 2u);
}

// A sound or part choice heard on the audio thread reads files and may wait for the audio thread:
// with no running loader to take it (none given yet, or one stopped with its song), it goes to the
// looper that takes the audio thread's other work instead of running where it was heard.
TEST(BackingHandOff, WithoutARunningLoaderTheAudioThreadPassesTheChoiceOn) {
    struct Owner : DNode {
        Owner() : DNode("owner") {}
        void Choose(const DMessage&) {
            ++runs;
            ranOn = std::this_thread::get_id();
        }
        int runs = 0;
        std::thread::id ranOn;
    } owner;
    DHandOff<Owner> handOff{owner, &Owner::Choose};
    DLooper graph("graph"), app("app"), loader("loader");
    graph.SetExternallyDriven(true);
    app.SetExternallyDriven(true);
    graph.SetOffloadLooper(&app);
    graph.AddChild(&owner);
    std::thread audio([&] {
        DRealtimeThreadScope realtime;
        handOff.Post(&loader, DMessage::Make(1));
    });
    audio.join();
    EXPECT_EQ(owner.runs, 0) << "the choice ran on the audio thread";
    app.DispatchQueue();
    EXPECT_EQ(owner.runs, 1);
    EXPECT_EQ(owner.ranOn, std::this_thread::get_id());
    graph.RemoveChild(&owner);
}

// An owner that goes, or leaves its song, while a loader applies one of its choices would have the
// choice read freed or moving nodes: forgetting the hand-off waits for the choice being applied,
// and drops those still queued.
TEST(BackingHandOff, ForgettingWaitsForTheChoiceBeingAppliedAndDropsTheRest) {
    struct Owner : DNode {
        Owner() : DNode("owner") {}
        void Choose(const DMessage&) {
            entered.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++runs;
        }
        std::atomic<bool> entered{false};
        std::atomic<int> runs{0};
    } owner;
    DHandOff<Owner> handOff{owner, &Owner::Choose};
    DLooper loader("loader");
    loader.Run();
    handOff.Post(&loader, DMessage::Make(1));
    handOff.Post(&loader, DMessage::Make(2));
    while (!owner.entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handOff.Forget(&loader);
    EXPECT_EQ(owner.runs.load(), 1) << "forgetting returned while the choice was still applied";
    loader.Quit(false);
    ASSERT_TRUE(loader.WaitForThread(5'000'000));
    EXPECT_EQ(owner.runs.load(), 1) << "a choice queued behind the running one was kept";
}
