// The collaboration view: the texts of an item (musicians, contributors, genres, title, the join
// button's word), the list built from a resource the tracker sends, and what a channel or search
// change does to it. Rendered headless where the list says it is loading.

#include <gtest/gtest.h>

#include "net/DNetworkLooper.h"
#include "ui/controls/DJoinButton.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "screens/DCollaborationView.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

DMessagePtr CollabItemMessage(const DString& title, const DString& active) {
    auto item = DMessage::Make(DNetworkLooper::kResourceItemMessage);
    item->AddString("title", title);
    item->AddString("creator", "ann");
    item->AddString("url", "https://example.org/c/" + title);
    item->AddString("style", "rock,pop");
    item->AddString("activeMusicians", active);
    item->AddString("contributors", "bob,cyd");
    return item;
}

const DJoinButton* JoinOf(const DCollaborationItem& item) {
    for (DView* child : item.Subviews())
        if (auto* join = dynamic_cast<DJoinButton*>(child)) return join;
    return nullptr;
}

}  // namespace

TEST(CollaborationItem, TextsOfAnItem) {
    struct Case {
        const char* active;
        const char* contributors;
        const char* user;
        const char* info;
        int count;
        const char* join;
    };
    const Case cases[] = {
        {"ann,bob,cyd,dee", "", "", "Active: ann, bob, cyd, dee   Contributors: None", 4, "FULL"},
        {"ann,bob,cyd", "", "", "Active: ann, bob, cyd   Contributors: None", 3, "JOIN"},
        {"ann,bob,cyd", "", "bob", "Active: ann, bob, cyd   Contributors: None", 3, "IN NOW"},
        {"", "", "", "Active: None   Contributors: None", 0, "JOIN"},
        // Two active: contributors at indexes 0 to 4, "..." after the one at 4, even the last.
        {"ann,bob", "c01,c02,c03,c04,c05,c06", "",
         "Active: ann, bob   Contributors: c01, c02, c03, c04, c05...", 2, "JOIN"},
        {"ann,bob", "c01,c02,c03,c04,c05", "",
         "Active: ann, bob   Contributors: c01, c02, c03, c04, c05...", 2, "JOIN"},
        // Short names are skipped and do not count against the limit's test.
        {"ann", "ab,c02,x,c04", "", "Active: ann   Contributors: c02, c04", 1, "JOIN"},
        // Seven active: the first contributor listed is followed by "...".
        {"a1,a2,a3,a4,a5,a6,a7", "c01,c02", "",
         "Active: a1, a2, a3, a4, a5, a6, a7   Contributors: c01...", 7, "FULL"},
        {"a-n!n", "", "", "Active: ann   Contributors: None", 1, "JOIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        int count = -1;
        bool userIn = false;
        EXPECT_EQ(DCollaborationItem::InfoText(c.active, c.contributors, c.user, count, userIn),
                  c.info);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(DCollaborationItem::JoinText(count, userIn), c.join);
    }
    EXPECT_EQ(DCollaborationItem::GenresText("rock,pop,jazz,funk"), "Genres: Rock, Pop, Jazz");
    EXPECT_EQ(DCollaborationItem::GenresText("ab,rock,pop"), "Genres: Rock, Pop");
    EXPECT_EQ(DCollaborationItem::GenresText("ab,cd"), "Genres: None");
    EXPECT_EQ(DCollaborationItem::GenresText(""), "Genres: None");
    EXPECT_EQ(DCollaborationItem::GenresText("progressivemetal,postrockthingies,x"),
              "Genres: Progressivemetal, Postrockthingi...");
    const DString title38(38, 't');
    EXPECT_EQ(DCollaborationItem::TitleText(title38, "ann"), title38 + " by ann");
    EXPECT_EQ(DCollaborationItem::TitleText(title38 + "u", "ann"), title38 + "... by ann");
}

TEST(CollaborationView, AResourceBecomesTheListAndAChannelChangeClearsIt) {
    // The tracker outlives the window, as the program's does.
    DCollaborationTrackerClient tracker("Lutemill_test");
    Desk d;
    d.app.AddChild(&tracker);
    auto* view = new DCollaborationView("collabview", {0, 4, 80, 40},
                                        DString(LM_BINARY_DIR) + "/app/resources/1024/");
    d.window.AddView(view);
    view->Watch(&tracker);
    d.window.Paint();
    EXPECT_TRUE(view->IsLoading());
    // "Loading..." is drawn over the empty list.
    const DBitmap& screen = d.window.BackBuffer();
    bool written = false;
    for (int x = 0; x < 800 && !written; ++x)
        for (int y = 40; y < 440 && !written; ++y)
            written = PixelOf(screen, x, y) != PixelOf(screen, 5, 435);
    EXPECT_TRUE(written);

    // The resource: begin, five items, end, as the tracker hands it to the view.
    auto begin = DMessage::Make(DNetworkLooper::kResourceBeginMessage);
    begin->AddString("resource", "collaborations");
    view->Handle(begin);
    const char* actives[] = {"ann,bob,cyd,dee", "ann", "", "bob,cyd", "eve"};
    for (int i = 0; i < 5; ++i)
        view->Handle(CollabItemMessage("song" + DString(std::to_string(i)), actives[i]));
    view->Handle(DMessage::Make(DNetworkLooper::kResourceEndMessage));
    EXPECT_FALSE(view->IsLoading());
    ASSERT_EQ(view->Items().size(), 5u);
    const float unit = view->Items()[0]->Frame().height;
    EXPECT_FLOAT_EQ(view->Items()[3]->Frame().top, 3 * unit);
    EXPECT_FLOAT_EQ(view->Frame().height, 5 * unit > 40 ? 6 * unit : 40);
    ASSERT_NE(JoinOf(*view->Items()[0]), nullptr);
    EXPECT_EQ(JoinOf(*view->Items()[0])->Text(), "FULL");
    EXPECT_EQ(JoinOf(*view->Items()[1])->Text(), "JOIN");
    EXPECT_EQ(view->TickCount(), 1u);

    // "Chat" keeps the list; another channel or a search clears it.
    tracker.ChannelName()->SetChoices({"Rock", "Chat"});
    tracker.ChannelName()->SetValue("Chat");
    EXPECT_EQ(view->Items().size(), 5u);
    tracker.ChannelName()->SetValue("Rock");
    EXPECT_TRUE(view->Items().empty());
    EXPECT_FLOAT_EQ(view->Frame().height, 40);

    // An empty resource: no items, the minimum height.
    view->Handle(begin);
    view->Handle(DMessage::Make(DNetworkLooper::kResourceEndMessage));
    EXPECT_TRUE(view->Items().empty());
    EXPECT_FLOAT_EQ(view->Frame().height, 40);
    d.app.RemoveChild(&tracker);
}
