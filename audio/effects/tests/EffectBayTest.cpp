#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/effects/DControlBay.h"
#include "audio/effects/DEffectBay.h"
#include "audio/effects/tests/EffectRig.h"

using namespace quillfen;
using quillfen::test::EffectRig;

namespace {

// out = in × gain + bias, with a settable tail; records on which threads it was built and freed.
class ProbeEffect : public DEffectBay {
public:
    explicit ProbeEffect(const DString& name) : DEffectBay(name, "ProbeEffect") {
        AddAudioPorts("a");
        AddAudioPorts("b");
        AddControl("gain", 0.0f, 2.0f, 0.5f, "Gain");
    }
    ~ProbeEffect() override { Shutdown(); }
    void EffectInit(int64_t, float, DMessagePtr) override {
        initThread = std::this_thread::get_id();
        scratch = std::make_unique<int>(1);
    }
    void EffectRelease(DMessagePtr) override {
        releaseThread = std::this_thread::get_id();
        scratch.reset();
    }
    void EffectReset() override { ++resets; }
    void EffectProcess(TDSP::TBuffer* const* in, TDSP::TBuffer* const* out,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t n,
                       int32_t ramped) override {
        ASSERT_TRUE(scratch) << "processed without its objects";
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i) (*out[c])[i] = (*in[c])[i] * (*controls[0])[i] + bias;
        lastRamped = ramped;
    }
    int64_t EffectTail() override { return tail.load(); }

    std::thread::id initThread, releaseThread;
    std::unique_ptr<int> scratch;
    std::atomic<int> resets{0};
    std::atomic<int64_t> tail{0};
    float bias = 0.0f;
    int lastRamped = -1;
};

std::vector<float> Ramp(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(float(i) * 0.05f) * 0.8f;
    return v;
}

TEST(EffectBay, ANewEffectIsOffAndPassesItsInputBitExactly) {
    ProbeEffect effect("probe");
    EffectRig rig(effect, 64, 44100.0f, false);
    const auto left = Ramp(640);
    std::vector<float> right(left.rbegin(), left.rend()), out0, out1;
    rig.Play(left, right, out0, out1);
    EXPECT_EQ(out0, left);
    EXPECT_EQ(out1, right);
    EXPECT_EQ(effect.InitCount(), 0);
    EXPECT_TRUE(effect.IsOff());
}

TEST(EffectBay, SwitchingWhileRunningBuildsAndFreesOffTheAudioThread) {
    ProbeEffect effect("probe");
    EffectRig rig(effect, 64, 44100.0f, false);
    rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(64 * 4000, 0.25f);
    rig.Period();
    effect.SetOff(false);
    // Until the application looper has built the objects, audio passes unchanged.
    std::vector<float> out;
    rig.Period(&out);
    if (!effect.IsActive()) {
        EXPECT_EQ(out[0], 0.25f);
    }
    ASSERT_TRUE(rig.PeriodsUntil([&] { return !effect.IsOff(); }));
    EXPECT_NE(effect.initThread, std::this_thread::get_id())
        << "EffectInit ran on the audio thread";
    EXPECT_EQ(effect.InitCount(), 1);
    out.clear();
    rig.Period(&out);
    EXPECT_FLOAT_EQ(out[0], 0.125f);

    effect.SetOff(true);
    out.clear();
    rig.Period(&out);
    EXPECT_EQ(out[0], 0.25f) << "the first block after the switch passes through";
    ASSERT_TRUE(rig.PeriodsUntil([&] { return effect.ReleaseCount() == 1; }));
    for (int i = 0; i < 10; ++i) rig.Period();
    EXPECT_EQ(effect.ReleaseCount(), 1) << "released exactly once";
    EXPECT_NE(effect.releaseThread, std::this_thread::get_id());
    EXPECT_FALSE(effect.IsActive());
}

TEST(EffectBay, QuickSwitchesEndInTheStateTheSwitchShows) {
    ProbeEffect effect("probe");
    EffectRig rig(effect, 64, 44100.0f, false);
    rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(64 * 4000, 0.25f);
    for (const char* last : {"on", "off", "on"}) {
        for (int round = 0; round < 5; ++round) {
            effect.SetOff(false);
            rig.Period();
            effect.SetOff(true);
            rig.Period();
            effect.SetOff(false);  // back on before the release was posted
            rig.Period();
            effect.SetOff(true);
            rig.Period();
            rig.Period();  // the release is posted here
            effect.SetOff(DString(last) != "on");
            rig.Period();
        }
        const bool on = DString(last) == "on";
        ASSERT_TRUE(rig.PeriodsUntil([&] {
            return on ? (!effect.IsOff() && effect.IsActive())
                      : (!effect.IsActive() && effect.ReleaseCount() == effect.InitCount());
        })) << last;
        for (int i = 0; i < 5; ++i) rig.Period();
        EXPECT_EQ(effect.InitCount() - effect.ReleaseCount(), on ? 1 : 0) << last;
        EXPECT_EQ(effect.IsOff(), !on);
        std::vector<float> out;
        rig.Period(&out);
        EXPECT_FLOAT_EQ(out[0], on ? 0.125f : 0.25f) << last;
    }
}

