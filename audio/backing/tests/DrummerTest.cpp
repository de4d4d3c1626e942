#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <thread>

#include "audio/backing/DBackupBay.h"
#include "audio/backing/DDrumLoader.h"
#include "audio/backing/tests/DrummerRig.h"
#include "core/DException.h"

using namespace quillfen;
using namespace quillfen::test;

namespace {

struct DrummerFixture : ::testing::Test {
    TempFolder folder;
    DrummerFixture() {
        // One-bar loops (four quarters) with a slice on every beat; the fill has its own level.
        WriteLoop(folder, "groove.rx2", StepLoop(61440, {0, 15360, 30720, 46080}, 1, 300));
        WriteLoop(folder, "stereo.rx2", StepLoop(61440, {0, 15360, 30720, 46080}, 2, 300));
        WriteLoop(folder, "fill.qfc.rx2",
                  StepLoop(61440, {0, 7680, 15360, 23040, 30720, 38400, 46080, 53760}, 1, 100));
    }
};

// Which fill sections start during `beats` beats, as the beat index where each started.
std::vector<int64_t> FillStarts(DrummerRig<>& rig, int64_t beats) {
    std::vector<int64_t> starts;
    DDrumSection* fill = nullptr;
    for (size_t i = 0; i < rig.drummer->SectionCount(); ++i)
        if (rig.drummer->SectionAt(i)->IsFill()) fill = rig.drummer->SectionAt(i);
    bool was = false;
    const int64_t periods = beats * 22050 / 441;
    for (int64_t k = 0; k < periods; ++k) {
        const int64_t tick = rig.transport->TickPosition();
        rig.Period(441);
        const bool now = !fill->Player()->IsStopped();
        // The beat the period reaches, as the scheduler counts it (441 frames are 307 ticks).
        if (now && !was) starts.push_back((tick + 307 + 960) / 15360);
        was = now;
    }
    return starts;
}

}  // namespace

TEST(DBackupBay, PowerFollowsTheNodeAndStoresOnlyItsValue) {
    struct Bay : DBackupBay {
        using DBackupBay::DBackupBay;
        void SetPower(bool on) override {
            DBackupBay::SetPower(on);
            calls.push_back(on);
        }
        std::vector<bool> calls;
    };
    DLooper app("app");
    Bay a("bay"), b("bay");
    app.AddChild(&a);
    EXPECT_TRUE(a.IsOn());
    for (const char* value : {"off", "On", "", "on", "on"}) a.PowerNode().SetValue(value);
    // "On" and "" differ from the value before them; the second "on" sends nothing.
    EXPECT_EQ(a.calls, (std::vector<bool>{false, false, false, true}));
    a.SwitchPower(false);
    EXPECT_FALSE(a.IsOn());
    auto unrelated = DMessage::Make(9);
    unrelated->AddString(".app.bay.other", "on");
    a.Notify(unrelated);
    EXPECT_FALSE(a.IsOn());
    DMessage state;
    a.StoreState(state);
    // The power node's value (with the node's own switch below its path), nothing else.
    for (const auto& item : state.Items()) EXPECT_TRUE(item.first.StartsWith(".app.bay.power"));
    EXPECT_TRUE(state.HasItem(".app.bay.power"));
    app.AddChild(&b);
    b.RestoreState(state);
    EXPECT_FALSE(b.IsOn());
    EXPECT_EQ(b.PowerNode().Value(), "off");
    app.RemoveChild(&b);
    app.RemoveChild(&a);
}

