// Panel archives: how entry names become frames, backdrops and control groups, the image cache,
// the refusals that name the broken file, and the skin panels the build ships for every width.

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <tuple>

#include "core/DException.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "ui/framework/DPanelControl.h"
#include "ui/framework/DPanelResource.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

const std::string kBackdropInfo = "\"Type\":\"Panel\"\n";

std::string Info(const std::string& extra = "") { return "\"Type\":\"Knob\"\n" + extra; }

// A panel with a 10 x 10 backdrop and one control "k" with the frames given (entry, bytes).
std::string OneControlPanel(ZipWriter& zip,
                            const std::vector<std::pair<std::string, std::string>>& frames) {
    zip.Add("backdrop.nfo", kBackdropInfo)
        .Add("backdrop.png", Picture(10, 10))
        .Add("k.nfo", Info());
    for (const auto& [entry, bytes] : frames) zip.Add("k/" + entry, bytes);
    return zip.Close();
}

std::string Refusal(const std::string& path) {
    try {
        LoadPanelZip(path);
    } catch (const DException& e) {
        return e.Text();
    }
    return "accepted";
}

}  // namespace

TEST(PanelResource, EntryNamesAreCutIntoWords) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
    } cases[] = {
        {"knob/visual/0.png", {"knob", "visual", "0.png"}},
        {"knob.visual.0.png", {"knob", "visual", "0.png"}},
        {"knob.visual.png", {"knob", "visual.png"}},
        {"backdrop.nfo", {"backdrop.nfo"}},
        {"knob//a.png", {"knob", "", "a.png"}},
        {"knob/visual/", {"knob", "visual"}},  // a folder entry: the empty last word goes
        {"knob/x", {"knob"}},                  // a last word of one character goes
    };
    for (const Case& c : cases) {
        const DStringList words = DPanelZipResource::EntryWords(c.name);
        ASSERT_EQ(words.size(), c.words.size()) << c.name;
        for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], c.words[i]) << c.name;
    }
}

TEST(PanelResource, FramesFollowArchiveOrderAndDescriptionsPairWithGroups) {
    ZipWriter zip("order.zip");
    zip.Add("backdrop.nfo", kBackdropInfo)
        .Add("backdrop.png", Picture(40, 20))
        .Add("one.nfo", Info("\"Name\":\"mine\"\n\"boundsleft\":7\n"))
        .Add("two.nfo", Info())
        .Add("one/visual/b.png", Picture(3, 3, {200, 0, 0, 255}))
        .Add("one/visual/a.png", Picture(5, 5, {0, 200, 0, 255}))
        .Add("one/mask/0.png", Picture(3, 3))
        .Add("two.visual.0.png", Picture(7, 7));
    auto panel = LoadPanelZip(zip.Close());
    ASSERT_EQ(panel->ControlCount(), 2);
    DString name;
    ASSERT_TRUE(panel->ControlDescription(0)->FindString("Name", name));
    EXPECT_EQ(name, "one");  // the loader's name replaces the file's own
    panel->ControlDescription(1)->FindString("Name", name);
    EXPECT_EQ(name, "two");
    EXPECT_EQ(panel->ImageCount(0, DPanelResource::kVisual), 2);
    EXPECT_EQ(panel->ImageCount(0, DPanelResource::kMask), 1);
    EXPECT_EQ(panel->ImageCount(0, DPanelResource::kSpecial), 0);
    EXPECT_EQ(panel->ImageCount(0, 3), 0);
    EXPECT_EQ(panel->ImageCount(1, DPanelResource::kVisual), 1);
    DBitmap frame;
    panel->LoadImage(0, DPanelResource::kVisual, 0, frame);
    EXPECT_EQ(frame.Width(), 3);  // b, listed first
    panel->LoadImage(0, DPanelResource::kVisual, 1, frame);
    EXPECT_EQ(frame.Width(), 5);
    panel->LoadImage(1, DPanelResource::kVisual, 0, frame);
    EXPECT_EQ(frame.Width(), 7);
    panel->LoadImage(0, DPanelResource::kVisual, 2, frame);  // past the frames: empty
    EXPECT_FALSE(frame.IsLoaded());
    EXPECT_EQ(panel->BackdropCount(), 1);
}

