// The panel factory: one per process, each zip read once, required zips named at creation, the
// registry of builders and creators, and the builders of this library against the generated
// skin (every Name finds a description of its kind, in the order the panels create them).

#include <filesystem>
#include <fstream>

#include "core/DException.h"
#include "core/DPath.h"
#include "ui/controls/DButton.h"
#include "ui/controls/DKnob.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/controls/tests/ControlsTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// Every test starts and ends without a factory.
class PanelFactory : public ::testing::Test {
protected:
    // The factory belongs to the process, so one left by an earlier test would answer
    // CreatePanelFactory in place of the test's own, with its old folder and read counts. Some
    // tests delete the factory themselves, so DeletePanelFactory also has to accept that there is
    // none.
    void SetUp() override { DeletePanelFactory(); }
    void TearDown() override { DeletePanelFactory(); }
    // Creates the factory at the first call of a test and answers the same one after that. The
    // reference dies with DeletePanelFactory, so a test that deletes the factory midway must not
    // use it again.
    DLarkspurPanelFactory& Factory() { return *CreatePanelFactory(SkinFolder(1024)); }
};

// A control of the custom kind for the tests' creators.
class FactoryMarker : public DPanelControl {
public:
    using DPanelControl::DPanelControl;
};

// A copy of the 1024 skin without one zip.
std::string FactorySkinWithout(const std::string& zip) {
    namespace fs = std::filesystem;
    // The zip's name is part of the folder's name, so the copies for different zips stay apart. An
    // earlier run may have left the folder behind, and fs::copy refuses to overwrite a file, hence
    // the removal first.
    const fs::path folder = fs::path(::testing::TempDir()) / ("skin_without_" + zip);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(SkinFolder(1024))) {
        // Only an exact file name is left out. A misspelt zip gives a complete skin, and the
        // caller's ADD_FAILURE then reports that creation went through.
        if (entry.path().filename() != zip)
            fs::copy(entry.path(), folder / entry.path().filename());
    }
    // The slash at the end is needed: callers append a zip's name to this string directly.
    return folder.string() + "/";
}

TEST_F(PanelFactory, OneFactoryPerProcess) {
    EXPECT_EQ(ThePanelFactory(), nullptr);
    DLarkspurPanelFactory* first = CreatePanelFactory(SkinFolder(1024));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ThePanelFactory(), first);
    // A second creation with another folder answers the first factory, folder unchanged.
    EXPECT_EQ(CreatePanelFactory(SkinFolder(800)), first);
    EXPECT_EQ(first->ResourcePath(), DString(SkinFolder(1024)));
    DeletePanelFactory();
    EXPECT_EQ(ThePanelFactory(), nullptr);
}