TEST(EffectBay, TailFadesLinearlyToSilenceThenPublishesNothing) {
    ProbeEffect effect("probe");
    effect.tail = 44100;
    effect.bias = 1.0f;
    EffectRig rig(effect, 512);
    rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(512, 0.0f);
    rig.Period();  // the one block with input
    int processed = 0;
    std::vector<float> last;
    for (;;) {
        std::vector<float> out;
        if (rig.Period(&out) == 0) break;
        ++processed;
        last = out;
        ASSERT_LT(processed, 200);
    }
    EXPECT_EQ(processed, 87);
    ASSERT_EQ(last.size(), 512u);
    EXPECT_NEAR(last.front(), 68.0f / 44100.0f, 1e-7f);
    EXPECT_NEAR(last.back(), 0.0f, 1e-6f);
    EXPECT_EQ(rig.Period(), 0);
}

TEST(EffectBay, ATailThatDropsToZeroMidFadeEndsItWithoutDividingByZero) {
    ProbeEffect effect("probe");
    effect.tail = 44100;
    effect.bias = 1.0f;
    EffectRig rig(effect, 64);
    rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(64, 0.0f);
    rig.Period();
    std::vector<float> out;
    for (int i = 0; i < 3; ++i) rig.Period(&out);
    effect.tail = 0;
    rig.Period(&out);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    EXPECT_EQ(out.back(), 0.0f);
    EXPECT_EQ(rig.Period(), 0);
    // A shorter tail mid-fade restarts the line below 1, never above.
    effect.tail = 44100;
    rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(64, 0.0f);
    rig.source.position = 0;
    rig.Period();
    effect.tail = 1000;
    out.clear();
    rig.Period(&out);
    EXPECT_LE(out.front(), 1.0f);
    EXPECT_NEAR(out.front(), 1.0f, 1e-6f);
}

TEST(EffectBay, StoringAnOffEffectWritesOnlyItsSwitch) {
    // Without a running thread the looper hands every notice over at once.
    DLooper looper("app");
    ProbeEffect effect("probe");
    looper.AddChild(&effect);
    effect.FindControl("gain")->SetValue(1.5f);
    DMessage off;
    effect.StoreValues(off);
    EXPECT_EQ(off.ItemCount(), 1u);
    DString value;
    EXPECT_TRUE(off.FindStringItem(effect.SwitchNode().Path(), value));
    EXPECT_EQ(value, "off");

    effect.SetOff(false);
    DMessage on;
    effect.StoreValues(on);
    EXPECT_GT(on.ItemCount(), 1u);
    // Restoring values sets the parameters even while the effect is off.
    effect.SetOff(true);
    effect.FindControl("gain")->SetValue(0.2f);
    effect.RestoreValues(on);
    EXPECT_FLOAT_EQ(effect.FindControl("gain")->Value(), 1.5f);
    EXPECT_EQ(effect.SwitchNode().Value(), "on");
    looper.RemoveChild(&effect);
}

// What is stored follows the switch as it reads, not the effect's own notice of it, which waits
// in a running graph's queue: a song saved just after a switch keeps what the switch shows.
TEST(EffectBay, StoringRightAfterASwitchFollowsTheSwitchBeforeItsNoticeArrives) {
    DLooper looper("app");
    looper.SetExternallyDriven(true);
    ProbeEffect effect("probe");
    looper.AddChild(&effect);
    looper.DispatchQueue();
    effect.FindControl("gain")->SetValue(1.5f);
    const auto stored = [&] {
        DMessage message;
        effect.StoreValues(message);
        return message.ItemCount();
    };
    for (const bool dispatched : {false, true}) {
        SCOPED_TRACE(dispatched ? "notice handled" : "notice waiting");
        effect.SetOff(false);
        if (dispatched) looper.DispatchQueue();
        EXPECT_GT(stored(), 1u) << "switched on";
        effect.SetOff(true);
        if (dispatched) looper.DispatchQueue();
        EXPECT_EQ(stored(), 1u) << "switched off";
        looper.DispatchQueue();
    }
    looper.RemoveChild(&effect);
}

