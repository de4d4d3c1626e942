/*
 * Checks a float control whose value can follow a curve of time and value keys, driven by hand
 * through ApplyAutomation rather than by a running transport. The fixture puts a one-bar
 * transport, the control and a recording observer into an owned tree. The tests then set keys,
 * send messages or restore stored text, and read back the value, the key times or the recorded
 * messages. The transport's length matters to the restoring tests, since the beat grid is laid
 * over it. The session bridge is global state, so the fixture clears it when it is torn down.
 */
#include <gtest/gtest.h>

#include "audio/graph/DControlAutoFloatNode.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/graph/DTransportNode.h"
#include "audio/graph/tests/TestNodes.h"
#include "core/DException.h"

using namespace quillfen;
using quillfen::test::Recorder;
using quillfen::test::OwnedTree;

namespace {
// OwnedTree is a base, so it is built before the members and Own can already be called from their
// initialisers. It is also destroyed after the destructor body has run.
struct AutomationFixture : ::testing::Test, OwnedTree {
    DTransportNode& transport = Own(new DTransportNode("transport", 44100.0f, true, 960));
    DControlAutoFloatNode& gain = Own(new DControlAutoFloatNode("Automation", 0.0f, 1.0f, 1.0f, "Units"));
    Recorder& observer = Own(new Recorder("observer"));

    AutomationFixture() {
        transport.SetLengthInBars(1);
        gain.SetTransport(&transport);
        gain.AddTarget(&observer);
        // Drops whatever the set-up sent to the observer, so that a later count, such as the
        // single message 9 after a restore, holds just what the test caused.
        observer.Clear();
    }
    // The bridge is a global pointer, and the edit report test points it at a Recorder owned by
    // this fixture's base. It has to be cleared here, before the base frees that node.
    ~AutomationFixture() override { SetTheSessionBridge(nullptr); }
    // Reads the times from a copy of the keys, in the order the list holds them. The expected
    // vectors are ascending, so comparing against them checks the order as well.
    std::vector<int64_t> Times() {
        DTimeValueList copy;
        gain.CopyKeysTo(copy);
        std::vector<int64_t> times;
        for (const auto& [t, v] : copy.Keys()) times.push_back(t);
        return times;
    }
};
}  // namespace

TEST_F(AutomationFixture, ApplyFollowsTheCurveOnlyWhenEnabled) {
    gain.ApplyAutomation(0);  // empty list: nothing
    EXPECT_FLOAT_EQ(gain.Value(), 1.0f);
    gain.SetKey(7680, 0.5f);
    gain.SetKey(15360, 0.25f);
    gain.ApplyAutomation(8000);  // not enabled
    EXPECT_FLOAT_EQ(gain.Value(), 1.0f);

    gain.EnableAutomation(true);
    gain.ApplyAutomation(0);  // before the first key there is no value
    EXPECT_FLOAT_EQ(gain.Value(), 1.0f);
    // A key holds until the next one and nothing is interpolated: 8000 lies between 7680 and 15360
    // and gets 0.5, and so does 15359, one tick before the change.
    gain.ApplyAutomation(8000);
    EXPECT_FLOAT_EQ(gain.Value(), 0.5f);
    gain.ApplyAutomation(15360);
    EXPECT_FLOAT_EQ(gain.Value(), 0.25f);
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(15359), 0.5f);
    int64_t t = 0;
    float v = 0;
    ASSERT_TRUE(gain.PreviousKey(20000, t, v));
    EXPECT_EQ(t, 15360);
    ASSERT_TRUE(gain.NextKey(1, t, v));
    EXPECT_EQ(t, 7680);
}

