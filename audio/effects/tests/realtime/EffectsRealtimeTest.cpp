/*
 * Checks that the effects cost the audio thread no allocation, lock or file call while they run,
 * are changed and are switched. ChainRig wires a source through the chain to a driver that the
 * test advances by hand, with an application looper running beside it. Counted periods run on a
 * new thread under AudioThreadProbe, while the test's own thread sets parameters and waits in
 * Settle for the application's work. The last test adds a second looper with a panel that listens
 * to the modulator's sweep meter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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
#include "core/tests/realtime/AudioThreadProbe.h"

using namespace quillfen;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

namespace {

// A layer's whole chain, all nine effects on, then the master limiter, in a running graph.
struct ChainRig {
    // Members are destroyed in reverse order, so the looper and the root bay declared first
    // outlive the bays and nodes that are attached to them.
    DLooper application{"app"};
    DLooperBay root{"lb"};
    test::HandDriven driver;
    test::StreamBay source{"src"};
    DTransportNode transport{"transport", 44100.0f, true, 960};
    DAutomationGainBay gain{"AutoGain"};
    DAutoWahBay wah{"AutoWah"};
    DDistortionBay drive{"Overdrive"};
    DPannerBay panner{"Panner"};
    DModulatorBay modulator{"Modulator"};
    DEchoBay echo{"Echo"};
    DReverbBay reverb{"Reverb"};
    DCompressorBay compressor{"Compressor"};
    DEQBay eq{"Eq"};
    DLimiterBay limiter{"limiter"};
    std::vector<DEffectBay*> chain{&gain, &wah,    &drive,      &panner, &modulator,
                                   &echo, &reverb, &compressor, &eq,     &limiter};

    explicit ChainRig(int frames) : driver(frames, 44100.0f) {
        application.Run();
        root.SetApplicationNode(&application);
        root.AddChild(&transport);
        root.AddBay(&source);
        // from and outs name the end of the chain built so far. They start at the source, move to
        // each effect once it is connected, and after the loop name the limiter's outputs, which
        // go to the driver.
        DString from = "src";
        DString outs[2] = {"left", "right"};
        for (DEffectBay* effect : chain) {
            root.AddBay(effect);
            for (size_t c = 0; c < 2; ++c) {
                root.Connect(from, outs[c], effect->Name(), effect->Nub().Input(c)->Name());
                outs[c] = effect->Nub().Output(c)->Name();
            }
            from = effect->Name();
            effect->SetTransportNode(&transport);
        }
        root.AddBay(&driver);
        root.Connect(from, outs[0], "driverbay", "left");
        root.Connect(from, outs[1], "driverbay", "right");
        root.SetDriverBay(&driver);
        for (DEffectBay* effect : chain) effect->SetOff(false);
        gain.Automation().SetKey(0, 0.9f);
        gain.Automation().SetKey(15360, 0.5f);
        std::vector<float> signal(size_t(frames) * 2000);
        // The signal comes in bursts: samples 0 to 3999 are silent because i / 4000 is even, 4000
        // to 7999 carry the sine, and so on, so the effects meet both silence and sound.
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.3f * std::sin(float(i) * 0.02f) * float((i / 4000) % 2);
        source.signal[0] = source.signal[1] = signal;
        root.Run();
        Settle();
    }
    // The graph stops before anything is taken out of it, and the application looper ends last,
    // after the effects and the transport have left the tree.
    ~ChainRig() {
        root.Stop();
        root.SetDriverBay(nullptr);
        for (DEffectBay* effect : chain) root.RemoveBay(effect);
        root.RemoveChild(&transport);
        application.Quit(false);
        application.WaitForThread(5000000);
    }
    // Lets work pass from the audio side to the application and back. The first period takes the
    // pending changes and posts what they need, the marker is posted behind those messages, and
    // once it has run the work ahead of it is done; a last period picks up the results. Periods
    // keep running during the wait, which is bounded at 5000 rounds of at least 200 microseconds,
    // a second or more.
    void Settle() {
        driver.ProcessBuffer();
        struct Marker {
            std::atomic<bool> done{false};
            void Run(DMessagePtr) { done.store(true); }
        } marker;
        root.PostMessage(&application, MakeRunFunctionMessage(&marker, &Marker::Run, nullptr));
        for (int i = 0; i < 5000 && !marker.done.load(); ++i) {
            driver.ProcessBuffer();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        driver.ProcessBuffer();
    }
    // A failed ASSERT_TRUE only leaves the lambda, so the periods end early and the counts
    // gathered so far are still returned.
    AudioThreadCounts Periods(int count) {
        return AudioThreadProbe::CountOnNewThread([&] {
            for (int i = 0; i < count; ++i) ASSERT_TRUE(driver.ProcessBuffer());
        });
    }
};

void ExpectNone(const AudioThreadCounts& counts, const char* when) {
    EXPECT_EQ(counts.allocations, 0u) << when;
    EXPECT_EQ(counts.locks, 0u) << when;
    EXPECT_EQ(counts.fileCalls, 0u) << when;
}

TEST(EffectsAudioThread, TheFullChainAllocatesLocksAndTouchesNoFile) {
    for (int frames : {64, 512}) {
        ChainRig rig(frames);
        // Zero counts would say little about an effect that is still switched off, so the test
        // ends here if it finds one.
        for (DEffectBay* effect : rig.chain) ASSERT_FALSE(effect->IsOff()) << effect->Name();
        rig.transport.Play();
        rig.Settle();
        ExpectNone(rig.Periods(40), "steady periods");
        EXPECT_GT(rig.driver.Left()->InputFrameCount(), 0);
    }
}

TEST(EffectsAudioThread, ParameterChangesAndSwitchingCostTheAudioThreadNothing) {
    ChainRig rig(64);
    rig.transport.Play();
    rig.Settle();
    // Changes that reprogram or rebuild processing objects off the audio thread.
    rig.eq.Frequency(2).SetValue("700");
    rig.eq.Gain(1).SetValue(6.0f);
    rig.reverb.Type().SetValue("Dirty");
    rig.reverb.Size().SetValue(3.0f);
    rig.drive.Shape(0).SetValue("Up");
    rig.drive.On(0).SetValue("on");
    rig.drive.Compression(1).SetValue(10.0f);
    rig.modulator.Effect().SetValue("Flanger");
    rig.echo.Feedback().SetValue(0.6f);
    rig.compressor.Ratio().SetValue(6.0f);
    rig.compressor.Program().SetValue("on");
    rig.limiter.Ratio().SetValue(7.0f);
    rig.wah.ControlModeNode().SetValue("sequence");
    rig.panner.FindControl("pan")->SetValue(0.7f);
    // No Settle comes between the changes and this period, so the counted thread itself meets the
    // notices, and the next stretch runs while the application may still be building.
    ExpectNone(rig.Periods(1), "the period that takes the notices");
    ExpectNone(rig.Periods(20), "periods while the application rebuilds");
    rig.Settle();
    ExpectNone(rig.Periods(20), "periods after the rebuilds");

    for (DEffectBay* effect : rig.chain) effect->SetOff(true);
    ExpectNone(rig.Periods(5), "the periods that switch off and post the releases");
    rig.Settle();
    // Switching off completes through periods and messages, so the state is checked only after
    // Settle.
    for (DEffectBay* effect : rig.chain) EXPECT_FALSE(effect->IsActive()) << effect->Name();
    ExpectNone(rig.Periods(5), "switched-off periods");
    for (DEffectBay* effect : rig.chain) effect->SetOff(false);
    ExpectNone(rig.Periods(5), "the periods that switch on");
    rig.Settle();
    for (DEffectBay* effect : rig.chain) EXPECT_FALSE(effect->IsOff()) << effect->Name();
    ExpectNone(rig.Periods(20), "the first periods after switching on");
    rig.transport.Stop();
    ExpectNone(rig.Periods(5), "the periods after stop");
}

// The modulation effect's sweep meter reports the oscillator to a panel once per block. The
// notice is built and freed off the audio thread: the audio thread only keeps the values and
// posts a prepared call, and when there is no application looper to take it, the block's report
// is left out rather than built on the audio thread.
TEST(EffectsAudioThread, ModulationSweepReachesThePanelAndCostsTheAudioThreadNothing) {
    // Notify runs on the window looper while the test thread reads the results, hence the atomics.
    // Messages without this meter's value are passed over and not counted.
    struct Panel : DNode {
        Panel() : DNode("sweepview") {}
        void Notify(DMessagePtr message) override {
            float value = -1.0f;
            if (message && message->FindFloat(meter + ".leftValue", value)) {
                left.store(value);
                ++notices;
            }
        }
        DString meter;
        std::atomic<int> notices{0};
        std::atomic<float> left{-1.0f};
    };
    DLooper window("window");
    Panel panel;
    window.AddChild(&panel);
    window.Run();
    for (const char* mode : {"Tremolo", "AutoPan", "Chorus", "HPFilter"}) {
        DModulatorBay modulator("Modulator");
        modulator.Effect().SetValue(mode);
        modulator.Speed().SetValue(50.0f);
        test::EffectRig rig(modulator, 64);
        std::vector<float> signal(64 * 4000);
        for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.3f * std::sin(float(i) * 0.05f);
        rig.source.signal[0] = rig.source.signal[1] = signal;
        panel.meter = modulator.SweepMeter().Path();
        modulator.SweepMeter().AddTarget(&panel);
        rig.Settle();
        ASSERT_FALSE(modulator.IsOff()) << mode;
        // Notices that came while settling do not count: more than before + 2 means at least three
        // new ones from here on.
        const int before = panel.notices.load();
        ExpectNone(AudioThreadProbe::CountOnNewThread([&] {
                       for (int i = 0; i < 200; ++i) ASSERT_TRUE(rig.driver.ProcessBuffer());
                   }),
                   mode);
        // The panel hears the sweep: at 20 Hz the oscillator leaves 0 within a block or two.
        EXPECT_TRUE(rig.PeriodsUntil([&] { return panel.notices.load() > before + 2; })) << mode;
        EXPECT_GE(panel.left.load(), 0.0f);
        EXPECT_LE(panel.left.load(), 1.0f);

        // A graph that runs without an application looper has nowhere to send the report from.
        rig.root.SetApplicationNode(nullptr);
        ExpectNone(AudioThreadProbe::CountOnNewThread([&] {
                       for (int i = 0; i < 50; ++i) ASSERT_TRUE(rig.driver.ProcessBuffer());
                   }),
                   mode);
        // The application is put back before the rig is torn down, and the panel, which outlives
        // this modulator, is taken off its meter.
        rig.root.SetApplicationNode(&rig.application);
        modulator.SweepMeter().RemoveTarget(&panel);
    }
    window.RemoveChild(&panel);
    window.Quit(false);
    window.WaitForThread(5000000);
}

}  // namespace
