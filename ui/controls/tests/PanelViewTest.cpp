// The panel view: building from a resource (size, places, drawing order), path binding from the
// panel and its watched node, release of the watched node, and the custom-control creators.

#include "ui/controls/tests/ControlsTestSupport.h"
#include "ui/framework/DGraphicsContext.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// A control that draws its visual frame 0 and counts its bindings.
class Swatch : public DPanelControl {
public:
    using DPanelControl::DPanelControl;
    // The picture is loaded on attachment to a window, so a swatch whose panel has not joined one
    // has nothing to draw.
    void AttachedToWindow() override {
        LoadFrame(DPanelResource::kVisual, 0, image);
        Build();
    }
    void Draw(const DRect&) override { DrawBitmapAt(image, 0, 0); }
    // Counts losing a target as well as gaining one: the last test expects one more call when the
    // node goes away.
    void TargetChanged() override { ++bindings; }
    DBitmap image;
    int bindings = 0;
};

// Each swatch in the drawing test has its own colour, so a single pixel tells which control lies
// on top there.
constexpr DColor kGrey{90, 90, 90, 255};
constexpr DColor kRed{255, 0, 0, 255};
constexpr DColor kGreen{0, 255, 0, 255};
constexpr DColor kBlue{0, 0, 255, 255};

// Describes one custom control, in pixels. The desk's window shows ten pixels to a unit, so C at
// 50, 40 gets a frame of 5, 4, 4, 3 in its panel.
std::string Bounds(int left, int top) {
    return "\"Type\":\"Custom\"\n\"boundsleft\":" + std::to_string(left) +
           "\n\"boundstop\":" + std::to_string(top) + "\n\"boundswidth\":40\n\"boundsheight\":30\n";
}

// A 200 x 100 pixel backdrop with three 40 x 30 swatches, A and B and C, overlapping in that
// order, and D for binding only.
std::string ThreeSwatches(ZipWriter& zip) {
    zip.Add("backdrop.nfo", "\"Type\":\"Panel\"\n")
        .Add("backdrop.png", Picture(200, 100, kGrey))
        .Add("A.nfo", Bounds(10, 20))
        .Add("B.nfo", Bounds(30, 30))
        .Add("C.nfo", Bounds(50, 40))
        .Add("D.nfo", Bounds(150, 10))
        .Add("A/visual/0.png", Picture(40, 30, kRed))
        .Add("B/visual/0.png", Picture(40, 30, kGreen))
        .Add("C/visual/0.png", Picture(40, 30, kBlue))
        .Add("D/visual/0.png", Picture(40, 30, kRed));
    return zip.Close();
}

// Builds lb with riff1 (title, drumbay with Part) and riff2 (title). Both titles have the same
// name, so one relative path finds a different node under each riff. The nodes are members, with
// parents declared before their children, so children are destroyed first. Declare it after the
// Desk, so that it goes before the lb it hangs from.
struct Riffs {
    DNode riff1{"riff1"}, riff2{"riff2"}, drumbay{"drumbay"};
    StringSpy title1{"title", "one"}, title2{"title", "two"}, part{"Part", "Rock"};
    explicit Riffs(DNode& lb) {
        lb.AddChild(&riff1);
        lb.AddChild(&riff2);
        riff1.AddChild(&title1);
        riff2.AddChild(&title2);
        riff1.AddChild(&drumbay);
        drumbay.AddChild(&part);
    }
};

}  // namespace

TEST(PanelView, BuildSizesToTheBackdropPlacesControlsAndDrawsThemInCreationOrder) {
    Desk desk;
    ZipWriter zip("build.zip");
    auto* panel = new DPanelView("panel", LoadPanelZip(ThreeSwatches(zip)));
    DPanelControlCreator<Swatch> creator;
    for (const char* name : {"A", "B", "C"}) panel->AddCustom(name, "NULL", creator);
    EXPECT_TRUE(panel->Subviews().empty());  // children only once built
    desk.window.AddView(panel);
    panel->SetPosition(5, 5);
    // The position is the one just set, in units; the size comes from the backdrop, 200 x 100
    // pixels at ten to a unit.
    EXPECT_EQ(panel->Frame(), (DRect{5, 5, 20, 10}));
    ASSERT_EQ(panel->Subviews().size(), 3u);
    EXPECT_EQ(panel->Subviews()[0]->Name(), "A");
    // The frame is relative to the panel: moving the panel to 5, 5 does not show in it.
    EXPECT_EQ(panel->Subviews()[2]->Frame(), (DRect{5, 4, 4, 3}));
    desk.window.Paint();
    const DBitmap& back = desk.window.BackBuffer();
    // In these four checks 50 is the panel's offset in the window in pixels, and the second number
    // is the place on the backdrop. A covers x 10 to 50 and y 20 to 50, B 30 to 70 and 30 to 60, C
    // 50 to 90 and 40 to 70. So 45, 45 is in A and B but left of C, and 60, 50 is in B and C.
    EXPECT_EQ(PixelOf(back, 50 + 5, 50 + 5), kGrey);     // backdrop
    EXPECT_EQ(PixelOf(back, 50 + 15, 50 + 25), kRed);    // A alone
    EXPECT_EQ(PixelOf(back, 50 + 45, 50 + 45), kGreen);  // B over A
    EXPECT_EQ(PixelOf(back, 50 + 60, 50 + 50), kBlue);   // C over B and A

    DRect bounds;
    panel->ControlBounds(bounds, "B");
    EXPECT_EQ(bounds, (DRect{30, 30, 40, 30}));
    // The rectangle still holds B's bounds here, so the zeros below prove that an unknown name
    // clears it.
    panel->ControlBounds(bounds, "nothing");
    EXPECT_EQ(bounds, (DRect{0, 0, 0, 0}));
}