TEST(PanelResource, BackdropNamingRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> backdrops;  // entry, width
        std::vector<int> widths;                             // of backdrops 1, 2, ...
    } cases[] = {
        {"jpg.zip", {{"backdrop.jpg", 0}}, {0}},
        {"bmp.zip", {{"backdrop.bmp", 11}}, {}},
        {"folder.zip",
         {{"backdrop/visual.jpg", 0}, {"backdrop/visual/a.png", 12}, {"backdrop/visual/b.png", 13}},
         {0, 12, 13}},
        {"png.zip", {{"backdrop.png", 14}}, {14}},
    };
    // A JPEG of our own is not at hand: the "jpg" entries hold BMP bytes under that name, which
    // decode all the same (the decoder reads the bytes, not the name); width 0 marks them.
    for (const Case& c : cases) {
        ZipWriter zip(c.name);
        zip.Add("backdrop.nfo", kBackdropInfo);
        for (const auto& [entry, width] : c.backdrops)
            zip.Add(entry, Picture(width ? width : 9, 4));
        auto panel = LoadPanelZip(zip.Close());
        EXPECT_EQ(panel->ControlCount(), 0) << c.name;
        std::vector<int> widths;
        for (int n = 1; n <= panel->BackdropCount(); ++n) {
            DBitmap image;
            panel->BackdropImage(image, n);
            widths.push_back(image.Width() == 9 ? 0 : image.Width());
        }
        EXPECT_EQ(widths, c.widths) << c.name;  // a bmp backdrop gives no image
    }
}

TEST(PanelResource, ImagesAreDecodedOnceUntilReleased) {
    ZipWriter zip("cache.zip");
    auto panel = LoadPanelZip(OneControlPanel(zip, {{"visual/0.png", Picture(4, 4)},
                                                    {"visual/1.png", Picture(4, 4)},
                                                    {"visual/2.png", Picture(4, 4)}}));
    const int64_t atStart = panel->DecodeCount();
    EXPECT_EQ(atStart, 1);  // the backdrop only: frames wait until a control asks
    panel->Images(0, DPanelResource::kVisual);
    panel->Images(0, DPanelResource::kVisual);
    EXPECT_EQ(panel->DecodeCount(), atStart + 3);
    DBitmap a, b;
    panel->LoadImage(0, DPanelResource::kVisual, 1, a);
    panel->LoadImage(0, DPanelResource::kVisual, 1, b);
    EXPECT_EQ(panel->DecodeCount(), atStart + 3);
    EXPECT_TRUE(a.IsShared());
    EXPECT_EQ(a.ImageData(), b.ImageData());  // one decoded image, shared
    panel->ReleaseImages(0, DPanelResource::kVisual);
    panel->Images(0, DPanelResource::kVisual);
    EXPECT_EQ(panel->DecodeCount(), atStart + 6);
    EXPECT_EQ(a.Width(), 4);  // a sharer outlives the cache it shared from
}

TEST(PanelResource, FrameSizesAreKnownWithoutDecodingAndSizeTheirControl) {
    ZipWriter zip("sizes.zip");
    auto panel = LoadPanelZip(OneControlPanel(zip, {{"visual/0.png", Picture(6, 3)},
                                                    {"visual/1.png", Picture(8, 5)},
                                                    {"mask/0.png", Picture(2, 2)}}));
    const int64_t before = panel->DecodeCount();
    using Size = std::pair<int, int>;
    EXPECT_EQ(panel->FrameSize(0, DPanelResource::kVisual, 0), Size(6, 3));
    EXPECT_EQ(panel->FrameSize(0, DPanelResource::kVisual, 1), Size(8, 5));
    EXPECT_EQ(panel->FrameSize(0, DPanelResource::kMask, 0), Size(2, 2));
    for (const auto& [index, kind, frame] :
         std::vector<std::tuple<int, int, int>>{{0, DPanelResource::kVisual, 2},
                                                {0, DPanelResource::kVisual, -1},
                                                {0, DPanelResource::kSpecial, 0},
                                                {0, 3, 0},
                                                {1, DPanelResource::kVisual, 0},
                                                {-1, DPanelResource::kVisual, 0}}) {
        EXPECT_EQ(panel->FrameSize(index, kind, frame), Size(0, 0)) << index << kind << frame;
    }
    DPanelControl control("k", panel, 0);
    control.Build();
    EXPECT_EQ(control.Frame().width, 6);
    EXPECT_EQ(control.Frame().height, 3);
    EXPECT_EQ(panel->DecodeCount(), before) << "sizing decodes nothing";
}