TEST_F(PanelFactory, RequiredZipsAreReadAtCreationAndAMissingOneIsNamed) {
    // No panel has been built yet, so a count of 1 can only come from creation itself.
    DLarkspurPanelFactory& factory = Factory();
    for (const DString& zip : DLarkspurPanelFactory::RequiredZips())
        EXPECT_EQ(factory.ReadCount(zip), 1) << zip;
    // Needed before the loop: while a factory exists, CreatePanelFactory answers it whatever the
    // folder, and no zip would be missed.
    DeletePanelFactory();

    for (const char* zip : {"riff_recorder.zip", "effects_presets.zip", "backuppreset.zip",
                            "help.zip", "selector_bar.zip"}) {
        const std::string folder = FactorySkinWithout(zip);
        try {
            CreatePanelFactory(folder);
            ADD_FAILURE() << "no error without " << zip;
        } catch (const DException& e) {
            EXPECT_NE(e.Text().find(zip), std::string::npos) << e.Text();
        }
        // A failed creation must leave nothing behind. A half-made factory would be answered in
        // the next round, and that round would see no error for its own zip.
        EXPECT_EQ(ThePanelFactory(), nullptr);
        std::filesystem::remove_all(folder);
    }

    // A damaged zip is named the same way.
    const std::string folder = FactorySkinWithout("galevane.zip");
    // The copy lacks this zip, so the stream creates it. It starts with the signature of a zip
    // entry, but no archive follows. The stream is a temporary, closed at the end of the
    // statement, so the bytes are on disk before the factory reads them.
    std::ofstream(folder + "galevane.zip", std::ios::binary) << "PK\x03\x04 not an archive";
    try {
        CreatePanelFactory(folder);
        ADD_FAILURE() << "no error with a damaged zip";
    } catch (const DException& e) {
        EXPECT_NE(e.Text().find("galevane.zip"), std::string::npos) << e.Text();
    }
    EXPECT_EQ(ThePanelFactory(), nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(PanelFactory, PanelsShareOneReadOfTheirZip) {
    DLarkspurPanelFactory& factory = Factory();
    // The layer panel's frames are decoded at creation, so layer panels decode nothing more.
    const DPanelResourcePtr layer = factory.Resource("riff_layer.zip");
    // The baseline for the last check on this resource. It has to be above 0, or the equality at
    // the end would also hold if the frames had not been decoded at creation.
    const int64_t decoded = layer->DecodeCount();
    EXPECT_GT(decoded, 0);

    std::unique_ptr<DPanelView> first = factory.BuildEchoPanel();
    std::unique_ptr<DPanelView> second = factory.BuildEchoPanel();
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->Resource(), second->Resource());
    // The panels are dropped as soon as they are built. A read count still at 1 after 20 rounds
    // shows that a zip is not read again once the last panel using it is gone.
    for (int i = 0; i < 20; ++i) {
        factory.BuildEffectPanels();
        factory.BuildHelpPanel();
        factory.BuildDrummerPanel();
    }
    for (const char* zip : {"Ninefold.zip", "ploxen.zip", "unrivo.zip", "help.zip", "drummer.zip"})
        EXPECT_EQ(factory.ReadCount(zip), 1) << zip;
    EXPECT_EQ(factory.RiffBrickResource(), factory.RiffBrickResource());
    EXPECT_EQ(factory.ReadCount("riffbrick.zip"), 1);
    EXPECT_EQ(layer->DecodeCount(), decoded);

    // Panels outlive the factory with their resource.
    DeletePanelFactory();
    // The reference named factory is dangling from here on; only the two panels and the resource
    // they hold may be used.
    EXPECT_EQ(first->Control("Mix")->Description()->What(),
              second->Control("Mix")->Description()->What());
    EXPECT_GT(first->Resource()->ControlCount(), 0);
}

TEST_F(PanelFactory, WallpaperIsTriedUntilFoundThenKept) {
    namespace fs = std::filesystem;
    const fs::path app = fs::path(::testing::TempDir()) / "factory_wallpaper_app";
    fs::remove_all(app);
    fs::create_directories(app / "resources");
    ::setenv("LM_APPLICATION_PATH", app.c_str(), 1);
    // Follows each change of the environment variable, here and at the end, so that a folder
    // remembered under the earlier setting does not stand in for the present one.
    DPath::ForgetRememberedFolders();
    DLarkspurPanelFactory& factory = Factory();

    // Asked before the file exists, on purpose: a miss must not be remembered, or the call after
    // the file is written would still answer an empty bitmap.
    EXPECT_FALSE(factory.RiffRecorderWallpaper().IsLoaded());
    const fs::path file = app / "resources" / "riff_recorder_wallpaper.png";
    std::ofstream(file, std::ios::binary) << Picture(30, 20, {10, 20, 30, 255});
    const DBitmap& first = factory.RiffRecorderWallpaper();
    ASSERT_TRUE(first.IsLoaded()) << "found at the next call";
    EXPECT_EQ(first.Width(), 30);
    // Kept: a later call reads nothing, even with the file gone.
    fs::remove(file);
    // Compares addresses, not pictures: callers may hold the reference, so a later call must
    // answer the same bitmap object.
    EXPECT_EQ(&factory.RiffRecorderWallpaper(), &first);
    EXPECT_TRUE(factory.RiffRecorderWallpaper().IsLoaded());

    ::unsetenv("LM_APPLICATION_PATH");
    DPath::ForgetRememberedFolders();
    fs::remove_all(app);
}

TEST_F(PanelFactory, RegisteredBuildersAndCreators) {
    DLarkspurPanelFactory& factory = Factory();
    // An unregistered panel is named.
    try {
        factory.Build("nosuchpanel");
        ADD_FAILURE() << "built an unregistered panel";
    } catch (const DException& e) {
        EXPECT_NE(e.Text().find("nosuchpanel"), std::string::npos);
    }

    // A builder registered under a panel's name answers the typed operation, with its option.
    bool askedForAmp = false;
    // Builders are registered with the class, not with one factory object, so TearDown's deletion
    // of the factory is no substitute for unregistering them.
    DLarkspurPanelFactory::RegisterBuilder(
        DLarkspurPanelFactory::kEffectSelectorPanel,
        [&askedForAmp](DLarkspurPanelFactory& f, bool withAmp) -> std::unique_ptr<DView> {
            // The flag starts false and the panel is asked for with true, so it turns true only if
            // this builder ran and received the option.
            askedForAmp = withAmp;
            return f.NewPanel("effectselector", "selector_bar.zip");
        });
    // Asked by the plain string, which also pins the text behind kEffectSelectorPanel.
    EXPECT_TRUE(DLarkspurPanelFactory::HasBuilder("effectselector"));
    std::unique_ptr<DView> bar = factory.BuildEffectSelectorPanel(true);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->Name(), "effectselector");
    EXPECT_TRUE(askedForAmp);

    // Without a creator the drummer panel lacks its screen; with one it has it, bound as listed.
    DLarkspurPanelFactory::RegisterCreator("Screen", nullptr);
    // The missing control is left out quietly: the panel is still built, and asking it for the
    // name gives null.
    EXPECT_EQ(factory.BuildDrummerPanel()->Control("Screen"), nullptr);
    DLarkspurPanelFactory::RegisterCreator("Screen",
                                           std::make_shared<DPanelControlCreator<FactoryMarker>>());
    // Kept in a variable because the last check compares its screen with that of another panel.
    // With both alive, the two addresses cannot be equal by reuse of freed memory.
    std::unique_ptr<DPanelView> drummer = factory.BuildDrummerPanel();
    ASSERT_NE(dynamic_cast<FactoryMarker*>(drummer->Control("Screen")), nullptr);
    EXPECT_EQ(drummer->Control("Screen")->NodePath(), "drumbay.Screen");
    // The same creator serves any number of panels with controls of their own.
    EXPECT_NE(factory.BuildDrummerPanel()->Control("Screen"), drummer->Control("Screen"));

    // The builder holds a reference to the local askedForAmp, so it must be gone before this test
    // returns. Registering null takes an entry out again.
    DLarkspurPanelFactory::RegisterBuilder(DLarkspurPanelFactory::kEffectSelectorPanel, nullptr);
    DLarkspurPanelFactory::RegisterCreator("Screen", nullptr);
}

