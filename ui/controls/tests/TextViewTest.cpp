// The text view: wrapping at word boundaries, carriage returns for line feeds, typing with a line
// limit, the focus and the text it publishes; the text control that binds it to a string node;
// and the join button's clicks and pressed look.

#include <gtest/gtest.h>

#include <stdlib.h>

#include "core/DPath.h"
#include "core/DStringNode.h"
#include "ui/controls/DJoinButton.h"
#include "ui/controls/DTextControl.h"
#include "ui/controls/DTextView.h"
#include "ui/controls/tests/ControlsTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

DMessagePtr TextViewKey(char c) {
    auto key = DMessage::Make(kKeyMessage);
    key->AddInt("Char", c);
    return key;
}

struct TextDesk : Desk {
    DTextView* Add(DTextView* view) {
        window.AddView(view);
        window.Paint();
        return view;
    }
    void Type(const std::string& keys) {
        for (char c : keys) Send(TextViewKey(c));
    }
};

DString Joined(const DStringList& lines) {
    DString all;
    for (const DString& line : lines) all += line;
    return all;
}

}  // namespace

TEST(TextView, WrapsAtWordsAndCutsLongWords) {
    TextDesk d;
    auto* view = d.Add(new DTextView("text", {2, 2, 30, 20}));
    view->SetText("one two three four five six seven eight nine ten eleven twelve");
    const DStringList lines = view->Lines();
    ASSERT_GT(lines.size(), 2u);
    // Nothing lost or reordered; each line ends on a word (a space or the paragraph's return).
    EXPECT_EQ(Joined(lines), "one two three four five six seven eight nine ten eleven twelve\r");
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].back(), ' ') << lines[i];

    // A word wider than the view: chunks that keep its characters in order.
    const DString word(60, 'w');
    view->SetText(word);
    const DStringList chunks = view->Lines();
    ASSERT_GT(chunks.size(), 1u);
    EXPECT_EQ(Joined(chunks), word + "\r");

    // A line feed is a line break kept as a carriage return.
    view->SetText("first\nsecond");
    EXPECT_EQ(view->Text(), "first\rsecond");
    EXPECT_EQ(view->Lines(), (DStringList{"first\r", "second\r"}));
    EXPECT_EQ(view->Caret(), 12);

    // A view too narrow for a single character still ends its wrapping.
    auto* narrow = d.Add(new DTextView("narrow", {40, 2, 0, 20}));
    narrow->SetText("abc def");
    EXPECT_EQ(Joined(narrow->Lines()), "abc def\r");
}

TEST(TextView, TypingFocusAndTheLineLimit) {
    TextDesk d;
    Spy<DNode> target("target");
    d.lb.AddChild(&target);
    auto* view = d.Add(new DTextView("text", {2, 2, 30, 6}));
    view->AddTarget(&target);
    // Attached, the limit comes from the frame's height over the font size: 6 / 2.
    EXPECT_EQ(view->LineLimit(), 3);
    d.Type("ab");
    EXPECT_EQ(view->Text(), "") << "keys reach only a focused view";
    d.Click(*view, {5, 1});
    ASSERT_TRUE(view->IsFocused());
    d.Type(
        "ab\x08\x08\x08"
        "cd");  // backspace at 0 changes nothing
    EXPECT_EQ(view->Text(), "cd");
    d.Type(
        "\x1c"
        "X");  // left, then a letter before the last one
    EXPECT_EQ(view->Text(), "cXd");
    EXPECT_EQ(view->Caret(), 2);
    // Returns: the third line would reach the limit of 3, so that key is undone.
    view->SetText("");
    d.Type("a\rb\rc");
    EXPECT_EQ(view->Text(), "a\rbc");
    EXPECT_EQ(view->Lines().size(), 2u);
    // A click outside gives the focus up and publishes the text once.
    EXPECT_TRUE(target.codes.empty());
    d.MouseAt(*view, kMouseDownMessage, {-1, -1});
    EXPECT_FALSE(view->IsFocused());
    ASSERT_EQ(target.codes, std::vector<int32_t>{kRestoreStateMessage});
    DString contents;
    EXPECT_TRUE(target.messages[0]->FindString("contents", contents));
    EXPECT_EQ(contents, "a\rbc");

    // Not editable: a click gives no focus and keys do nothing.
    view->SetEditable(false);
    d.Click(*view, {5, 1});
    EXPECT_FALSE(view->IsFocused());
    d.Type("z");
    EXPECT_EQ(view->Text(), "a\rbc");
}

