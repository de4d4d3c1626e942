// Songs on disk through the application's own jobs: the archive round trip with its layout, the
// values, the takes' bytes and the modified mark; the save question when the program closes; the
// load failures and the disk-space warning; hostile archives; the recovery of a song left behind
// by a run that did not end.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "app/tests/SongTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

// Runs the program's own start-up song choice instead of the probe's.
class SongApp : public ProbeApp {
public:
    using ProbeApp::ProbeApp;

protected:
    void StartUp() override { DLarkspurApp::StartUp(); }
};

class SongTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ::mkdir(Songs().c_str(), 0700);
        // The template a new or refused song falls back to.
        MakeSong(mRoot + "/app/resources/default.lms", "Riff 1", {});
    }

    std::string Songs() const { return mRoot + "/songs"; }

    // Packs a song folder of one riff into 'archive'.
    std::string MakeSong(const std::string& archive, const std::string& title,
                         const std::vector<std::string>& takes) {
        const std::string folder = archive + ".folder";
        WriteSongFolder(folder, title, takes);
        EXPECT_TRUE(PackFolderToArchive(folder + "/", archive, true));
        std::filesystem::remove_all(folder);
        return archive;
    }

    // As the main window hands a command to the application, which runs it on its thread.
    void Post(const char* keyword, DMessagePtr message = nullptr) {
        if (!message) message = DMessage::Make(kCommandMessage);
        message->AddString("CommandValue", keyword);
        app->PostMessage(app.get(), message);
        // The command may post its job to the application itself: that runs next.
        DrainApp();
        DrainApp();
    }
    void DrainApp() {
        ASSERT_TRUE(AppThreadCall([] {}).RunOn(*app));
    }
    // The window's close box; the question, if any, is answered before this returns.
    void Quit() {
        app->PostMessage(app.get(), DLarkspurApp::kQuitRequest);
        if (app->IsRunning()) AppThreadCall([] {}).RunOn(*app);
    }
    void CloseSong() {
        ASSERT_TRUE(AppThreadCall([&] { app->CloseSong(false); }).RunOn(*app));
    }
    void Open(const std::string& path) {
        auto message = DMessage::Make(kCommandMessage);
        message->AddString("path", path);
        Post("open", message);
    }
    bool WaitLoaded(const std::string& path) {
        if (WaitUntil([&] { return Logged("LoadSong " + path + " loaded"); })) return true;
        std::lock_guard<std::mutex> guard(mLogLock);
        for (const std::string& entry : mLog) ADD_FAILURE() << "log: " << entry;
        return false;
    }
    void Command(const char* keyword) {
        Post(keyword);
        DrainSongLoader();
    }
    void DrainSongLoader() {
        ASSERT_TRUE(AppThreadCall([] {}).RunOn(*app->SongLoader()));
    }
    // As a control does: the value, then the end of the edit, which marks the song.
    static void Edit(DRiffBay* riff, const char* title) {
        riff->TitleNode().SetValue(title);
        riff->TitleNode().Handle(DMessage::Make(kEditEndedMessage));
    }
    DRiffBay* Riff(const std::string& name) {
        for (DRiffBay* riff : app->SongPlayer()->Riffs())
            if (riff->Name() == name) return riff;
        return nullptr;
    }
    std::string LastCaption() {
        auto asked = user.Asked();
        return asked.empty() ? std::string() : std::string(asked.back().caption);
    }
    int Asked(int kind) {
        int n = 0;
        for (const auto& q : user.Asked()) n += q.kind == kind;
        return n;
    }
    // Starts the application and waits for its start-up song, the template.
    ProbeApp& StartWithTemplate() {
        StartSongApp();
        EXPECT_TRUE(WaitLoaded(mRoot + "/app/resources/default.lms"));
        return *app;
    }
    // Starts the application with its real start-up song choice.
    SongApp& StartSongApp() {
        app = std::make_unique<SongApp>(DString(), options);
        app->Run();
        EXPECT_TRUE(WaitForStartUp());
        return static_cast<SongApp&>(*app);
    }
};

