// The gain automation view: its drawing styles by riff length, the keys it starts from, and
// editing with the mouse (painting with the left button, dragging a key with the right).

#include <algorithm>
#include <map>

#include "screens/DBarGraphAutomationView.h"
#include "screens/tests/ScreenRig.h"

using namespace quillfen;
using namespace quillfen::screens_test;
using quillfen::testing::PixelOf;

namespace {

// The view (160 x 10 units: 1600 x 100 pixels) at the window's top-left, over nothing.
struct AutomationScene {
    ScreenDesk desk{1700, 200};
    DBarGraphAutomationView* view = new DBarGraphAutomationView("Automation", {0, 0, 160, 10});
    explicit AutomationScene(int64_t bars) {
        desk.transport.SetLengthInBars(bars);
        desk.window.AddView(view);
        view->Watch(&desk.automation);
    }
    static std::map<int64_t, float> ByTime(const DTimeValueList& list) {
        return {list.Keys().begin(), list.Keys().end()};
    }
    std::map<int64_t, float> NodeKeys() {
        DTimeValueList keys;
        desk.automation.CopyKeysTo(keys);
        return ByTime(keys);
    }
    // Runs of lit pixels (any alpha) along a row of the window.
    int LitRuns(int y) {
        desk.window.Paint();
        const DBitmap& back = desk.window.BackBuffer();
        int runs = 0;
        bool lit = false;
        for (int x = 0; x < 1600; ++x) {
            const bool now = PixelOf(back, x, y).alpha > 0;
            if (now && !lit) ++runs;
            lit = now;
        }
        return runs;
    }
    DPoint AtKey(int64_t tick, float y) const {
        // One quarter note is 15360 ticks; the window is the whole loop.
        const double beats = double(desk.transport.LengthInBeats());
        return {float(double(tick) / (beats * 15360.0) * 160.0) + 0.5f, y};
    }
};

}  // namespace

TEST(AutomationView, StyleFollowsTheRiffLengthAndAKeylessNodeGetsABeatGrid) {
    AutomationScene scene(4);
    // A node without keys gets the node's beat grid (a key on every beat and half beat) as soon
    // as the view watches it, and the view draws a bar per key.
    const auto keys = scene.NodeKeys();
    ASSERT_EQ(keys.size(), 32u);
    EXPECT_EQ(keys.rbegin()->first, 31 * 7680);
    EXPECT_EQ(scene.view->Keys().Count(), 32u);
    EXPECT_FALSE(scene.view->DrawsArea());
    EXPECT_EQ(scene.LitRuns(50), 32) << "a 4-bar riff in 4/4 shows a bar per key";

    scene.desk.transport.SetLengthInBars(8);
    scene.view->Watch(&scene.desk.automation);
    EXPECT_TRUE(scene.view->DrawsArea());
    EXPECT_EQ(scene.LitRuns(50), 1) << "an 8-bar riff shows one area";

    scene.desk.transport.SetLengthInBars(2);
    scene.view->Watch(&scene.desk.automation);
    EXPECT_FALSE(scene.view->DrawsArea()) << "rebinding to a short riff brings the bars back";

    scene.view->Release();
    EXPECT_EQ(scene.view->AutomationNode(), nullptr);
    const auto targets = scene.desk.automation.Targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), scene.view), 0) << "the node lets go too";
    EXPECT_FALSE(scene.view->Keys().HasKeys());
}

TEST(AutomationView, BarHeightsFollowTheNodesKeys) {
    AutomationScene scene(1);  // eight keys, a bar of 200 pixels each
    auto set = DMessage::Make(8);
    set->AddFloat(scene.desk.automation.Path() + ".15360", 0.25f);
    scene.desk.automation.Handle(set);
    EXPECT_FLOAT_EQ(AutomationScene::ByTime(scene.view->Keys()).at(15360), 0.25f)
        << "the notice reaches the copy";
    scene.desk.window.Paint();
    const DBitmap& back = scene.desk.window.BackBuffer();
    EXPECT_GT(PixelOf(back, 100, 20).alpha, 0) << "the first bar stands at full height";
    EXPECT_EQ(PixelOf(back, 500, 60).alpha, 0) << "the third stands a quarter high";
    EXPECT_GT(PixelOf(back, 500, 85).alpha, 0);
    EXPECT_EQ(PixelOf(back, 500, 150).alpha, 0) << "nothing below the view";
}

TEST(AutomationView, FastLeftStrokeRampsEveryKeyItPassesOver) {
    AutomationScene scene(1);  // keys every 7680 ticks, from 0 to 53760
    // Press over the first key high up, then jump to the last key low down in one move.
    scene.desk.Mouse(*scene.view, kMouseDownMessage, scene.AtKey(0, 2.0f), kLeftButton);
    EXPECT_TRUE(scene.view->IsEditing());
    scene.desk.Mouse(*scene.view, kMouseMoveMessage, scene.AtKey(46080, 8.0f), kLeftButton);
    scene.desk.Mouse(*scene.view, kMouseUpMessage, scene.AtKey(46080, 8.0f), kLeftButton);
    EXPECT_FALSE(scene.view->IsEditing());
    const auto keys = scene.NodeKeys();
    EXPECT_NEAR(keys.at(0), 0.8f, 1e-4);
    EXPECT_NEAR(keys.at(15360), 0.6f, 1e-4);
    EXPECT_NEAR(keys.at(30720), 0.4f, 1e-4);
    EXPECT_NEAR(keys.at(46080), 0.2f, 1e-4);
    EXPECT_EQ(AutomationScene::ByTime(scene.view->Keys()), keys)
        << "the view's copy follows the notices";
}

TEST(AutomationView, RightDragMovesOneKeyAndClampsAtBothEnds) {
    AutomationScene scene(1);
    const DPoint press = scene.AtKey(15360, 5.0f);
    struct Drag {
        float y;
        float value;
    };
    // Twice the view's height changes the value by 1; beyond that it stays within 0..1.
    for (const Drag& drag : {Drag{0.0f, 1.0f}, Drag{25.0f, 0.0f}, Drag{10.0f, 0.75f}}) {
        auto reset = DMessage::Make(8);
        reset->AddFloat(scene.desk.automation.Path() + ".15360", 1.0f);
        scene.desk.automation.Handle(reset);
        scene.desk.Mouse(*scene.view, kMouseDownMessage, press, kRightButton);
        scene.desk.Mouse(*scene.view, kMouseMoveMessage, {press.x + 30.0f, drag.y}, kRightButton);
        scene.desk.Mouse(*scene.view, kMouseUpMessage, {press.x + 30.0f, drag.y}, kRightButton);
        const auto keys = scene.NodeKeys();
        EXPECT_NEAR(keys.at(15360), drag.value, 1e-4) << "drag to y " << drag.y;
        EXPECT_FLOAT_EQ(keys.at(30720), 1.0f) << "only the grabbed key moves";
    }
}