// The kind of the description each control class must find.
DString FactoryKindOf(const DPanelControl& control) {
    // The order counts: dynamic_cast also succeeds for a base class, so a derived class has to be
    // asked for before its base or it would be reported as the base's kind. A new control class
    // goes above whatever it derives from.
    if (dynamic_cast<const DCommandButton*>(&control)) return "CommandButton";
    if (dynamic_cast<const DSimpleButton*>(&control)) return "Button";
    if (dynamic_cast<const DIndicator*>(&control)) return "Indicator";
    if (dynamic_cast<const DSwitchKnob*>(&control)) return "SwitchKnob";
    if (dynamic_cast<const DKnob*>(&control)) return "Knob";
    if (dynamic_cast<const DNestedPopupLabel*>(&control)) return "TextListControl";
    if (dynamic_cast<const DLabel*>(&control)) return "Label";
    if (dynamic_cast<const DMeter*>(&control)) return "Meter";
    // Whatever matches none of the classes above ends here, FactoryMarker included, since it
    // derives straight from DPanelControl.
    return "Custom";
}

TEST_F(PanelFactory, EveryBuilderFindsEachNameOfTheSkinWithItsKind) {
    DLarkspurPanelFactory& factory = Factory();
    // Both creators must be in place before the table below is built, because the counts include
    // their controls: the input strips have 13 and 8 controls with the icon, but 12 and 7 without
    // it.
    DLarkspurPanelFactory::RegisterCreator("Screen",
                                           std::make_shared<DPanelControlCreator<FactoryMarker>>());
    DLarkspurPanelFactory::RegisterCreator("MonitorIcon",
                                           std::make_shared<DPanelControlCreator<FactoryMarker>>());
    struct Case {
        // Owns the panel, so the controls and descriptions stay valid through the loop. It also
        // makes a Case impossible to copy, which is why the loop takes it by reference.
        std::unique_ptr<DPanelView> panel;
        const char* name;
        size_t controls;
    };
    Case cases[] = {
        {factory.BuildDrummerPanel(), "drummerpanel", 7},
        {factory.BuildMetronomePanel(), "metronomepanel", 4},
        {factory.BuildRexPlayerPanel(), "fourrexpanel", 20},
        {factory.BuildReWirePanel(), "rewirepanel", 16},
        {factory.BuildBackupPresetPanel(), "backuppreset", 8},
        {factory.BuildAutoWahPanel(), "wah", 26},
        {factory.BuildOverdrivePanel(), "od", 17},
        {factory.BuildModulatorPanel(), "mod", 7},
        {factory.BuildEchoPanel(), "dly", 15},
        {factory.BuildReverbPanel(), "rev", 4},
        {factory.BuildCompressorPanel(), "cmp", 5},
        {factory.BuildEqPanel(), "eq", 8},
        {factory.BuildEffectPresetPanel(), "effectpreset", 8},
        {factory.BuildInputPanel(), "inputpanel", 13},
        {factory.BuildInputOpenPanel(), "inputopenpanel", 8},
        {factory.BuildHelpPanel(), "help", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.panel->Name(), c.name);
        EXPECT_EQ(c.panel->Controls().size(), c.controls);
        // One below the first valid index, so a control at 0 passes. Indices may skip but must
        // rise: 0, 1, 3 passes, while 0, 2, 1 fails at the last, and so does one description used
        // twice.
        int32_t previous = -1;
        for (const DPanelControl* control : c.panel->Controls()) {
            SCOPED_TRACE(control->Name());
            // An ASSERT, since the lines below go through Description(), which needs a valid
            // index.
            ASSERT_GE(control->Index(), 0);
            DString type;
            control->Description()->FindString("Type", type);
            // The text list and text control kinds make the same class; a registered creator
            // makes what its description says (the icon button over a "Button").
            const DString kind = FactoryKindOf(*control);
            EXPECT_TRUE(type == kind || dynamic_cast<const FactoryMarker*>(control) ||
                        (kind == "TextListControl" && type == "TextControl"))
                << type << " made as " << kind;
            // The skin lists the controls in the builders' order.
            EXPECT_GT(control->Index(), previous);
            previous = control->Index();
        }
    }
    // The next test counts the input strips without the icon, so a creator left registered would
    // break it when both run in one process.
    DLarkspurPanelFactory::RegisterCreator("Screen", nullptr);
    DLarkspurPanelFactory::RegisterCreator("MonitorIcon", nullptr);
}

