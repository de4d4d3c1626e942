// The drummer panel as the factory builds it, with this library's drum screen: a part picked in
// the panel's part list is the part the drummer plays (its beats measured on the drummer's
// output), and the screen shows the picture of the chosen pack from inside the pack.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "core/DArchive.h"
#include "core/DPath.h"
#include "dsp/TBuffer.h"
#include "platform/rex/Rex.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DPopupMenu.h"
#include "screens/DDrumScreen.h"
#include "screens/DSelectorScreens.h"
#include "screens/tests/ScreenRig.h"

using namespace quillfen;
using namespace quillfen::screens_test;
using quillfen::testing::MakeBmp;

namespace {

// The generated test content (parts "Click" and "Rock") packed with a picture as the pack
// "Studio", a drummer below a riff node, and the factory's drummer panel over them.
struct DrummerPanelDesk {
    ScreenDesk desk{1280, 800};
    ScratchDir dir{"drummerpanel"};
    DNode riff{"riff1"};
    DDrumLoader loader;
    DNode inbox{"inbox"};
    std::unique_ptr<DDrummerBay> bay = std::make_unique<DDrummerBay>("drumbay");
    DLarkspurPanelFactory* factory = nullptr;
    DPanelView* panel = nullptr;

    DrummerPanelDesk() {
        platform::rex::LoadLibrary();
        const std::filesystem::path content = dir.path / "content", packs = dir.path / "packs";
        std::filesystem::create_directories(packs);
        std::filesystem::copy(std::string(LM_BINARY_DIR) + "/audio/backing/content", content);
        const std::vector<uint8_t> picture =
            MakeBmp(40, 30, std::vector<DColor>(1200, {200, 30, 160, 255}));
        std::ofstream(content / "drumscreen.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
        EXPECT_TRUE(PackFolderToArchive(DString(content.string() + "/"),
                                        DString((packs / "Studio.qfd").string()), true));
        DPath::AddGroovecrateFolder(DString(packs.string() + "/"));
        DStringList found;
        DDrummerBay::FindDrumLibraries(found, true);

        desk.app.AddChild(&riff);
        desk.app.AddChild(&inbox);
        riff.AddChild(bay.get());
        bay->Drummer().WatchTransport(&desk.transport);
        bay->SetDrumLoader(&loader);
        bay->SetApplicationNode(&inbox);
        DMessage setup;
        setup.AddInt("maxbuf", 512);
        setup.AddFloat("samplerate", 44100.0f);
        bay->PrepareTree(setup);

        RegisterSelectorScreens();
        DeletePanelFactory();
        factory = CreatePanelFactory(DString(std::string(LM_BINARY_DIR) + "/app/resources/1280/"));
        panel = factory->BuildDrummerPanel().release();
        desk.window.AddView(panel);
        panel->Watch(&riff);
    }
    ~DrummerPanelDesk() {
        desk.window.RootView()->RemoveView(panel);
        delete panel;
        DeletePanelFactory();
        bay->Drummer().WatchTransport(nullptr);
        riff.RemoveChild(bay.get());
        bay.reset();
    }
    // Plays 'periods' periods of 512 frames from the loop's start; the left output, in order.
    std::vector<float> Play(int periods) {
        bay->Drummer().SwitchPower(true);
        desk.transport.SetSamplePosition(0);
        desk.transport.Play();
        std::vector<float> left;
        for (int k = 0; k < periods; ++k) {
            bay->OutputLeft().RequestFrames(512);
            bay->PropagateFrameCount();
            bay->ProcessTree();
            const TDSP::TBuffer* buffer = bay->OutputLeft().Buffer();
            if (bay->OutputLeft().FrameCount() == 512 && buffer)
                left.insert(left.end(), buffer->Data(), buffer->Data() + 512);
            else
                left.insert(left.end(), 512, 0.0f);
            desk.transport.Advance(512);
        }
        desk.transport.Stop();
        return left;
    }
};

}  // namespace

TEST(DrummerPanel, APartPickedInThePanelIsThePartTheDrummerPlays) {
    DrummerPanelDesk d;
    d.desk.transport.SetLengthInBars(1);
    d.bay->PackNode().SetValue("Studio");
    DStringList parts;
    d.bay->PartNode().Choices(parts);
    ASSERT_NE(std::find(parts.begin(), parts.end(), "Click"), parts.end());

    // The panel's part list and its screen watch this drummer's nodes.
    DPanelControl* list = d.panel->Control("Part");
    auto* screen = dynamic_cast<DDrumScreen*>(d.panel->Control("Screen"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(list->Target(), &d.bay->PartNode());
    EXPECT_EQ(screen->Target(), &d.bay->ScreenNode());

    // Picking "Click" from the list's menu, as the list's popup does (the pack started with
    // its last part).
    EXPECT_NE(d.bay->PartNode().Value(), "Click");
    DPopupMenu menu;
    menu.SetNode(&d.bay->PartNode());
    ASSERT_TRUE(menu.Build());
    int64_t handle = 0, index = 0;
    const auto click = std::find(parts.begin(), parts.end(), "Click") - parts.begin();
    ASSERT_TRUE(menu.EntryOf(int32_t(click), handle, index));
    menu.HandleMenuCommand(*DPopupMenu::MenuCommand(handle, index));
    EXPECT_EQ(d.bay->PartNode().Value(), "Click");

    // The click part sounds on every quarter note: 22050 frames apart at 120 BPM.
    const std::vector<int64_t> onsets = test::Onsets(d.Play(180));
    ASSERT_GE(onsets.size(), 4u) << ::testing::PrintToString(onsets);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(double(onsets[i]), double(i) * 22050.0, 1.0) << i;

    // The screen shows the pack's picture from inside the pack.
    EXPECT_TRUE(WaitUntil([&] {
        d.desk.Tick();
        return !screen->IsLoading();
    }));
    EXPECT_TRUE(screen->Picture().IsLoaded());
    EXPECT_EQ(screen->Picture().Width(), 40);
}