TEST_F(SongTest, SaveAndOpenKeepTheLayoutTheValuesAndEveryTakeBitForBit) {
    const std::string take = SongTake(22050, 441.0);
    const std::string in = MakeSong(Songs() + "/in.lms", "Verse", {take});
    const std::string original = ReadAppFile(in);
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    EXPECT_EQ(a.SongName(), "in");
    EXPECT_EQ(a.SongArchivePath(), in);
    EXPECT_EQ(a.WindowTitle(), "Lutemill - in");
    EXPECT_FALSE(a.IsModified()) << "a song just opened has no changes";
    EXPECT_FALSE(a.IsLoading() || a.IsOpeningSong());
    DRiffBay* riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    EXPECT_EQ(riff->Title(), "Verse");
    EXPECT_EQ(riff->RecorderBay()->UsedLayerCount(), 1);
    ASSERT_NE(a.SongPlayer()->TapeRiff(), nullptr) << "every song has its song-layers riff";

    Edit(riff, "Chorus");
    EXPECT_TRUE(a.IsModified());
    EXPECT_TRUE(WaitUntil([&] { return a.WindowTitle() == "Lutemill - in*"; }));

    // Save as: asks for a file; the extension is added.
    user.QueueSaveFile(Songs() + "/out");
    Command("saveas");
    const std::string out = Songs() + "/out.lms";
    ASSERT_TRUE(DPath::IsFile(out));
    EXPECT_EQ(Asked(kDialogSaveFile), 1);
    EXPECT_FALSE(a.IsModified());
    EXPECT_FALSE(a.IsSaving());
    EXPECT_EQ(a.WindowTitle(), "Lutemill - out");
    EXPECT_EQ(a.SongArchivePath(), out);
    const std::vector<std::string> entries = ListedEntries(out);
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
              (std::set<std::string>{"song.sng", "riffs/riff1/riff1.rif", "riffs/riff1/take1.psi",
                                     "riffs/TAPERIFF/TAPERIFF.rif"}));
    EXPECT_EQ(EntryBytes(out, "riffs/riff1/take1.psi"), take) << "the take, bit for bit";
    const std::string riffFile = EntryBytes(out, "riffs/riff1/riff1.rif");
    EXPECT_NE(riffFile.find("\".riff1.title\""), std::string::npos) << riffFile;
    EXPECT_NE(riffFile.find("Chorus"), std::string::npos);
    EXPECT_NE(riffFile.find("riffdoc.savepath"), std::string::npos);
    EXPECT_EQ(ReadAppFile(in), original) << "save as leaves the song it came from alone";

    // Saving again writes the same archive without asking.
    Edit(riff, "Bridge");
    Command("save");
    EXPECT_EQ(Asked(kDialogSaveFile), 1);
    EXPECT_NE(EntryBytes(out, "riffs/riff1/riff1.rif").find("Bridge"), std::string::npos);
    // An unchanged song is not saved again.
    const std::string saved = ReadAppFile(out);
    Command("save");
    EXPECT_EQ(ReadAppFile(out), saved);

    Open(out);
    ASSERT_TRUE(WaitLoaded(out));
    riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    EXPECT_EQ(riff->Title(), "Bridge");
    ASSERT_EQ(riff->RecorderBay()->UsedLayerCount(), 1);
    EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff1/take1.psi"), take);
    EXPECT_FALSE(a.IsModified());
}

// The opened song plays: its take comes out of the driver at its level and pitch.
TEST_F(SongTest, AnOpenedSongPlaysItsTake) {
    const std::string in = MakeSong(Songs() + "/played.lms", "Verse", {SongTake(88200, 441.0)});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_NE(a.silent, nullptr);
    ASSERT_TRUE(a.silent->WaitForPeriods(1));
    auto play = DMessage::Make(kCommandMessage);
    play->AddString("CommandValue", "playtoggle");
    a.SongPlayer()->PostMessage(a.SongPlayer(), play);
    ASSERT_TRUE(WaitUntil([&] { return a.SongPlayer()->LoopTransport().IsPlaying(); }));
    a.silent->Clear();
    ASSERT_TRUE(a.silent->WaitForPeriods(200));
    const std::vector<float> left = a.silent->LeftSamples();
    EXPECT_GT(Rms(left, left.size() / 2), 0.05);
    EXPECT_NEAR(Pitch(left, left.size() / 2, 44100.0), 441.0, 5.0);
}