TEST_F(PanelFactory, ExtraArgumentsOfTheBuilders) {
    DLarkspurPanelFactory& factory = Factory();
    // Answers the command and whether it fires on press. A missing control and one of another
    // class both give a null cast, hence "none" and false: a failed comparison rather than a
    // crash.
    const auto command = [](const DPanelView& panel, const char* name) {
        auto* button = dynamic_cast<const DCommandButton*>(panel.Control(name));
        return button ? std::make_pair(button->Command(), button->FiresOnPress())
                      : std::make_pair(DString("none"), false);
    };
    // Joins the two texts as on-text, slash, off-text, so one comparison checks both and their
    // order.
    const auto texts = [](const DPanelView& panel, const char* name) {
        auto* button = dynamic_cast<const DSimpleButton*>(panel.Control(name));
        return button ? button->OnText() + "/" + button->OffText() : DString("none");
    };

    std::unique_ptr<DPanelView> rex = factory.BuildRexPlayerPanel();
    // The skin's names count from 1 but commands and node paths count from 0: Clear3 sends
    // clearrex2, and RexName1 follows rexname0.
    EXPECT_EQ(command(*rex, "Clear3"), std::make_pair(DString("clearrex2"), true));
    EXPECT_EQ(rex->Control("Clear3")->NodePath(), ".");
    EXPECT_EQ(rex->Control("RexName1")->NodePath(), "fourrex.rexname0");
    auto* rexName = dynamic_cast<const DLabel*>(rex->Control("RexName4"));
    ASSERT_NE(rexName, nullptr);
    EXPECT_FALSE(rexName->IsEditable());
    EXPECT_EQ(rexName->MaximumLength(), 255);
    EXPECT_EQ(rexName->FontSize(), 1.2f);

    // The backing preset list takes the factory's style, the effect preset list the panel's own.
    std::unique_ptr<DPanelView> backingPresets = factory.BuildBackupPresetPanel();
    std::unique_ptr<DPanelView> effectPresets = factory.BuildEffectPresetPanel();
    auto* backingList = dynamic_cast<const DNestedPopupLabel*>(backingPresets->Control("Presets"));
    auto* effectList = dynamic_cast<const DNestedPopupLabel*>(effectPresets->Control("Presets"));
    // Both casts are checked before either list is read. The lists belong to the two panels above,
    // which therefore stay in variables.
    ASSERT_TRUE(backingList && effectList);
    EXPECT_EQ(backingList->FontSize(), 1.2f);
    EXPECT_EQ(backingList->DrawMode(), 1);
    EXPECT_EQ(effectList->FontSize(), -1.0f);
    EXPECT_EQ(backingList->Separator(), '/');
    EXPECT_EQ(command(*factory.BuildEffectPresetPanel(), "Load"),
              std::make_pair(DString("OpenEffectPreset"), false));

    // Counts from 0 in the path again: TempoSync4 belongs to delay3.
    EXPECT_EQ(factory.BuildEchoPanel()->Control("TempoSync4")->NodePath(), "Echo.delay3.temposync");
    std::unique_ptr<DPanelView> wah = factory.BuildAutoWahPanel();
    // Here the name counts from 0 and the text from 1, the reverse of the controls above: i7 shows
    // "8".
    EXPECT_EQ(dynamic_cast<const DIndicator*>(wah->Control("i7"))->OnText(), "8");
    EXPECT_EQ(texts(*wah, "stepssix"), "six/NULL");

    std::unique_ptr<DPanelView> input = factory.BuildInputPanel();
    // The on-text comes first, so this button reads "off" while on and "on" while off.
    EXPECT_EQ(texts(*input, "Hardware"), "off/on");
    EXPECT_EQ(command(*input, "AudioSetup"), std::make_pair(DString("audio setup"), true));
    // Without a registered icon button the strips lack only that control.
    EXPECT_EQ(input->Controls().size(), 12u);
    // One fewer than the 8 counted with the creator registered, which holds only while no other
    // test leaves MonitorIcon registered.
    EXPECT_EQ(factory.BuildInputOpenPanel()->Controls().size(), 7u);

    std::unique_ptr<DPanelView> help = factory.BuildHelpPanel();
    // The command and its number travel as one string, parted by a space, so whoever receives it
    // has to split it.
    EXPECT_EQ(command(*help, "SongLayers"), std::make_pair(DString("helpselect 8"), true));
    EXPECT_EQ(command(*help, "Effects"), std::make_pair(DString("helpselect 5"), true));
    auto* version = dynamic_cast<const DLabel*>(help->Control("version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->FontName(), "AauxMedium");
    EXPECT_FALSE(version->IsUpperCase());
    EXPECT_EQ(version->NodePath(), ".version");
}

}  // namespace
