// The drum screen on the drummer panel of the shipped skin, bound to a riff's drummer: the
// picture of the drum part shown from the drummer's "Screen" node, read off the window thread.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "audio/backing/DDrummerBay.h"
#include "audio/riffs/DRiffBay.h"
#include "core/DArchive.h"
#include "core/DPath.h"
#include "ui/controls/DPanelView.h"
#include "screens/DDrumScreen.h"
#include "screens/tests/ScreenRig.h"

using namespace quillfen;
using namespace quillfen::screens_test;
using quillfen::testing::MakeBmp;
using quillfen::testing::PixelOf;

namespace {

void WritePicture(const std::string& path, DColor color) {
    const std::vector<uint8_t> bytes = MakeBmp(40, 30, std::vector<DColor>(40 * 30, color));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The drummer panel of the 1280-pixel skin, its "Screen" bound as the factory binds it, over a
// riff with a real drummer.
struct DrummerDesk {
    ScreenDesk desk{1280, 800};
    ScratchDir dir{"drumscreen"};
    DLooper worker{"worker"};
    DNode lb{"lb"};
    DRiffBay* riff;
    DPanelControlCreator<DDrumScreen> creator;
    DPanelView* panel;
    DDrumScreen* screen = nullptr;
    DrummerDesk() {
        desk.app.AddChild(&lb);
        const DString folder(dir.path.string() + "/");
        riff = new DRiffBay("riff1", &worker, folder, folder, nullptr, 1, false, false);
        lb.AddChild(riff);
        panel = new DPanelView("drummer", LoadPanelZip(DString(std::string(LM_BINARY_DIR) +
                                                               "/app/resources/1280/drummer.zip")));
        panel->AddCustom("Screen", "drumbay.Screen", creator);
        desk.window.AddView(panel);
        screen = dynamic_cast<DDrumScreen*>(panel->Control("Screen"));
    }
    ~DrummerDesk() {
        desk.window.RootView()->RemoveView(panel);
        delete panel;
        lb.RemoveChild(riff);
        delete riff;
        desk.app.RemoveChild(&lb);
    }
    DStringNode& Screen() { return riff->DrummerBay()->ScreenNode(); }
    // Ticks until the screen has taken in its picture, then paints.
    bool Settle() {
        const bool done = WaitUntil([&] {
            desk.Tick();
            return !screen->IsLoading();
        });
        desk.window.Paint();
        return done;
    }
    DColor Centre() {
        const DRect frame = screen->Frame();
        const DPoint centre = screen->ToWindow(DPoint{frame.width / 2, frame.height / 2});
        return PixelOf(desk.window.BackBuffer(), int(centre.x * 10), int(centre.y * 10));
    }
};

}  // namespace

TEST(DrumScreen, ShowsThePictureOfTheDrummersPartAndFollowsItsChanges) {
    DrummerDesk d;
    ASSERT_NE(d.screen, nullptr);
    ASSERT_GT(d.screen->Frame().width, 0.0f);
    const std::string red = d.dir.File("red.bmp"), blue = d.dir.File("blue.bmp");
    WritePicture(red, {255, 0, 0, 255});
    WritePicture(blue, {0, 0, 255, 255});

    // Bound to a drummer whose node already holds a picture: shown at once.
    d.Screen().SetValue(DString(red));
    d.panel->Watch(d.riff);
    EXPECT_EQ(d.screen->Target(), &d.Screen());
    ASSERT_TRUE(d.Settle());
    EXPECT_TRUE(d.screen->Picture().IsLoaded());
    EXPECT_EQ(d.Centre(), (DColor{255, 0, 0, 255}));

    // Another part's picture replaces it.
    d.Screen().SetValue(DString(blue));
    ASSERT_TRUE(d.Settle());
    EXPECT_EQ(d.Centre(), (DColor{0, 0, 255, 255}));

    // A missing file, an empty location and a web address while no collaboration is connected
    // empty the screen.
    const DColor backdrop = [&] {
        d.Screen().SetValue("");
        d.Settle();
        return d.Centre();
    }();
    EXPECT_FALSE(d.screen->Picture().IsLoaded());
    for (const std::string& location :
         {d.dir.File("missing.bmp"), std::string("http://127.0.0.1:9/screen.png"), red,
          std::string()}) {
        d.Screen().SetValue(DString(location));
        ASSERT_TRUE(d.Settle());
        if (location == red) {
            EXPECT_EQ(d.Centre(), (DColor{255, 0, 0, 255}));
            continue;
        }
        EXPECT_FALSE(d.screen->Picture().IsLoaded()) << location;
        EXPECT_EQ(d.Centre(), backdrop) << location;
    }
}

// Only a regular file is read: a pipe named as a picture (which would block its reader) and a
// file that is not a picture leave the screen empty, and the window thread never waits.
TEST(DrumScreen, PipesAndNonPicturesLeaveTheScreenEmpty) {
    DrummerDesk d;
    const std::string fifo = d.dir.File("pipe.bmp"), text = d.dir.File("notes.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(text) << "not a picture";
    d.panel->Watch(d.riff);
    for (const std::string& location : {fifo, text}) {
        d.Screen().SetValue(DString(location));
        ASSERT_TRUE(d.Settle()) << location;
        EXPECT_FALSE(d.screen->Picture().IsLoaded()) << location;
    }
    // Unbinding empties the screen.
    const std::string green = d.dir.File("green.bmp");
    WritePicture(green, {0, 255, 0, 255});
    d.Screen().SetValue(DString(green));
    ASSERT_TRUE(d.Settle());
    EXPECT_TRUE(d.screen->Picture().IsLoaded());
    d.panel->Watch(nullptr);
    EXPECT_FALSE(d.screen->Picture().IsLoaded());
}

// An installed drum pack keeps its picture inside the pack archive: choosing the pack on the
// drummer shows it on the screen.
TEST(DrumScreen, ChoosingAnInstalledPackShowsThePictureFromItsArchive) {
    DrummerDesk d;
    const std::filesystem::path content = d.dir.path / "content", packs = d.dir.path / "packs";
    std::filesystem::create_directories(content);
    std::filesystem::create_directories(packs);
    WritePicture((content / "drumscreen.bmp").string(), {0, 200, 100, 255});
    std::ofstream(content / "Beat.qfc.rx2") << "loop";  // a pack is listed by its loops
    ASSERT_TRUE(PackFolderToArchive(DString(content.string() + "/"),
                                    DString((packs / "Screened.qfd").string()), true));
    DPath::AddGroovecrateFolder(DString(packs.string() + "/"));
    DStringList found;
    DDrummerBay::FindDrumLibraries(found, true);
    ASSERT_NE(std::find(found.begin(), found.end(), "Screened"), found.end());
    d.panel->Watch(d.riff);

    d.riff->DrummerBay()->PackNode().SetValue("Screened");
    const std::string screen(d.Screen().Value().CStr());
    EXPECT_NE(screen.find("Screened.qfd?"), std::string::npos) << screen;
    ASSERT_TRUE(d.Settle());
    EXPECT_TRUE(d.screen->Picture().IsLoaded());
    EXPECT_EQ(d.Centre(), (DColor{0, 200, 100, 255}));
}