TEST(PanelView, BackdropNumberOfAnUnattachedPanelIsKeptForTheBuild) {
    Desk desk;
    auto* panel = new DPanelView("songview", LoadPanelZip(SkinFolder(1024) + "song.zip"));
    // Before attachment just the number is stored; the image is loaded when the panel joins the
    // window.
    panel->SetBackdrop(6);
    EXPECT_EQ(panel->BackdropIndex(), 6);
    EXPECT_FALSE(panel->Backdrop().IsLoaded());
    desk.window.AddView(panel);
    DBitmap sixth;
    panel->Resource()->BackdropImage(sixth, 6);
    EXPECT_EQ(panel->Backdrop().ImageData(), sixth.ImageData());
    EXPECT_EQ(panel->Frame().width, float(sixth.Width()) / 10);
}

TEST(PanelView, ControlPathsBindFromThePanelAndItsWatchedNode) {
    Desk desk;
    Riffs riffs(desk.lb);
    ZipWriter zip("bind.zip");
    auto* panel = new DPanelView("panel", LoadPanelZip(ThreeSwatches(zip)));
    DPanelControlCreator<Swatch> creator;
    // One row per path, one column per watched node. For example "title" finds title1 under riff1,
    // title2 under riff2 and nothing under drumbay, which has no such child, while an empty path
    // gives the watched node itself.
    struct Case {
        const char* path;
        DNode* unwatched;  // the target while the panel watches nothing
        DNode* onRiff1;    // while it watches riff1
        DNode* onRiff2;
        DNode* onDrumbay;
    } cases[] = {
        {".app.lb.riff1.title", &riffs.title1, &riffs.title1, &riffs.title1, &riffs.title1},
        {"<this>~panel.D0", nullptr, nullptr, nullptr, nullptr},  // the control D0: below
        {"<other>x", nullptr, nullptr, nullptr, nullptr},
        {"title", nullptr, &riffs.title1, &riffs.title2, nullptr},
        {".", &desk.app, &desk.app, &desk.app, &desk.app},
        {"", nullptr, &riffs.riff1, &riffs.riff2, &riffs.drumbay},
        {"drumbay.Part", nullptr, &riffs.part, nullptr, &riffs.part},
        {"NULL", nullptr, nullptr, nullptr, nullptr},
        {"~app.lb.riff2", &riffs.riff2, &riffs.riff2, &riffs.riff2, &riffs.riff2},
    };
    std::vector<Swatch*> swatches;
    int i = 0;
    for (const Case& c : cases) {
        panel->AddCustom("D", c.path, creator);
        swatches.push_back(static_cast<Swatch*>(panel->Controls().back()));
        // All the controls are made from the one description D, so each is renamed by its row, D0
        // to D8, to give the path ending in D0 a single match.
        swatches.back()->SetName(DString("D") + DString(long(i++)));
    }
    desk.window.AddView(panel);
    // Row 1 names the control of row 0, which did not exist when the table was written, so its
    // expected targets are filled in here.
    cases[1] = {cases[1].path, swatches[0], swatches[0], swatches[0], swatches[0]};

    // The column is passed as a pointer to member, so one loop serves all four states.
    auto check = [&](DNode* Case::*column, const char* when) {
        for (size_t k = 0; k < std::size(cases); ++k)
            EXPECT_EQ(swatches[k]->Target(), cases[k].*column) << when << " " << cases[k].path;
    };
    // Needed while nothing is watched; the later calls to Watch bind the controls by themselves.
    panel->BindControls();
    check(&Case::unwatched, "unwatched");
    panel->Watch(&riffs.riff1);
    check(&Case::onRiff1, "riff1");
    const int absoluteBindings = swatches[0]->bindings;
    panel->Watch(&riffs.riff2);
    check(&Case::onRiff2, "riff2");
    EXPECT_EQ(swatches[0]->bindings, absoluteBindings);  // an unchanged target is not re-watched
    panel->Watch(&riffs.drumbay);
    check(&Case::onDrumbay, "drumbay");
}

