// Buttons, indicators and knobs of the shipped skin, bound to real control nodes and driven by
// mouse messages injected into a headless window; what each shows is read from the frame number
// its drawn picture carries in its top-left pixel.

#include <cmath>

#include "audio/graph/DControlScrollNode.h"
#include "audio/graph/DControlTempoSyncNode.h"
#include "ui/controls/DButton.h"
#include "ui/controls/DKnob.h"
#include "ui/controls/tests/ControlsTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// A command target that logs what reaches it and acknowledges a command only when asked.
class CommandSink : public DNode {
public:
    explicit CommandSink(const DString& name) : DNode(name) {}
    void Handle(DMessagePtr message) override {
        codes.push_back(message->What());
        DString command;
        if (message->FindStringItem("CommandValue", command)) {
            commands.push_back(command);
            pending = message;
            return;
        }
        DNode::Handle(message);
    }
    // The node's own handling of the last command, which acknowledges it to its button.
    void Acknowledge() { DNode::Handle(pending); }
    std::vector<int32_t> codes;
    std::vector<DString> commands;
    DMessagePtr pending;
};

// A layer's nodes under ".app.lb.layer1" and panels of the 1024 skin watching it.
struct LayerDesk : Desk {
    DNode layer{"layer1"};
    DNode gainGroup{"gain"};
    FloatSpy gain{"gain", 0.0f, 2.0f, 1.0f, "x"};
    StringSpy mute{"mute", "off"};
    StringSpy filter{"filtermode", "low"};
    StringSpy step{"stepindicator", "1"};
    CommandSink sink{"sink"};
    DControlScrollNode scroll{"scroll"};
    DPanelView* panel;
    DPanelView* wah;
    DPanelView* list;
    LayerDesk() {
        lb.AddChild(&layer);
        for (DNode* n :
             std::initializer_list<DNode*>{&gainGroup, &mute, &sink, &filter, &step, &scroll})
            layer.AddChild(n);
        gainGroup.AddChild(&gain);
        mute.SetChoices({"on", "off"});
        filter.SetChoices({"low", "band", "high", "notch", "peak"});
        panel = new DPanelView("rifflayerpanel", LoadPanelZip(SkinFolder(1024) + "riff_layer.zip"));
        panel->AddCommandButton("Delete", "sink", "deletelayer", false);
        panel->AddCommandButton("Duplicate", "sink", "duplicatelayer", true);
        panel->AddKnob("Gain", "gain.gain");
        panel->AddButton("Mute", "mute", "on", "off", true);
        panel->AddButtonWithSpecial("Solo", "mute", "NULL", "off", "special", false);
        window.AddView(panel);
        panel->Watch(&layer);
        wah = new DPanelView("wah", LoadPanelZip(SkinFolder(1024) + "ploxen.zip"));
        wah->AddSwitchKnob("filter", "filtermode");
        wah->AddIndicator("i0", "stepindicator", "1", "NULL");
        wah->AddIndicator("i1", "stepindicator", "2", "NULL");
        window.AddView(wah);
        wah->SetPosition(0, 22);
        wah->Watch(&layer);
        list = new DPanelView("rifflistview", LoadPanelZip(SkinFolder(1024) + "riff_list.zip"));
        list->AddScrollKnob("ScrollKnob", ".app.lb.layer1.scroll");
        window.AddView(list);
        list->SetPosition(0, 42);
        list->BindControls();
    }
    DPanelControl& Get(DPanelView* p, const char* name) { return *p->Control(name); }
    static DPoint Centre(const DView& v) { return {v.Bounds().width / 2, v.Bounds().height / 2}; }
    // The frame number of the picture drawn for a control.
    int Shown(const DView& control) {
        window.Paint();
        const DPoint at = control.ToWindow(control.Bounds().Origin());
        return PixelOf(window.BackBuffer(), int(std::lround(at.x * 10)),
                       int(std::lround(at.y * 10)))
            .red;
    }
    // Drags by dy view units (upwards when negative) in one move.
    void Drag(const DView& v, float dy, int32_t buttons = kLeftButton) {
        const DPoint c = Centre(v);
        MouseAt(v, kMouseDownMessage, c, buttons);
        MouseAt(v, kMouseMoveMessage, {c.x, c.y + dy}, buttons);
        MouseAt(v, kMouseUpMessage, {c.x, c.y + dy}, buttons);
    }
};

}  // namespace