TEST_F(SongTest, ClosingWithChangesAsksAndEachAnswerDoesWhatItSays) {
    const std::string in = MakeSong(Songs() + "/asked.lms", "Verse", {SongTake(4410, 300.0)});
    const std::string original = ReadAppFile(in);
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    Edit(Riff("riff1"), "Changed");

    user.QueueAnswer(kAnswerCancel);
    Quit();
    ASSERT_EQ(Asked(kDialogYesNoCancel), 1);
    for (const auto& q : user.Asked()) {
        if (q.kind != kDialogYesNoCancel) continue;
        EXPECT_EQ(q.caption, "Save Changes?");
        EXPECT_EQ(q.text, "Would you like to save your changes to: asked");
    }
    EXPECT_FALSE(a.IsQuitting()) << "Cancel keeps the program running";
    EXPECT_NE(Riff("riff1"), nullptr);
    EXPECT_TRUE(a.IsModified());
    EXPECT_EQ(ReadAppFile(in), original);

    user.QueueAnswer(kAnswerYes);
    Quit();
    EXPECT_TRUE(a.WaitForThread(20000000));
    EXPECT_TRUE(a.IsQuitting());
    EXPECT_NE(EntryBytes(in, "riffs/riff1/riff1.rif").find("Changed"), std::string::npos)
        << "Yes saves before the program goes";
}

TEST_F(SongTest, NoQuitsAndLeavesWhatWasSavedAlone) {
    const std::string in = MakeSong(Songs() + "/kept.lms", "Verse", {SongTake(4410, 300.0)});
    const std::string original = ReadAppFile(in);
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    Edit(Riff("riff1"), "Changed");
    user.QueueAnswer(kAnswerNo);
    Quit();
    EXPECT_TRUE(a.WaitForThread(20000000));
    EXPECT_TRUE(a.IsQuitting());
    EXPECT_EQ(ReadAppFile(in), original);
    EXPECT_FALSE(a.HasLeftoverRiffs());
    DStringList left;
    DPath::ListRecursive(a.CachePath() + "*.rif", left);
    EXPECT_TRUE(left.empty()) << "a clean end leaves nothing to recover";
}

// Archives the program did not make: each is refused with a message before the current song is
// closed, and nothing of it lands anywhere.
TEST_F(SongTest, HostileArchivesAreRefusedAndTheCurrentSongStays) {
    const std::string take = SongTake(4410, 500.0);
    const std::string in = MakeSong(Songs() + "/current.lms", "Verse", {take});
    const std::string meta = EntryBytes(in, "song.sng");
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));

    const std::string outside = mRoot + "/evil-absolute.txt";
    struct Hostile {
        const char* name;
        std::function<std::string()> bytes;
    };
    const std::vector<Hostile> cases = {
        {"dotdot",
         [&] {
             RawZip z;
             z.Add("song.sng", meta);
             z.Add("../evil-dotdot.txt", "x");
             return z.Bytes();
         }},
        {"absolute",
         [&] {
             RawZip z;
             z.Add("song.sng", meta);
             z.Add(outside, "x");
             return z.Bytes();
         }},
        {"backslash",
         [&] {
             RawZip z;
             z.Add("song.sng", meta);
             z.Add("riffs\\..\\..\\evil-backslash.txt", "x");
             return z.Bytes();
         }},
        {"link",
         [&] {
             RawZip z;
             z.Add("song.sng", meta);
             z.Add("riffs/riff1", mRoot, uint32_t(mRoot.size()), true);
             z.Add("riffs/riff1/evil-link.txt", "x");
             return z.Bytes();
         }},
        {"100000 entries",
         [&] {
             RawZip z;
             z.Add("song.sng", meta);
             for (int i = 0; i < 100000; ++i) z.Add("riffs/x/" + std::to_string(i), "");
             return z.Bytes();
         }},
        {"10 GB declared",
         [&] {
             RawZip z;
             z.Add("song.sng", meta);
             for (int i = 0; i < 3; ++i)
                 z.Add("riffs/riff1/evil-big" + std::to_string(i), "x", 0xD0000000u);
             return z.Bytes();
         }},
        {"truncated",
         [&] {
             const std::string whole = ReadAppFile(in);
             return whole.substr(0, whole.size() / 2);
         }},
        {"50 MB of garbage",
         [&] {
             std::string garbage(50u << 20, '\0');
             std::mt19937 random(7);
             for (char& c : garbage) c = char(random());
             RawZip z;
             z.Add("song.sng", garbage);
             return z.Bytes();
         }},
    };
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const std::string path = Songs() + "/hostile.lms";
        WriteAppFile(path, hostile.bytes());
        const size_t before = user.Asked().size();
        Open(path);
        ASSERT_EQ(user.Asked().size(), before + 1);
        EXPECT_EQ(LastCaption(), "Unable to Open Song");
        EXPECT_NE(user.Asked().back().text.find("cannot open the song hostile.lms"),
                  std::string::npos)
            << user.Asked().back().text;
        EXPECT_FALSE(a.IsLoading() || a.IsOpeningSong());
        EXPECT_EQ(a.SongName(), "current");
        EXPECT_EQ(a.SongArchivePath(), in);
        ASSERT_NE(Riff("riff1"), nullptr);
        EXPECT_EQ(Riff("riff1")->Title(), "Verse");
        EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff1/take1.psi"), take);
        for (const auto& e : std::filesystem::recursive_directory_iterator(mRoot))
            EXPECT_EQ(e.path().filename().string().rfind("evil", 0), std::string::npos) << e.path();
        // The song loader refuses the same archive when it is handed one directly.
        auto load = DMessage::Make();
        load->AddString("path", path);
        a.RunSongJobAndWait(&DLarkspurApp::LoadSong, load);
        EXPECT_EQ(LastCaption(), "Unable to Open Song");
        EXPECT_FALSE(a.IsLoading() || a.IsOpeningSong());
        EXPECT_EQ(Riff("riff1")->Title(), "Verse");
        for (const auto& e : std::filesystem::recursive_directory_iterator(mRoot))
            EXPECT_EQ(e.path().filename().string().rfind("evil", 0), std::string::npos) << e.path();
    }
}