TEST(EffectBay, ADriverChangeRebuildsWithoutResetAndStaysOn) {
    ProbeEffect effect("probe");
    EffectRig rig(effect, 64);
    ASSERT_EQ(effect.InitCount(), 1);
    const int resets = effect.resets;
    rig.root.Stop();
    test::HandDriven other(128, 48000.0f);
    rig.root.AddBay(&other);
    rig.root.Connect(effect.Name(), "a", "driverbay", "left");
    rig.root.SetDriverBay(&other);
    EXPECT_EQ(effect.ReleaseCount(), 1);
    EXPECT_EQ(effect.InitCount(), 2);
    EXPECT_EQ(effect.resets, resets);
    EXPECT_FALSE(effect.IsOff());
    rig.root.SetDriverBay(&rig.driver);
    rig.root.RemoveBay(&other);
}

// An effect with a call of its own to post; the calls that ran are counted outside it, so that
// a call run after the effect went still shows.
std::atomic<int> gLateCalls{0};
class CallingEffect : public ProbeEffect {
public:
    explicit CallingEffect(const DString& name) : ProbeEffect(name) {}
    void PostCall() { mCall.Post(); }

private:
    void Called(DMessagePtr) { gLateCalls.fetch_add(1); }
    OffThreadCall mCall{this, Member(&CallingEffect::Called)};
};

