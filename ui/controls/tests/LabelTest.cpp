// Labels, spinners and popup labels on the shipped skin: typing, length limits, ellipsis, focus
// passing, typed and dragged numbers, value lists and divisors, and the nested popup's menu tree
// and reports.

#include "ui/controls/DLabel.h"
#include "ui/controls/DPopupLabel.h"
#include "ui/controls/tests/ControlsTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// Puts string and number nodes under one riff node and binds the labels and spinners of two skin
// panels to them, the panels looking their nodes up by name when they watch the riff. Tests send
// clicks and key messages in through the window, or call a control directly, then check both the
// control's own state and what the spy nodes recorded. The spies keep every code and message until
// cleared, so a test clears them just before the step it wants to judge.
struct LabelDesk : Desk {
    DNode riff{"riff1"};
    StringSpy name1{"name1", "first"}, name2{"name2", "second"}, name3{"name3", ""};
    IntSpy tempo{"tempo", 20000, 300000, 120000, "mbpm"};
    IntSpy length{"length", 1, 64, 4, "bars"};
    IntSpy denominator{"denominator", 1, 16, 4, ""};
    DPanelView* rex;
    DPanelView* recorder;
    LabelDesk() {
        lb.AddChild(&riff);
        // The list's type is spelled out because the pointers are of different spy types, from
        // which a bare braced list could not deduce one. The nodes must hang under the riff before
        // the panels watch it.
        for (DNode* n :
             std::initializer_list<DNode*>{&name1, &name2, &name3, &tempo, &length, &denominator})
            riff.AddChild(n);
        rex = new DPanelView("fourrexpanel", LoadPanelZip(SkinFolder(1024) + "rexplayer.zip"));
        // The last argument is the length limit. RexName1 and RexName2 name each other as the next
        // label, so Tab goes round between them; RexName4 shows name1 too but cannot be edited.
        rex->AddLabelWithOptions("RexName1", "name1", true, DLabel::kPassFocus, "RexName2", 6);
        rex->AddLabelWithOptions("RexName2", "name2", true, DLabel::kPassFocus, "RexName1", 255);
        rex->AddLabelWithOptions("RexName3", "name3", true, DLabel::kEntryLine, "", 255);
        rex->AddLabel("RexName4", "name1", false, 255);
        window.AddView(rex);
        rex->Watch(&riff);
        recorder =
            new DPanelView("riffrecorder", LoadPanelZip(SkinFolder(1024) + "riff_recorder.zip"));
        // The two numbers are the increment and the divisor: the tempo steps by 1000 and is shown
        // divided by 1000, so 120000 reads as 120.
        recorder->AddSpinner("Tempo", "tempo", 1000, 1000);
        recorder->AddSpinner("Length", "length", 5, 1);
        recorder->AddSpinner("Denom", "denominator", 1, 1);
        window.AddView(recorder);
        recorder->SetPosition(0, 22);
        recorder->Watch(&riff);
    }
    // The name must belong to a label or spinner in one of the two panels: the result is
    // dereferenced without a null check, and the cast is unchecked.
    DLabel& Label(const char* name) {
        DView* v = rex->Control(name);
        if (!v) v = recorder->Control(name);
        return static_cast<DLabel&>(*v);
    }
    // Sends one key message a character, with "Key" at 0. Backspace, Enter, Tab and Escape go this
    // way too, as control characters. The cast keeps bytes above 127 from turning negative where
    // char is signed.
    void Type(const std::string& text) {
        for (char c : text) {
            auto key = DMessage::Make(kKeyMessage);
            key->AddInt("Key", 0);
            key->AddInt("Char", static_cast<unsigned char>(c));
            Send(key);
        }
    }
    // The counterpart for keys that have no character, such as the arrows: the code goes in "Key"
    // and "Char" is 0.
    void Special(int32_t code) {
        auto key = DMessage::Make(kKeyMessage);
        key->AddInt("Key", code);
        key->AddInt("Char", 0);
        Send(key);
    }
};

}  // namespace

TEST(Labels, TypingFiltersCharactersAndStopsAtTheLengthLimit) {
    LabelDesk d;
    DLabel& label = d.Label("RexName1");  // at most 6 characters
    EXPECT_EQ(label.Text(), "first");
    d.Click(label, {1, 1});
    ASSERT_TRUE(label.IsEditing());
    EXPECT_EQ(label.EditText(), "");  // editing starts from an empty buffer
    d.Type("a/b<\"c");
    EXPECT_EQ(label.EditText(), "abc");
    // Three of the six places are taken, so d, e and f fit while g and h are dropped.
    d.Type("defgh");
    EXPECT_EQ(label.EditText(), "abcdef");  // the limit holds
    d.Type("\b");
    EXPECT_EQ(label.EditText(), "abcde");
    // Two steps left from the end of "abcde" put the caret between c and d. X goes in there, and
    // Delete then takes the d behind it.
    d.Special(kKeyLeft);
    d.Special(kKeyLeft);
    d.Type("X");
    EXPECT_EQ(label.EditText(), "abcXde");
    d.Special(kKeyDelete);
    EXPECT_EQ(label.EditText(), "abcXe");
    d.name1.Clear();
    d.Type("\r");
    EXPECT_FALSE(label.IsEditing());
    EXPECT_EQ(d.name1.Value(), "abcXe");
    EXPECT_EQ(d.name1.codes.back(), 16);  // the edit's gesture ends
}