// Start-up reads the panels ahead on several threads. The first to ask for one gets what was
// read, with the first frame of every mask and visual decoded already; anyone after, or anyone
// once the rest is let go, reads the archive again.
TEST(PanelResource, PanelsReadAheadAreHandedOutOnce) {
    DStringList paths;
    std::vector<std::unique_ptr<ZipWriter>> zips;  // each removes its archive as it goes
    for (int i = 0; i < 12; ++i) {
        ZipWriter& zip =
            *zips.emplace_back(std::make_unique<ZipWriter>("ahead" + std::to_string(i) + ".zip"));
        paths.push_back(OneControlPanel(zip, {{"visual/0.png", Picture(4 + i, 4)},
                                              {"visual/1.png", Picture(4, 4)},
                                              {"mask/0.png", Picture(4, 4)}}));
    }
    ZipWriter broken("aheadbroken.zip");
    broken.Add("backdrop.nfo", kBackdropInfo)
        .Add("k.nfo", Info())
        .Add("k/visual/0.png", "garbage bytes here");
    paths.push_back(broken.Close());
    paths.push_back("/no/such/folder/ahead.zip");

    const std::vector<DString> refusals = ReadPanelsAhead(paths);
    ASSERT_EQ(refusals.size(), paths.size());
    for (size_t i = 0; i < 12; ++i) EXPECT_TRUE(refusals[i].empty()) << refusals[i].CStr();
    for (size_t i = 12; i < paths.size(); ++i)
        EXPECT_NE(refusals[i].find(paths[i]), std::string::npos) << refusals[i].CStr();

    for (size_t i = 0; i < 12; ++i) {
        auto ahead = LoadPanelZip(paths[i]);
        EXPECT_EQ(ahead->DecodeCount(), 3) << "the backdrop and the first mask and visual";
        DBitmap first, second;
        ahead->LoadImage(0, DPanelResource::kVisual, 0, first);
        EXPECT_EQ(ahead->DecodeCount(), 3) << "shared, not decoded again";
        EXPECT_TRUE(first.IsShared());
        EXPECT_EQ(first.Width(), int(4 + i));
        ahead->LoadImage(0, DPanelResource::kVisual, 1, second);
        EXPECT_EQ(ahead->DecodeCount(), 4) << "later frames wait until asked for";
        auto again = LoadPanelZip(paths[i]);
        EXPECT_NE(again, ahead);
        EXPECT_EQ(again->DecodeCount(), 1) << "read afresh";
    }
    EXPECT_NE(Refusal(paths[12]).find(paths[12]), std::string::npos) << "a refused one is not kept";

    ReadPanelsAhead({paths[0]});
    DropPanelsReadAhead();
    EXPECT_EQ(LoadPanelZip(paths[0])->DecodeCount(), 1);
}

TEST(PanelResource, BrokenArchivesAreRefusedNamingTheFile) {
    const std::string bmp = Picture(4, 4);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* named;  // what the refusal must name
    } cases[] = {
        {"nonfo.zip", {{"backdrop.png", bmp}}, "backdrop.nfo"},
        {"badmeta.zip", {{"backdrop.nfo", "\"a\":#\n"}}, "backdrop.nfo"},
        {"badcontrolmeta.zip",
         {{"backdrop.nfo", kBackdropInfo}, {"k.nfo", "\"a\":\"cut"}, {"k/visual/0.png", bmp}},
         "k.nfo"},
        {"badbackdrop.zip",
         {{"backdrop.nfo", kBackdropInfo}, {"backdrop.png", "not an image"}},
         "backdrop.png"},
        {"badframe.zip",
         {{"backdrop.nfo", kBackdropInfo},
          {"k.nfo", Info()},
          {"k/visual/0.png", bmp},
          {"k/mask/0.png", "garbage bytes here"}},
         "k/mask/0.png"},
        {"novisual.zip",
         {{"backdrop.nfo", kBackdropInfo}, {"k.nfo", Info()}, {"k.visual.png", bmp}},
         "control k"},
        {"noimages.zip", {{"backdrop.nfo", kBackdropInfo}, {"k.nfo", Info()}}, "control k"},
        // A stray top-level entry takes the place of a control group and shifts the pairing;
        // the control it shifts loses its images and the archive is refused.
        {"stray.zip",
         {{"backdrop.nfo", kBackdropInfo},
          {"one.nfo", Info()},
          {"two.nfo", Info()},
          {"one/visual/0.png", bmp},
          {"notes.txt", "hello"},
          {"two/visual/0.png", bmp}},
         "control two"},
    };
    for (const Case& c : cases) {
        ZipWriter zip(c.name);
        for (const auto& [entry, bytes] : c.entries) zip.Add(entry, bytes);
        const std::string path = zip.Close();
        const std::string why = Refusal(path);
        EXPECT_NE(why.find(path), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(why.find(c.named), std::string::npos) << c.name << ": " << why;
    }
    const std::string missing = "/no/such/folder/panel.zip";
    EXPECT_NE(Refusal(missing).find(missing), std::string::npos);
    const std::string path =
        (std::filesystem::temp_directory_path() / "lm_not_a_panel.zip").string();
    std::ofstream(path) << "not a zip archive";
    EXPECT_NE(Refusal(path).find("no zip archive"), std::string::npos) << Refusal(path);
    std::filesystem::remove(path);
}

