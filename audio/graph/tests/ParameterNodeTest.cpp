/*
 * Exercises the float, integer and tempo-sync parameter nodes: how a value maps to a normal value
 * and back, when a change is announced, and how state is stored, restored and requested through
 * messages. Most tests attach a recorder to a node, change the node directly or by message, and
 * then compare its value with the notices received. Value notices arrive with code 9 and edit
 * reports reach the session bridge with code 19. The last test uses no recorder: it runs requests
 * from another thread through a looper's queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DControlIntNode.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DControlTempoSyncNode.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/graph/tests/TestNodes.h"

using namespace quillfen;
using quillfen::test::OwnedTree;
using quillfen::test::Recorder;

namespace {
struct ParameterFixture : ::testing::Test, OwnedTree {
    Recorder& observer = Own(new Recorder("observer"));

    // A node under ".app" observed by the recorder, with the enable notice already cleared.
    template <class T>
    T& Observed(T* node) {
        Own(node);
        node->AddTarget(&observer);
        // This empties the whole recorder, not just what the new node sent, so counts from nodes
        // observed earlier in the same test start over as well.
        observer.Clear();
        return *node;
    }
    // The bridge is global and may point at a recorder this fixture owns. It is reset before the
    // OwnedTree base goes away, so no later test can reach a deleted node.
    ~ParameterFixture() override { SetTheSessionBridge(nullptr); }
};
}  // namespace

TEST_F(ParameterFixture, FloatClampsAndNormalises) {
    auto& node = Observed(new DControlFloatNode("gain", 0.0f, 10.0f, 5.0f, "dB"));
    EXPECT_EQ(node.ClassName(), "DCFN");
    EXPECT_FLOAT_EQ(node.NormalValue(), 0.5f);
    node.SetValue(12.0f);
    EXPECT_FLOAT_EQ(node.Value(), 10.0f);
    EXPECT_FLOAT_EQ(node.NormalValue(), 1.0f);
    node.SetValue(-3.0f);
    EXPECT_FLOAT_EQ(node.Value(), 0.0f);
    // A normal value outside 0..1 is not clamped.
    node.SetNormal(1.5f);
    // SetValue stops at the ends of the range, but 1.5 as a normal value on 0..10 gives 15, above
    // the maximum.
    EXPECT_FLOAT_EQ(node.Value(), 15.0f);

    // With minimum 10 and maximum 0 the clamp has to sort the two ends first: 12 still stops at 10
    // and -1 at 0. The normal value runs the other way, so 10 maps to (10 - 10) / (0 - 10) = 0.
    auto& reversed = Own(new DControlFloatNode("rev", 10.0f, 0.0f, 5.0f, "Units"));
    reversed.SetValue(12.0f);
    EXPECT_FLOAT_EQ(reversed.Value(), 10.0f);
    EXPECT_FLOAT_EQ(reversed.NormalValue(), 0.0f);  // linear from 10 down to 0
    reversed.SetValue(-1.0f);
    EXPECT_FLOAT_EQ(reversed.Value(), 0.0f);
}

TEST_F(ParameterFixture, FloatScalingLaws) {
    struct Case {
        int mode;
        float min, max;
        bool inverted;
        float value, normal;
    };
    // Each row is checked in both directions. Linear is (value - min) / (max - min), and inverting
    // takes it from 1. The log law works on value - min + 1: for 0..99, 9 gives log 10 / log 100 =
    // 0.5. With the gain law on 0..8, unity gain sits at 0.5 and the upper half is logarithmic, so
    // the square root of 8 lands on 0.75. The modes without a law, and the unknown mode 17, pass
    // the number through.
    const Case cases[] = {
        {DControlFloatNode::kScaleLinear, 0, 10, false, 2.5f, 0.25f},
        {DControlFloatNode::kScaleLinear, 0, 10, true, 2.5f, 0.75f},
        {DControlFloatNode::kScaleLinear, -60, 6, false, -27.0f, 0.5f},
        {DControlFloatNode::kScaleLog, 20, 1000, false,
         static_cast<float>(std::pow(10.0, std::log10(981.0) * 0.5) + 19.0), 0.5f},
        {DControlFloatNode::kScaleLog, 0, 99, false, 9.0f, 0.5f},
        {DControlFloatNode::kScaleGain, 0, 8, false, 1.0f, 0.5f},
        {DControlFloatNode::kScaleGain, 0, 8, false, 8.0f, 1.0f},
        {DControlFloatNode::kScaleGain, 0, 8, false, 0.0f, 0.0f},
        {DControlFloatNode::kScaleGain, 0, 8, false, std::sqrt(8.0f), 0.75f},
        {DControlFloatNode::kScaleNone, 0, 8, false, 0.3f, 0.3f},
        {DControlFloatNode::kScaleNone3, 0, 8, false, 0.3f, 0.3f},
        {17, 0, 8, false, 0.3f, 0.3f},
    };
    for (const auto& c : cases) {
        DControlFloatNode node("p", c.min, c.max, c.min, "Units");
        node.SetScale(c.mode);
        node.SetInverted(c.inverted);
        EXPECT_NEAR(node.Normalise(c.value), c.normal, 1e-5) << c.mode << " " << c.value;
        EXPECT_NEAR(node.Denormalise(c.normal), c.value, 1e-3) << c.mode << " " << c.normal;
    }
    DControlFloatNode herz("p", 20, 1000, 20, "Herz");
    herz.SetScale(DControlFloatNode::kScaleLog);
    // The span is 1000 - 20 + 1 = 981, whose square root is about 31.32; adding 19 gives 50.32.
    EXPECT_NEAR(herz.Denormalise(0.5f), 50.32f, 0.01);
    // Custom laws.
    DControlFloatNode custom("c", 0, 1, 0, "Units");
    custom.SetScale(DControlFloatNode::kScaleCustom);
    // The two functions must undo each other. Squaring takes 0.5 to 0.25, where a linear law on
    // 0..1 would leave 0.5, so the result shows that they are really called.
    custom.SetScaleFunctions([](float v, const DControlFloatNode*) { return v * v; },
                             [](float n, const DControlFloatNode*) { return std::sqrt(n); });
    EXPECT_FLOAT_EQ(custom.Normalise(0.5f), 0.25f);
    EXPECT_FLOAT_EQ(custom.Denormalise(0.25f), 0.5f);
}

TEST_F(ParameterFixture, FloatNoticeThreshold) {
    auto& node = Observed(new DControlFloatNode("level", 0.0f, 10.0f, 5.0f, "Units"));
    node.SetValue(5.002f);  // 0.04 %
    EXPECT_EQ(observer.Count(9), 0u);
    // A change too small to announce is not stored either, so the value stays at 5.0 rather than
    // drifting silently away from what the targets were told.
    EXPECT_FLOAT_EQ(node.Value(), 5.0f);
    node.SetValue(5.01f);
    ASSERT_EQ(observer.Count(9), 1u);
    const auto notice = observer.With(9)[0];
    // The notice carries name, value and normal value in its inline fields and has no items, so a
    // receiver that looks up items by name finds none in it.
    EXPECT_TRUE(notice->HasInline());
    EXPECT_EQ(notice->InlineName(), ".app.level");
    EXPECT_FLOAT_EQ(notice->InlineFloat(), 5.01f);
    EXPECT_FLOAT_EQ(notice->InlineNormal(), 0.501f);
    EXPECT_EQ(notice->ItemCount(), 0u);

    // Zero never counts as nearly equal, so 0 over 0 notifies again.
    node.SetValue(0.0f);
    node.SetValue(0.0f);
    // One notice from 5.01 and one from each of the two zeros.
    EXPECT_EQ(observer.Count(9), 3u);

    auto& always =
        Observed(new DControlFloatNode("always", 0.0f, 1.0f, 0.5f, "Units", false, true));
    // With these constructor flags an unchanged value is announced again, so both sets count. The
    // three earlier notices are gone because Observed cleared the recorder.
    always.SetValue(0.7f);
    always.SetValue(0.7f);
    EXPECT_EQ(observer.Count(9), 2u);

    // Without targets a set still stores but sends nothing.
    DControlFloatNode lonely("lonely", 0.0f, 1.0f, 0.0f, "Units");
    lonely.SetValue(0.5f);
    EXPECT_FLOAT_EQ(lonely.Value(), 0.5f);
}

TEST_F(ParameterFixture, FloatRangeChangeRederivesTheValue) {
    auto& node = Observed(new DControlFloatNode("range", 0.0f, 10.0f, 5.0f, "Units"));
    // Value 5 on the new range 0..20 is 0.25, and 0.25 * 20 is 5 again. The value ends where it
    // was, yet one notice is sent, since the normal value moved from 0.5 to 0.25.
    node.SetMax(20.0f);
    // The normal value is recomputed for the new range (0.25) and the value derived from it.
    EXPECT_FLOAT_EQ(node.NormalValue(), 0.25f);
    EXPECT_FLOAT_EQ(node.Value(), 5.0f);
    EXPECT_EQ(observer.Count(9), 1u);
    node.SetScale(DControlFloatNode::kScaleNone);
    // Without a scaling law the normal value is simply the value. Changing the scale sends no
    // notice, so the count stays at 1.
    EXPECT_FLOAT_EQ(node.NormalValue(), 5.0f);
    EXPECT_EQ(observer.Count(9), 1u);
}

TEST_F(ParameterFixture, FloatRequestsDisabledAndStorage) {
    auto& node = Observed(new DControlFloatNode("pan", -1.0f, 1.0f, 0.0f, "Pan"));
    // A request can carry its normal value inline, with the node's path as the name, or as an item
    // under the path plus ".normal". Both forms must work: on -1..1, 0.75 gives 0.5 and 0.25 gives
    // -0.5.
    auto request = std::make_shared<DMessage>(3, true);
    request->SetName(".app.pan");
    request->SetNormal(0.75f);
    node.Handle(request);
    EXPECT_FLOAT_EQ(node.Value(), 0.5f);
    auto itemRequest = std::make_shared<DMessage>(3);
    itemRequest->AddFloat(".app.pan.normal", 0.25f);
    node.Handle(itemRequest);
    EXPECT_FLOAT_EQ(node.Value(), -0.5f);

    DMessage state(8);
    node.StoreState(state);
    float f = 0;
    DString units;
    EXPECT_TRUE(state.FindFloat(".app.pan", f));
    EXPECT_FLOAT_EQ(f, -0.5f);
    // The start value is stored beside the current one, so the state still holds 0 after the
    // requests moved the value to -0.5.
    EXPECT_TRUE(state.FindFloat(".app.pan.start", f));
    EXPECT_FLOAT_EQ(f, 0.0f);
    EXPECT_TRUE(state.FindFloat(".app.pan.normal", f));
    EXPECT_FLOAT_EQ(f, 0.25f);
    EXPECT_TRUE(state.FindFloat(".app.pan.normalstart", f));
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_TRUE(state.FindString(".app.pan.units", units));
    EXPECT_EQ(units, "Pan");
    DMessage values(5);
    node.StoreValues(values);
    EXPECT_EQ(values.ItemCount(), 1u);

    node.SetDisabled(true);
    observer.Clear();
    // The same request gave 0.5 earlier, so a value that stays at -0.5 shows that the disabled
    // node ignored it. The restore and the direct set are refused in the same way.
    node.Handle(request);
    DMessage restore(8);
    restore.AddFloat(".app.pan", 0.9f);
    node.RestoreState(restore);
    node.SetValue(0.1f);
    EXPECT_FLOAT_EQ(node.Value(), -0.5f);
    EXPECT_EQ(observer.Count(9), 0u);

    node.SetDisabled(false);
    node.RestoreState(restore);
    EXPECT_FLOAT_EQ(node.Value(), 0.9f);
    // With no plain value in the message, the normal value is used: 0.5 on -1..1 is 0.
    DMessage byNormal(8);
    byNormal.AddFloat(".app.pan.normal", 0.5f);
    node.RestoreState(byNormal);
    EXPECT_FLOAT_EQ(node.Value(), 0.0f);
}

// NaN passes every clamp (each comparison is false), so each way a value can arrive must refuse it.
TEST_F(ParameterFixture, FloatNodesRefuseNaNByEveryRoute) {
    const float nan = std::nanf("");
    struct Route {
        const char* name;
        std::function<void(DControlFloatNode&)> send;
    };
    // Each route builds its message from the node's own path, so the same entry works for any node
    // it is given.
    const std::vector<Route> routes = {
        {"SetValue", [&](DControlFloatNode& n) { n.SetValue(nan); }},
        {"SetNormal", [&](DControlFloatNode& n) { n.SetNormal(nan); }},
        {"restored value",
         [&](DControlFloatNode& n) {
             DMessage m(8);
             m.AddFloat(n.Path(), nan);
             n.RestoreState(m);
         }},
        {"restored normal",
         [&](DControlFloatNode& n) {
             DMessage m(8);
             m.AddFloat(n.Path() + ".normal", nan);
             n.RestoreState(m);
         }},
        {"normal request",
         [&](DControlFloatNode& n) {
             auto m = std::make_shared<DMessage>(3);
             m->AddFloat(n.Path() + ".normal", nan);
             n.Handle(m);
         }},
        {"restored values",
         [&](DControlFloatNode& n) {
             DMessage m(8);
             m.AddFloat(n.Path(), nan);
             n.RestoreValues(m);
         }},
    };
    for (const Route& route : routes) {
        // Every route gets a new plain node and a new tempo-sync node, so one failure can't spoil
        // the next. The cast gives both list elements the same pointer type, and Observed takes
        // ownership of the node.
        for (DControlFloatNode* node : {new DControlFloatNode("level", 0.0f, 2.0f, 0.5f, "Gain"),
                                        static_cast<DControlFloatNode*>(new DControlTempoSyncNode(
                                            "delay", 0.0f, 2000.0f, 250.0f))}) {
            Observed(node);
            const float value = node->Value(), normal = node->NormalValue();
            route.send(*node);
            // Exact comparison is intended. NaN is unequal to everything, itself included, so a
            // stored NaN would fail here, and a refused one must leave the very same number.
            EXPECT_EQ(node->Value(), value) << route.name << " on " << node->Name();
            EXPECT_EQ(node->NormalValue(), normal) << route.name << " on " << node->Name();
            EXPECT_EQ(observer.Count(9), 0u) << route.name << " on " << node->Name();
            // Doubling stays inside both ranges, 0.5 to 1.0 on 0..2 and 250 to 500 on 0..2000, so
            // no clamp can hide whether the set was taken.
            node->SetValue(value * 2.0f);  // still takes a number afterwards
            EXPECT_NE(node->Value(), value) << route.name << " on " << node->Name();
            observer.Clear();
        }
    }
}

// A parameter node's children (its "disabled" state, a tempo-sync node's note value and switch)
// are not edits of the song: only the node itself, and the children named by its own rule, track.
TEST_F(ParameterFixture, ChangeTrackingStaysWithTheNodeAndTheChildrenItNames) {
    struct Case {
        DControlNode* node;
        std::vector<DString> trackedChildren;
    };
    const std::vector<Case> cases = {
        {&Own(new DControlFloatNode("gain", 0.0f, 1.0f, 0.5f, "Gain")), {}},
        {&Own(new DControlIntNode("steps", 0, 10, 5, "Steps")), {}},
        {&Own(new DControlStringNode("wave", "sine")), {}},
        {&Own(new DControlTempoSyncNode("time", 0.0f, 2000.0f, 250.0f)), {"temporal", "temposync"}},
    };
    for (const Case& c : cases) {
        // Without children the inner loop would check nothing and the test would pass for no
        // reason.
        ASSERT_GT(c.node->CountChildren(), 0u) << c.node->Name();
        // Turning tracking on and then off also checks that the named children are switched back,
        // not just switched on.
        for (bool on : {true, false}) {
            c.node->SetChangeTracking(on);
            EXPECT_EQ(c.node->IsChangeTracking(), on) << c.node->Name();
            for (DNode* child : c.node->Children()) {
                const bool named = std::find(c.trackedChildren.begin(), c.trackedChildren.end(),
                                             child->Name()) != c.trackedChildren.end();
                // While tracking is on, a child follows the node only if it is in the row's list;
                // a child outside the list must read false in both rounds.
                EXPECT_EQ(child->IsChangeTracking(), on && named)
                    << c.node->Name() << "." << child->Name();
            }
        }
    }
}

TEST_F(ParameterFixture, PooledNoticesAreNotOverwrittenWhileHeld) {
    auto& meter = Observed(new DControlFloatNode("meter", 0.0f, 1.0f, 0.0f, "Units", true, true));
    // A late reader keeps every notice it was sent: values must stay as sent, even after the
    // pool has gone round more than once.
    for (int i = 0; i < 100; ++i) meter.SetValue(static_cast<float>(i) / 100.0f);
    {
        // This list shares ownership of the notices. The braces end its life before the recorder
        // is cleared; otherwise the messages would still be held and the pool could not take them
        // back.
        const auto notices = observer.With(9);
        ASSERT_EQ(notices.size(), 100u);
        for (int i = 0; i < 100; ++i)
            EXPECT_FLOAT_EQ(notices[static_cast<size_t>(i)]->InlineFloat(),
                            static_cast<float>(i) / 100.0f)
                << i;
    }
    // Once released, the pool's own notices are used again.
    observer.Clear();
    meter.SetValue(0.5f);
    meter.SetValue(0.6f);
    // A bare pointer, kept just to compare addresses. Holding the shared pointer instead would
    // keep this notice in use and prevent the reuse being tested. It must not be dereferenced
    // after the clear.
    const DMessage* first = observer.messages[0].get();
    observer.Clear();
    // The recorder holds all of these at once, which moves the pool on past the first notice
    // before they are released together.
    for (int i = 0; i < 31; ++i) meter.SetValue(0.1f * static_cast<float>(i % 3));
    observer.Clear();
    bool reused = false;
    // Each notice is released right after it is compared, so the pool can come round to the first
    // one again. The limit of 40 makes the test fail rather than loop forever if that never
    // happens.
    for (int i = 0; i < 40 && !reused; ++i) {
        meter.SetValue(0.2f);
        reused = observer.messages.back().get() == first;
        observer.Clear();
    }
    EXPECT_TRUE(reused);
}

TEST_F(ParameterFixture, EditReportsGoToTheBridgeOnlyForRiffs) {
    DNode& lb = Own(new DNode("lb"));
    auto* riffGain = new DControlFloatNode("riff1", 0.0f, 1.0f, 0.5f, "Units");
    // The node goes into the owned list directly and is then added to "lb", because the path
    // ".app.lb.riff1" is what makes it report to the bridge.
    owned.emplace_back(riffGain);
    lb.AddChild(riffGain);
    auto* tape = new DControlIntNode("TAPERIFF", 0, 10, 3, "Units");
    owned.emplace_back(tape);
    lb.AddChild(tape);
    auto& other = Own(new DControlFloatNode("inchannel", 0.0f, 1.0f, 0.5f, "Units"));
    Recorder& bridge = Own(new Recorder("bridge"));

    riffGain->SetChangeTracking(true);
    // Tracking alone is not enough: this node's path is ".app.inchannel", outside the riffs, so
    // its edit produces no report. The tape node does report, although the test does not switch
    // tracking on for it.
    other.SetChangeTracking(true);
    SetTheSessionBridge(&bridge);
    riffGain->Handle(std::make_shared<DMessage>(16));
    tape->Handle(std::make_shared<DMessage>(16));
    other.Handle(std::make_shared<DMessage>(16));
    ASSERT_EQ(bridge.Count(19), 2u);
    DString path;
    float f = 0;
    int64_t i = 0;
    // A report names the node under "path" and repeats its value under that same path, as a float
    // or as a 64-bit integer depending on the node.
    EXPECT_TRUE(bridge.With(19)[0]->FindString("path", path));
    EXPECT_EQ(path, ".app.lb.riff1");
    EXPECT_TRUE(bridge.With(19)[0]->FindFloat(".app.lb.riff1", f));
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_TRUE(bridge.With(19)[1]->FindInt64(".app.lb.TAPERIFF", i));
    EXPECT_EQ(i, 3);
    SetTheSessionBridge(nullptr);
    // With no bridge set, handling the edit message must still work and simply report nothing.
    other.Handle(std::make_shared<DMessage>(16));
    EXPECT_EQ(bridge.Count(19), 2u);
    // Nodes nested below a riff belong to it as well, while a sibling whose name merely starts
    // with "r" does not.
    EXPECT_TRUE(IsBridgedPath(".app.lb.riff12.layer3.gain"));
    EXPECT_FALSE(IsBridgedPath(".app.lb.rs"));
}

TEST_F(ParameterFixture, IntegerTempoNode) {
    auto& tempo = Observed(new DControlIntNode("tempo", 20000, 400000, 120000, "mbpm"));
    EXPECT_EQ(tempo.ClassName(), "DCIN");
    // (120000 - 20000) / (400000 - 20000) = 0.2631579.
    EXPECT_NEAR(tempo.NormalValue(), 0.2631579f, 1e-6);
    tempo.SetNormal(0.5f);
    // 0.5 * 380000 + 20000 = 210000.
    EXPECT_EQ(tempo.Value(), 210000);
    // Small steps of the normal value are dropped. The difference is measured against the current
    // 0.5, so 0.51 changes nothing and 0.52 is compared with 0.5 again.
    tempo.SetNormal(0.51f);  // 2 %: ignored
    EXPECT_EQ(tempo.Value(), 210000);
    tempo.SetNormal(0.52f);  // 4 %: taken; 0.52f lies just below 0.52, and the value truncates
    EXPECT_EQ(tempo.Value(), 217599);
    EXPECT_EQ(observer.Count(9), 2u);
    tempo.SetValue(217599);  // the current value: no notice
    EXPECT_EQ(observer.Count(9), 2u);
    tempo.SetValue(500000);  // not clamped unless asked
    EXPECT_EQ(tempo.Value(), 500000);
    // Without clamping the normal value follows the value out of range: 480000 / 380000 is about
    // 1.26.
    EXPECT_GT(tempo.NormalValue(), 1.0f);
    const auto last = observer.With(9).back();
    EXPECT_EQ(last->InlineName(), ".app.tempo");
    EXPECT_EQ(last->InlineKind(), 3);
    EXPECT_EQ(last->InlineInt64(), 500000);
    tempo.SetClamping(true);
    // Sends a number other than the current 500000, so that the set can't be dropped as unchanged
    // before the clamp is reached.
    tempo.SetValue(500001);
    EXPECT_EQ(tempo.Value(), 400000);
}

TEST_F(ParameterFixture, IntegerMappingModesRoundTrip) {
    struct Case {
        int mode;
        int64_t min, max;
        bool inverted;
        int64_t value;
        float normal;
    };
    // The log rows use value - min + 1, so 9 on 0..99 gives log 10 / log 100 = 0.5. Without a law
    // the integer is its own normal value, and mode 4 behaves in the same way.
    const Case cases[] = {
        {DControlIntNode::kScaleLog, 0, 99, false, 9, 0.5f},
        {DControlIntNode::kScaleLog, 0, 99, false, 99, 1.0f},
        {DControlIntNode::kScaleLog, 0, 99, false, 0, 0.0f},
        {DControlIntNode::kScaleLinear, 1, 16, false, 1, 0.0f},
        {DControlIntNode::kScaleLinear, 1, 16, false, 16, 1.0f},
        {DControlIntNode::kScaleLinear, 0, 10, true, 10, 0.0f},
        {DControlIntNode::kScaleLinear, 0, 10, true, 0, 1.0f},
        {DControlIntNode::kScaleNone, 0, 10, false, 7, 7.0f},
        {4, 0, 10, false, 7, 7.0f},  // the float node's gain law does not exist here
    };
    for (const auto& c : cases) {
        DControlIntNode node("n", c.min, c.max, c.min, "Units");
        node.SetScaleMode(c.mode);
        node.SetInverted(c.inverted);
        EXPECT_NEAR(node.Normalise(c.value), c.normal, 1e-6) << c.mode << " " << c.value;
        // The way back must hit the exact integer. It truncates, so a result even slightly below
        // the whole number would come out one too low.
        EXPECT_EQ(node.Denormalise(c.normal), c.value) << c.mode << " " << c.normal;
    }
    DControlIntNode none("n", 0, 10, 0, "Units");
    none.SetScaleMode(DControlIntNode::kScaleNone);
    EXPECT_EQ(none.Denormalise(7.9f), 7);  // truncates
    EXPECT_EQ(none.Denormalise(-7.9f), -7);
    DControlIntNode defaults;
    EXPECT_EQ(defaults.Value(), 1);
    EXPECT_EQ(defaults.Units(), "Units");
}

TEST_F(ParameterFixture, IntegerStorage) {
    auto& node = Observed(new DControlIntNode("bars", 1, 960, 8, "Bars"));
    DMessage state(8);
    node.StoreState(state);
    int64_t v = 0;
    float n = 0;
    DString units;
    EXPECT_TRUE(state.FindInt64(".app.bars", v));
    EXPECT_EQ(v, 8);
    EXPECT_TRUE(state.FindFloat(".app.bars.normal", n));
    EXPECT_TRUE(state.FindString(".app.bars.units", units));
    EXPECT_EQ(units, "Bars");
    DMessage values(5);
    values.AddInt64(".app.bars", 16);
    node.RestoreValues(values);
    EXPECT_EQ(node.Value(), 16);
    DMessage byNormal(8);
    byNormal.AddFloat(".app.bars.normal", 1.0f);
    node.RestoreState(byNormal);
    // A normal value of 1.0 stands for the maximum, 960.
    EXPECT_EQ(node.Value(), 960);
    node.SetDisabled(true);
    // The message still holds 16, so staying at 960 shows that the disabled node refused it.
    node.RestoreState(values);
    EXPECT_EQ(node.Value(), 960);
}

TEST(ParameterRequests, ReachARunningGraphAsMessagesAtThePeriodStart) {
    // The graph's looper is driven by the audio callback: requests from other threads wait in
    // its queue until the next period drains it.
    auto graph = std::make_unique<DLooper>("lb");
    // No thread of its own drains the queue; the test does that by calling DispatchQueue, as the
    // start of a period would.
    graph->SetExternallyDriven(true);
    DControlFloatNode gain("gain", 0.0f, 1.0f, 1.0f, "Units");
    DControlIntNode tempo("tempo", 20000, 400000, 120000, "mbpm");
    graph->AddChild(&gain);
    graph->AddChild(&tempo);

    std::thread view([&] {
        gain.RequestNormal(0.25f);
        tempo.RequestValue(90000);
    });
    // The join makes sure both requests have been made before the values are read. They are still
    // the old ones, because a request from another thread must not touch a node directly.
    view.join();
    EXPECT_FLOAT_EQ(gain.Value(), 1.0f);
    EXPECT_EQ(tempo.Value(), 120000);
    graph->DispatchQueue();
    EXPECT_FLOAT_EQ(gain.Value(), 0.25f);
    EXPECT_EQ(tempo.Value(), 90000);

    gain.RequestValue(0.5f);
    graph->DispatchQueue();
    EXPECT_FLOAT_EQ(gain.Value(), 0.5f);
    // The nodes are locals declared after the graph and so are destroyed before it. Removing them
    // first keeps the graph from holding pointers to dead children.
    graph->RemoveChild(&tempo);
    graph->RemoveChild(&gain);
}
