// The chat view fed through the bridge's chat node: chat lines as bubbles (own and others'),
// line breaking of long words, musicians entering and leaving, the view emptied when a
// collaboration is joined, and the entry line sending through the bridge only while a chat node
// is watched. Rendered headless and scanned where the bubbles must be.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "screens/DChatItem.h"
#include "screens/DChatView.h"
#include "ui/framework/DUrlBitmapCache.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// The bridge's place: keeps what it would send to the server.
struct ChatBridge : DNetworkLooper {
    ChatBridge() : DNetworkLooper("bridge") {}
    void PostNetMessage(DMessagePtr message) override { sent.push_back(message); }
    std::vector<DMessagePtr> sent;
};

// The user name goes to the preferences: a store of the test's own.
struct ChatPreferences {
    std::string home;
    ChatPreferences() {
        char pattern[] = "/tmp/lm-chat-XXXXXX";
        home = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    }
    ~ChatPreferences() {
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(home);
    }
};

struct ChatDesk : Desk {
    ChatPreferences preferences;
    ChatBridge bridge;
    DChatNode chat{"chat"};
    DChatView* view = nullptr;
    ChatDesk() {
        app.AddChild(&bridge);
        bridge.AddChild(&chat);
        TheTrackerClient()->SetUserName("me");
        view = new DChatView("chatview", {0, 0, 80, 60},
                             DString(LM_BINARY_DIR) + "/app/resources/1024/");
        window.AddView(view);
        window.Paint();
    }
    ~ChatDesk() { TheTrackerClient()->SetUserName(""); }
    void Line(const DString& creator, const DString& text) {
        auto message = DMessage::Make(DChatView::kChatLine);
        if (!creator.empty()) message->AddString("creator", creator);
        message->AddString("message", text);
        chat.Handle(message);
    }
    void Presence(int32_t code, const DString& musician) {
        auto message = DMessage::Make(code);
        message->AddString("musician", musician);
        chat.Handle(message);
    }
};

}  // namespace

TEST(ChatView, LinesArriveAsBubblesThroughTheChatNode) {
    ChatDesk d;
    d.view->Watch(&d.chat);
    ASSERT_EQ(d.view->ChatNode(), &d.chat);
    ASSERT_NE(d.view->ChatItemList(), nullptr);

    d.Line("ann", "hello there");
    d.Line("me", "hi Ann");
    ASSERT_EQ(d.view->ChatItems().size(), 2u);
    const DChatItem* theirs = d.view->ChatItems()[0];
    const DChatItem* mine = d.view->ChatItems()[1];
    EXPECT_FALSE(theirs->IsOwn());
    EXPECT_TRUE(mine->IsOwn());
    EXPECT_EQ(theirs->Text(), "hello there");
    EXPECT_EQ(theirs->Creator(), "ann");
    EXPECT_EQ(theirs->Lines(), (DStringList{"hello there "}));
    // Stacked: the second below the first, the next top past both.
    EXPECT_FLOAT_EQ(mine->Frame().top, theirs->Frame().height);
    EXPECT_FLOAT_EQ(d.view->NextItemTop(), theirs->Frame().height + mine->Frame().height);

    // Drawn: the first bubble's middle piece shows where the list is empty before it.
    const DRect list = d.view->ChatItemList()->Frame();
    auto pixel = [&](float x, float y) {
        d.window.InvalidateAll();
        d.window.Paint();
        return PixelOf(d.window.BackBuffer(), int(x * 10), int(y * 10));
    };
    const DColor before = pixel(list.left + 1, list.top + list.height - 1);
    // Just right of the left cap, half way down the middle pieces' row.
    DRect left, middle;
    d.view->ChatItems()[0]->ControlBounds(left, "bubbleleft");
    d.view->ChatItems()[0]->ControlBounds(middle, "bubblemid");
    const DPoint inBubble = d.view->ChatItems()[0]->ToWindow(
        DPoint{(left.left + left.width) / 10 + 0.3f, (middle.top + middle.height / 2) / 10});
    EXPECT_NE(pixel(inBubble.x, inBubble.y), before);

    // Kept as a picture when asked (a PPM of the chat view's part of the window).
    if (const char* dump = std::getenv("LM_SCREEN_DUMP")) {
        d.window.InvalidateAll();
        d.window.Paint();
        const DBitmap& screen = d.window.BackBuffer();
        const int w = 800, h = 600;
        std::ofstream out(dump, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const DColor c = PixelOf(screen, x, y);
                out.put(char(c.red)).put(char(c.green)).put(char(c.blue));
            }
    }

    // A long word grows its bubble by a row per line after the first.
    const float oneLine = theirs->Frame().height;
    d.Line("ann", DString(75, 'x'));
    const DChatItem* wide = d.view->ChatItems()[2];
    ASSERT_EQ(wide->Lines().size(), 4u);
    EXPECT_GT(wide->Frame().height, oneLine);

    // Musicians come and go; a name not present changes nothing.
    d.Presence(DChatView::kMusicianEntered, "ann");
    d.Presence(DChatView::kMusicianEntered, "bob");
    d.Presence(DChatView::kMusicianEntered, "cy");
    d.Presence(DChatView::kMusicianLeft, "bob");
    d.Presence(DChatView::kMusicianLeft, "nobody");
    ASSERT_EQ(d.view->MusicianItems().size(), 2u);
    EXPECT_EQ(d.view->MusicianItems()[1]->Musician(), "cy");
    EXPECT_FLOAT_EQ(d.view->MusicianItems()[1]->Frame().top,
                    d.view->MusicianItems()[1]->Frame().height);

    // Joining a collaboration empties the view; messages the view does not show pass by.
    d.chat.Handle(DMessage::Make(1151));
    EXPECT_EQ(d.view->ChatItems().size(), 3u);
    d.chat.Handle(DMessage::Make(DChatView::kClientInformation));
    EXPECT_TRUE(d.view->ChatItems().empty());
    EXPECT_TRUE(d.view->MusicianItems().empty());
    EXPECT_FLOAT_EQ(d.view->NextItemTop(), 0);
}

