// The message panel's links: texts and addresses from its table or from the caller, placed at a
// control's rectangle, styled like the panel unless asked not to, and sending "launchlinkurl".

#include <gtest/gtest.h>

#include "ui/controls/DMessagePanel.h"
#include "ui/controls/tests/ControlsTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

TEST(MessagePanel, LinksFromTheTableOrTheCaller) {
    Desk d;
    Spy<DNode> client("client");
    d.lb.AddChild(&client);
    ZipWriter zip("message_panel.zip");
    zip.Add("backdrop.nfo", "\"Type\":\"Panel\"\n")
        .Add("backdrop.png", Picture(400, 100))
        .Add("nic.nfo",
             "\"Type\":\"Custom\"\n\"boundsleft\":20\n\"boundstop\":10\n\"boundswidth\":200\n"
             "\"boundsheight\":30\n")
        .Add("nic.visual.0.png", Picture(200, 30));
    auto texts = DMessage::Make();
    texts->AddString("welcome", "Welcome back");
    texts->AddString("welcome_url", "https://example.org/welcome");
    auto* panel = new DMessagePanel("messages", LoadPanelZip(zip.Close()), texts);
    d.window.AddView(panel);
    d.window.Paint();
    panel->SetTextStyle("AauxBold", 1.5f, {43, 26, 24, 255});

    DTextButton* fromTable =
        panel->SetMessage("nic", "welcome", "https://example.org/x", "Hello", 0, false);
    EXPECT_EQ(fromTable->Text(), "Welcome back");
    // Backdrop pixels to view units at the desk's scale of 10.
    EXPECT_FLOAT_EQ(fromTable->Frame().left, 2);
    EXPECT_FLOAT_EQ(fromTable->Frame().top, 1);
    EXPECT_FLOAT_EQ(fromTable->Frame().width, 20);
    EXPECT_EQ(fromTable->CurrentColor(), (DColor{43, 26, 24, 255}));
    EXPECT_FLOAT_EQ(fromTable->font.Size(), 1.5f);
    EXPECT_EQ(fromTable->font.Family(), "AauxBold");
    fromTable->Watch(&client);
    fromTable->Invalidate();
    d.window.Paint();  // lays the text out: its rectangle is the hit area
    d.Click(*fromTable, {0.5f, 0.5f});
    ASSERT_EQ(client.messages.size(), 1u);
    DString command, url;
    client.messages[0]->FindString("CommandValue", command);
    client.messages[0]->FindString("url", url);
    EXPECT_EQ(command, "launchlinkurl");
    EXPECT_EQ(url, "https://example.org/welcome");

    DTextButton* fromCaller =
        panel->SetMessage("missing", "other", "https://example.org/own", "Own text", 2, true);
    EXPECT_EQ(fromCaller->Text(), "Own text");
    EXPECT_FLOAT_EQ(fromCaller->Frame().width, 0);
    EXPECT_EQ(fromCaller->CurrentColor(), (DColor{0, 0, 0, 255}));
}