TEST(Labels, EscapeNeverCommitsAndEnterOnAnEmptyBufferCommitsNothing) {
    LabelDesk d;
    DLabel& label = d.Label("RexName2");
    d.Click(label, {1, 1});
    d.Type("zz");
    d.Type("\x1b");
    EXPECT_FALSE(label.IsEditing());
    EXPECT_EQ(d.name2.Value(), "second");
    d.Click(label, {1, 1});
    // Cleared after the click, so that only what Enter causes is checked. Clearing drops the
    // records but leaves the node's value alone.
    d.name2.Clear();
    d.Type("\r");
    // Code 8 is the message that carries a new text, so its absence shows that nothing was sent at
    // all.
    for (int32_t code : d.name2.codes) EXPECT_NE(code, 8);
    EXPECT_EQ(d.name2.Value(), "second");
}

TEST(Labels, TabPassesTheFocusAndCommitsTheOldLabel) {
    LabelDesk d;
    DLabel& first = d.Label("RexName1");
    DLabel& second = d.Label("RexName2");
    d.Click(first, {1, 1});
    d.Type("new\t");
    EXPECT_FALSE(first.IsEditing());
    EXPECT_EQ(d.name1.Value(), "new");
    EXPECT_TRUE(second.IsEditing());
    EXPECT_EQ(d.window.KeyFocusView(), &second);
    // No click is needed here: the Tab before it already moved the key focus, so these characters
    // reach the second label.
    d.Type("x\t");
    EXPECT_EQ(d.name2.Value(), "x");
    EXPECT_TRUE(first.IsEditing());
}

TEST(Labels, EntryLineSendsItsTextThenClearsItself) {
    LabelDesk d;
    DLabel& line = d.Label("RexName3");
    d.Click(line, {1, 1});
    d.name3.Clear();
    d.Type("hi\r");
    // Gathers just the value changes: a message counts if its code is 8 and it holds a string
    // under the node's path. Clearing the line is itself such a change, hence the empty text after
    // "hi".
    std::vector<DString> sent;
    for (const auto& m : d.name3.messages) {
        DString text;
        if (m->What() == 8 && m->FindString(d.name3.Path(), text)) sent.push_back(text);
    }
    EXPECT_EQ(sent, (std::vector<DString>{"hi", ""}));
    EXPECT_EQ(line.EditText(), "");
}

TEST(Labels, LongTextEndsInAnEllipsisAndNotEditableLabelsIgnoreClicks) {
    LabelDesk d;
    DLabel& label = d.Label("RexName4");
    d.name1.SetValue("a name far too long to be shown whole in this little label");
    d.window.Paint();
    const DString shown = label.DisplayedText();
    EXPECT_TRUE(shown.EndsWith("...")) << shown;
    // The full text has 58 characters, so this bound shows that it was really cut and did not
    // merely have dots added.
    EXPECT_LT(shown.size(), 40u);
    d.name1.SetValue("ab");
    d.window.Paint();
    EXPECT_EQ(label.DisplayedText(), "ab");
    d.Click(label, {1, 1});
    EXPECT_FALSE(label.IsEditing());
    EXPECT_EQ(label.FontColor().red, 20);  // the skin's "FontRed" 0.08
    EXPECT_EQ(label.FontColor().green, 30);
}

TEST(Spinners, TypedNumbersAreScaledAndBroughtInsideTheLimits) {
    LabelDesk d;
    auto& length = static_cast<DSpinner&>(d.Label("Length"));  // increment 5, limits 1..64
    struct Case {
        const char* typed;
        // The typed number is multiplied by the increment, then kept to a multiple of it within
        // 1..64: 3 gives 15, 0 is raised to 5, and 99 would give 495 but ends at 60. The last
        // entry is too large for an int64_t and must end at 60 as well, not wrap round.
        int64_t posted;
    } cases[] = {{"3", 15}, {"0", 5}, {"99", 60}, {"99999999999999999999999", 60}};
    for (const Case& c : cases) {
        d.length.Clear();
        // Commit is called directly, without an editing session. The check after it must stop the
        // test when nothing was posted, since back() on an empty list is undefined.
        length.Commit(c.typed);
        ASSERT_FALSE(d.length.messages.empty()) << c.typed;
        int64_t posted = 0;
        EXPECT_TRUE(d.length.messages.back()->FindInt64(d.length.Path(), posted));
        EXPECT_EQ(posted, c.posted) << c.typed;
    }
    length.SetValueList({1, 2, 4, 8});
    // With the increment still at 5 a typed 5 would count as 25. At 1 the typed number itself
    // meets the list: 5 goes to 4, and 6, equally far from 4 and 8, goes to the lower one.
    length.SetIncrement(1);
    for (auto [typed, posted] : std::vector<std::pair<const char*, int64_t>>{{"5", 4}, {"6", 4}}) {
        length.Commit(typed);
        int64_t value = 0;
        d.length.messages.back()->FindInt64(d.length.Path(), value);
        EXPECT_EQ(value, posted) << typed;
    }
}