TEST(Buttons, CommandButtonPostsOnReleaseInsideAGestureAndWaitsForTheAck) {
    LayerDesk d;
    DView& button = d.Get(d.panel, "Delete");
    const DPoint c = d.Centre(button);
    d.MouseAt(button, kMouseDownMessage, c);
    EXPECT_EQ(d.Shown(button), 1);  // the pressed picture
    EXPECT_TRUE(d.sink.commands.empty());
    d.MouseAt(button, kMouseUpMessage, c);
    EXPECT_EQ(d.sink.codes, (std::vector<int32_t>{15, 1, 16}));
    EXPECT_EQ(d.sink.commands, (std::vector<DString>{"deletelayer"}));
    EXPECT_EQ(d.Shown(button), 0);
    d.Click(button, c);  // no acknowledgement yet: nothing
    EXPECT_EQ(d.sink.commands.size(), 1u);
    d.sink.Acknowledge();
    d.Click(button, c);
    EXPECT_EQ(d.sink.commands.size(), 2u);

    // Pressing and dragging out of the button cancels the click.
    d.sink.Acknowledge();
    d.sink.codes.clear();
    d.MouseAt(button, kMouseDownMessage, c);
    d.MouseAt(button, kMouseMoveMessage, {c.x, c.y + 30});
    d.MouseAt(button, kMouseUpMessage, {c.x, c.y + 30});
    EXPECT_TRUE(d.sink.codes.empty());
    EXPECT_EQ(d.Shown(button), 0);
}

// A panel closed while its button's command waits at the target: the acknowledgement that
// follows finds the button gone and is dropped, never posted to the freed button.
TEST(Buttons, AnAckForAButtonThatWentIsDropped) {
    LayerDesk d;
    DView& button = d.Get(d.panel, "Delete");
    d.Click(button, d.Centre(button));
    ASSERT_EQ(d.sink.commands, (std::vector<DString>{"deletelayer"}));
    d.window.RootView()->RemoveView(d.panel);
    delete d.panel;
    d.panel = nullptr;
    d.sink.codes.clear();
    d.sink.Acknowledge();
    EXPECT_TRUE(d.sink.codes.empty());
}

TEST(Buttons, CommandButtonFiringOnPressAndActivation) {
    LayerDesk d;
    auto& button = static_cast<DCommandButton&>(d.Get(d.panel, "Duplicate"));
    d.MouseAt(button, kMouseDownMessage, d.Centre(button));
    EXPECT_EQ(d.sink.commands, (std::vector<DString>{"duplicatelayer"}));
    d.MouseAt(button, kMouseUpMessage, d.Centre(button));
    d.sink.Acknowledge();
    EXPECT_FALSE(button.IsWaiting());
    d.sink.codes.clear();
    button.SetActive(true);  // no gesture notices, no wait
    EXPECT_EQ(d.sink.codes, (std::vector<int32_t>{1}));
    EXPECT_FALSE(button.IsWaiting());
    // A miss of the mask (the corner) takes nothing.
    d.sink.Acknowledge();
    d.MouseAt(button, kMouseDownMessage, {0.05f, 0.05f});
    EXPECT_EQ(d.sink.commands.size(), 2u);
}

TEST(Buttons, ToggleWritesItsTextsAndFollowsTheNode) {
    LayerDesk d;
    auto& mute = static_cast<DSimpleButton&>(d.Get(d.panel, "Mute"));
    EXPECT_EQ(mute.State(), DSimpleButton::kOff);
    d.mute.Clear();
    d.Click(mute, d.Centre(mute));
    ASSERT_GE(d.mute.codes.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(d.mute.codes.begin(), d.mute.codes.begin() + 3),
              (std::vector<int32_t>{15, 8, 16}));
    DString written;
    EXPECT_TRUE(d.mute.messages[1]->FindString(d.mute.Path(), written));
    EXPECT_EQ(written, "on");
    EXPECT_EQ(d.mute.Value(), "on");
    EXPECT_EQ(mute.State(), DSimpleButton::kOn);  // from the node's notice
    EXPECT_EQ(d.Shown(mute), 2);                  // the lit picture
    d.Click(mute, d.Centre(mute));
    EXPECT_EQ(d.mute.Value(), "off");
    EXPECT_EQ(d.Shown(mute), 0);

    // Disabled: the special picture, clicks ignored; enabled again: the node's value decides.
    d.mute.SetDisabled(true);
    EXPECT_EQ(mute.State(), DSimpleButton::kSpecialState);
    d.mute.Clear();
    d.Click(mute, d.Centre(mute));
    EXPECT_TRUE(d.mute.codes.empty());
    d.mute.SetDisabled(false);
    EXPECT_EQ(mute.State(), DSimpleButton::kOff);
}