TEST(PanelView, ThisAnchorNamesTheViewsInsideThePanel) {
    Desk desk;
    ZipWriter zip("anchor.zip");
    auto* panel = new DPanelView("rifflistview", LoadPanelZip(ThreeSwatches(zip)));
    DPanelControlCreator<Swatch> creator;
    panel->AddCustom("A", "NULL", creator);
    panel->AddCustom("B", "<this>~rifflistview.A.verticalscroller", creator);
    panel->AddCustom("C", "<this>", creator);
    desk.window.AddView(panel);
    auto* a = static_cast<Swatch*>(panel->Controls()[0]);
    // Must come before BindControls, so that B's path has a scroll node to find.
    a->SetObserving(false, true);  // the scroll node becomes a child of A
    panel->BindControls();
    EXPECT_EQ(panel->Controls()[1]->Target(), a->VerticalScroller());
    EXPECT_EQ(panel->Controls()[2]->Target(), panel);
    EXPECT_EQ(a->Target(), nullptr);
}

TEST(PanelView, ReleasingTheWatchedNodeUnbindsEveryControl) {
    Desk desk;
    Riffs riffs(desk.lb);
    ZipWriter zip("release.zip");
    auto* panel = new DPanelView("panel", LoadPanelZip(ThreeSwatches(zip)));
    DPanelControlCreator<Swatch> creator;
    panel->AddCustom("A", "title", creator);
    panel->AddCustom("B", ".app.lb.riff2.title", creator);
    desk.window.AddView(panel);
    panel->Watch(&riffs.riff1);
    ASSERT_EQ(panel->Controls()[0]->Target(), &riffs.title1);
    // B is bound to a node under riff2, yet the panel ignores this release because it watches
    // riff1.
    panel->TargetReleased(&riffs.riff2);  // not its target: nothing
    EXPECT_EQ(panel->Target(), &riffs.riff1);
    panel->TargetReleased(&riffs.riff1);
    EXPECT_EQ(panel->Target(), nullptr);
    EXPECT_EQ(panel->Controls()[0]->Target(), nullptr);
    // B's path is absolute and its node still exists, but losing the watched node unbinds it too.
    EXPECT_EQ(panel->Controls()[1]->Target(), nullptr);
    // The released controls no longer observe their old nodes.
    EXPECT_TRUE(riffs.title2.Targets().empty());
}

TEST(PanelView, OneCreatorMakesIndependentControlsForTwoPanels) {
    Desk desk;
    ZipWriter zip("creator.zip");
    auto resource = LoadPanelZip(ThreeSwatches(zip));
    DPanelControlCreator<Swatch> creator;
    auto* first = new DPanelView("first", resource);
    auto* second = new DPanelView("second", resource);
    first->AddCustom("C", ".app", creator);
    second->AddCustom("C", ".app.lb", creator);
    ASSERT_EQ(first->Controls().size(), 1u);
    ASSERT_EQ(second->Controls().size(), 1u);
    EXPECT_NE(first->Controls()[0], second->Controls()[0]);
    // The index is the control's place in the resource, after A and B, not its place in the panel,
    // where it is the only one.
    EXPECT_EQ(first->Controls()[0]->Index(), 2);
    EXPECT_EQ(second->Controls()[0]->NodePath(), ".app.lb");
    desk.window.AddView(first);
    delete second;  // never attached: its controls go with it
}

TEST(PanelView, ANodeThatGoesAwayUnbindsItsViewsThroughTheReleaseNotice) {
    Desk desk;
    // These two nodes are on the heap so that the test can delete them while the views still watch
    // them.
    auto* riff = new DNode("riff9");
    auto* title = new StringSpy("title", "nine");
    desk.lb.AddChild(riff);
    riff->AddChild(title);
    ZipWriter zip("gone.zip");
    auto* panel = new DPanelView("panel", LoadPanelZip(ThreeSwatches(zip)));
    DPanelControlCreator<Swatch> creator;
    panel->AddCustom("A", "title", creator);
    panel->AddCustom("B", ".app", creator);
    desk.window.AddView(panel);
    panel->Watch(riff);
    auto* a = static_cast<Swatch*>(panel->Controls()[0]);
    ASSERT_EQ(a->Target(), title);
    const int before = a->bindings;
    // The title goes first, while the panel still watches the riff, so A's release is seen apart
    // from the panel's own.
    title->Condemn();
    delete title;
    EXPECT_EQ(a->Target(), nullptr);  // the node's notice (7) released it
    EXPECT_EQ(a->bindings, before + 1);
    riff->Condemn();
    delete riff;
    EXPECT_EQ(panel->Target(), nullptr);
    // B was bound to the application node, which is still there; it lets go because the panel lost
    // its riff.
    EXPECT_EQ(panel->Controls()[1]->Target(), nullptr);  // every control let go
}