TEST_F(DrummerFixture, SectionPanLawsForMonoAndStereoLoops) {
    DrummerRig<> rig;
    rig.drummer->LoadPart(PartMessage(folder, {{"groove", 1, false, false, 0.5f},
                                               {"stereo", 1, false, false, 0.75f},
                                               {"stereo", 1, false, false, 0.0f}}));
    ASSERT_EQ(rig.drummer->SectionCount(), 3u);
    const DDrumSection& mono = *rig.drummer->SectionAt(0);
    EXPECT_NEAR(mono.Gain(0, 0), 0.7071f, 1e-3f);
    EXPECT_NEAR(mono.Gain(0, 1), 0.7071f, 1e-3f);
    EXPECT_EQ(mono.Gain(0, 2), 0.5f);  // the reverb send, both sides
    EXPECT_EQ(mono.Gain(1, 0), 0.0f);
    const DDrumSection& right = *rig.drummer->SectionAt(1);
    EXPECT_NEAR(right.Gain(0, 0), 0.7071f, 1e-2f);
    EXPECT_EQ(right.Gain(1, 1), 1.0f);
    EXPECT_EQ(right.Gain(0, 1), 0.0f);
    const DDrumSection& left = *rig.drummer->SectionAt(2);
    EXPECT_EQ(left.Gain(0, 0), 1.0f);
    EXPECT_NEAR(left.Gain(1, 1), 0.0f, 1e-6f);

    // On the outputs: the mono step of 0.5 reaches both dry sides at 0.707 × 0.5 (the stereo
    // sections are silenced by playing only the first level; all three share it here, so mute
    // the stereo ones by pan and check the mono's share through the sum).
    DrummerRig<> solo;
    solo.drummer->LoadPart(PartMessage(folder, {{"groove", 1}}));
    solo.transport->Play();
    float peakL = 0.0f, peakR = 0.0f;
    for (int k = 0; k < 10; ++k) {
        auto [l, r] = solo.Period(512);
        for (float v : l) peakL = std::max(peakL, v);
        for (float v : r) peakR = std::max(peakR, v);
    }
    EXPECT_NEAR(peakL, 0.5f * 0.7071f, 1e-3f);
    EXPECT_NEAR(peakR, 0.5f * 0.7071f, 1e-3f);
}

TEST_F(DrummerFixture, IntensityPicksTheNearestLevels) {
    struct Case {
        std::vector<int64_t> grooves;
        int64_t intensity;
        int32_t main;
    } cases[] = {{{30, 60, 70}, 50, 60}, {{40, 60}, 50, 40}, {{40, 60, 90}, 80, 90}};
    for (const Case& c : cases) {
        DrummerRig<> rig;
        std::vector<SectionSpec> specs;
        for (int64_t level : c.grooves) specs.push_back({"groove", level});
        specs.push_back({"fill", 10, true});
        specs.push_back({"fill", 70, true});
        DMessagePtr part = PartMessage(folder, specs);
        part->AddInt64("restoreintensity", c.intensity);  // the knob stays at 50
        rig.drummer->LoadPart(part);
        EXPECT_EQ(rig.drummer->MainLevel(), c.main) << c.intensity;
        EXPECT_EQ(rig.drummer->FillLevel(), c.intensity >= 40 ? 70 : 10) << c.intensity;
        // Only the selected sections hold slices.
        for (size_t i = 0; i < rig.drummer->SectionCount(); ++i) {
            const DDrumSection* s = rig.drummer->SectionAt(i);
            const bool selected =
                s->IsFill() ? s->Intensity() == rig.drummer->FillLevel() : s->Intensity() == c.main;
            EXPECT_EQ(s->Player()->HoldsSlices(), selected) << i;
        }
    }
}

// With the transport stopped, a new intensity is applied and then re-checked on the loader; the
// re-check writes the knob again only when the selection went stale meanwhile. A loader that runs
// the job at once must see the selection fresh: one notice, not a notice that answers itself.
TEST_F(DrummerFixture, StoppedIntensityChangeIsAppliedOnceThroughTheLoader) {
    struct NoticeCounter : DNode {
        NoticeCounter() : DNode("counter") {}
        void Notify(DMessagePtr) override { ++notices; }
        int notices = 0;
    } counter;
    DDrumLoader loader;  // no thread: its jobs run at once on the poster's thread
    DrummerRig<> rig;
    rig.drummer->SetLoaderNode(&loader);
    rig.drummer->LoadPart(PartMessage(folder, {{"groove", 30}, {"groove", 70}}));
    ASSERT_EQ(rig.drummer->MainLevel(), 30);
    rig.drummer->IntensityNode().AddTarget(&counter);
    rig.drummer->IntensityNode().SetValue(70.0f);
    EXPECT_EQ(rig.drummer->MainLevel(), 70);
    EXPECT_TRUE(rig.drummer->SectionAt(1)->Player()->HoldsSlices());
    EXPECT_FALSE(rig.drummer->SectionAt(0)->Player()->HoldsSlices());
    EXPECT_EQ(counter.notices, 1);
    rig.drummer->IntensityNode().RemoveTarget(&counter);
}

