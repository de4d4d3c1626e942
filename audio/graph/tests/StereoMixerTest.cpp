/*
 * Tests a stereo mixer bay by pushing single periods of 64 frames through a small graph and
 * comparing the mixed samples with values worked out by hand. A test builds a rig, adds signal
 * sources, wires them to the mixer's imports by name, starts the graph and then asks for periods
 * one at a time. Nothing runs between those calls, so mixer settings can be changed from one
 * period to the next and the effect read straight from the output ports. One test moves a period
 * to a second thread to check how meter removal and mixing are synchronised.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "audio/graph/DDriverBay.h"
#include "audio/graph/DStereoMixerBay.h"
#include "audio/graph/tests/GraphTestSupport.h"

using namespace quillfen;

namespace {

constexpr int kFrames = 64;

using test::SignalBay;

// Run and Stop are empty, so starting the graph launches no audio thread here; a period happens
// only when a test calls ProcessBuffer.
class MixerManualDriver : public DTestDriverBay {
public:
    MixerManualDriver() : DTestDriverBay("driverbay") { SetFrameCount(kFrames); }
    void Run() override {}
    void Stop() override {}
};

// The root is handed raw pointers to the other members, and the rig keeps ownership. Members are
// destroyed in reverse order, so root, declared first, outlives the bays it was given.
struct MixerRig {
    DLooperBay root{"lb"};
    MixerManualDriver driver;
    DStereoMixerBay mixer;
    // Held through unique_ptr so that a source keeps its address when the vector grows; both the
    // root and callers of Source hold on to that address.
    std::vector<std::unique_ptr<SignalBay>> sources;

    explicit MixerRig(int channels, bool stereo = false) : mixer("mix", channels, stereo) {
        root.AddBay(&mixer);
        root.AddBay(&driver);
        root.Connect("mix", "MixLeft", "driverbay", "left");
        root.Connect("mix", "MixRight", "driverbay", "right");
    }
    SignalBay& Source(const DString& name, std::function<float(int)> signal) {
        sources.push_back(std::make_unique<SignalBay>(name, std::move(signal)));
        root.AddBay(sources.back().get());
        return *sources.back();
    }
    void Feed(const DString& source, const DString& import) {
        root.Connect(source, "out", "mix", import);
    }
    void Start() {
        root.SetDriverBay(&driver);
        root.Run();
    }
    // ASSERT_TRUE returns only from this function, so after a failed period the calling test still
    // carries on with its next line.
    void Period() { ASSERT_TRUE(driver.ProcessBuffer()); }
    float Left(int i) const { return mixer.MixLeft()->Buffer()->Data()[i]; }
    float Right(int i) const { return mixer.MixRight()->Buffer()->Data()[i]; }
};

TEST(DStereoMixerBay, ConstantPowerPanLaw) {
    struct Case {
        float pan;
        float left;
        float right;
    };
    // The factors are cos and sin of pan times pi/2, so their squares sum to 1. Pan 0.25 gives
    // about 0.924 left and 0.383 right, while the centre gives 0.707 on both sides.
    const std::vector<Case> cases = {
        {0.0f, 1.0f, 0.0f},
        {0.5f, 0.70710677f, 0.70710677f},
        {1.0f, 0.0f, 1.0f},
        {0.25f, float(std::cos(0.25 * 1.5707963267948966)),
         float(std::sin(0.25 * 1.5707963267948966))},
    };
    for (const auto& c : cases) {
        MixerRig rig(1);
        rig.Source("in", [](int i) { return i % 2 ? -0.5f : 0.5f; });
        rig.Feed("in", "channel0");
        // The centre case leaves the pan import unconnected, which also checks that it defaults to
        // 0.5.
        if (c.pan != 0.5f) {
            rig.Source("pan", [&](int) { return c.pan; });
            rig.Feed("pan", "channel0Pan");
        }
        rig.Start();
        rig.Period();
        EXPECT_EQ(rig.mixer.MixLeft()->FrameCount(), kFrames);
        for (int i = 0; i < kFrames; ++i) {
            float s = i % 2 ? -0.5f : 0.5f;
            ASSERT_NEAR(rig.Left(i), s * c.left, 1e-6) << "pan " << c.pan;
            ASSERT_NEAR(rig.Right(i), s * c.right, 1e-6) << "pan " << c.pan;
        }
        // The input alternates between 0.5 and -0.5, so the meter has to report a magnitude; a
        // plain average of the samples would be 0.
        EXPECT_NEAR(rig.mixer.MeterLeft()->Value(), 0.5f * c.left, 1e-6);
    }
}

TEST(DStereoMixerBay, GainsPerChannelAndMaster) {
    MixerRig rig(2);
    rig.Source("a", [](int) { return 0.25f; });
    rig.Source("b", [](int) { return 0.125f; });
    rig.Source("gain",
               [](int i) { return i == 0 ? 2.0f : 100.0f; });  // mono: the first sample rules
    rig.Source("master", [](int i) { return i < 32 ? 1.0f : 0.5f; });  // per sample
    rig.Feed("a", "channel0");
    rig.Feed("b", "channel1");
    rig.Feed("gain", "channel0Gain");
    rig.Feed("master", "mastergain");
    rig.Start();
    rig.Period();
    const float p = 0.70710677f;
    EXPECT_NEAR(rig.Left(0), (0.25f * 2.0f + 0.125f) * p, 1e-6);
    // Frame 40 lies in the second half, where the master is 0.5: (0.5 + 0.125) * 0.7071 * 0.5 is
    // about 0.221, half the level of frame 0.
    EXPECT_NEAR(rig.Left(40), (0.25f * 2.0f + 0.125f) * p * 0.5f, 1e-6);
    EXPECT_NEAR(rig.Right(40), rig.Left(40), 1e-7);
}

TEST(DStereoMixerBay, StereoChannelsApplyTheGainCurvePerSample) {
    MixerRig rig(1, true);
    rig.Source("l", [](int) { return 0.5f; });
    rig.Source("r", [](int) { return -0.25f; });
    // The ramp starts at 0, so a mixer that used just the first gain sample would output silence.
    // At frame 32 the gain is 0.5, giving 0.25 left and -0.125 right, with no pan factor for a
    // stereo channel.
    rig.Source("gain", [](int i) { return float(i) / kFrames; });
    rig.Feed("l", "channel0Left");
    rig.Feed("r", "channel0Right");
    rig.Feed("gain", "channel0Gain");
    rig.Start();
    rig.Period();
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_FLOAT_EQ(rig.Left(i), 0.5f * float(i) / kFrames);
        ASSERT_FLOAT_EQ(rig.Right(i), -0.25f * float(i) / kFrames);
    }
}

TEST(DStereoMixerBay, OnlyTheFramesAChannelDeliveredAreMixed) {
    constexpr int kShort = 16;
    struct Case {
        bool stereo;
        const char* shortImport;
        const char* fullImport;  // nullptr: mono
    };
    for (const Case& c : std::vector<Case>{{false, "channel0", nullptr},
                                           {true, "channel0Left", "channel0Right"},
                                           {true, "channel0Right", "channel0Left"}}) {
        MixerRig rig(1, c.stereo);
        // Source returns a reference to the bay the rig owns, so the limit can be set on it after
        // it joined the graph.
        rig.Source("short", [](int) { return 0.5f; }).limit = kShort;
        rig.Feed("short", c.shortImport);
        if (c.fullImport) {
            rig.Source("full", [](int) { return 0.25f; });
            rig.Feed("full", c.fullImport);
        }
        rig.Start();
        rig.Period();
        ASSERT_EQ(rig.mixer.MixLeft()->FrameCount(), kFrames);
        // Wrapping in DString compares the text; comparing two const char pointers would compare
        // addresses.
        const bool shortIsRight = c.stereo && DString(c.shortImport) == "channel0Right";
        for (int i = 0; i < kFrames; ++i) {
            // Frame 15 still carries 0.5 and frame 16 is silent. The other side of a stereo
            // channel must keep its full 64 frames.
            const float shortSide = i < kShort ? 0.5f : 0.0f;
            float left = 0.0f, right = 0.0f;
            if (!c.stereo) {
                left = right = shortSide * 0.70710677f;
            } else {
                left = shortIsRight ? 0.25f : shortSide;
                right = shortIsRight ? shortSide : 0.25f;
            }
            ASSERT_NEAR(rig.Left(i), left, 1e-6) << c.shortImport << " frame " << i;
            ASSERT_NEAR(rig.Right(i), right, 1e-6) << c.shortImport << " frame " << i;
        }
    }
}

TEST(DStereoMixerBay, MuteSoloAndSoloSafe) {
    // Channel k carries the constant 2^-k, so the mixed level tells which channels were heard.
    MixerRig rig(4);
    for (int k = 0; k < 4; ++k) {
        DString name = "s" + DString(long(k));
        float v = std::ldexp(1.0f, -k);
        rig.Source(name, [v](int) { return v; });
        rig.Feed(name, "channel" + DString(long(k)));
    }
    DControlFloatNode meter0("m0", 0, 10, 0, "Level", true),
        meter0r("m0r", 0, 10, 0, "Level", true);
    rig.mixer.SetChannelMeters(0, &meter0, &meter0r);
    rig.Start();
    // Dividing by the centre pan factor recovers the plain sum of the audible channels. The frame
    // count is checked first because the port may report no frames.
    auto heard = [&] {
        rig.Period();
        return rig.mixer.MixLeft()->FrameCount() ? rig.Left(0) / 0.70710677f : 0.0f;
    };
    // All four channels: 1 + 0.5 + 0.25 + 0.125. The steps below build on each other's mute and
    // solo state, so their order matters.
    EXPECT_NEAR(heard(), 1.875f, 1e-6);
    rig.mixer.SetChannelMute(1, true);
    EXPECT_NEAR(heard(), 1.375f, 1e-6);
    rig.mixer.SetChannelMute(1, false);
    rig.mixer.SetChannelSolo(2, true);
    rig.mixer.SetChannelSoloSafe(3, true);
    EXPECT_NEAR(heard(), 0.375f, 1e-6) << "the soloed and the solo-safe channel";
    EXPECT_EQ(meter0.Value(), 0.0f) << "a silenced channel's meters read 0";
    rig.mixer.SetChannelSolo(2, true);  // unchanged: counted once
    EXPECT_EQ(rig.mixer.SoloCount(), 1);
    rig.mixer.SetChannelMute(2, true);
    // The solo on channel 2 still silences channels 0 and 1 while its own mute removes 0.25,
    // leaving just the solo-safe 0.125.
    EXPECT_NEAR(heard(), 0.125f, 1e-6) << "muted beats soloed";
    rig.mixer.SetChannelMute(2, false);
    rig.mixer.RemoveChannel("channel2");
    EXPECT_EQ(rig.mixer.SoloCount(), 0);
    // What remains is 1 + 0.5 + 0.125, which also shows that the solo-safe flag changes nothing
    // once no channel is soloed.
    EXPECT_NEAR(heard(), 1.625f, 1e-6) << "removing the solo lets everyone back in";
    EXPECT_NEAR(meter0.Value(), 0.70710677f, 1e-6);
}

// Holds the audio thread inside one meter write long enough for a looper to detach the meter.
class HeldMeter : public DControlFloatNode {
public:
    HeldMeter(const char* name) : DControlFloatNode(name, 0, 10, 0, "Level", true) {}
    void SetValue(float value) override {
        // The exchange clears the flag as it reads it, so one arming holds one write. Arm a meter
        // once at most, because a second set_value on the same promise throws.
        if (mHoldNext.exchange(false)) {
            mInside.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Set after the sleep, so a detaching thread that sees true must have waited out the
            // hold.
            mWriteDone = true;
        }
        DControlFloatNode::SetValue(value);
    }
    std::atomic<bool> mHoldNext{false};
    std::promise<void> mInside;
    std::atomic<bool> mWriteDone{false};
};

TEST(DStereoMixerBay, DetachingMetersWaitsForThePassThatStillWritesThem) {
    MixerRig rig(1);
    rig.Source("in", [](int) { return 0.5f; });
    rig.Feed("in", "channel0");
    auto left = std::make_unique<HeldMeter>("ml");
    auto right = std::make_unique<HeldMeter>("mr");
    rig.mixer.SetChannelMeters(0, left.get(), right.get());
    rig.Start();
    rig.Period();
    left->mHoldNext = true;
    std::thread audio([&] { rig.Period(); });
    // Blocks until the audio thread is inside the left meter's SetValue, so the detach below is
    // certain to overlap a running pass.
    left->mInside.get_future().wait();
    rig.mixer.SetChannelMeters(0, nullptr, nullptr);
    EXPECT_TRUE(left->mWriteDone) << "the meters were detached while the audio thread wrote them";
    audio.join();
    // The meters are destroyed before another period runs; a pointer still kept by the mixer would
    // then be written after its meter was freed.
    left.reset();
    right.reset();
    rig.Period();
    EXPECT_NEAR(rig.Left(0), 0.5f * 0.70710677f, 1e-6) << "the channel plays on without meters";
}

TEST(DStereoMixerBay, NoChannelsGivesSilenceWhileTheTransportAdvances) {
    MixerRig rig(0);
    DTransportNode transport("transport", 44100.0f, false, 1000);
    rig.mixer.SetTransport(&transport);
    rig.Start();
    rig.Period();
    EXPECT_EQ(rig.mixer.MixLeft()->FrameCount(), 0);
    // With no channels the port reports zero frames and points at the root's shared zero buffer
    // instead of a mixed one.
    EXPECT_EQ(rig.mixer.MixLeft()->Buffer(), rig.root.ZeroBuffer());
    EXPECT_EQ(transport.SamplePosition(), 0) << "a stopped transport is not advanced";
    transport.Play();
    rig.Period();
    rig.Period();
    // Just the two periods after Play count, 2 * 64 = 128; the one run while stopped adds nothing.
    EXPECT_EQ(transport.SamplePosition(), 2 * kFrames);
}

TEST(DStereoMixerBay, ChannelsAddedWhilePreparedReadDefaults) {
    MixerRig rig(0);
    // Starting first means the channels below join a mixer that is already prepared, so their
    // ports need usable buffers straight away.
    rig.Start();
    int index = rig.mixer.AddChannel("late", false);
    EXPECT_EQ(rig.mixer.ChannelLeftPort(index)->Name(), "late");
    EXPECT_EQ(rig.mixer.ChannelGainPort(index)->Buffer(), rig.root.OneBuffer());
    EXPECT_EQ(rig.mixer.ChannelLeftPort(index)->Buffer(), rig.root.ZeroBuffer());
    EXPECT_EQ(rig.mixer.ChannelPanPort(index)->Buffer()->Data()[0], 0.5f);
    int stereo = rig.mixer.AddChannel("wide", true);
    EXPECT_EQ(rig.mixer.ChannelRightPort(stereo)->Name(), "wideRight");
    // Starts at an invalid index so the comparison below passes only if FindChannel wrote the
    // result.
    int found = -1;
    EXPECT_TRUE(rig.mixer.FindChannel("wide", found));
    EXPECT_EQ(found, stereo);
    rig.Period();  // silent inputs still take part
    EXPECT_EQ(rig.mixer.MixLeft()->FrameCount(), kFrames);
    EXPECT_EQ(rig.Left(0), 0.0f);
}

}  // namespace