TEST(Spinners, DivisorAndIncrementRefuseZero) {
    LabelDesk d;
    auto& tempo = static_cast<DSpinner&>(d.Label("Tempo"));
    EXPECT_EQ(tempo.Text(), "120");  // 120000 milli-beats shown in beats
    tempo.SetDivisor(0);
    // An increment below one is turned away just like the zero divisor; both keep the 1000 they
    // were created with.
    tempo.SetIncrement(0.5f);
    EXPECT_EQ(tempo.Divisor(), 1000.0f);
    EXPECT_EQ(tempo.Increment(), 1000.0f);
    d.tempo.SetValue(95500);
    // 95500 / 1000 is 95.5; the fraction is dropped, not rounded up.
    EXPECT_EQ(tempo.Text(), "95");
}

TEST(Spinners, DragStepsOnceAMoveAndTypingIsDigitsOnly) {
    LabelDesk d;
    auto& denom = static_cast<DSpinner&>(d.Label("Denom"));
    // At this scale two units of mouse travel make one accumulator unit, so the first move is just
    // enough for a step from 4 to 5.
    denom.SetDragScale(0.5f);
    const DPoint c{denom.Bounds().width / 2, denom.Bounds().height / 2};
    d.MouseAt(denom, kMouseDownMessage, c);
    d.MouseAt(denom, kMouseMoveMessage, {c.x, c.y - 2});  // 1 accumulator unit: one step up
    EXPECT_EQ(d.denominator.Value(), 5);
    d.MouseAt(denom, kMouseMoveMessage, {c.x, c.y - 30});  // many units in one move: one step
    EXPECT_EQ(d.denominator.Value(), 6);
    // A long way down still takes off a single step, 6 to 5, and the release at the same point
    // adds none.
    d.MouseAt(denom, kMouseMoveMessage, {c.x, c.y + 300});
    d.MouseAt(denom, kMouseUpMessage, {c.x, c.y + 300});
    EXPECT_EQ(d.denominator.Value(), 5);
    // Mouse takes window pixels while the controls work in units, so the point is converted to the
    // window and multiplied by the scale of 10.
    d.Send(Mouse(kMouseDoubleClickMessage, denom.ToWindow(c).x * 10, denom.ToWindow(c).y * 10));
    ASSERT_TRUE(denom.IsEditing());
    d.Type("1x2");
    EXPECT_EQ(denom.EditText(), "12");
    d.Type("\r");
    EXPECT_EQ(d.denominator.Value(), 12);
}

// The amp menu's "other" submenu lists a plug-in that failed its checks with its mark: it is
// shown but offers no pick, and a pick of its place (a stale or forged one) changes nothing.
TEST(PopupLabels, AChoiceMarkedUnusableIsShownButCannotBePicked) {
    Desk d;
    StringSpy amp{"plugin", "Blue Amp"};
    d.lb.AddChild(&amp);
    amp.SetChoices({"Blue Amp", "other.Good", "other.Broken (unusable)", "*Refresh List*"});
    DPopupMenu menu;
    menu.SetNode(&amp);
    ASSERT_TRUE(menu.Build());
    int64_t handle = 0, index = 0;
    // EntryOf takes a place in the choice list and gives back the menu's handle and the place
    // inside that menu. "other.Good" is choice 1 but place 0 of the submenu.
    EXPECT_FALSE(menu.EntryOf(2, handle, index)) << "the unusable plug-in is offered as a pick";
    ASSERT_TRUE(menu.EntryOf(1, handle, index));
    EXPECT_EQ(index, 0);
    // Its neighbour in the submenu sits right below the good one.
    d.window.Handle(DPopupMenu::MenuCommand(handle, index + 1));
    EXPECT_EQ(amp.Value(), "Blue Amp");
    // The same handle with the good entry's place still works, so the refusal above hangs on the
    // entry and not on the menu.
    d.window.Handle(DPopupMenu::MenuCommand(handle, index));
    EXPECT_EQ(amp.Value(), "other.Good");
    EXPECT_TRUE(DPopupMenu::IsUnusable("other.Broken (unusable)"));
    // The mark alone, with no name before it, does not count as marked.
    EXPECT_FALSE(DPopupMenu::IsUnusable("(unusable)"));
    EXPECT_FALSE(DPopupMenu::IsUnusable("other.Fine"));
}