// While the control is held, each forward step erases the keys strictly between the last touch
// position and the new one. The end points survive: 1000 to 3000 drops 2000, and 3000 to 5000
// drops 4000. Key 0 stays because the touch starts at 1.
TEST_F(AutomationFixture, HeldControlErasesThePassedKeys) {
    for (int64_t t : {0, 1000, 2000, 3000, 4000, 5000, 6000}) gain.SetKey(t, 0.5f);
    gain.EnableAutomation(true);
    gain.SetValue(0.8f);
    gain.Handle(std::make_shared<DMessage>(DControlAutoFloatNode::kControlHeld));
    EXPECT_EQ(gain.TouchPosition(), 1);
    gain.ApplyAutomation(1000);  // erases (1, 1000)
    gain.ApplyAutomation(3000);  // erases (1000, 3000)
    gain.ApplyAutomation(5000);
    EXPECT_FLOAT_EQ(gain.Value(), 0.8f);  // the curve does not drive a held control
    EXPECT_EQ(Times(), (std::vector<int64_t>{0, 1000, 3000, 5000, 6000}));
    gain.ApplyAutomation(4000);  // moving back erases nothing
    EXPECT_EQ(gain.TouchPosition(), 4000);
    gain.Handle(std::make_shared<DMessage>(DControlAutoFloatNode::kControlReleased));
    // Once released, the control follows the curve again: 5500 falls after the surviving key at
    // 5000, so 0.5 replaces the 0.8 set by hand.
    gain.ApplyAutomation(5500);
    EXPECT_FLOAT_EQ(gain.Value(), 0.5f);
}

TEST_F(AutomationFixture, SwitchAndMessagesEnableTheTransportWatch) {
    EXPECT_FALSE(gain.IsAutomationEnabled());
    gain.Handle(std::make_shared<DMessage>(DControlAutoFloatNode::kAutomationOn));
    EXPECT_TRUE(gain.IsAutomationEnabled());
    const auto targets = transport.Targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), &gain), targets.end());
    gain.Handle(std::make_shared<DMessage>(DControlAutoFloatNode::kAutomationOff));
    EXPECT_FALSE(gain.IsAutomationEnabled());
    gain.AutomationSwitch().SetValue("on");
    EXPECT_TRUE(gain.IsAutomationEnabled());
    gain.AutomationSwitch().SetValue("off");
    EXPECT_FALSE(gain.IsAutomationEnabled());
    // Fetched again because the earlier list is a copy taken while automation was on.
    const auto after = transport.Targets();
    EXPECT_EQ(std::find(after.begin(), after.end(), &gain), after.end());
    // Per-key paths address the node itself.
    DNode* found = nullptr;
    // No key was set at 7680 in this test; the path resolves to the control all the same.
    ASSERT_TRUE(tree.app->FindNode(".app.Automation.7680", found));
    EXPECT_EQ(found, &gain);
    ASSERT_TRUE(tree.app->FindNode(".app.Automation.automation", found));
    EXPECT_EQ(found, &gain.AutomationSwitch());
}

TEST_F(AutomationFixture, StoresOnlyKeysBelowNeutral) {
    DMessage empty(5);
    gain.StoreValues(empty);
    EXPECT_EQ(empty.ItemCount(), 0u);
    gain.SetKey(0, 1.0f);
    gain.SetKey(7680, 0.5f);
    // Close enough to 1.0 to count as neutral, so it is left out just like the exact 1.0 at key 0.
    // That leaves 7680 as the one key in the stored text.
    gain.SetKey(15360, 0.9995f);
    DMessage stored(5);
    gain.StoreValues(stored);
    DString text;
    ASSERT_TRUE(stored.FindString(".app.Automation.autokeyvalue", text));
    EXPECT_EQ(text, "[[7680]|[0.500000]]");
    float value = 0;
    // StoreValues writes the curve without the control's plain value, while StoreState below adds
    // both that value and the switch.
    EXPECT_FALSE(stored.FindFloat(".app.Automation", value));
    DMessage state(8);
    gain.StoreState(state);
    EXPECT_TRUE(state.FindString(".app.Automation.autokeyvalue", text));
    EXPECT_TRUE(state.FindFloat(".app.Automation", value));
    EXPECT_TRUE(state.FindString(".app.Automation.automation", text));
}