// A flood of lines: the view keeps the latest, stacked from the top without gaps, and holds no
// more panels than that.
TEST(ChatView, OnlyTheLatestLinesAreKept) {
    ChatDesk d;
    d.view->Watch(&d.chat);
    // As on the window's thread: the senders' pictures are fetched aside, not waited for.
    DUrlBitmapCache::SetWindowThread(true);
    struct Restore {
        ~Restore() { DUrlBitmapCache::SetWindowThread(false); }
    } restore;
    const size_t lines = DChatView::kMaxChatItems + 2 * DChatView::kChatItemsDropped + 1;
    size_t most = 0;
    for (size_t i = 0; i < lines; ++i) {
        d.Line("ann", "line " + DString(long(i)));
        most = std::max(most, d.view->ChatItems().size());
    }
    EXPECT_EQ(most, DChatView::kMaxChatItems);
    const auto& items = d.view->ChatItems();
    const size_t kept = DChatView::kMaxChatItems - DChatView::kChatItemsDropped + 1;
    ASSERT_EQ(items.size(), kept);
    EXPECT_EQ(items.front()->Text(), "line " + DString(long(lines - kept)));
    EXPECT_EQ(items.back()->Text(), "line " + DString(long(lines - 1)));
    float top = 0;
    for (const DChatItem* item : items) {
        EXPECT_NEAR(item->Frame().top, top, 1e-3);
        top += item->Frame().height;
    }
    EXPECT_NEAR(d.view->NextItemTop(), top, 1e-3);
    EXPECT_EQ(d.view->ChatItemList()->Subviews().size(), kept);
    // The latest line is the one scrolled to and drawn.
    d.window.InvalidateAll();
    d.window.Paint();
}

TEST(ChatView, ALineWithoutSenderIsOwnWhenNobodyIsLoggedIn) {
    ChatDesk d;
    TheTrackerClient()->SetUserName("");
    d.view->Watch(&d.chat);
    d.Line("", "anyone?");
    ASSERT_EQ(d.view->ChatItems().size(), 1u);
    EXPECT_TRUE(d.view->ChatItems()[0]->IsOwn());
}

TEST(ChatView, TheEntryLineSendsThroughTheBridge) {
    ChatDesk d;
    // Nothing watched: typing sends nothing.
    d.view->TextEntry().SetValue("lost");
    EXPECT_TRUE(d.bridge.sent.empty());
    d.view->Watch(&d.chat);
    d.view->FocusTextEntry();
    for (char c : std::string("riff 2 is ready\r")) {
        auto key = DMessage::Make(kKeyMessage);
        key->AddInt("Char", c);
        d.Send(key);
    }
    ASSERT_EQ(d.bridge.sent.size(), 1u);
    DString text, creator;
    d.bridge.sent[0]->FindString("message", text);
    d.bridge.sent[0]->FindString("creator", creator);
    EXPECT_EQ(d.bridge.sent[0]->What(), DChatView::kChatLine);
    EXPECT_EQ(text, "riff 2 is ready");
    EXPECT_EQ(creator, "me");
}

TEST(ChatItem, BreaksLinesAtWordsAndCutsLongWords) {
    // One unit per character: a limit of 20.
    auto measure = [](const DString& s) { return float(s.size()); };
    EXPECT_EQ(DChatItem::BreakLines("one two three", 20, measure), (DStringList{"one two three "}));
    // The width tried is the line, one more space and the word: 20 fits, 25 does not; the word
    // that did not fit starts the next line as it stands.
    EXPECT_EQ(DChatItem::BreakLines("aaaa bbbb cccc dddd eeee", 20, measure),
              (DStringList{"aaaa bbbb cccc dddd ", "eeee"}));
    const DStringList cut = DChatItem::BreakLines(DString(75, 'w'), 20, measure);
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[0].size(), 30u);
    EXPECT_EQ(cut[1].size(), 30u);
    EXPECT_EQ(cut[2].size(), 15u);
    EXPECT_EQ(cut[3], " ");
    EXPECT_EQ(DChatItem::BreakLines(DString(45, 'w'), 20, measure).size(), 3u);
}