// The knob turned while playing is applied off the audio thread, which may already have played
// its period but not yet moved the transport on: the newly chosen groove starts where the
// transport is when it first plays, not where it was read a period before (it would lag the
// fills and the metronome by that period for good).
TEST_F(DrummerFixture, AGrooveChosenWhilePlayingStartsInStepWithTheTransport) {
    DrummerRig<> rig;
    rig.drummer->LoadPart(PartMessage(folder, {{"groove", 30}, {"groove", 70}}));
    ASSERT_EQ(rig.drummer->MainLevel(), 30);
    rig.transport->Play();
    for (int k = 0; k < 4; ++k) rig.Period(512);
    // The audio thread's period: the drummer plays it; the knob's change lands before the
    // transport moves on.
    for (uint32_t j = 0; j < DDrummer::kOutputCount; ++j) rig.drummer->Output(j).RequestFrames(512);
    rig.drummer->Process();
    rig.drummer->IntensityNode().SetValue(70.0f);
    ASSERT_EQ(rig.drummer->MainLevel(), 70);
    rig.transport->Advance(512);
    rig.Period(512);
    const DMultiRexPlayer* groove = rig.drummer->SectionAt(1)->Player();
    ASSERT_FALSE(groove->IsStopped());
    EXPECT_NEAR(double(groove->Position()), double(rig.transport->TickPosition()), 2.0);
}

TEST_F(DrummerFixture, LastBarFillsAndNoFillsInOneBarLoops) {
    const std::vector<SectionSpec> part = {{"groove", 50}, {"fill", 50, true}};
    {
        // Four bars of 4/4, Variation 0: only the fill over the last bar, once per pass.
        DrummerRig<> rig;
        rig.transport->SetLengthInBars(4);
        rig.drummer->VariationNode().SetValue(0.0f);
        rig.drummer->LoadPart(PartMessage(folder, part));
        rig.transport->Play();
        EXPECT_EQ(FillStarts(rig, 32), (std::vector<int64_t>{12, 12}));
    }
    {
        // When beat 12 begins the fill runs to the loop end and blocks new fills for 6 beats.
        DrummerRig<> rig;
        rig.transport->SetLengthInBars(4);
        rig.drummer->VariationNode().SetValue(0.0f);
        rig.drummer->LoadPart(PartMessage(folder, part));
        rig.transport->Play();
        while ((rig.transport->TickPosition() + 441 * 15360 / 22050 + 960) / 15360 < 12)
            rig.Period(441);
        rig.Period(441);
        EXPECT_EQ(rig.drummer->FillCountdown(), 5u);  // 6, less the beat just begun
        EXPECT_FALSE(rig.drummer->SectionAt(1)->Player()->IsStopped());
        // A stop clears the block (in the next period, the audio thread's): played again from
        // the top, the last-bar fill comes on its beat.
        rig.transport->Stop();
        rig.Period(441);
        EXPECT_EQ(rig.drummer->FillCountdown(), 0u);
        rig.transport->SetTickPosition(0);
        rig.transport->Play();
        EXPECT_EQ(FillStarts(rig, 16), (std::vector<int64_t>{12}));
    }
    {
        // Variation at its top makes random fills likely, but a one-bar loop never fills.
        DrummerRig<> rig;
        rig.transport->SetLengthInBars(1);
        rig.drummer->VariationNode().SetValue(1.5f);
        rig.drummer->LoadPart(PartMessage(folder, part));
        rig.transport->Play();
        EXPECT_TRUE(FillStarts(rig, 32).empty());
    }
    {
        // With Variation 1.5 over eight bars, random fills do come.
        DrummerRig<> rig;
        rig.drummer->SeedRandom(7);
        rig.drummer->VariationNode().SetValue(1.5f);
        rig.drummer->LoadPart(PartMessage(folder, part));
        rig.transport->Play();
        const std::vector<int64_t> starts = FillStarts(rig, 32);
        EXPECT_GT(std::count_if(starts.begin(), starts.end(), [](int64_t b) { return b != 28; }),
                  0);
    }
}