TEST(Buttons, ToggleWithNullTextOrSpecialValuePostsNoValue) {
    LayerDesk d;
    auto& solo = static_cast<DSimpleButton&>(d.Get(d.panel, "Solo"));  // on text "NULL"
    d.mute.Clear();
    d.Click(solo, d.Centre(solo));  // sends on release
    ASSERT_GE(d.mute.codes.size(), 3u);
    EXPECT_EQ(d.mute.codes[1], 8);
    EXPECT_EQ(d.mute.messages[1]->ItemCount(), 0u);
    EXPECT_EQ(solo.State(), DSimpleButton::kOff);
    d.mute.SetValue("special");
    EXPECT_EQ(solo.State(), DSimpleButton::kSpecialState);
    d.mute.Clear();
    d.Click(solo, d.Centre(solo));
    ASSERT_GE(d.mute.codes.size(), 2u);
    EXPECT_EQ(d.mute.messages[1]->ItemCount(), 0u);
    EXPECT_EQ(solo.State(), DSimpleButton::kSpecialState);
}

TEST(Knobs, DragSendsNormalValuesInsideTouchAndGesture) {
    LayerDesk d;
    auto& knob = static_cast<DKnob&>(d.Get(d.panel, "Gain"));
    EXPECT_FLOAT_EQ(knob.Position(), 0.5f);  // the node's 1 of 0..2
    d.gain.Clear();
    d.Drag(knob, -10);  // 10 units up at gain 0.5: half the travel
    EXPECT_EQ(d.gain.codes.front(), 13);
    EXPECT_EQ(d.gain.codes[1], 15);
    EXPECT_EQ(d.gain.codes[2], 3);
    EXPECT_EQ(d.gain.codes[d.gain.codes.size() - 2], 14);
    EXPECT_EQ(d.gain.codes.back(), 16);
    EXPECT_FLOAT_EQ(d.gain.NormalValue(), 1.0f);
    EXPECT_EQ(knob.ShownFrame(), 31);
    EXPECT_EQ(d.Shown(knob), 31);
    d.Drag(knob, 40);  // far down: clamped at 0
    EXPECT_FLOAT_EQ(d.gain.NormalValue(), 0.0f);
    EXPECT_EQ(d.Shown(knob), 0);

    // A right-click resets to the default, touching without gesture notices or release.
    d.gain.Clear();
    d.MouseAt(knob, kMouseDownMessage, d.Centre(knob), kRightButton);
    d.MouseAt(knob, kMouseUpMessage, d.Centre(knob), 0);  // the release reports no button held
    EXPECT_FLOAT_EQ(d.gain.Value(), 1.0f);
    EXPECT_EQ(d.gain.codes[0], 13);
    EXPECT_EQ(d.gain.codes[1], 3);
    for (int32_t code : d.gain.codes) EXPECT_TRUE(code != 15 && code != 16) << code;

    // A disabled node takes no input at all.
    d.gain.SetDisabled(true);
    d.gain.Clear();
    d.Drag(knob, -10);
    EXPECT_TRUE(d.gain.codes.empty());
}