TEST(PanelResource, EveryWidthShipsEveryPanelWithTellTaleFrames) {
    for (int width : {800, 1024, 1280}) {
        for (const DString& zipName : SkinPanelNames()) {
            const std::string path = SkinFolder(width) + zipName.CStr();
            DPanelResourcePtr panel;
            ASSERT_NO_THROW(panel = LoadPanelZip(path)) << path;
            ASSERT_GE(panel->BackdropCount(), 1) << path;
            std::set<std::string> names;
            for (int32_t i = 0; i < panel->ControlCount(); ++i) {
                DString name, type;
                panel->ControlDescription(i)->FindString("Name", name);
                EXPECT_TRUE(panel->ControlDescription(i)->FindString("Type", type)) << name;
                EXPECT_TRUE(names.insert(name).second) << path << " repeats " << name;
                // Every visual frame carries its number in its top-left pixel.
                const int32_t frames = panel->ImageCount(i, DPanelResource::kVisual);
                ASSERT_GE(frames, 1) << name;
                for (int32_t f : {0, frames - 1}) {
                    DBitmap image;
                    panel->LoadImage(i, DPanelResource::kVisual, f, image);
                    EXPECT_EQ(FrameStamp(image), f) << path << " " << name;
                }
            }
        }
        DBitmap sixth;
        LoadPanelZip(SkinFolder(width) + "song.zip")->BackdropImage(sixth, 6);
        EXPECT_TRUE(sixth.IsLoaded()) << width;  // the song panel shows its sixth backdrop
    }
    // The wider the window, the larger the panel.
    DBitmap narrow, wide;
    LoadPanelZip(SkinFolder(800) + "riff_layer.zip")->BackdropImage(narrow, 1);
    LoadPanelZip(SkinFolder(1280) + "riff_layer.zip")->BackdropImage(wide, 1);
    EXPECT_LT(narrow.Width(), wide.Width());
}

// A skin is chosen for a desktop as wide as the skin and at least 0.7 times that high once the
// title bar is taken off: the main window's four stacked panels span that width and fit that
// height, and no panel has a control past the edge of its backdrop, where the window cuts it off.
TEST(PanelResource, EachSkinFitsTheDesktopItIsChosenForWithEveryControlOnItsBackdrop) {
    auto bound = [](const DMessagePtr& description, const char* key) {
        int64_t value = 0;
        description->FindInt64(key, value);
        return value;
    };
    for (int width : {800, 1024, 1280}) {
        int64_t stacked = 0;
        for (const char* zip :
             {"song.zip", "riff_list.zip", "riff_recorder.zip", "input_monitor_closed.zip"}) {
            const DMessagePtr backdrop =
                LoadPanelZip(SkinFolder(width) + zip)->BackdropDescription();
            EXPECT_EQ(bound(backdrop, "boundswidth"), width) << width << " " << zip;
            stacked += bound(backdrop, "boundsheight");
        }
        EXPECT_LE(stacked, int64_t(width * 0.7)) << width;
        EXPECT_GE(stacked, int64_t(width * 0.6)) << width << ": the window uses its desktop";
        for (const DString& zipName : SkinPanelNames()) {
            const std::string path = SkinFolder(width) + zipName.CStr();
            const DPanelResourcePtr panel = LoadPanelZip(path);
            const int64_t w = bound(panel->BackdropDescription(), "boundswidth");
            const int64_t h = bound(panel->BackdropDescription(), "boundsheight");
            EXPECT_LE(w, width) << path;
            for (int32_t i = 0; i < panel->ControlCount(); ++i) {
                const DMessagePtr d = panel->ControlDescription(i);
                DString name;
                d->FindString("Name", name);
                EXPECT_TRUE(bound(d, "boundsleft") >= 0 && bound(d, "boundstop") >= 0 &&
                            bound(d, "boundsleft") + bound(d, "boundswidth") <= w &&
                            bound(d, "boundstop") + bound(d, "boundsheight") <= h)
                    << path << " " << name;
            }
        }
        // The open input panel lies over the main view from 0.185 of its width on.
        const DMessagePtr open =
            LoadPanelZip(SkinFolder(width) + "input_monitor_open.zip")->BackdropDescription();
        EXPECT_LE(bound(open, "boundswidth"), int64_t(width * (1 - 0.185))) << width;
    }
}
