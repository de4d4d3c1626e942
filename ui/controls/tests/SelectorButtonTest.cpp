// The selector button over a panel of its three pieces: the frames it shows for selected,
// inactive and on, its right cap toggling the on node, a click choosing its value, and the
// popup form's body posting the user command named like the button.

#include <gtest/gtest.h>

#include "audio/graph/DSessionBridge.h"
#include "ui/controls/DSelectorButton.h"
#include "ui/controls/tests/ControlsTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// Pieces of 20 x 40 pixels (2 x 4 units at the desk's scale); each frame's red byte is its number.
DPanelResourcePtr SelectorPanel() {
    static DPanelResourcePtr panel = [] {
        ZipWriter zip("selector_pieces.zip");
        zip.Add("backdrop.nfo", "\"Type\":\"Panel\"\n").Add("backdrop.png", Picture(60, 40));
        for (const char* piece : {"selectleft", "selectmid", "selectright"}) {
            zip.Add(std::string(piece) + ".nfo", "\"Type\":\"Button\"\n");
            for (int frame = 0; frame < 4; ++frame)
                zip.Add(std::string(piece) + "/visual/" + std::to_string(frame) + ".png",
                        Picture(20, 40, {uint8_t(frame), 80, 80, 255}));
            zip.Add(std::string(piece) + "/mask/0.png", Picture(20, 40));
        }
        return LoadPanelZip(zip.Close());
    }();
    return panel;
}

struct SelectorDesk : Desk {
    Spy<DLooper> application{"app2"};
    StringSpy target{"drumkit", "Rock"};
    StringSpy on{"switch", "off"};
    SelectorDesk() {
        lb.AddChild(&target);
        lb.AddChild(&on);
    }
    DSelectorButton* Add(DSelectorButton* button, const DRect& frame) {
        button->SetFrame(frame);
        window.AddView(button);
        button->Invalidate();
        window.Paint();
        return button;
    }
    std::vector<int> Frames(DSelectorButton& button) {
        button.Invalidate();
        window.Paint();
        int left, middle, right;
        button.ShownFrames(left, middle, right);
        return {left, middle, right};
    }
};

}  // namespace

TEST(SelectorButton, FramesFollowTheTargetTheOnNodeAndThePanel) {
    SelectorDesk d;
    auto* button =
        d.Add(new DSelectorButton(SelectorPanel(), "Jazz", "Jazz", "on", false), {10, 10, 20, 4});
    button->SetTargetNode(&d.target);
    button->SetOnNode(&d.on);
    EXPECT_FALSE(button->IsSelected());
    EXPECT_EQ(d.Frames(*button), (std::vector<int>{2, 2, 2}));
    d.target.SetValue("Jazz");
    EXPECT_TRUE(button->IsSelected());
    EXPECT_EQ(d.Frames(*button), (std::vector<int>{0, 0, 0}));
    d.on.SetValue("on");
    EXPECT_EQ(d.Frames(*button), (std::vector<int>{0, 0, 1}));
    button->SetActive(false);
    EXPECT_EQ(d.Frames(*button), (std::vector<int>{2, 2, 3}));
    d.target.SetValue("Rock");
    EXPECT_FALSE(button->IsSelected());
    // The right cap follows the middle pieces that leave room for it with some to spare: 2 + 7
    // pieces of 2 units, then the cap at 16 in a button of 20.
    const DRect cap = button->RightCapRect();
    EXPECT_FLOAT_EQ(cap.width, 2);
    EXPECT_FLOAT_EQ(cap.left, 16);
}

TEST(SelectorButton, ClicksChooseTheValueAndToggleTheOnNode) {
    SelectorDesk d;
    auto* button =
        d.Add(new DSelectorButton(SelectorPanel(), "Jazz", "Jazz", "on", false), {10, 10, 20, 4});
    button->SetTargetNode(&d.target);
    button->SetOnNode(&d.on);
    d.Frames(*button);  // the right cap's place is known once drawn
    const DRect cap = button->RightCapRect();
    d.MouseAt(*button, kMouseDownMessage, {cap.left + 1, 1});
    EXPECT_EQ(d.on.Value(), "on");
    d.MouseAt(*button, kMouseDownMessage, {cap.left + 1, 1});
    EXPECT_EQ(d.on.Value(), "off");
    d.MouseAt(*button, kMouseDownMessage, {3, 1});
    EXPECT_EQ(d.target.Value(), "Jazz");

    // With the collaboration bridge set, a riff's on node is also told to the bridge.
    Spy<DNode> bridge("bridge");
    d.lb.AddChild(&bridge);
    SetTheSessionBridge(&bridge);
    struct Unset {
        ~Unset() { SetTheSessionBridge(nullptr); }
    } unset;
    StringSpy riffMute("riffmute", "off");
    DNode riff("riff1");
    d.lb.AddChild(&riff);
    riff.AddChild(&riffMute);
    button->SetOnNode(&riffMute);
    d.MouseAt(*button, kMouseDownMessage, {cap.left + 1, 1});
    EXPECT_EQ(riffMute.Value(), "on");
    ASSERT_EQ(bridge.codes, std::vector<int32_t>{19});
    DString path;
    bridge.messages[0]->FindString("path", path);
    EXPECT_EQ(path, riffMute.Path());

    // Without a second text there is no right cap and nothing toggles.
    auto* plain =
        d.Add(new DSelectorButton(SelectorPanel(), "Rock", "Rock", "", false), {10, 20, 20, 4});
    plain->SetOnNode(&d.on);
    d.Frames(*plain);
    EXPECT_FLOAT_EQ(plain->RightCapRect().width, 0);
    d.MouseAt(*plain, kMouseDownMessage, {18, 1});
    EXPECT_EQ(d.on.Value(), "off");
}

TEST(SelectorButton, ThePopupFormsBodyRunsTheUserCommand) {
    // The desk's tree with an application that keeps what it is asked.
    Spy<DLooper> app{"app"};
    DNode lb{"lb"};
    DWindow window{"desk", {0, 0, 1200, 700}};
    StringSpy kit{"drumkit", ""};
    app.AddChild(&lb);
    app.AddChild(&window);
    lb.AddChild(&kit);
    window.SetScale({10, 10});
    window.Open();
    auto* button = new DSelectorButton(SelectorPanel(), "Drums", "", "", true);
    button->SetFrame({10, 10, 24, 4});
    window.AddView(button);
    window.Paint();
    kit.SetChoices({"Rock", "Jazz"});
    kit.SetValue("Rock");
    button->SetPopupNode(&kit);
    const DRect arrow = button->PopupArrowRect();
    EXPECT_FLOAT_EQ(arrow.left, 2);
    EXPECT_FLOAT_EQ(arrow.width, 4);
    // The body, beyond the triangle, with a value in the popup node: the user command.
    const DPoint body = button->ToWindow(DPoint{arrow.left + arrow.width + 4, 1});
    app.Clear();
    window.Handle(Mouse(kMouseDownMessage, body.x * 10, body.y * 10));
    ASSERT_EQ(app.codes, std::vector<int32_t>{kCommandMessage});
    DString command;
    app.messages[0]->FindString("CommandValue", command);
    EXPECT_EQ(command, "Drums");
    EXPECT_EQ(kit.Value(), "Rock");
}
