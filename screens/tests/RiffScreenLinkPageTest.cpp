// The collaboration page of the riff screen, as the user reaches it: the recorder panel's
// "JamtetherSelect" button shows the link view over the screen's whole area, its login face
// drawn in the window, the recorder's scroll knob follows the link view's active panel, and the
// other page buttons hide it again.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "net/DCollaborationTrackerClient.h"
#include "ui/controls/DIconButton.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "screens/DChatView.h"
#include "screens/DCollaborationHooks.h"
#include "screens/DLinkView.h"
#include "screens/DRiffScreen.h"
#include "screens/tests/SurfaceTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// The distinct colours painted over the riff screen's area, sampled every unit, once the window
// has handled what was posted to it.
std::set<uint32_t> LinkPageColours(SurfaceDesk& desk, const DView& screen) {
    desk.window.DispatchQueue();
    desk.window.Paint();
    std::set<uint32_t> colours;
    const DRect f = screen.Frame();
    for (float y = 1; y < f.height; y += 1)
        for (float x = 1; x < f.width; x += 1) {
            const DPoint p = screen.ToWindow(DPoint{x, y});
            const DColor c = PixelOf(desk.window.BackBuffer(), int(p.x * 10), int(p.y * 10));
            colours.insert(uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue);
        }
    return colours;
}

}  // namespace

TEST(RiffScreenLinkPage, TheJamtetherButtonShowsTheLinkViewAndTheKnobScrollsItsPanel) {
    RegisterCollaborationScreens();
    // Shown, the link view asks the tracker to connect: a port on this machine that nothing
    // listens on keeps the attempt here and refused at once.
    TheTrackerClient()->SetTrackerEndpoint("127.0.0.1", 1);
    DLarkspurPanelFactory* factory = CreatePanelFactory(SurfaceSkinFolder());
    ASSERT_NE(factory, nullptr);
    {
        SurfaceDesk desk;
        // The tracker's own threads report to the login face: as in the program, their posts
        // wait in the window's queue for the window's thread, here the test's.
        desk.window.SetExternallyDriven(true);
        std::unique_ptr<DRiffBay> riff = desk.MakeRiff("riff1");
        DPanelView* panel = desk.panels->BuildRiffRecorderPanel().release();
        desk.window.AddView(panel);
        panel->Watch(riff.get());
        auto* screen = dynamic_cast<DRiffScreen*>(panel->Control("LayerView"));
        ASSERT_NE(screen, nullptr);
        desk.window.Paint();

        DLinkView* link = screen->LinkView();
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->Name(), "jamtether");
        EXPECT_EQ(screen->FindView("jamtether"), link);
        EXPECT_FALSE(link->IsShown());
        EXPECT_EQ(link->Frame().width, screen->Frame().width);
        EXPECT_EQ(link->Frame().height, screen->Frame().height);
        DStringList pages;
        screen->SelectedViewNode().Choices(pages);
        const auto at = [&](const char* page) {
            return std::find(pages.begin(), pages.end(), DString(page)) - pages.begin();
        };
        ASSERT_LT(at("jamtether"), ptrdiff_t(pages.size()));
        EXPECT_LT(at("layers"), at("jamtether"));
        EXPECT_LT(at("jamtether"), at("help"));

        const std::set<uint32_t> layersPage = LinkPageColours(desk, *screen);
        DView* button = panel->Control("JamtetherSelect");
        ASSERT_NE(button, nullptr);
        desk.MouseAt(*button, kMouseDownMessage, {1, 1});
        desk.MouseAt(*button, kMouseUpMessage, {1, 1});
        desk.window.DispatchQueue();
        EXPECT_EQ(screen->SelectedViewNode().Value(), "jamtether");
        EXPECT_EQ(screen->ShownView(), link);
        EXPECT_TRUE(link->IsShown());
        ASSERT_NE(link->LoginPanel(), nullptr);
        EXPECT_TRUE(link->LoginPanel()->IsShown());
        // The login face is painted where the layers page was.
        EXPECT_NE(LinkPageColours(desk, *screen), layersPage);

        // Logged out the knob rests; in the chat face it scrolls the chat's items.
        EXPECT_EQ(screen->ScrollAlias().Target(), nullptr);
        // (The tracker's report of its refused attempt may wait in the window's queue: it would
        // take the face back to the login, so the queue is left alone until the knob is seen.)
        link->SetState(DLinkView::kChat);
        ASSERT_NE(link->ChatView(), nullptr);
        EXPECT_EQ(screen->ScrollAlias().Target(),
                  link->ChatView()->ChatItemList()->VerticalScroller());

        // Another page hides the link view and the knob rests again.
        DView* help = panel->Control("HelpSelect");
        ASSERT_NE(help, nullptr);
        desk.MouseAt(*help, kMouseDownMessage, {1, 1});
        desk.MouseAt(*help, kMouseUpMessage, {1, 1});
        desk.window.DispatchQueue();
        EXPECT_EQ(screen->SelectedViewNode().Value(), "help");
        EXPECT_EQ(screen->ShownView(), screen->FindView("help"));
        EXPECT_FALSE(link->IsShown());
        EXPECT_EQ(screen->ScrollAlias().Target(), nullptr);

        desk.window.DispatchQueue();
        desk.window.RootView()->RemoveView(panel);
        delete panel;
    }
    DeletePanelFactory();
    DIconButton::SetCollaboration({});
}