// An effect deleted while its call waits on the application looper takes the call with it: the
// looper would otherwise run a member of a freed effect.
TEST(EffectBay, AnEffectDeletedWithACallWaitingLeavesNoCallBehind) {
    ProbeEffect effect("probe");
    EffectRig rig(effect, 64);
    // The application looper is held in a job of the test's while the call is posted behind it.
    struct Hold {
        std::atomic<bool> entered{false}, release{false};
        void Run(DMessagePtr) {
            entered.store(true);
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } hold;
    rig.root.PostMessage(&rig.application, MakeRunFunctionMessage(&hold, &Hold::Run, nullptr));
    while (!hold.entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gLateCalls = 0;
    auto* leaving = new CallingEffect("leaving");
    rig.root.AddBay(leaving);
    leaving->PostCall();
    rig.root.RemoveBay(leaving);
    delete leaving;
    hold.release.store(true);
    rig.Settle();
    EXPECT_EQ(gLateCalls.load(), 0);
}

// The gate knows its holder: a hold taken again on the holding thread only counts, the audio
// side finds the gate busy until the last hold ends, and work deferred under the gate runs once,
// on the holder's thread, after the gate is free.
TEST(EffectGate, AHolderHoldsAgainAndDeferredWorkRunsOnceTheGateIsFree) {
    DEffectGate gate;
    struct After {
        DEffectGate* gate = nullptr;
        int runs = 0;
        bool freeWhenRun = false;
        std::thread::id thread;
    } after;
    after.gate = &gate;
    gate.SetAfterRelease(
        [](void* context) {
            auto* a = static_cast<After*>(context);
            ++a->runs;
            a->thread = std::this_thread::get_id();
            a->freeWhenRun = a->gate->TryEnter();
            if (a->freeWhenRun) a->gate->Leave();
        },
        &after);
    auto triedElsewhere = [&] {
        bool entered = false;
        std::thread([&] {
            entered = gate.TryEnter();
            if (entered) gate.Leave();
            EXPECT_FALSE(gate.HeldByThisThread());
        }).join();
        return entered;
    };
    {
        DEffectGate::Hold outer(gate);
        EXPECT_TRUE(gate.HeldByThisThread());
        {
            DEffectGate::Hold inner(gate);
            gate.Defer();
        }
        EXPECT_TRUE(gate.HeldByThisThread());
        EXPECT_FALSE(triedElsewhere());
        EXPECT_EQ(after.runs, 0) << "deferred work waits for the last hold";
    }
    EXPECT_FALSE(gate.HeldByThisThread());
    EXPECT_EQ(after.runs, 1);
    EXPECT_TRUE(after.freeWhenRun);
    EXPECT_EQ(after.thread, std::this_thread::get_id());
    EXPECT_TRUE(triedElsewhere());
    { DEffectGate::Hold again(gate); }
    EXPECT_EQ(after.runs, 1) << "nothing deferred, nothing run";
}

// An effect whose call, once running, stays in it until the test lets it go, and whose
// destructor says when it begins and when its teardown is through; kept outside the effect, as
// the call may outlive it.
std::atomic<bool> gCallEntered{false}, gCallRelease{false}, gCallLeft{false}, gTeardownBegun{false},
    gTeardownDone{false}, gTeardownDoneDuringCall{false};
class BusyCallEffect : public ProbeEffect {
public:
    explicit BusyCallEffect(const DString& name) : ProbeEffect(name) {}
    ~BusyCallEffect() override {
        gTeardownBegun.store(true);
        Shutdown();
        gTeardownDone.store(true);
    }
    void PostCall() { mCall.Post(); }

private:
    void Called(DMessagePtr) {
        gCallEntered.store(true);
        while (!gCallRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A teardown that does not wait for this call is through within this time; one that
        // waits is never through while the call runs, so the full wait only costs time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!gTeardownDone.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gTeardownDoneDuringCall.store(gTeardownDone.load());
        // What a real call does: it uses the effect's own parts.
        probeName = Name();
        gCallLeft.store(true);
    }
    DString probeName;
    OffThreadCall mCall{this, Member(&BusyCallEffect::Called)};
};

// An effect deleted on another thread while its call already runs on the application looper
// waits for that call before it frees what the call uses.
TEST(EffectBay, AnEffectDeletedWhileItsCallRunsWaitsForTheCall) {
    ProbeEffect effect("probe");
    EffectRig rig(effect, 64);
    for (auto* flag : {&gCallEntered, &gCallRelease, &gCallLeft, &gTeardownBegun, &gTeardownDone,
                       &gTeardownDoneDuringCall})
        flag->store(false);
    auto* leaving = new BusyCallEffect("leaving");
    rig.root.AddBay(leaving);
    leaving->PostCall();
    while (!gCallEntered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.root.RemoveBay(leaving);
    std::thread deleter([leaving] { delete leaving; });
    while (!gTeardownBegun.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gCallRelease.store(true);
    deleter.join();
    while (!gCallLeft.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(gTeardownDoneDuringCall.load()) << "the effect was torn down under its call";
    EXPECT_TRUE(gTeardownDone.load());
    rig.Settle();
}

TEST(ControlBay, PublishesAConstantOrARampOverTheBlock) {
    ProbeEffect effect("probe");
    EffectRig rig(effect, 4);
    DControlBay& gain = *effect.FindControl("gain");
    rig.source.signal[0] = rig.source.signal[1] = std::vector<float>(4000, 1.0f);
    rig.Period();
    rig.Period();
    EXPECT_EQ(gain.Export().FrameCount(), 1);
    EXPECT_EQ(effect.lastRamped, 0);
    gain.SetValue(0.2f);
    rig.Period();
    gain.SetValue(0.6f);
    std::vector<float> out;
    rig.Period(&out);
    EXPECT_EQ(effect.lastRamped, 1);
    ASSERT_EQ(out.size(), 4u);
    const float expected[] = {0.2f, 0.3f, 0.4f, 0.5f};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6f) << i;
    out.clear();
    rig.Period(&out);
    EXPECT_EQ(gain.Export().FrameCount(), 1);
    EXPECT_EQ(effect.lastRamped, 0);
    EXPECT_NEAR(out[3], 0.6f, 1e-6f);
}

TEST(ControlBay, AdoptsTheRangeDefaultUnitsAndScalingOfTheControlPort) {
    struct Case {
        const char* units;
        float minimum, maximum, value;
        int scale;
    };
    const Case cases[] = {{"Herz", 20.0f, 20000.0f, 1000.0f, DControlFloatNode::kScaleLog},
                          {"Drive", 3.0f, 300.0f, 17.0f, DControlFloatNode::kScaleLog},
                          {"Gain", 0.0f, 8.0f, 1.0f, DControlFloatNode::kScaleGain},
                          {"pan", -1.0f, 1.0f, 0.0f, DControlFloatNode::kScaleLinear}};
    for (const Case& c : cases) {
        DControlBay bay("param", 0.3f);
        DControlPort port("param", DPort::kImport, c.minimum, c.maximum, c.value, c.units);
        bay.Export().RequestConnect(&port);
        EXPECT_EQ(bay.Node().Min(), c.minimum) << c.units;
        EXPECT_EQ(bay.Node().Max(), c.maximum) << c.units;
        EXPECT_EQ(bay.Value(), c.value) << c.units;
        EXPECT_EQ(bay.LastValue(), c.value) << c.units;
        EXPECT_EQ(bay.Node().Units(), c.units);
        EXPECT_EQ(bay.Node().ScaleMode(), c.scale) << c.units;
        port.DisconnectAll();
    }
    // A plain audio port leaves the node as it was.
    DControlBay bay("param", 0.3f);
    DAudioPort plain("plain", DPort::kImport);
    bay.Export().RequestConnect(&plain);
    EXPECT_EQ(bay.Node().Max(), 1.0f);
    EXPECT_FLOAT_EQ(bay.Value(), 0.3f);
    EXPECT_EQ(bay.Node().Units(), "Units");
    plain.DisconnectAll();
}

}  // namespace