TEST_F(SongTest, LoadFailuresAreToldAndLeaveTheProgramUsable) {
    ProbeApp& a = StartWithTemplate();
    struct Failure {
        const char* name;
        std::string bytes;
        const char* text;
    };
    RawZip noPlaylist;
    noPlaylist.Add("riffs/riff1/riff1.rif", "\"a\":\"b\"\n");
    const std::vector<Failure> cases = {
        {"no zip", "this is not a song", "Failed to Decompress song."},
        {"no playlist", noPlaylist.Bytes(), "Failed to find song playlist."},
    };
    for (const Failure& failure : cases) {
        SCOPED_TRACE(failure.name);
        // As the delayed open does it: the old song is already closed.
        CloseSong();
        const std::string path = Songs() + "/broken.lms";
        WriteAppFile(path, failure.bytes);
        auto load = DMessage::Make();
        load->AddString("path", path);
        a.RunSongJobAndWait(&DLarkspurApp::LoadSong, load);
        EXPECT_EQ(LastCaption(), "Unable to Open Song");
        EXPECT_EQ(user.Asked().back().text, failure.text);
        EXPECT_FALSE(a.IsLoading() || a.IsOpeningSong());
        EXPECT_EQ(a.SongName(), "Untitled");
        EXPECT_TRUE(a.SongArchivePath().empty());
        EXPECT_EQ(a.SongPlayer()->Riffs().size(), 1u) << "an untitled song with one riff";
        EXPECT_NE(a.SongPlayer()->TapeRiff(), nullptr);
    }
    // Still usable: a good song opens.
    const std::string good = MakeSong(Songs() + "/good.lms", "Verse", {SongTake(4410, 200.0)});
    Open(good);
    ASSERT_TRUE(WaitLoaded(good));
    EXPECT_EQ(a.SongName(), "good");
}

TEST_F(SongTest, LowDiskSpaceWarnsAtTwoMebibytesAndRefusesTheLoad) {
    std::atomic<uint64_t> free{2097152};
    options.freeDiskSpace = [&](const DString&) { return free.load(); };
    ProbeApp& a = StartWithTemplate();
    for (int64_t asked : {int64_t(0), int64_t(1) << 40}) {
        free = 2097152;
        EXPECT_TRUE(a.CheckDiskSpace(asked));
        free = 2097151;
        EXPECT_FALSE(a.CheckDiskSpace(asked));
        EXPECT_EQ(LastCaption(), "Running Low on Disk Space");
        EXPECT_EQ(user.Asked().back().text,
                  "The disk used for recording is running low on space. \n Please save your song "
                  "and make more room by deleting some files.\n Lutemill should have at least a "
                  "gigabyte (1 GB) available for recording.\n");
    }
    const std::string song = MakeSong(Songs() + "/big.lms", "Verse", {SongTake(4410, 200.0)});
    CloseSong();
    auto load = DMessage::Make();
    load->AddString("path", song);
    a.RunSongJobAndWait(&DLarkspurApp::LoadSong, load);
    EXPECT_FALSE(a.IsLoading() || a.IsOpeningSong());
    EXPECT_EQ(a.SongName(), "Untitled");
    EXPECT_EQ(a.SongPlayer()->Riffs().size(), 1u);
}