TEST_F(DrummerFixture, PartEntriesBecomeSectionsInOrder) {
    DrummerRig<> rig;
    // Entry 1's loop is missing: it is skipped, and entry 2 keeps its own name and settings.
    rig.drummer->LoadPart(
        PartMessage(folder, {{"groove", 10}, {"nothere", 20}, {"groove", 30}, {"fill", 40, true}}));
    ASSERT_EQ(rig.drummer->SectionCount(), 3u);
    EXPECT_EQ(rig.drummer->SectionAt(0)->Name(), "DrumSection0");
    EXPECT_EQ(rig.drummer->SectionAt(1)->Name(), "DrumSection2");
    EXPECT_EQ(rig.drummer->SectionAt(1)->Intensity(), 30);
    EXPECT_EQ(rig.drummer->SectionAt(2)->Name(), "DrumSection3");
    EXPECT_TRUE(rig.drummer->SectionAt(2)->IsFill());
    // The library suffix is tried first, then the part's own suffix.
    EXPECT_EQ(rig.drummer->SectionAt(2)->Player()->Path(), folder.File("fill.qfc.rx2"));
    WriteLoop(folder, "odd.wav", StepLoop(61440, {0}));
    DMessagePtr suffixed = PartMessage(folder, {{"odd", 5}, {"groove", 6}});
    suffixed->AddString("filesuffix", ".wav");
    rig.drummer->LoadPart(suffixed);
    ASSERT_EQ(rig.drummer->SectionCount(), 1u);  // groove.wav does not exist
    EXPECT_EQ(rig.drummer->SectionAt(0)->Player()->Path(), folder.File("odd.wav"));
    // Names that would leave the folder are not used.
    rig.drummer->LoadPart(PartMessage(folder, {{"../groove", 1}, {"groove", 2}}));
    ASSERT_EQ(rig.drummer->SectionCount(), 1u);
    EXPECT_EQ(rig.drummer->SectionAt(0)->Name(), "DrumSection1");
    // Without a folder the drummer is emptied.
    rig.drummer->LoadPart(DMessage::Make());
    EXPECT_EQ(rig.drummer->SectionCount(), 0u);
}

TEST_F(DrummerFixture, UnreadableLoopLeavesThePlayingPartInPlace) {
    DrummerRig<> rig;
    rig.drummer->LoadPart(PartMessage(folder, {{"groove", 10}}));
    ASSERT_EQ(rig.drummer->SectionCount(), 1u);
    WriteText(folder.File("broken.rx2"), "RIFF\x10\0\0\0WAVEfmt ");
    const size_t masters = DMultiRexPlayer::MasterCount();
    try {
        rig.drummer->LoadPart(PartMessage(folder, {{"groove", 1}, {"broken", 2}}));
        ADD_FAILURE();
    } catch (const DException& e) {
        EXPECT_EQ(e.Text(), "REXError: FileCorrupt");
    }
    ASSERT_EQ(rig.drummer->SectionCount(), 1u);
    EXPECT_EQ(rig.drummer->SectionAt(0)->Intensity(), 10);
    EXPECT_EQ(DMultiRexPlayer::MasterCount(), masters);
}

// The loader quits while a part is half built: the drummer ends empty, and nothing leaks or
// plays.
TEST_F(DrummerFixture, QuittingTheLoaderMidLoadLeavesTheDrummerEmpty) {
    struct SlowDrummer : DDrummer {
        using DDrummer::DDrummer;
        std::unique_ptr<DDrumSection> CreateSection(const DString& path, int64_t length,
                                                    uint32_t entry) override {
            auto s = DDrummer::CreateSection(path, length, entry);
            if (entry == 1) {
                building->count_down();
                quitting->wait();
            }
            return s;
        }
        std::latch* building = nullptr;
        std::latch* quitting = nullptr;
    };
    std::latch building(1), quitting(1);
    DrummerRig<SlowDrummer> rig;
    rig.drummer->building = &building;
    rig.drummer->quitting = &quitting;
    rig.drummer->LoadPart(PartMessage(folder, {{"groove", 99}}));
    ASSERT_EQ(rig.drummer->SectionCount(), 1u);
    const size_t masters = DMultiRexPlayer::MasterCount();

    DDrumLoader loader;
    loader.Run();
    auto job = MakeRunFunctionMessage<DDrummer>(
        rig.drummer.get(), &DDrummer::LoadPart,
        PartMessage(folder, {{"groove", 1}, {"groove", 2}, {"fill", 3, true}}));
    job->AddNode("drumbay", rig.drummer.get());
    loader.Post(&loader, job);
    building.wait();
    EXPECT_TRUE(loader.IsLoading());
    loader.Quit(false);
    quitting.count_down();
    ASSERT_TRUE(loader.WaitForThread(INT64_MAX));
    EXPECT_TRUE(rig.drummer->IsAborted());
    EXPECT_EQ(rig.drummer->SectionCount(), 0u);
    EXPECT_LE(DMultiRexPlayer::MasterCount(), masters);
    rig.transport->Play();
    auto [l, r] = rig.Period(512);
    for (float v : l) ASSERT_EQ(v, 0.0f);
}