TEST(TextControl, ShowsItsNodeAndWritesTheTextBack) {
    TextDesk d;
    StringSpy node("topic", "Tonight's jam");
    d.lb.AddChild(&node);
    auto* control = new DTextControl("topic", nullptr, 0);
    control->SetFrame({2, 2, 40, 10});
    control->Watch(&node);
    d.window.AddView(control);
    d.window.Paint();
    DTextView* view = control->TextView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Text(), "Tonight's jam");
    EXPECT_EQ(view->LineLimit(), int32_t(10 / DTextControl::kFontSize));

    // The node's notices show; the text left behind goes to the node, once.
    node.SetValue("Tomorrow");
    EXPECT_EQ(view->Text(), "Tomorrow");
    node.Clear();
    d.Click(*view, {2, 1});
    d.Type("!");
    d.MouseAt(*view, kMouseDownMessage, {-1, -1});
    EXPECT_EQ(node.Value(), "Tomorrow!");
    EXPECT_EQ(std::count(node.codes.begin(), node.codes.end(), int32_t(kEditEndedMessage)), 1);

    // Editing switched off by the owner: no caret, no keys.
    control->SetViewFlag(false);
    d.Click(*view, {2, 1});
    EXPECT_FALSE(view->IsFocused());
    d.Type("?");
    EXPECT_EQ(node.Value(), "Tomorrow!");

    // A plain string node is shown too.
    DStringNode plain("plain", "plain text");
    d.lb.AddChild(&plain);
    control->Watch(&plain);
    EXPECT_EQ(view->Text(), "plain text");
}

TEST(JoinButton, ClicksPostAndThePressedTextMoves) {
    // The program's resources folder, as the build makes it.
    setenv("LM_APPLICATION_PATH", LM_BINARY_DIR "/app", 1);
    DPath::ForgetRememberedFolders();
    TextDesk d;
    Spy<DNode> target("target");
    d.lb.AddChild(&target);
    auto* join = new DJoinButton("join", {2, 2, 12, 3}, "Join", "joinsong");
    join->Watch(&target);
    d.window.AddView(join);
    d.window.Paint();
    const DRect rest = join->TextBox();
    d.MouseAt(*join, kMouseDownMessage, {1, 1});
    EXPECT_TRUE(join->IsPressed());
    EXPECT_FLOAT_EQ(join->TextBox().left, rest.left + DJoinButton::kPressedShift);
    EXPECT_FLOAT_EQ(join->TextBox().top, rest.top + DJoinButton::kPressedShift);
    d.MouseAt(*join, kMouseUpMessage, {1, 1});
    EXPECT_FALSE(join->IsPressed());
    ASSERT_EQ(target.codes, std::vector<int32_t>{kCommandMessage});
    DString command;
    EXPECT_TRUE(target.messages[0]->FindString("CommandValue", command));
    EXPECT_EQ(command, "joinsong");

    // Released outside, or disabled: nothing.
    target.Clear();
    d.MouseAt(*join, kMouseDownMessage, {1, 1});
    d.MouseAt(*join, kMouseUpMessage, {20, 1});
    join->SetDisabled(true);
    d.Click(*join, {1, 1});
    EXPECT_TRUE(target.codes.empty());

    auto message = DMessage::Make(4343);
    auto* poster = new DJoinButton("post", {2, 8, 12, 3}, "Join", message);
    poster->Watch(&target);
    d.window.AddView(poster);
    d.Click(*poster, {1, 1});
    ASSERT_EQ(target.messages.size(), 1u);
    EXPECT_EQ(target.messages[0], message);
    // The shared picture of the resources folder, loaded by the first attach.
    EXPECT_NE(DJoinButton::Picture(), nullptr);
    unsetenv("LM_APPLICATION_PATH");
    DPath::ForgetRememberedFolders();
}