TEST_F(SongTest, RiffsLeftBehindAreOfferedForRecoveryAtTheNextStart) {
    const std::string take = SongTake(8820, 330.0);
    {
        // What a run that was killed leaves in its song folder.
        const std::string temporary = DPath::TemporaryItemsPath();
        WriteSongFolder(temporary + "com.lutemill.caches.rcs", "Lost", {take});
        // The take being recorded when the run died: on disk, in no riff file yet; beside it a
        // take made ahead for recording, still empty.
        const std::string riff = temporary + "com.lutemill.caches.rcs/riffs/riff1/";
        WriteAppFile(riff + "20261214_1_0.psi", SongTake(4410, 550.0));
        WriteAppFile(riff + "20261214_1_1.psi", "");
    }
    SetPreference("FirstLaunch", int64_t(1));
    user.QueueAnswer(kAnswerYes);
    SongApp& a = StartSongApp();
    EXPECT_TRUE(a.HasLeftoverRiffs());
    ASSERT_TRUE(WaitUntil([&] { return Riff("riff1") != nullptr && !a.IsLoading(); }));
    ASSERT_EQ(Asked(kDialogYesNo), 1);
    for (const auto& q : user.Asked()) {
        if (q.kind != kDialogYesNo) continue;
        EXPECT_EQ(q.caption, "Recover Files");
        EXPECT_EQ(q.text,
                  "Lutemill did not exit correctly. \nWould you like to try to recover the last "
                  "song file?");
    }
    EXPECT_EQ(Riff("riff1")->Title(), "Lost");
    EXPECT_EQ(Riff("riff1")->RecorderBay()->UsedLayerCount(), 2)
        << "the listed take and the one that was being recorded";
    EXPECT_EQ(a.SongName(), "Untitled");
    EXPECT_TRUE(a.IsModified()) << "what was recovered is saved nowhere yet";
    EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff1/take1.psi"), take);
}

TEST_F(SongTest, RecoveryDeclinedOpensTheTemplateUntitled) {
    WriteSongFolder(DPath::TemporaryItemsPath() + "com.lutemill.caches.rcs", "Lost", {});
    SetPreference("FirstLaunch", int64_t(1));
    user.QueueAnswer(kAnswerNo);
    SongApp& a = StartSongApp();
    const std::string song = mRoot + "/app/resources/default.lms";
    ASSERT_TRUE(WaitLoaded(song));
    EXPECT_EQ(a.SongName(), "Untitled");
    EXPECT_TRUE(a.SongArchivePath().empty()) << "a template is saved under a new name";
    ASSERT_NE(Riff("riff1"), nullptr);
    EXPECT_EQ(Riff("riff1")->Title(), "Riff 1");
}

TEST_F(SongTest, TheGeneratedTemplateIsAnUntitledSongOfOneTwoBarRiff) {
    std::filesystem::copy_file(std::string(LM_BINARY_DIR) + "/app/resources/default.lms",
                               mRoot + "/app/resources/default.lms",
                               std::filesystem::copy_options::overwrite_existing);
    ProbeApp& a = StartWithTemplate();
    EXPECT_EQ(a.SongName(), "Untitled");
    EXPECT_EQ(a.WindowTitle(), "Lutemill - Untitled");
    DRiffBay* riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    EXPECT_EQ(riff->Title(), "Riff 1");
    EXPECT_EQ(riff->Transport().Tempo(), 120000);
    EXPECT_EQ(riff->Transport().LengthInBars(), 2);
    EXPECT_NE(a.SongPlayer()->TapeRiff(), nullptr);
    EXPECT_FALSE(a.IsModified());
}

}  // namespace