TEST(Knobs, SwitchKnobStepsThroughTheChoices) {
    LayerDesk d;
    auto& knob = static_cast<DSwitchKnob&>(d.Get(d.wah, "filter"));
    EXPECT_EQ(d.Shown(knob), 0);
    d.filter.Clear();
    const DPoint c = LayerDesk::Centre(knob);
    d.MouseAt(knob, kMouseDownMessage, c);
    d.MouseAt(knob, kMouseMoveMessage, {c.x, c.y - 3});  // 0.45 of a choice: nothing yet
    EXPECT_EQ(d.filter.Value(), "low");
    d.MouseAt(knob, kMouseMoveMessage, {c.x, c.y - 7});  // past 1
    EXPECT_EQ(d.filter.Value(), "band");
    EXPECT_EQ(d.Shown(knob), 1);
    d.MouseAt(knob, kMouseMoveMessage, {c.x, c.y - 200});  // never past the last choice
    d.MouseAt(knob, kMouseUpMessage, {c.x, c.y - 200});
    EXPECT_EQ(d.filter.Value(), "peak");
    EXPECT_FLOAT_EQ(knob.Position(), 4.0f);
    EXPECT_EQ(d.filter.codes.front(), 15);
    EXPECT_EQ(d.filter.codes.back(), 16);
    d.filter.SetValue("band");
    EXPECT_EQ(d.Shown(knob), 1);
}

TEST(Knobs, ScrollKnobIsInertUntilTheNodeHasASize) {
    LayerDesk d;
    auto& knob = static_cast<DScrollKnob&>(d.Get(d.list, "ScrollKnob"));
    EXPECT_FLOAT_EQ(knob.Scale(), 0.0f);  // size 1: everything in view
    d.Drag(knob, -10);
    EXPECT_FLOAT_EQ(d.scroll.Position(), 0.0f);
    d.scroll.SetSize(0.25f);
    EXPECT_FLOAT_EQ(knob.Scale(), 0.75f);
    EXPECT_EQ(knob.SpecialFrame(), 33);  // 44 × 0.75
    d.Drag(knob, -5);                    // 5 units up: 0.25 of the travel, of which 0.75 is in use
    EXPECT_NEAR(d.scroll.Position(), 0.25f / 0.75f, 1e-5);
    d.scroll.SetPosition(1.0f);
    EXPECT_FLOAT_EQ(knob.Position(), 0.75f);
}

TEST(Indicators, LampFollowsTheStep) {
    LayerDesk d;
    DView& first = d.Get(d.wah, "i0");
    DView& second = d.Get(d.wah, "i1");
    EXPECT_EQ(d.Shown(first), 1);  // the node shows step 1
    EXPECT_EQ(d.Shown(second), 0);
    d.step.SetValue("2");
    EXPECT_EQ(d.Shown(first), 0);
    EXPECT_EQ(d.Shown(second), 1);
}

TEST(Knobs, TempoSyncedKnobShowsItsNoteValueWhileDragged) {
    LayerDesk d;
    DControlTempoSyncNode speed("speed", 10.0f, 2000.0f, 500.0f);
    d.layer.AddChild(&speed);
    d.panel->AddKnob("Pan", "speed");  // added after the build: bound at the next rebinding
    auto& knob = static_cast<DKnob&>(*d.panel->Controls().back());
    d.panel->Build();
    d.panel->BindControls();
    ASSERT_EQ(knob.Target(), &speed);
    d.MouseAt(knob, kMouseDownMessage, LayerDesk::Centre(knob));
    EXPECT_TRUE(d.window.IsTooltipShown());
    EXPECT_EQ(d.window.TooltipView()->Frame().Origin(), knob.ToWindow(knob.Bounds().Origin()));
    d.MouseAt(knob, kMouseUpMessage, LayerDesk::Centre(knob));
    EXPECT_FALSE(d.window.IsTooltipShown());
    d.layer.RemoveChild(&speed);
}

TEST(Knobs, DisabledNodeGreysTheControl) {
    LayerDesk d;
    auto& knob = static_cast<DKnob&>(d.Get(d.panel, "Gain"));
    const DPoint centre = knob.ToWindow(LayerDesk::Centre(knob));
    const auto at = [&] {
        d.window.Paint();
        return PixelOf(d.window.BackBuffer(), int(centre.x * 10), int(centre.y * 10));
    };
    const DColor enabled = at();
    d.gain.SetDisabled(true);
    EXPECT_TRUE(knob.IsDisabled());
    const DColor disabled = at();
    EXPECT_NE(enabled, disabled);
    d.gain.SetDisabled(false);
    EXPECT_FALSE(knob.IsDisabled());
    EXPECT_EQ(at(), enabled);
}