TEST_F(AutomationFixture, RestoreLaysTheBeatGridUnderTheStoredKeys) {
    DMessage stored(5);
    stored.AddString(".app.Automation.autokeyvalue", "[[7680]|[0.500000]]");
    gain.RestoreValues(stored);
    // One bar gives eight grid keys 7680 ticks apart, the last at 7 * 7680 = 53760. They start at
    // the neutral 1.0, and the stored 0.5 then replaces the one at 7680.
    EXPECT_EQ(Times(), (std::vector<int64_t>{0, 7680, 15360, 23040, 30720, 38400, 46080, 53760}));
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(7680), 0.5f);
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(0), 1.0f);
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(53760), 1.0f);
    ASSERT_EQ(observer.Count(9), 1u);
    float v = 0;
    EXPECT_TRUE(observer.With(9)[0]->FindFloat(".app.Automation.7680", v));
    EXPECT_FLOAT_EQ(v, 0.5f);

    // The round trip: what is stored reads back to the same keys.
    DMessage again(5);
    gain.StoreValues(again);
    DString text;
    ASSERT_TRUE(again.FindString(".app.Automation.autokeyvalue", text));
    EXPECT_EQ(text, "[[7680]|[0.500000]]");

    // An empty curve restores to the plain grid.
    DMessage none(5);
    none.AddString(".app.Automation.autokeyvalue", "[[]|[]]");
    gain.RestoreValues(none);
    EXPECT_EQ(Times().size(), 8u);
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(7680), 1.0f);

    // 8 bars of 4/4: 64 keys every 7680 ticks up to 483840.
    transport.SetLengthInBars(8);
    gain.ResetToBeatGrid();
    EXPECT_EQ(Times().size(), 64u);
    EXPECT_EQ(Times().back(), 483840);
}

// The older form keeps times and values in two comma-separated items, paired by position. Lists of
// different lengths are refused in both forms.
TEST_F(AutomationFixture, OlderFilesAndUnequalListsThrow) {
    DMessage old(5);
    old.AddString(".app.Automation.autokeys", "0,15360");
    old.AddString(".app.Automation.autovalues", "0.25,0.75");
    gain.RestoreValues(old);
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(0), 0.25f);
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(15360), 0.75f);

    DMessage bad(5);
    bad.AddString(".app.Automation.autokeys", "0,15360");
    bad.AddString(".app.Automation.autovalues", "0.5");
    // A try block rather than EXPECT_THROW, because the text, with its closing line break, and the
    // code are checked too. FAIL leaves the test if nothing is thrown.
    try {
        gain.RestoreValues(bad);
        FAIL() << "no exception";
    } catch (const DException& e) {
        EXPECT_EQ(e.Text(), "DControlAutoFloatNode keysize != valuesize\n");
        EXPECT_EQ(e.Code(), -1);
    }
    DMessage badPairs(5);
    badPairs.AddString(".app.Automation.autokeyvalue", "[[1,2]|[0.5]]");
    EXPECT_THROW(gain.RestoreValues(badPairs), DException);
}

TEST_F(AutomationFixture, RestoreStateTakesPerKeyItemsButNotTheNodesOwn) {
    DMessage state(8);
    gain.SetKey(0, 0.3f);  // a key at 0 must survive the node's own ".start" and ".normal" items
    gain.StoreState(state);
    // 23040 is 3 * 7680, already a grid position, so this item changes a value without adding a
    // ninth key.
    state.AddFloat(".app.Automation.23040", 0.125f);
    gain.ClearAutomation();
    gain.RestoreState(state);
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(23040), 0.125f);
    EXPECT_EQ(Times().size(), 8u);  // laid on the grid first
    gain.SetKey(0, 0.3f);
    gain.RestoreState(state);
    EXPECT_FLOAT_EQ(gain.AutomationValueAt(0), 0.3f);
}

TEST_F(AutomationFixture, EditReportTravelsWithTheCurve) {
    DNode& lb = Own(new DNode("lb"));
    auto* riff = new DNode("riff1");
    // These two are handed to the owner directly and attached by AddChild, since they belong below
    // lb and riff1 rather than directly under the app.
    owned.emplace_back(riff);
    lb.AddChild(riff);
    auto* riffGain = new DControlAutoFloatNode("gain", 0.0f, 1.0f, 1.0f, "Units");
    owned.emplace_back(riffGain);
    riff->AddChild(riffGain);
    Recorder& bridge = Own(new Recorder("bridge"));
    riffGain->SetKey(7680, 0.5f);
    // Installed after the key is set, so the count below covers just what message 16 sends.
    SetTheSessionBridge(&bridge);
    riffGain->Handle(std::make_shared<DMessage>(16));
    ASSERT_EQ(bridge.Count(19), 2u);  // the value, then the curve
    DString path, text;
    EXPECT_TRUE(bridge.With(19)[1]->FindString("path", path));
    EXPECT_EQ(path, ".app.lb.riff1.gain.autokeyvalue");
    EXPECT_TRUE(bridge.With(19)[1]->FindString(".app.lb.riff1.gain.autokeyvalue", text));
    EXPECT_EQ(text, "[[7680]|[0.500000]]");
}