TEST(PopupLabels, MenuTreeFromDottedChoicesAndThePickedIndex) {
    Desk d;
    StringSpy part{"Part", "Rock.Beat 1"};
    d.lb.AddChild(&part);
    // The empty piece between the two dots is skipped, so "Rock..Beat" becomes a third entry under
    // Rock and not a nameless submenu.
    part.SetChoices({"Rock.Beat 1", "Rock.Beat 2", "Jazz.Swing", "Rock..Beat"});
    DPopupMenu menu;
    menu.SetNode(&part);
    ASSERT_TRUE(menu.Build());
    const DPopupMenuItem* root = menu.Tree();
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[0]->text, "Rock");
    ASSERT_EQ(root->children[0]->children.size(), 3u);  // Beat 1, Beat 2, Beat
    EXPECT_EQ(root->children[0]->children[2]->text, "Beat");
    EXPECT_EQ(root->children[1]->children[0]->text, "Swing");
    int64_t handle = 0, index = 0;
    ASSERT_TRUE(menu.EntryOf(2, handle, index));
    EXPECT_EQ(index, 0);
    d.window.Handle(DPopupMenu::MenuCommand(handle, index));  // routed by the window
    EXPECT_EQ(part.Value(), "Jazz.Swing");
    menu.Clear();
    // The value is moved away from "Jazz.Swing" first; otherwise a stale pick that still worked
    // would go unnoticed.
    part.SetValue("Rock.Beat 1");
    d.window.Handle(DPopupMenu::MenuCommand(handle, index));  // a stale pick is dropped
    EXPECT_EQ(part.Value(), "Rock.Beat 1");

    struct Case {
        std::vector<DString> choices;
        bool shown;
        size_t items;
    } cases[] = {{{"Rock"}, false, 1}, {{"Rock.Beat 1"}, true, 2}, {{"A", "A.B"}, true, 2}};
    for (const Case& c : cases) {
        part.SetChoices(c.choices);
        EXPECT_EQ(menu.Build(), c.shown);
        EXPECT_EQ(menu.ItemCount(), c.items);
    }
    // Relies on the menu left by the last case, "A" and "A.B", where A has become a submenu
    // heading.
    EXPECT_FALSE(menu.EntryOf(0, handle, index));  // A holds B: only index 1 can be picked
    EXPECT_TRUE(menu.EntryOf(1, handle, index));
}

TEST(PopupLabels, ShowLastPieceReportAndRefuseOtherNodes) {
    LabelDesk d;
    DNode drumbay{"drumbay"};
    d.riff.AddChild(&drumbay);
    StringSpy drummer{"Drummer", "Rock/Verse 1"};
    StringSpy part{"Part", "x"};
    drumbay.AddChild(&drummer);
    drumbay.AddChild(&part);
    auto* panel = new DPanelView("drummerpanel", LoadPanelZip(SkinFolder(1024) + "drummer.zip"));
    panel->AddNestedList("Session", "drumbay.Drummer", '/', true);
    panel->AddTextList("Part", "tempo");  // a whole-number node: refused, left unbound
    d.window.AddView(panel);
    panel->SetPosition(0, 40);
    d.riff.SetName("riff1");
    // The number node behind "Part" raises no exception here, whereas watching it directly,
    // further down, throws.
    panel->Watch(&d.riff);
    auto& session = static_cast<DNestedPopupLabel&>(*panel->Control("Session"));
    auto& refused = static_cast<DNestedPopupLabel&>(*panel->Control("Part"));
    EXPECT_EQ(session.Text(), "Verse 1");
    EXPECT_EQ(refused.StringNode(), nullptr);
    drummer.SetValue("Jazz/Brushes");
    EXPECT_EQ(session.Text(), "Brushes");
    // A value made of separators alone has no last piece to show, so the label keeps its former
    // text.
    drummer.SetValue("///");
    EXPECT_EQ(session.Text(), "Brushes");
    EXPECT_THROW(refused.Watch(&d.tempo), DException);

    // Without a display no menu shows; the click still ends the gesture on the drummer and on
    // its sibling Part.
    drummer.Clear();
    part.Clear();
    d.Click(session, {1, 1});
    EXPECT_EQ(drummer.codes, (std::vector<int32_t>{16}));
    // Just the gesture's end and no code 8: the click changed neither value.
    EXPECT_EQ(part.codes, (std::vector<int32_t>{16}));
}
