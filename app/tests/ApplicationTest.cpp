/*
 * Takes the application object through its life: what the constructor sets, which skin and folders
 * it picks, how it makes and stops its worker loopers, and how it starts, quits and tears down.
 * Options, preferences and scratch files are the input, so a test arranges them before it makes
 * the ProbeApp that reads them. Start() keeps its application in app, and the test calls its
 * methods directly; a test that calls Run() instead has to wait for the application thread to end
 * before it drops the object. Questions to the user and log lines are recorded, and the
 * expectations read them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "app/tests/AppTestSupport.h"
#include "platform/rex/Rex.h"
#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrumStreaming.h"
#include "audio/graph/DControlStringNode.h"
#include "core/DStringNode.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

// Neither Init nor Run is called here, so these values come from the constructor alone. The song
// file has to be made first, because a start-up path is kept only if it exists.
TEST_F(AppTest, ValuesAfterConstruction) {
    const std::string document = mRoot + "/home/song.lms";
    ASSERT_TRUE(DPath::CreateEmptyFile(document));
    ProbeApp made(document, options);
    EXPECT_EQ(made.Path(), ".app");
    EXPECT_EQ(made.VersionNode()->Value(), "LutemillQ7 build 2.6.5.3383");
    // The version is what follows "build " in the full text, and the build number is its last
    // dotted part: 2.6.5.3383 gives 3383.
    EXPECT_EQ(made.Version(), "2.6.5.3383");
    EXPECT_EQ(made.BuildNumber(), "3383");
    EXPECT_EQ(made.ApplicationName(), "LutemillQ7");
    EXPECT_EQ(made.StatusNode()->Value(), "Starting Up...");
    EXPECT_EQ(made.InputMonitorNode()->Value(), "off");
    EXPECT_EQ(made.OutDeviceNode()->Value(), "none");
    EXPECT_EQ(made.StereoNode()->Value(), "on");
    DStringList choices;
    EXPECT_EQ(made.StereoNode()->Choices(choices), (DStringList{"on", "off"}));
    EXPECT_EQ(made.StartupFile(), document);
    // Checked before the second application is made below, because both objects live until the
    // test ends and share the one Instance().
    EXPECT_EQ(DLarkspurApp::Instance(), &made);

    ProbeApp missing(mRoot + "/home/nowhere.lms", options);
    EXPECT_TRUE(missing.StartupFile().empty()) << "a path that does not exist is not kept";
}

// The status is a stack: the newest text is shown, popping brings back the one below, and an empty
// stack reads as an empty string. It is cleared first so that texts left by the start-up cannot
// disturb the depths.
TEST_F(AppTest, StatusStackShowsTheNewestText) {
    ProbeApp& a = Start();
    a.ClearStatus();
    a.PopStatus();
    EXPECT_EQ(a.StatusText(), "");
    EXPECT_EQ(a.StatusDepth(), 0u);
    a.PushStatus("SAVING SONG...");
    a.PushStatus("IMPORTING...");
    EXPECT_EQ(a.StatusText(), "IMPORTING...");
    a.PopStatus();
    EXPECT_EQ(a.StatusText(), "SAVING SONG...");
    // Two texts are on the stack now, so the depth of 0 afterwards shows that ClearStatus drops
    // both and not just the top one.
    a.PushStatus("X");
    a.ClearStatus();
    EXPECT_EQ(a.StatusText(), "");
    EXPECT_EQ(a.StatusDepth(), 0u);
}

// NodeChanged is called directly, and the path it is given decides whether the song counts as
// modified. The cases that must not mark come first, while the mark is still clear, since a mark
// set earlier would hide them.
TEST_F(AppTest, SongModifiedMarkRules) {
    ProbeApp& a = Start();
    EXPECT_FALSE(a.IsModified()) << "start-up clears the mark";
    a.LiveLayerGain()->SetValue(0.5f);
    a.NodeChanged(".app.lb.mlyr.gain.gain");
    EXPECT_FALSE(a.IsModified()) << "the live input layer is not part of the song";
    a.SetLoading(true);
    a.NodeChanged(".app.lb.rs.riff1");
    EXPECT_FALSE(a.IsModified()) << "loading a song marks nothing";
    a.SetLoading(false);
    a.NodeChanged(".app.lb.mastergain.value");
    EXPECT_TRUE(a.IsModified());
    a.ClearModified();
    EXPECT_FALSE(a.IsModified());
}

// The widest offered width that the desktop can hold is chosen: at 1024x768 that is 1024, as 1280
// is too wide. When none fits, the smallest comes back with fits false, as 1024 does at 800x600,
// and an empty list gives 0. The list need not be sorted, and a 0 in it is passed over.
TEST_F(AppTest, SkinWidthByDesktopSize) {
    struct Case {
        std::vector<int> widths;
        int width, height;
        int chosen;
        bool fits;
    };
    const std::vector<Case> cases = {
        {{800, 1024, 1280}, 1280, 1024, 1280, true},
        {{800, 1024, 1280}, 1024, 768, 1024, true},
        {{1024, 1280}, 800, 600, 1024, false},
        {{1280, 0, 800}, 1920, 1080, 1280, true},
        {{}, 1280, 1024, 0, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that never writes its output
        // argument fails the check.
        bool fits = !c.fits;
        EXPECT_EQ(DLarkspurApp::ChooseSkinWidth(c.widths, c.width, c.height, fits), c.chosen)
            << c.width << "x" << c.height;
        EXPECT_EQ(fits, c.fits) << c.width << "x" << c.height;
    }
}

// Copies the skin panels the build made for a width into a folder of the scratch resources.
void CopyBuiltSkin(int width, const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path built =
        std::string(LM_BINARY_DIR) + "/app/resources/" + std::to_string(width);
    // The iterator throws when the build has no folder for this width, so the calling test stops
    // here instead of going on without panels.
    for (const auto& entry : std::filesystem::directory_iterator(built))
        std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

TEST_F(AppTest, SkinFolderFromResourcesAndTheForcedWidth) {
    const std::string resources = mRoot + "/app/resources/";
    for (const char* width : {"800", "1024skin", "1280"})
        ::mkdir((resources + width).c_str(), 0700);
    // The width of "1024skin" is 1024, and its panels are looked for in "1024".
    CopyBuiltSkin(1024, resources + "1024");
    CopyBuiltSkin(1280, resources + "1280");
    // A desktop of 1024x768 rules out the 1280 skin, so the automatic choice has to be 1024.
    options.desktopWidth = 1024;
    options.desktopHeight = 768;
    {
        // The inner scope destroys this application before the preference changes and the next one
        // is made.
        ProbeApp automatic(DString(), options);
        EXPECT_EQ(automatic.SkinPath(), resources + "1024/");
        EXPECT_TRUE(user.Asked().empty());
    }
    // The forced width is wider than the 1024 desktop on purpose: a preference that names an
    // existing skin wins over the automatic choice.
    SetPreference("WindowWidth", int64_t(1280));
    {
        ProbeApp forced(DString(), options);
        EXPECT_EQ(forced.SkinPath(), resources + "1280/");
    }
    SetPreference("WindowWidth", int64_t(1600));
    ProbeApp missing(DString(), options);
    EXPECT_EQ(missing.SkinPath(), resources + "1024/") << "a missing forced skin is forgotten";
    // Starting from -1 tells a stored 0 from an entry that is absent: the forced width is
    // forgotten by writing 0, not by removing it.
    int64_t width = -1;
    DPreferences::Get()->GetMessage()->FindInt64("WindowWidth", width);
    EXPECT_EQ(width, 0);
}

TEST_F(AppTest, EveryWidthFindsItsPanelsAndADamagedOneIsToldByName) {
    for (int width : {800, 1024, 1280}) {
        const DString folder =
            std::string(LM_BINARY_DIR) + "/app/resources/" + std::to_string(width) + "/";
        EXPECT_EQ(DLarkspurApp::CheckSkinPanels(folder), "") << width;
    }
    const std::string skin = mRoot + "/app/resources/1024/";
    CopyBuiltSkin(1024, skin);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the start-up reads it.
    std::ofstream(skin + "metronome.zip", std::ios::trunc) << "not a zip archive";
    // The desktop has room for 1280, but 1024 is the only skin folder this test fills, so the
    // damaged one is taken. The panel check only reports the damage; the skin path stays as
    // chosen.
    options.desktopWidth = 1280;
    options.desktopHeight = 1024;
    ProbeApp& a = Start();
    EXPECT_EQ(a.SkinPath(), skin);
    ASSERT_FALSE(user.Asked().empty());
    EXPECT_EQ(user.Asked()[0].caption, "Damaged Graphics Resources");
    EXPECT_NE(user.Asked()[0].text.find(skin + "metronome.zip"), std::string::npos)
        << user.Asked()[0].text;
}

// No skin folder is made here. The user is told, the skin path stays empty, and the audio graph is
// built all the same.
TEST_F(AppTest, NoSkinAtAllIsToldAndStartUpGoesOn) {
    ProbeApp& a = Start();
    ASSERT_FALSE(user.Asked().empty());
    EXPECT_EQ(user.Asked()[0].caption, "Missing Graphics Resources");
    EXPECT_TRUE(a.SkinPath().empty());
    EXPECT_NE(a.Root(), nullptr);
}

// A getter falls back when the stored folder is unusable: songs have a default folder, export
// gives an empty string. A folder that does not exist is not stored either, so the ExportPath
// preference stays empty.
TEST_F(AppTest, FolderPreferencesFallBackToDefaults) {
    ProbeApp& a = Start();
    EXPECT_EQ(a.SongFolder(), DPath::SongsPath());
    EXPECT_TRUE(DPath::IsFolder(a.SongFolder()));
    EXPECT_EQ(a.ExportFolder(), "") << "export has no default";
    a.SetExportFolder(mRoot + "/nowhere/");
    EXPECT_EQ(StringPreference("ExportPath"), "");

    const std::string mine = mRoot + "/home/My Songs/";
    ::mkdir(mine.c_str(), 0700);
    a.SetSongFolder(mine);
    EXPECT_EQ(a.SongFolder(), mine) << "the trailing slash comes back as stored";
    // The quotes keep the space in "My Songs" from splitting the path into two arguments. The
    // folder goes after it was stored, so SongFolder() has to look at the disk when asked and
    // cannot rely on the check made when it was set.
    std::system(("rmdir '" + mine + "'").c_str());
    EXPECT_EQ(a.SongFolder(), DPath::SongsPath()) << "a deleted folder gives the default again";

    EXPECT_EQ(a.InputPresetPath(), DPath::EffectPresetsPath() + "LutemillInputPreset.dat");
    EXPECT_TRUE(DPath::IsFolder(a.EffectPresetPath()));
    EXPECT_TRUE(DPath::IsFolder(a.BackupPresetPath()));
    EXPECT_TRUE(DPath::IsFolder(a.DocumentPath()));
}

// Follows one application through StartLoopers and TearDown, each called twice. The second
// StartLoopers must hand back the same loader, and the second TearDown must find nothing left to
// do.
TEST_F(AppTest, TearDownOnceThenNothing) {
    ProbeApp& a = Start();
    a.StartLoopers();
    // Kept only to compare addresses and to see that the loader runs; after the teardown the
    // pointer is not used again.
    DLooper* loader = a.SongLoader();
    a.StartLoopers();
    EXPECT_EQ(a.SongLoader(), loader) << "the loopers are made once";
    ASSERT_TRUE(loader->IsRunning());
    a.TearDown(true);
    EXPECT_TRUE(a.IsQuitting());
    EXPECT_EQ(a.Root(), nullptr);
    EXPECT_EQ(a.SongLoader(), nullptr);
    EXPECT_EQ(a.FileLooper(), nullptr);
    EXPECT_EQ(a.CurrentDriver(), nullptr);
    // With the log emptied first, a "TearDown" entry found below can only come from the second
    // call.
    mLog.clear();
    a.TearDown(true);
    EXPECT_FALSE(Logged("TearDown")) << "a second teardown does nothing";
    // Messages and notices after the shutdown change nothing.
    a.PostMessage(&a, DDriverBay::kAudioResetRequest);
    // On a live application this switch puts a question to the user. After the shutdown it must
    // not, so at most one question is on record, which leaves room for the missing skin notice of
    // the start-up.
    a.InputMonitorNode()->SetValue("on");
    EXPECT_EQ(a.CurrentDriver(), nullptr);
    EXPECT_TRUE(user.Asked().size() <= 1u);
}

// The song loader's jobs and the application thread ask for the worker loopers at once at
// start-up and after every song close (which lets the drum loader and the file looper go). Raced,
// each is still made once, and the drum loader the riffs are given is the one the application
// owns and stops at the next close: a second one would be left running with nobody to stop it.
TEST_F(AppTest, LoopersAskedForFromSeveralThreadsAtOnceAreMadeOnce) {
    ProbeApp& a = Start();
    constexpr int kThreads = 4;
    // A race shows up only now and then, hence twenty rounds. StopLoaders opens each one so that
    // there is something to make again.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        a.StopLoaders();
        std::atomic<int> ready{0};
        std::vector<std::thread> askers;
        for (int t = 0; t < kThreads; ++t)
            askers.emplace_back([&] {
                // A start gate: each thread counts itself in and yields until all four are there,
                // so the calls to StartLoopers overlap as closely as possible. The counter is
                // declared inside the loop and so begins each round at 0.
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                a.StartLoopers();
            });
        for (std::thread& asker : askers) asker.join();
        size_t songLoaders = 0, fileLoopers = 0;
        std::vector<DDrumLoader*> drumLoaders;
        // The children are counted instead of asking the getters, because a getter returns one
        // pointer even if a second looper had been attached beside it.
        for (DNode* child : a.Children()) {
            songLoaders += child->Name() == "songloader";
            fileLoopers += child->Name() == "filelooper";
            if (auto* drums = dynamic_cast<DDrumLoader*>(child)) drumLoaders.push_back(drums);
        }
        EXPECT_EQ(songLoaders, 1u);
        EXPECT_EQ(fileLoopers, 1u);
        ASSERT_EQ(drumLoaders.size(), 1u);
        // The loader handed out must be the very one attached to the application, since that is
        // the one StopLoaders will stop.
        EXPECT_EQ(a.DrumLoader(), drumLoaders[0]);
        EXPECT_EQ(a.FileLooper()->Parent(), &a);
    }
    a.StopLoaders();
    for (DNode* child : a.Children()) EXPECT_EQ(dynamic_cast<DDrumLoader*>(child), nullptr);
    EXPECT_EQ(a.DrumLoader(), nullptr);
}

// The quit request is handled on the application's own thread, which tears the graph down before
// it ends. Once WaitForThread returns true, the state can be read from here and the object
// dropped.
TEST_F(AppTest, RunsOnItsThreadAndQuitsOnRequest) {
    auto made = std::make_unique<ProbeApp>(DString(), options);
    made->Run();
    made->PostMessage(made.get(), DLarkspurApp::kQuitRequest);
    EXPECT_TRUE(made->WaitForThread(10000000)) << "the quit request ends the application thread";
    EXPECT_TRUE(made->IsQuitting());
    EXPECT_EQ(made->Root(), nullptr);
    made.reset();
}

// The REX library is loaded at start-up, before the graph; one that cannot be loaded is told by
// name and the application thread ends in order: no window, no crash, a failed exit status.
TEST_F(AppTest, StartUpLoadsTheRexLibraryAndStopsClearlyWithoutIt) {
    // Unloading first makes the start-up's own load visible: LoadLibrary can answer "already
    // loaded" afterwards only if Start() opened the library.
    platform::rex::UnloadLibraryForTests();
    Start();
    EXPECT_EQ(platform::rex::LoadLibrary(), platform::rex::kDLLAlreadyLoaded)
        << "the start-up opened it";
    EXPECT_FALSE(app->StartFailed());
    app->TearDown(false);
    app.reset();

    platform::rex::UnloadLibraryForTests();
    // The failure has to be set before Run(), because the library is loaded during start-up on the
    // application thread.
    platform::rex::FailLoadForTests(platform::rex::kDLLNotFound);
    app = std::make_unique<ProbeApp>(DString(), options);
    app->Run();
    const bool ended = app->WaitForThread(10000000);
    // Put back before the expectations, so the forced failure does not reach the LoadLibrary call
    // at the end or later tests.
    platform::rex::FailLoadForTests(platform::rex::kOK);
    EXPECT_TRUE(ended) << "the application thread ends by itself";
    EXPECT_TRUE(app->StartFailed());
    EXPECT_EQ(app->LarkspurWindow(), nullptr);
    EXPECT_EQ(app->Root(), nullptr);
    const auto asked = user.Asked();
    // Searched by caption and not by position, since other start-up notices, such as the one for a
    // missing skin, may be in the list too.
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const auto& question) {
        return question.caption == "rex dll load error" &&
               question.text.find("(code 103)") != std::string::npos;
    }));
    EXPECT_TRUE(Logged("rex dll load error"));
    // An answer of kOK, not "already loaded", shows that the failed start left nothing open. It
    // also leaves the library loaded again.
    EXPECT_EQ(platform::rex::LoadLibrary(), platform::rex::kOK);
}

}  // namespace

// The audio setup's drum streaming box: only the value 1 turns streaming on, a message without
// the value changes and stores nothing, and the next start-up reads what was stored (on when
// nothing was).
TEST_F(AppTest, DrumStreamingFollowsTheSetupBoxAndTheStoredPreference) {
    // Gives -1 when the preference is absent, which keeps "never stored" apart from a stored 0.
    auto stored = [] {
        int64_t value = -1;
        DPreferences::Get()->GetMessage()->FindInt64("ShouldDrumStream", value);
        return value;
    };
    // A null pointer builds the command without its value, which is the case that must change
    // nothing.
    auto box = [](const int64_t* value) {
        auto message = DMessage::Make(kCommandMessage);
        message->AddString("CommandValue", "setshoulddrumstream");
        if (value) message->AddInt64("shoulddrumstream", *value);
        return message;
    };
    // Turned off by hand so that finding it on after Start() proves that the start-up set it.
    DDrumStreaming::SetSwitch(false);
    ProbeApp& a = Start();
    EXPECT_TRUE(DDrumStreaming::Switch()) << "on when the preference is absent";
    EXPECT_EQ(stored(), -1);

    struct Case {
        bool hasValue;
        int64_t value;
        bool on;
        int64_t stored;
    };
    // The cases run in order on one application, and the row without a value depends on the one
    // before: the 2 was stored as 0 and left streaming off, so off and 0 must still stand. The
    // last row turns it on again.
    const Case cases[] = {{true, 0, false, 0},
                          {true, 1, true, 1},
                          {true, 2, false, 0},
                          {false, 0, false, 0},
                          {true, 1, true, 1}};
    for (const Case& c : cases) {
        a.Handle(box(c.hasValue ? &c.value : nullptr));
        EXPECT_EQ(DDrumStreaming::Switch(), c.on) << c.hasValue << " " << c.value;
        EXPECT_EQ(stored(), c.stored) << c.hasValue << " " << c.value;
    }
    EXPECT_TRUE(Logged("ShouldStreamDrums set to 0"));

    const int64_t off = 0;
    a.Handle(box(&off));
    app->TearDown(false);
    app.reset();
    // The switch outlives the application, so it is set against the stored 0 here; only reading
    // the preference can turn it off again.
    DDrumStreaming::SetSwitch(true);
    Start();
    EXPECT_FALSE(DDrumStreaming::Switch()) << "the stored choice is read at start-up";
}

// The tracker client hangs below the running application, which follows its login: the riffs get
// the account name while it is authenticated and nothing after the logout; the tear-down hands
// the client back, still running, for the next application.
TEST_F(AppTest, TrackerAndRiffBridgeLiveBelowTheApplication) {
    auto made = std::make_unique<ProbeApp>(DString(), options);
    made->Run();
    ASSERT_TRUE(WaitForStartUp());
    // The client belongs to no single application, so this pointer stays good after the
    // application has ended and is used until the last line.
    DCollaborationTrackerClient* tracker = TheTrackerClient();
    EXPECT_EQ(tracker->Path(), ".app.tracker");
    EXPECT_TRUE(tracker->IsRunning());
    // The name is set before the login is announced, because it is the authenticated value that
    // makes the application pass the name on. The application follows on its own thread, hence the
    // waiting.
    tracker->SetUserName("fennel");
    tracker->AuthenticatedNode()->SetValue("true");
    EXPECT_TRUE(apptest::WaitUntil([] { return LoggedInUserName() == "fennel"; }));
    tracker->AuthenticatedNode()->SetValue("false");
    EXPECT_TRUE(apptest::WaitUntil([] { return LoggedInUserName().empty(); }));
    tracker->AuthenticatedNode()->SetValue("true");
    EXPECT_TRUE(apptest::WaitUntil([] { return LoggedInUserName() == "fennel"; }));

    // The riff bridge waits below the application, unconnected, for a collaboration.
    DCollaborationBridge* bridge = made->Bridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->Path(), ".app.bridge");
    // The riffs reach the bridge through this global, which must be the endpoint of the
    // application's own bridge and must be null again after the tear-down.
    EXPECT_EQ(TheRiffBridge(), bridge->Endpoint());
    EXPECT_FALSE(TheRiffBridge()->IsConnected());

    made->PostMessage(made.get(), DLarkspurApp::kQuitRequest);
    ASSERT_TRUE(made->WaitForThread(10000000));
    EXPECT_EQ(made->Bridge(), nullptr);
    EXPECT_EQ(TheRiffBridge(), nullptr) << "the bridge is burnt at the end";
    EXPECT_EQ(tracker->Parent(), nullptr);
    EXPECT_FALSE(tracker->IsRunning()) << "its thread stops with the application";
    EXPECT_TRUE(LoggedInUserName().empty()) << "nobody is logged in once the program ends";
    made.reset();
    // The value was last set to "true" and the client outlives this application, so it is logged
    // out here for whatever uses it next.
    tracker->AuthenticatedNode()->SetValue("false");
}
