// Text buttons: a release over the text posts the message or the user command to the target, or
// opens the message's web address; only http and https addresses reach the opener.

#include <gtest/gtest.h>

#include "ui/controls/DTextButton.h"
#include "ui/controls/tests/ControlsTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// Fixture for the tests here: each builds its own, so the target's messages and the list of
// addresses start empty.
struct TextButtonDesk : Desk {
    Spy<DNode> target{"target"};
    std::vector<DString> opened;
    TextButtonDesk() { lb.AddChild(&target); }
    DTextButton* Make(DTextButton* button) {
        button->SetOpener([this](const DString& url) {
            opened.push_back(url);
            return true;
        });
        button->font.SetSize(2.0f);  // the owner sets the font; one line fits the 4-unit frames
        window.AddView(button);
        button->Invalidate();
        window.Paint();  // lays the text out: its rectangle is the hit area
        return button;
    }
};

}  // namespace

TEST(TextButtons, AReleaseOverTheTextPostsTheMessageOrTheCommand) {
    TextButtonDesk d;
    auto* command = d.Make(new DTextButton("cmd", {2, 2, 40, 4}, "Join the session", "join"));
    command->Watch(&d.target);
    const DRect text = command->TextRect();
    // The text must be narrower than its 40-unit frame, or a release beside the text could not be
    // told from one beside the button.
    ASSERT_GT(text.width, 1.0f);
    ASSERT_LT(text.width, 40.0f);
    ASSERT_LE(text.height, 4.0f);
    d.Click(*command, {text.width / 2, text.height / 2});
    // Comparing the whole vector also proves that one click posts exactly one message; a failure
    // stops here, before messages[0] is read.
    ASSERT_EQ(d.target.codes, std::vector<int32_t>{kCommandMessage});
    DString value;
    EXPECT_TRUE(d.target.messages[0]->FindString("CommandValue", value));
    EXPECT_EQ(value, "join");

    // Pressed on the text, released beyond it: nothing.
    d.target.Clear();
    d.MouseAt(*command, kMouseDownMessage, {1, 1});
    d.MouseAt(*command, kMouseUpMessage, {text.width + 2, 1});
    EXPECT_TRUE(d.target.codes.empty());
    // Disabled: nothing.
    command->SetDisabled(true);
    d.Click(*command, {1, 1});
    EXPECT_TRUE(d.target.codes.empty());

    auto message = DMessage::Make(4242);
    auto* poster = d.Make(new DTextButton("msg", {2, 10, 40, 4}, "Send", message));
    poster->Watch(&d.target);
    d.Click(*poster, {1, 1});
    // The target was not cleared after the refused clicks, so a count of one covers them too.
    ASSERT_EQ(d.target.messages.size(), 1u);
    // The button posts the very message it was given, and without a "url" item in it nothing is
    // opened.
    EXPECT_EQ(d.target.messages[0], message);
    EXPECT_TRUE(d.opened.empty());
}

TEST(TextButtons, OnlyWebAddressesAreOpened) {
    TextButtonDesk d;
    struct Case {
        const char* url;
        bool opened;
    };
    // The refused cases cover other schemes, a scheme with nothing after it, a character before
    // the scheme and a space inside the address; the capitals show that the scheme's case does not
    // matter.
    const Case cases[] = {
        {"https://example.org/help", true},
        {"HTTP://example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"-https://example.org", false},
        {"https://example.org/a b", false},
        {"smb://host/share", false},
    };
    // Each button is 4 units high and y grows by 5, so the frames at 2, 7, 12 and so on never
    // overlap.
    float y = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto message = DMessage::Make(1);
        message->AddString("url", c.url);
        auto* link = d.Make(new DTextButton(c.url, {2, y, 60, 4}, "Open the link", message));
        y += 5;
        // Emptied per case, so the size below counts this click alone.
        d.opened.clear();
        d.Click(*link, {1, 1});
        EXPECT_EQ(d.opened.size(), c.opened ? 1u : 0u);
    }
}

TEST(TextButtons, TheHighlightFollowsTheMouseAndAlignmentPlacesTheText) {
    TextButtonDesk d;
    auto* link = d.Make(new DTextButton("link", {2, 2, 50, 4}, "More", "more"));
    link->SetColor({43, 26, 24, 255});
    link->SetHighlightColor({75, 72, 37, 255});
    d.MouseAt(*link, kMouseMoveMessage, {1, 1}, 0);
    EXPECT_TRUE(link->IsHighlighted());
    EXPECT_EQ(link->CurrentColor().red, 75);
    d.MouseAt(*link, kMouseMoveMessage, {link->TextRect().width + 3, 1}, 0);
    EXPECT_FALSE(link->IsHighlighted());
    EXPECT_EQ(link->CurrentColor().red, 43);

    // Taken before the alignment changes: the text should move, not resize. The frame is 50 wide,
    // so a text 20 wide would start at 30.
    const float width = link->TextRect().width;
    link->SetAlignment(DTextButton::kRight);
    d.window.Paint();
    EXPECT_FLOAT_EQ(link->TextRect().left, 50 - width);
    EXPECT_FLOAT_EQ(link->TextRect().width, width);
}
