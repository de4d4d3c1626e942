// Songs on disk through the application's own jobs: the archive round trip with its layout, the
// values, the takes' bytes and the modified mark; the save question when the program closes; the
// load failures and the disk-space warning; hostile archives; the recovery of a song left behind
// by a run that did not end.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/tests/support/RequireService.h"
#include "app/tests/SongTestSupport.h"
#include "core/DNodeLink.h"
#include "core/tests/PeakResident.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/DMultiRexBay.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "audio/effects/DEffectBay.h"
#include "audio/effects/DPresetManager.h"
#include "audio/graph/DControlTempoSyncNode.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DDictionary.h"
#include "core/DEventPump.h"
#include "core/DStringNode.h"
#include "core/tests/HostileZip.h"
#include "platform/PlatformZip.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

// Run once on the application thread in the middle of a crash recovery (when it adopts a take).
std::function<void()> gMidRecovery;

// Runs the program's own start-up song choice instead of the probe's.
using SongApp = TemplateStartApp;

using quillfen::testing::kPeakGrowth;
using quillfen::testing::PeakResidentBytes;

class SongTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ::mkdir(Songs().c_str(), 0700);
        // The template a new or refused song falls back to.
        MakeSong(mRoot + "/app/resources/default.lms", "Riff 1", {});
    }

    // The application's own thread shuts it down, as the window's close would (without the
    // question), before the fixture lets it go.
    void TearDown() override {
        if (app && app->IsRunning() && !app->IsQuitting()) {
            EXPECT_TRUE(AppThreadCall([&] { app->TearDown(false); }).RunOn(*app));
        }
        if (app) app->WaitForThread(20000000);
        AppTest::TearDown();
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
    // As a control does: the value, then the end of the edit, which marks the song.
    static void Edit(DRiffBay* riff, const char* title) {
        riff->TitleNode().SetValue(title);
        riff->TitleNode().Handle(DMessage::Make(kEditEndedMessage));
    }
    // Runs on the song player's own looper (the audio thread's while the graph runs).
    void OnGraph(const std::function<void()>& f) {
        EXPECT_TRUE(AppThreadCall(f).RunOn(*app->Root()->GraphLooper()));
    }
    DRiffBay* Current() {
        DRiffBay* riff = nullptr;
        OnGraph([&] { riff = app->SongPlayer()->CurrentRiff(); });
        return riff;
    }
    DRiffBay* Tape() {
        DRiffBay* riff = nullptr;
        OnGraph([&] { riff = app->SongPlayer()->TapeRiff(); });
        return riff;
    }
    size_t RiffCount() {
        size_t n = 0;
        OnGraph([&] { n = app->SongPlayer()->Riffs().size(); });
        return n;
    }
    int32_t Layers(DRiffBay* riff) {
        int32_t n = 0;
        OnGraph([&] { n = riff->RecorderBay()->UsedLayerCount(); });
        return n;
    }
    // Looked up on the song player's own looper.
    DRiffBay* Riff(const std::string& name) {
        DRiffBay* found = nullptr;
        EXPECT_TRUE(AppThreadCall([&] {
                        for (DRiffBay* riff : app->SongPlayer()->Riffs())
                            if (riff->Name() == name) found = riff;
                    }).RunOn(*app->Root()->GraphLooper()));
        return found;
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
    // A song job that never ends holds the program for good: nothing after it can run, the
    // fixture's tear-down included, so the test program ends here with the reason.
    void LoggedWithinFiveSeconds(const std::string& entry) {
        if (WaitUntil([&] { return Logged(entry); }, 5)) return;
        std::fprintf(stderr, "\"%s\" was not logged within 5 s: the song job hangs\n",
                     entry.c_str());
        std::fflush(stderr);
        std::abort();
    }
    // The first layer of riff1 as AddLayerEffects set it up, at 'tempo': every effect on and
    // built, each synced control on its note value at that tempo, the free echo line at its time.
    void ExpectLayerEffects(int64_t tempo) {
        DRiffBay* riff = Riff("riff1");
        ASSERT_NE(riff, nullptr);
        OnGraph([&] {
            EXPECT_EQ(riff->Transport().Tempo(), tempo);
            DNode* layer = riff->LayerBay(0);
            ASSERT_NE(layer, nullptr);
            for (const std::string& name : LayerEffectNames()) {
                DNode* node = nullptr;
                // Only the layers that automate their gain have that effect.
                if (!layer->FindNode(DString(name.c_str()), node) && name == "AutoGain") continue;
                auto* effect = dynamic_cast<DEffectBay*>(node);
                ASSERT_NE(effect, nullptr) << name;
                EXPECT_EQ(effect->SwitchNode().Value(), "on") << name;
                EXPECT_TRUE(effect->IsActive() && !effect->IsOff()) << name;
            }
            const double quarter = 60000000.0 / double(tempo);
            auto synced = [&](const char* path) {
                DNode* node = nullptr;
                EXPECT_TRUE(layer->FindNode(path, node)) << path;
                return dynamic_cast<DControlTempoSyncNode*>(node);
            };
            for (const SyncedSetting& s : LayerSyncedSettings()) {
                DControlTempoSyncNode* control = synced(s.node);
                ASSERT_NE(control, nullptr) << s.node;
                EXPECT_TRUE(control->IsSynced()) << s.node;
                EXPECT_EQ(control->NoteValueName(), s.note) << s.node;
                EXPECT_NEAR(control->Value(), quarter * s.quarters, 0.05) << s.node;
            }
            DControlTempoSyncNode* free = synced(kFreeEchoLine);
            ASSERT_NE(free, nullptr);
            EXPECT_FALSE(free->IsSynced());
            EXPECT_NEAR(free->Value(), kFreeEchoMs, 0.001);
        });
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
    EXPECT_EQ(Layers(riff), 1);
    ASSERT_NE(Tape(), nullptr) << "every song has its song-layers riff";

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
    ASSERT_EQ(Layers(riff), 1);
    EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff1/take1.psi"), take);
    EXPECT_FALSE(a.IsModified());
}

// The riff's view numbers the layers of a song just opened as it shows them, which on a busy
// machine comes after the open has ended, and the song's file may have given them no positions:
// that numbering is no change to the song. Moving or dropping a layer's position is one.
TEST_F(SongTest, TheViewNumberingTheLayersOfAnOpenedSongLeavesItUnchanged) {
    const std::string in =
        MakeSong(Songs() + "/order.lms", "Verse", {SongTake(22050, 441.0), SongTake(22050, 882.0)});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    DRiffBay* riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    ASSERT_EQ(Layers(riff), 2);
    auto firstTwo = [&] {
        std::vector<int32_t> order;
        riff->LayerOrder(order);
        order.resize(2, -2);
        return order;
    };
    ASSERT_EQ(firstTwo(), (std::vector<int32_t>{-1, -1})) << "the file gives no positions";

    // As the view gives it: a position for each of its slots, -1 where no layer is.
    std::vector<int32_t> view(32, -1);
    view[0] = 0;
    view[1] = 1;
    for (const auto& same : {view, std::vector<int32_t>{0, 1}, view}) {
        riff->SetLayerOrder(same);
        EXPECT_FALSE(a.IsModified()) << "an order of " << same.size() << " slots";
    }
    EXPECT_EQ(firstTwo(), (std::vector<int32_t>{0, 1})) << "the numbering is kept for the save";
    EXPECT_EQ(a.WindowTitle(), "Lutemill - order");

    riff->SetLayerOrder({1, 0});
    EXPECT_TRUE(a.IsModified()) << "the layers swapped places";
    EXPECT_TRUE(WaitUntil([&] { return a.WindowTitle() == "Lutemill - order*"; }));
    Command("save");
    ASSERT_FALSE(a.IsModified());
    riff->SetLayerOrder({1, -1});
    EXPECT_TRUE(a.IsModified()) << "a layer lost its position";
    EXPECT_EQ(firstTwo(), (std::vector<int32_t>{1, -1}));
}

// Opening prepares every riff's recorder, which makes take files ahead in the riffs' folders: a
// save right after the open writes every take of every riff whole, and none of those files.
TEST_F(SongTest, ASaveRightAfterAnOpenWritesEveryTakeWholeAndNoFileMadeAhead) {
    const std::string folder = Songs() + "/two.lms.folder";
    const std::vector<std::vector<std::string>> takes{
        {SongTake(22050, 220.0), SongTake(11025, 330.0)},
        {SongTake(33075, 440.0), SongTake(4410, 550.0, 3000.0)}};
    for (size_t r = 0; r < takes.size(); ++r)
        WriteSongFolder(folder, "Riff " + std::to_string(r + 1), takes[r], int(r) + 1);
    const std::string in = Songs() + "/two.lms";
    ASSERT_TRUE(PackFolderToArchive(folder + "/", in, false));
    std::filesystem::remove_all(folder);
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    size_t madeAhead = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(a.CachePath()))
        madeAhead += entry.path().extension() == ".psi" &&
                     entry.path().filename().string().rfind("take", 0) != 0;
    EXPECT_GT(madeAhead, 0u) << "the recorders made their take files ahead";

    user.QueueSaveFile(Songs() + "/saved.lms");
    Command("saveas");
    const std::string out = Songs() + "/saved.lms";
    ASSERT_TRUE(DPath::IsFile(out));
    std::set<std::string> expected{"song.sng", "riffs/TAPERIFF/TAPERIFF.rif"};
    for (size_t r = 0; r < takes.size(); ++r) {
        const std::string riff = "riffs/riff" + std::to_string(r + 1) + "/";
        expected.insert(riff + "riff" + std::to_string(r + 1) + ".rif");
        for (size_t k = 0; k < takes[r].size(); ++k) {
            const std::string entry = riff + "take" + std::to_string(k + 1) + ".psi";
            expected.insert(entry);
            EXPECT_EQ(EntryBytes(out, entry), takes[r][k]) << entry << ", bit for bit";
        }
    }
    const std::vector<std::string> entries = ListedEntries(out);
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
}

// Every value a riff stores (floats, whole numbers, texts and choices of its layers, effects,
// mixer, transport and backing), moved off what the song gave it, comes back from the saved song
// as it was set: nothing the riff's file holds is lost or altered by the save or the open.
TEST_F(SongTest, EveryValueOfARiffComesBackAfterASaveAndAnOpen) {
    const std::string in = MakeSong(Songs() + "/values.lms", "Verse", {SongTake(4410, 330.0)});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    auto stored = [&](DRiffBay* riff) {
        auto values = DMessage::Make(kRestoreStateMessage);
        OnGraph([&] { riff->StoreValues(*values); });
        return values;
    };
    DRiffBay* riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    const DMessagePtr given = stored(riff);
    auto changes = DMessage::Make(kRestoreValuesMessage);
    int floats = 0, wholes = 0, texts = 0;
    for (const auto& [key, item] : given->Items()) {
        // The takes' files stay where they are; a drummer whose pack this machine lacks is
        // switched off by every load (the backing settings' own test).
        if (key.Find(".recorder.") != DString::npos || key.EndsWith(".fullpath") ||
            key.EndsWith(".drummer.power"))
            continue;
        float f = 0;
        int64_t i = 0;
        DString text;
        if (given->FindFloatItem(key, f)) {
            floats += changes->AddFloat(key, f * 0.5f + 0.125f);
        } else if (given->FindInt64Item(key, i)) {
            wholes += changes->AddInt64(key, i == 0 ? 1 : 0);
        } else if (given->FindStringItem(key, text)) {
            // The lead-in is a choice that the riff switcher sets back to the metronome whenever
            // the riffs' titles change and its value is none of them: it gets a valid other one.
            texts += changes->AddString(key, key.EndsWith(".leadin") ? DString("Drummer Count")
                                             : text == "off"         ? DString("on")
                                             : text == "on"          ? DString("off")
                                                                     : text + " 2");
        }
    }
    EXPECT_GT(floats, 20);
    EXPECT_GT(wholes, 5);
    EXPECT_GT(texts, 50);
    OnGraph([&] { riff->RestoreValues(*changes); });
    const DString set = DDictionary::MessageToText(stored(riff));
    EXPECT_NE(set, DDictionary::MessageToText(given));

    user.QueueSaveFile(Songs() + "/values2.lms");
    Command("saveas");
    ASSERT_FALSE(a.IsModified());
    Open(Songs() + "/values2.lms");
    ASSERT_TRUE(WaitLoaded(Songs() + "/values2.lms"));
    riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    const std::string back = DDictionary::MessageToText(stored(riff)).CStr();
    EXPECT_EQ(back, std::string(set.CStr()));
}

// The opened song plays: its take comes out of the driver at its level and pitch.
TEST_F(SongTest, AnOpenedSongPlaysItsTake) {
    const std::string in = MakeSong(Songs() + "/played.lms", "Verse", {SongTake(88200, 441.0)});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_NE(a.silent, nullptr);
    ASSERT_TRUE(a.silent->WaitForPeriods(1));
    // Started on the graph's own thread: a start from another thread races the backing
    // instruments' tempo (reported; not this test's subject).
    OnGraph(
        [&] { a.SongPlayer()->CommandReceived("playtoggle", DMessage::Make(kCommandMessage)); });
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

// A stand-in for the display's event pump: counts the times the application thread handled
// window events while a save was under way.
std::atomic<DLarkspurApp*> gSongPumpApp{nullptr};
std::atomic<int> gSongPumpedWhileSaving{0};
void SongTestPump(int64_t maxWaitMicroseconds) {
    if (DLarkspurApp* app = gSongPumpApp.load(); app && app->IsSaving()) ++gSongPumpedWhileSaving;
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min<int64_t>(maxWaitMicroseconds, 1000)));
}

// The save that the close question starts runs on the song loader: the application thread goes
// on handling the windows' events meanwhile, so no window stalls for the length of the save.
TEST_F(SongTest, WindowsKeepAnsweringWhileTheSaveOfTheCloseQuestionRuns) {
    const std::string take = SongTake(44100 * 60, 300.0);
    const std::string in = MakeSong(Songs() + "/long.lms", "Verse", {take});
    struct PumpScope {
        PumpScope() { SetEventPump(&SongTestPump); }
        ~PumpScope() {
            gSongPumpApp = nullptr;
            SetEventPump(nullptr);
        }
    } pump;
    gSongPumpedWhileSaving = 0;
    ProbeApp& a = StartWithTemplate();
    gSongPumpApp = &a;
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    Edit(Riff("riff1"), "Changed");
    user.QueueAnswer(kAnswerYes);
    Quit();
    EXPECT_TRUE(a.WaitForThread(20000000));
    EXPECT_NE(EntryBytes(in, "riffs/riff1/riff1.rif").find("Changed"), std::string::npos);
    EXPECT_EQ(EntryBytes(in, "riffs/riff1/take1.psi"), take);
    EXPECT_GT(gSongPumpedWhileSaving.load(), 0) << "the windows' events waited for the save";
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
        {"bomb: 64 MB inflated from an entry declaring 1000 bytes",
         [&] {
             hostilezip::Zip z;
             z.Add("song.sng", meta);
             z.AddZeroBomb("riffs/riff1/evil-bomb.psi", uint64_t(64) << 20, 1000);
             return z.Bytes();
         }},
        {"quiet bomb: stored small enough, inflating past its size",
         [&] {
             hostilezip::Zip z;
             z.Add("song.sng", meta);
             z.AddZeroBomb("riffs/riff1/evil-quiet.psi", uint64_t(4) << 20, 8192);
             return z.Bytes();
         }},
        {"the playlist twice",
         [&] {
             hostilezip::Zip z;
             z.Add("song.sng", meta);
             z.Add("riffs/riff1/evil-twice.psi", "x");
             z.Add("riffs\\riff1\\evil-twice.psi", "y");
             return z.Bytes();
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
        const uint64_t peakBefore = PeakResidentBytes();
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
        EXPECT_LE(PeakResidentBytes() - peakBefore, kPeakGrowth);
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
    // A take whose stored audio no longer matches its checksum: the riffs are built while the
    // layers are unpacked, and none of them may stay once the unpack fails.
    const std::string take = SongTake(4410, 200.0);
    const std::string damagedFolder = Songs() + "/damaged.folder";
    WriteSongFolder(damagedFolder, "Verse", {take});
    ASSERT_TRUE(PackFolderToArchive(damagedFolder + "/", Songs() + "/damaged.lms", false));
    std::string damaged = ReadAppFile(Songs() + "/damaged.lms");
    const size_t at = damaged.find(take.substr(take.size() / 2, 256));
    ASSERT_NE(at, std::string::npos);
    damaged[at + 100] = char(damaged[at + 100] ^ 0x55);
    const std::vector<Failure> cases = {
        {"no zip", "this is not a song", "Failed to Decompress song."},
        {"no playlist", noPlaylist.Bytes(), "Failed to find song playlist."},
        {"damaged take", damaged, "Failed to Decompress song."},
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
        EXPECT_EQ(RiffCount(), 1u) << "an untitled song with one riff";
        EXPECT_NE(Tape(), nullptr);
    }
    // Still usable: a good song opens.
    const std::string good = MakeSong(Songs() + "/good.lms", "Verse", {SongTake(4410, 200.0)});
    Open(good);
    ASSERT_TRUE(WaitLoaded(good));
    EXPECT_EQ(a.SongName(), "good");
}

// A song job edits the graph on the song loader with the audio stopped. An audio start that an
// earlier job handed to the application thread may reach it only once the job is over: run in
// the middle of the job, the audio thread would walk the riffs and mixer channels the job is
// replacing.
TEST_F(SongTest, AnAudioStartAskedForDuringASongJobWaitsForTheJobToEnd) {
    // The failed load tells the user on the song loader, with the graph stopped for the load:
    // there the application thread runs the start a previous load posted.
    struct StartingUser : DRecordingUser {
        std::function<void()> onAsk;
        int Ask(int kind, const DString& caption, const DString& text) override {
            if (onAsk) onAsk();
            return DRecordingUser::Ask(kind, caption, text);
        }
    } starting;
    options.user = &starting;
    ProbeApp& a = StartWithTemplate();
    // The start-up's own audio start reaches the application thread after the start-up ends.
    ASSERT_TRUE(WaitUntil([&] { return a.Root()->IsRunning(); }));
    bool startedInJob = true;
    bool asked = false;
    starting.onAsk = [&] {
        asked = true;
        EXPECT_TRUE(AppThreadCall([&] { a.RunAudio(); }).RunOn(a));
        startedInJob = a.Root()->IsRunning();
    };
    const std::string path = Songs() + "/broken.lms";
    WriteAppFile(path, "this is not a song");
    auto load = DMessage::Make();
    load->AddString("path", path);
    a.RunSongJobAndWait(&DLarkspurApp::LoadSong, load);
    starting.onAsk = nullptr;
    ASSERT_TRUE(asked);
    EXPECT_FALSE(startedInJob) << "the audio ran while the load held the graph";
    EXPECT_TRUE(WaitUntil([&] { return a.Root()->IsRunning(); }))
        << "the audio starts once the job is over";
    EXPECT_EQ(RiffCount(), 1u);
}

// A riff file that cannot be read (a folder in its place, or one far too large to be a riff's
// values) is left out and logged; the song's other riffs load with their takes.
TEST_F(SongTest, UnreadableRiffFilesAreLeftOutAndTheRestOfTheSongLoads) {
    const std::string take = SongTake(4410, 330.0);
    const std::string folder = Songs() + "/partly.lms.folder";
    WriteSongFolder(folder, "Verse", {take});
    WriteSongFolder(folder, "Gone", {}, 2);
    WriteSongFolder(folder, "Huge", {}, 3);
    std::filesystem::remove(folder + "/riffs/riff2/riff2.rif");
    std::filesystem::create_directories(folder + "/riffs/riff2/riff2.rif");
    WriteAppFile(folder + "/riffs/riff2/riff2.rif/inside", "x");
    WriteAppFile(folder + "/riffs/riff3/riff3.rif", std::string((16u << 20) + 1, ' '));
    const std::string song = Songs() + "/partly.lms";
    ASSERT_TRUE(PackFolderToArchive(folder + "/", song, true));
    std::filesystem::remove_all(folder);

    ProbeApp& a = StartWithTemplate();
    Open(song);
    ASSERT_TRUE(WaitLoaded(song));
    EXPECT_EQ(a.SongName(), "partly");
    ASSERT_NE(Riff("riff1"), nullptr);
    EXPECT_EQ(Riff("riff1")->Title(), "Verse");
    EXPECT_EQ(Layers(Riff("riff1")), 1);
    EXPECT_EQ(Riff("riff2"), nullptr);
    EXPECT_EQ(Riff("riff3"), nullptr);
    EXPECT_EQ(RiffCount(), 1u);
    EXPECT_TRUE(Logged("LoadRiffs skips " + a.CachePath() + "riffs/riff2/riff2.rif"));
    EXPECT_TRUE(Logged("LoadRiffs skips " + a.CachePath() + "riffs/riff3/riff3.rif"));
}

// Where the song folder cannot be made (a file stands in its place), the load gives up after a
// few tries with a message instead of trying forever, and leaves no mark set: once the place is
// free, songs open again.
TEST_F(SongTest, ASongFolderThatCannotBeMadeFailsTheLoadAndLeavesTheProgramUsable) {
    const std::string good = MakeSong(Songs() + "/later.lms", "Verse", {SongTake(4410, 200.0)});
    ProbeApp& a = StartWithTemplate();
    std::string cache = a.CachePath();
    CloseSong();
    cache.pop_back();
    std::filesystem::remove_all(cache);
    WriteAppFile(cache, "in the way");
    std::string thrown;
    ASSERT_TRUE(AppThreadCall([&] {
                    try {
                        a.CachePath();
                    } catch (const DException& e) {
                        thrown = e.Text();
                    }
                }).RunOn(a));
    EXPECT_EQ(thrown, "Unable to create CachePath!");

    auto load = DMessage::Make();
    load->AddString("path", good);
    a.RunSongJobAndWait(&DLarkspurApp::LoadSong, load);
    EXPECT_EQ(LastCaption(), "Unable to Open Song");
    EXPECT_EQ(user.Asked().back().text, "Unable to create CachePath!");
    EXPECT_FALSE(a.IsLoading() || a.IsOpeningSong());

    std::filesystem::remove(cache);
    Open(good);
    ASSERT_TRUE(WaitLoaded(good));
    EXPECT_EQ(a.SongName(), "later");
    EXPECT_EQ(Layers(Riff("riff1")), 1);
}

// A save that fails while it writes the riff files (here the first riff's file cannot be
// replaced) leaves every riff file of the song folder in place, so that a crash then still has
// a whole song to recover; the save's mark is cleared and the next save writes the whole song.
TEST_F(SongTest, ASaveThatFailsAtARiffFileKeepsTheOthersAndTheOldArchive) {
    const std::string folder = Songs() + "/two.lms.folder";
    WriteSongFolder(folder, "Verse", {SongTake(4410, 300.0)});
    WriteSongFolder(folder, "Chorus", {SongTake(4410, 400.0)}, 2);
    const std::string song = Songs() + "/two.lms";
    ASSERT_TRUE(PackFolderToArchive(folder + "/", song, false));
    std::filesystem::remove_all(folder);
    const std::string saved = ReadAppFile(song);

    ProbeApp& a = StartWithTemplate();
    Open(song);
    ASSERT_TRUE(WaitLoaded(song));
    ASSERT_NE(Riff("riff2"), nullptr);
    Edit(Riff("riff1"), "Changed");
    const std::string blocked = a.CachePath() + "riffs/riff1/riff1.rif";
    std::filesystem::remove(blocked);
    std::filesystem::create_directories(blocked);
    WriteAppFile(blocked + "/inside", "x");

    Command("save");
    EXPECT_EQ(LastCaption(), "Unable to Save Song");
    EXPECT_FALSE(a.IsSaving());
    EXPECT_TRUE(a.IsModified());
    EXPECT_EQ(ReadAppFile(song), saved) << "the archive saved before is whole";
    EXPECT_TRUE(DPath::IsFile(a.CachePath() + "riffs/riff2/riff2.rif"))
        << "the other riff files stay for a recovery";

    std::filesystem::remove_all(blocked);
    Command("save");
    EXPECT_FALSE(a.IsModified());
    EXPECT_NE(EntryBytes(song, "riffs/riff1/riff1.rif").find("Changed"), std::string::npos);
    EXPECT_NE(EntryBytes(song, "riffs/riff2/riff2.rif").find("Chorus"), std::string::npos);
}

// A save leaves a riff file alone that already holds what it would write, and writes every other
// one: a riff that changed, and a file that no longer holds its riff's text (whatever changed it).
// The archive gets every riff file as its riff stands either way.
TEST_F(SongTest, ASaveRewritesOnlyTheRiffFilesThatDifferFromTheirRiffs) {
    const std::string folder = Songs() + "/three.lms.folder";
    WriteSongFolder(folder, "Verse", {SongTake(4410, 300.0)});
    WriteSongFolder(folder, "Chorus", {SongTake(4410, 400.0)}, 2);
    WriteSongFolder(folder, "Bridge", {SongTake(4410, 500.0)}, 3);
    const std::string song = Songs() + "/three.lms";
    ASSERT_TRUE(PackFolderToArchive(folder + "/", song, false));
    std::filesystem::remove_all(folder);

    ProbeApp& a = StartWithTemplate();
    Open(song);
    ASSERT_TRUE(WaitLoaded(song));
    ASSERT_NE(Riff("riff3"), nullptr);
    // A first save writes every riff file as the riffs store them (a song without changes is not
    // saved at all).
    Edit(Riff("riff1"), "Intro");
    Command("save");
    ASSERT_FALSE(a.IsModified());
    const auto riffFile = [&](int r) {
        const std::string name = "riff" + std::to_string(r);
        return std::string(a.CachePath()) + "riffs/" + name + "/" + name + ".rif";
    };
    const auto inode = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const ino_t before[] = {inode(riffFile(1)), inode(riffFile(2)), inode(riffFile(3))};
    const std::string text2 = ReadAppFile(riffFile(2));

    Edit(Riff("riff1"), "Changed");
    // Same length, other bytes: only a comparison of the contents tells it from its riff's text.
    std::string tampered = ReadAppFile(riffFile(3));
    const size_t at = tampered.find("Bridge");
    ASSERT_NE(at, std::string::npos);
    tampered.replace(at, 6, "Bridgf");
    WriteAppFile(riffFile(3), tampered);
    const ino_t tamperedInode = inode(riffFile(3));
    Command("save");
    EXPECT_FALSE(a.IsModified());

    EXPECT_NE(inode(riffFile(1)), before[0]) << "the changed riff's file is written anew";
    EXPECT_EQ(inode(riffFile(2)), before[1]) << "the unchanged riff's file is left alone";
    EXPECT_EQ(ReadAppFile(riffFile(2)), text2);
    EXPECT_NE(inode(riffFile(3)), tamperedInode) << "a file unlike its riff is written anew";
    EXPECT_NE(EntryBytes(song, "riffs/riff1/riff1.rif").find("Changed"), std::string::npos);
    EXPECT_EQ(EntryBytes(song, "riffs/riff2/riff2.rif"), text2);
    const std::string third = EntryBytes(song, "riffs/riff3/riff3.rif");
    EXPECT_NE(third.find("Bridge"), std::string::npos);
    EXPECT_EQ(third.find("Bridgf"), std::string::npos);
}

// A save onto a disk that fills up: the song saved there before stays whole, nothing of the
// failed save is left, the session keeps its takes and its archive, and a save where there is room
// then works.
TEST_F(SongTest, SaveOntoAFullDisk) {
    const std::string disk = mRoot + "/disk";
    ::mkdir(disk.c_str(), 0700);
    const std::string old = MakeSong(disk + "/old.lms", "Old", {SongTake(4410, 300.0)});
    const std::string saved = ReadAppFile(old);
    // A disk of 512 KiB holding the old song.
    SmallDisk small(disk, 512 * 1024 - int64_t(saved.size()));
    const std::string take = SongTake(262144, 441.0);  // 1 MiB: more than the disk holds
    const std::string big = MakeSong(Songs() + "/big.lms", "Big", {take});
    ProbeApp& a = StartWithTemplate();
    Open(big);
    ASSERT_TRUE(WaitLoaded(big));
    Edit(Riff("riff1"), "Bigger");
    user.QueueSaveFile(old);
    Command("saveas");
    EXPECT_EQ(LastCaption(), "Unable to Save Song");
    EXPECT_EQ(ReadAppFile(old), saved) << "the song saved before is whole";
    for (const auto& entry : std::filesystem::directory_iterator(disk))
        EXPECT_EQ(entry.path().filename().string(), "old.lms")
            << "nothing of the failed save is left on the disk: " << entry.path();
    EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff1/take1.psi"), take)
        << "the session's recordings are whole";
    EXPECT_TRUE(a.IsModified());
    EXPECT_FALSE(a.IsSaving());
    EXPECT_EQ(a.SongArchivePath(), big) << "the song keeps the archive it has";
    EXPECT_EQ(a.SongName(), "big");
    EXPECT_EQ(Asked(kDialogYesNo), 0) << "nothing is asked that the user did not ask for";
    // Saved where there is room, nothing is missing.
    Command("save");
    EXPECT_FALSE(a.IsModified());
    EXPECT_EQ(EntryBytes(big, "riffs/riff1/take1.psi"), take);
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
    EXPECT_EQ(RiffCount(), 1u);
}

// The tempos a song's riff may have, 120 BPM among them (thousandths of a beat a minute).
constexpr int64_t kSongTempos[] = {60000, 97500, 120000, 133330, 200000};

// A layer with every effect on, its echo and the other tempo-synchronised controls on note values
// of their own: a song opens at any tempo, its effects built with the times of that tempo.
TEST_F(SongTest, SongsWithEveryLayerEffectOnOpenAtAnyTempoWithTheirSettings) {
    StartWithTemplate();
    for (const int64_t tempo : kSongTempos) {
        SCOPED_TRACE(tempo);
        const std::string song = Songs() + "/effects" + std::to_string(tempo) + ".lms";
        const std::string folder = song + ".folder";
        WriteSongFolder(folder, "Verse", {SongTake(4410, 330.0)});
        AddLayerEffects(folder, tempo);
        ASSERT_TRUE(PackFolderToArchive(folder + "/", song, true));
        std::filesystem::remove_all(folder);
        Open(song);
        LoggedWithinFiveSeconds("LoadSong " + song + " loaded");
        ExpectLayerEffects(tempo);
        EXPECT_FALSE(app->IsModified());
    }
}

// The same songs left behind by a run that was killed come back through the recovery.
class SongRecoveryTest : public SongTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(SongRecoveryTest, ASongWithEveryLayerEffectOnIsRecoveredAtItsTempo) {
    const int64_t tempo = GetParam();
    const std::string folder = DPath::TemporaryItemsPath() + "com.lutemill.caches.rcs";
    WriteSongFolder(folder, "Lost", {SongTake(4410, 330.0)});
    AddLayerEffects(folder, tempo);
    SetPreference("FirstLaunch", int64_t(1));
    user.QueueAnswer(kAnswerYes);
    StartSongApp();
    LoggedWithinFiveSeconds("DLarkspurApp::RemoteRecoverSongAfterCrash done");
    EXPECT_EQ(Riff("riff1")->Title(), "Lost");
    ExpectLayerEffects(tempo);
    // The song folder keeps no archive path: the recovered song is untitled, and marked as
    // changed since it is saved nowhere, so a quit asks before it is lost.
    EXPECT_EQ(app->SongName(), "Untitled");
    EXPECT_TRUE(app->SongArchivePath().empty());
    EXPECT_TRUE(app->IsModified());
    EXPECT_EQ(app->WindowTitle(), "Lutemill - Untitled*");
}

INSTANTIATE_TEST_SUITE_P(Tempos, SongRecoveryTest, ::testing::ValuesIn(kSongTempos));

// A song shaped as the benchmarks write theirs: two riffs at 97.5 BPM played in order, each of
// two layers with its effects on at their defaults (the echo's lines on a quarter note).
TEST_F(SongTest, TheBenchmarksSongOpens) {
    const std::string song = Songs() + "/bench.lms";
    const std::string folder = song + ".folder";
    for (int r = 1; r <= 2; ++r) {
        WriteSongFolder(folder, "Riff " + std::to_string(r),
                        {SongTake(4410, 220.0 * r), SongTake(4410, 330.0 * r)}, r);
        const std::string name = "riff" + std::to_string(r);
        const std::string file = folder + "/riffs/" + name + "/" + name + ".rif";
        DMessagePtr values = DPath::MessageFromPath(file);
        values->RemoveItem("." + name + ".transport.tempo");
        values->AddInt64("." + name + ".transport.tempo", 97500);
        values->AddInt64("." + name + ".transport.length", 2);
        for (int k = 0; k < 2; ++k)
            for (const char* effect : {"AutoWah", "Overdrive", "Panner", "Modulator", "Echo",
                                       "Reverb", "Compressor", "Eq"})
                values->AddString(
                    "." + name + ".layer" + std::to_string(k) + "." + effect + ".bypass", "on");
        DPath::MessageToPath(file, values);
    }
    auto meta = DMessage::Make(kRestoreStateMessage);
    meta->AddString(".app.currentsongname", "bench");
    for (int r = 0; r < 2; ++r)
        meta->AddString("song.edit" + std::to_string(r) + ".riff", "riff" + std::to_string(r + 1));
    DPath::MessageToPath(folder + "/song.sng", meta);
    ASSERT_TRUE(PackFolderToArchive(folder + "/", song, true));
    std::filesystem::remove_all(folder);
    StartWithTemplate();
    Open(song);
    LoggedWithinFiveSeconds("LoadSong " + song + " loaded");
    for (const char* name : {"riff1", "riff2"}) {
        DRiffBay* riff = Riff(name);
        ASSERT_NE(riff, nullptr) << name;
        OnGraph([&] {
            EXPECT_EQ(riff->Transport().Tempo(), 97500) << name;
            for (int32_t k = 0; k < 2; ++k) {
                DNode* node = nullptr;
                ASSERT_TRUE(riff->LayerBay(k)->FindNode("Echo", node));
                EXPECT_TRUE(static_cast<DEffectBay*>(node)->IsActive()) << name << " layer " << k;
                ASSERT_TRUE(riff->LayerBay(k)->FindNode("Echo.delay0", node));
                EXPECT_NEAR(static_cast<DControlTempoSyncNode*>(node)->Value(),
                            60000000.0 / 97500.0, 0.05);
            }
        });
    }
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
    ASSERT_TRUE(
        WaitUntil([&] { return Logged("DLarkspurApp::RemoteRecoverSongAfterCrash done"); }));
    ASSERT_EQ(Asked(kDialogYesNo), 1);
    for (const auto& q : user.Asked()) {
        if (q.kind != kDialogYesNo) continue;
        EXPECT_EQ(q.caption, "Recover Files");
        EXPECT_EQ(q.text,
                  "Lutemill did not exit correctly. \nWould you like to try to recover the last "
                  "song file?");
    }
    EXPECT_EQ(Riff("riff1")->Title(), "Lost");
    EXPECT_EQ(Layers(Riff("riff1")), 2) << "the listed take and the one that was being recorded";
    EXPECT_EQ(a.SongName(), "Untitled");
    EXPECT_TRUE(a.IsModified()) << "what was recovered is saved nowhere yet";
    EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff1/take1.psi"), take);
}

// A riff file left by a crash comes from disk like any other: layer keys whose index is no slot
// number (beyond 64 bits, beyond 32 bits, beyond the slots) are left out with a line in the log;
// the recovery neither fails on them nor reads them as a small index, and the takes come back.
TEST_F(SongTest, RecoverySkipsLayerKeysThatNameNoSlot) {
    const std::string folder = DPath::TemporaryItemsPath() + "com.lutemill.caches.rcs";
    const std::string take = SongTake(8820, 330.0);
    WriteSongFolder(folder, "Lost", {take});
    const std::string riffFile = folder + "/riffs/riff1/riff1.rif";
    DMessagePtr values = DPath::MessageFromPath(riffFile);
    for (const char* index : {"99999999999999999999", "4294967296", "24"})
        values->AddString(std::string(".riff1.recorder.layer") + index, "gone.psi");
    DPath::MessageToPath(riffFile, values);
    WriteAppFile(folder + "/riffs/riff1/20261214_1_0.psi", SongTake(4410, 550.0));
    SetPreference("FirstLaunch", int64_t(1));
    user.QueueAnswer(kAnswerYes);
    StartSongApp();
    ASSERT_TRUE(
        WaitUntil([&] { return Logged("DLarkspurApp::RemoteRecoverSongAfterCrash done"); }));
    size_t skipped = 0;
    {
        std::lock_guard<std::mutex> guard(mLogLock);
        for (const std::string& entry : mLog)
            skipped += entry.find("Recovery skips the layer key") != std::string::npos;
    }
    EXPECT_EQ(skipped, 3u);
    ASSERT_NE(Riff("riff1"), nullptr);
    EXPECT_EQ(Layers(Riff("riff1")), 2) << "the listed take and the one left unlisted";
}

// The recovery of a song left by a crash makes its riffs with the graph stopped: an audio start
// asked for meanwhile (a mix's end on the song loader) waits for the recovery's end, as it waits
// for the end of the other song jobs.
TEST_F(SongTest, AnAudioStartAskedForDuringCrashRecoveryWaitsForItsEnd) {
    const std::string riffFolder =
        DPath::TemporaryItemsPath() + "com.lutemill.caches.rcs/riffs/riff1/";
    WriteSongFolder(DPath::TemporaryItemsPath() + "com.lutemill.caches.rcs", "Lost",
                    {SongTake(8820, 330.0)});
    // A take in no riff file yet: its adoption is logged in the middle of the recovery.
    WriteAppFile(riffFolder + "20261214_1_0.psi", SongTake(4410, 550.0));
    SetPreference("FirstLaunch", int64_t(1));
    user.QueueAnswer(kAnswerYes);
    bool asked = false, startedInJob = true;
    gMidRecovery = [&] {
        asked = true;
        app->RunAudio();
        startedInJob = app->Root()->IsRunning();
    };
    // The sink's context stays the fixture, so a log written while the sink changes reaches the
    // fixture either way.
    SetLogSink(
        [](const char* entry, void* fixture) {
            Capture(entry, fixture);
            if (std::string(entry).find("Recovering the take") != std::string::npos && gMidRecovery)
                std::exchange(gMidRecovery, nullptr)();
        },
        this);
    struct SinkBack {
        AppTest* fixture;
        ~SinkBack() {
            SetLogSink(&Capture, fixture);
            gMidRecovery = nullptr;
        }
    } back{this};
    StartSongApp();
    ASSERT_TRUE(
        WaitUntil([&] { return Logged("DLarkspurApp::RemoteRecoverSongAfterCrash done"); }));
    ASSERT_TRUE(asked);
    EXPECT_FALSE(startedInJob) << "the audio ran while the recovery held the graph";
    EXPECT_TRUE(WaitUntil([&] { return app->Root()->IsRunning(); }))
        << "the audio starts once the recovery is over";
    EXPECT_EQ(Layers(Riff("riff1")), 2);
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
    EXPECT_NE(Tape(), nullptr);
    EXPECT_FALSE(a.IsModified());
}

// ---------------------------------------------------------------------------------------------
// Riff names, backing settings, riff files and presets

TEST_F(SongTest, RiffNamesFollowTheCounterAndTheSuffixRule) {
    ProbeApp& a = StartWithTemplate();
    std::vector<std::unique_ptr<DNode>> taken;
    auto take = [&](const char* name) {
        taken.push_back(std::make_unique<DNode>(name));
        a.Root()->AddChild(taken.back().get());
    };
    auto named = [&](DString name, bool clear = true) {
        bool ok = false;
        EXPECT_TRUE(AppThreadCall([&] { ok = a.NewRiffName(name, clear); }).RunOn(a));
        EXPECT_TRUE(ok);
        return std::string(name);
    };
    // riff1 is the template's: the counter probes it, takes riff2 and stands at 3.
    EXPECT_EQ(named(""), "riff2");
    EXPECT_EQ(a.RiffCounter(), 3);
    EXPECT_TRUE(DPath::IsFolder(a.RiffListPath() + "riff2"));
    take("riff3");
    EXPECT_EQ(named(""), "riff4") << "riff3 was probed and found taken";
    EXPECT_EQ(a.RiffCounter(), 5);
    struct Case {
        std::vector<const char*> existing;
        const char* asked;
        const char* given;
    };
    const std::vector<Case> cases = {
        {{}, "Verse", "Verse"},
        {{"Verse"}, "Verse", "Verse_A"},
        {{"Verse_A"}, "Verse", "Verse_B"},
        {{"solo_take"}, "solo_take", "solo_takeA"},
        {{"riff3_Z"}, "riff3_Z", "riff3_ZA"},
        {{"__"}, "__", "___A"},
    };
    for (const Case& c : cases) {
        for (const char* name : c.existing) take(name);
        EXPECT_EQ(named(c.asked), c.given) << c.asked;
    }
    // A folder asked for afresh is emptied; a copy's is kept.
    WriteAppFile(a.RiffListPath() + "riff2/old.psi", "x");
    named("riff2", false);
    EXPECT_TRUE(DPath::IsFile(a.RiffListPath() + "riff2/old.psi"));
    named("riff2", true);
    EXPECT_FALSE(DPath::IsFile(a.RiffListPath() + "riff2/old.psi"));
    for (auto& node : taken) a.Root()->RemoveChild(node.get());
}

TEST_F(SongTest, BackingSettingsAreCleanedForThisMachine) {
    ProbeApp& a = StartWithTemplate();
    WriteAppFile(DPath::DrumPacksPath() + "Rock.qfd", "pack");
    const DString p = ".app.lb.riff1";
    auto settings = [&](const char* drummer, const char* part) {
        DMessage m;
        m.AddString(p + ".drumbay.Drummer", drummer);
        m.AddInt64(p + ".drumbay.DrummerID", 7);
        m.AddString(p + ".drumbay.Part", part);
        m.AddString(p + ".drumbay.drummer.power", "on");
        m.AddString(p + ".rewire.power", "on");
        m.AddString(p + ".fourrex.path0", "loop.rx2");
        return m;
    };
    auto text = [](const DMessage& m, const DString& key) {
        DString v = "(absent)";
        m.FindStringItem(key, v);
        return std::string(v);
    };
    DMessage installed = settings("Rock", "HTML>");
    a.CheckBackingSettings(installed, p);
    EXPECT_EQ(text(installed, p + ".drumbay.Drummer"), "Rock");
    EXPECT_EQ(text(installed, p + ".drumbay.Part"), "") << "a part read as a web page is none";
    EXPECT_TRUE(installed.HasItem(p + ".drumbay.DrummerID"));

    DMessage missing = settings("Jazz", "none");
    a.CheckBackingSettings(missing, p);
    EXPECT_EQ(text(missing, p + ".drumbay.Drummer"), "Demo");
    EXPECT_EQ(text(missing, p + ".drumbay.Part"), "");
    EXPECT_EQ(text(missing, p + ".drumbay.drummer.power"), "off");
    EXPECT_FALSE(missing.HasItem(p + ".drumbay.DrummerID"));
    EXPECT_EQ(text(missing, p + ".rewire.power"), "on") << "only a session clears the rest";

    DRiffBridge bridge;
    bridge.SetConnected(true);
    SetTheRiffBridge(&bridge);
    DMessage session = settings("Jazz", "Intro");
    a.CheckBackingSettings(session, p);
    SetTheRiffBridge(nullptr);
    EXPECT_EQ(text(session, p + ".rewire.power"), "off");
    EXPECT_EQ(text(session, p + ".fourrex.path0"), "none");
    EXPECT_EQ(text(session, p + ".fourrex.path3"), "none");
    EXPECT_EQ(text(session, p + ".fourrex.power"), "off");

    DMessage tape = settings("Rock", "Intro");
    a.CheckBackingSettings(tape, ".app.lb.TAPERIFF");
    const DString t = ".app.lb.TAPERIFF";
    DMessage tapeSettings;
    tapeSettings.AddString(t + ".drumbay.Drummer", "Rock");
    tapeSettings.AddString(t + ".drumbay.Part", "Intro");
    a.CheckBackingSettings(tapeSettings, t);
    EXPECT_FALSE(tapeSettings.HasItem(t + ".drumbay.Drummer"));
    EXPECT_FALSE(tapeSettings.HasItem(t + ".drumbay.Part"));
}

// A song from a machine with other drum packs: its riff's drummer bay ends with the built-in
// drummer, switched off, not with a pack this machine lacks.
TEST_F(SongTest, ALoadedRiffsDrummerBayGetsTheCleanedBackingSettings) {
    const std::string folder = Songs() + "/drums.lms.folder";
    WriteSongFolder(folder, "Verse", {});
    const std::string riffFile = folder + "/riffs/riff1/riff1.rif";
    DMessagePtr values = DPath::MessageFromPath(riffFile);
    values->AddString(".riff1.drumbay.Drummer", "Missing Jazz Kit");
    values->AddString(".riff1.drumbay.Part", "Intro");
    values->AddString(".riff1.drumbay.drummer.power", "on");
    ASSERT_TRUE(DPath::MessageToPath(riffFile, values));
    const std::string song = Songs() + "/drums.lms";
    ASSERT_TRUE(PackFolderToArchive(folder + "/", song, false));
    std::filesystem::remove_all(folder);

    // The built-in drummer's pack, as the program ships it.
    platform::ZipArchive demo;
    ASSERT_TRUE(demo.Open(DPath::DrumPacksPath() + "Demo.qfd", platform::ZipArchive::Mode::Create));
    ASSERT_TRUE(demo.AddBytes("Intro.qfc.rx2", "x", 1, 0));
    ASSERT_TRUE(demo.Close());

    StartWithTemplate();
    Open(song);
    ASSERT_TRUE(WaitLoaded(song));
    DRiffBay* riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    auto stored = [&](const char* key) {
        DMessage m;
        OnGraph([&] { riff->StoreValues(m); });
        DString v = "(absent)";
        m.FindStringItem(DString(".app.lb.riff1.drumbay.") + key, v);
        return std::string(v);
    };
    EXPECT_TRUE(WaitUntil([&] { return riff->DrummerBay()->PackNode().Value() == "Demo"; }))
        << riff->DrummerBay()->PackNode().Value();
    EXPECT_EQ(stored("Drummer"), "Demo");
    EXPECT_NE(stored("Part"), "Intro");
    EXPECT_EQ(stored("drummer.power"), "off");
}

// A riff's drum part and metronome sound load on the application's drum loader: the part named
// in the song file is the part the riff's drummer plays.
TEST_F(SongTest, ALoadedRiffsDrumPartLoadsOnTheApplicationsDrumLoader) {
    const std::string folder = Songs() + "/click.lms.folder";
    WriteSongFolder(folder, "Verse", {});
    const std::string riffFile = folder + "/riffs/riff1/riff1.rif";
    DMessagePtr values = DPath::MessageFromPath(riffFile);
    values->AddString(".riff1.drumbay.Drummer", "Studio");
    values->AddString(".riff1.drumbay.Part", "Click");
    values->AddString(".riff1.drumbay.drummer.power", "on");
    ASSERT_TRUE(DPath::MessageToPath(riffFile, values));
    const std::string song = Songs() + "/click.lms";
    ASSERT_TRUE(PackFolderToArchive(folder + "/", song, false));
    const std::string content = mRoot + "/studio";
    std::filesystem::copy(std::string(LM_BINARY_DIR) + "/audio/backing/content", content);
    ASSERT_TRUE(
        PackFolderToArchive(DString(content + "/"), DPath::DrumPacksPath() + "Studio.qfd", true));

    StartWithTemplate();
    Open(song);
    ASSERT_TRUE(WaitLoaded(song));
    DRiffBay* riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    ASSERT_NE(app->DrumLoader(), nullptr);
    EXPECT_EQ(riff->Metronome()->LoaderNode(), app->DrumLoader());
    // "Click" is a beat and a fill section.
    size_t sections = 0;
    EXPECT_TRUE(WaitUntil([&] {
        OnGraph([&] { sections = riff->DrummerBay()->Drummer().SectionCount(); });
        return sections == 2;
    })) << sections;
    EXPECT_EQ(riff->DrummerBay()->PartNode().Value(), "Click");
}

TEST_F(SongTest, RiffFilesExportAndImportWithTheirTakes) {
    const std::string take = SongTake(8820, 441.0);
    const std::string in = MakeSong(Songs() + "/riffs.lms", "Verse", {take});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_TRUE(WaitUntil([&] { return Current() == Riff("riff1"); }));

    user.QueueSaveFile(Songs() + "/Chorus");
    a.RunSongJobAndWait(&DLarkspurApp::ExportRiffToLMF, DMessage::Make());
    const std::string lmf = Songs() + "/Chorus.lmf";
    const std::vector<std::string> entries = ListedEntries(lmf);
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
              (std::set<std::string>{"Chorus.rif", "take1.psi"}));
    EXPECT_EQ(EntryBytes(lmf, "take1.psi"), take);
    EXPECT_FALSE(DPath::Exists(a.CachePath() + "riffs/riff1/Chorus.rif"))
        << "a riff file named otherwise is packed, then removed";
    EXPECT_TRUE(DPath::IsFile(a.CachePath() + "riffs/riff1/riff1.rif"));

    // Imported into the same song: a new riff, its title made unique, its take along.
    auto import = DMessage::Make();
    import->AddString("path", lmf);
    a.RunSongJobAndWait(&DLarkspurApp::ImportRiff, import);
    ASSERT_TRUE(WaitUntil([&] { return Riff("riff2") != nullptr; }));
    EXPECT_EQ(Riff("riff2")->Title(), "Verse(1)");
    EXPECT_EQ(Layers(Riff("riff2")), 1);
    EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff2/take1.psi"), take);

    // A song archive written with "\\" between its folders imports its riffs; its song-layers
    // riff replaces the song's only when the user agrees.
    RawZip song;
    song.Add("song.sng", EntryBytes(in, "song.sng"));
    song.Add("riffs\\riff1\\riff1.rif", EntryBytes(in, "riffs/riff1/riff1.rif"));
    song.Add("riffs\\riff1\\take1.psi", take);
    song.Add("riffs\\TAPERIFF\\TAPERIFF.rif", "\".TAPERIFF.title\":\"SongLayers\"\n");
    WriteAppFile(Songs() + "/other.lms", song.Bytes());
    user.QueueAnswer(kAnswerNo);
    import->AddString("path", Songs() + "/other.lms");
    a.RunSongJobAndWait(&DLarkspurApp::ImportRiff, import);
    ASSERT_TRUE(WaitUntil([&] { return Riff("riff3") != nullptr; }));
    EXPECT_EQ(Riff("riff3")->Title(), "Verse(2)");
    EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff3/take1.psi"), take);
    EXPECT_EQ(Asked(kDialogYesNo), 1);
    EXPECT_EQ(user.Asked().back().caption, "Replace Song Layers");

    // Yes: the archive's song-layers riff takes the place of the song's own.
    user.QueueAnswer(kAnswerYes);
    a.RunSongJobAndWait(&DLarkspurApp::ImportRiff, import);
    EXPECT_EQ(user.Asked().back().caption, "Replace Song Layers");
    EXPECT_TRUE(WaitUntil([&] { return Riff("riff4") != nullptr; }));
    ASSERT_NE(Tape(), nullptr);
    EXPECT_EQ(Tape()->Title(), "SongLayers");
    EXPECT_TRUE(DPath::IsFolder(a.CachePath() + "riffs/TAPERIFF"));

    // The kind is told by the exact extension.
    WriteAppFile(Songs() + "/upper.LMS", song.Bytes());
    import->AddString("path", Songs() + "/upper.LMS");
    a.RunSongJobAndWait(&DLarkspurApp::ImportRiff, import);
    EXPECT_EQ(RiffCount(), 4u);
}

// Riff archives from others: an archive that names places outside its riff, links, holds too
// much or is cut short is refused with a message; nothing of it lands anywhere and the song's
// riffs stay as they were.
TEST_F(SongTest, HostileRiffArchivesImportNothing) {
    const std::string take = SongTake(4410, 500.0);
    const std::string in = MakeSong(Songs() + "/host.lms", "Verse", {take});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    const std::string riffFile = EntryBytes(in, "riffs/riff1/riff1.rif");
    const std::string outside = mRoot + "/evil-absolute.psi";
    struct Hostile {
        const char* name;
        std::function<std::string()> bytes;
    };
    auto withRiff = [&](const std::string& name, const std::string& data) {
        RawZip z;
        z.Add("riff1.rif", riffFile);
        z.Add(name, data);
        return z.Bytes();
    };
    const std::vector<Hostile> cases = {
        {"dotdot", [&] { return withRiff("../evil-dotdot.psi", "x"); }},
        {"absolute", [&] { return withRiff(outside, "x"); }},
        {"backslash", [&] { return withRiff("..\\..\\evil-backslash.psi", "x"); }},
        {"link",
         [&] {
             RawZip z;
             z.Add("riff1.rif", riffFile);
             z.Add("evil-link.psi", mRoot, uint32_t(mRoot.size()), true);
             return z.Bytes();
         }},
        {"100000 entries",
         [&] {
             RawZip z;
             z.Add("riff1.rif", riffFile);
             for (int i = 0; i < 100000; ++i) z.Add("evil" + std::to_string(i), "");
             return z.Bytes();
         }},
        {"10 GB declared",
         [&] {
             RawZip z;
             z.Add("riff1.rif", riffFile);
             for (int i = 0; i < 3; ++i)
                 z.Add("evil-big" + std::to_string(i) + ".psi", "x", 0xD0000000u);
             return z.Bytes();
         }},
        {"truncated",
         [&] {
             const std::string whole = withRiff("take9.psi", take);
             return whole.substr(0, whole.size() / 2);
         }},
        {"bomb: 64 MB inflated from an entry declaring 1000 bytes",
         [&] {
             hostilezip::Zip z;
             z.Add("riff1.rif", riffFile);
             z.AddZeroBomb("evil-bomb.psi", uint64_t(64) << 20, 1000);
             return z.Bytes();
         }},
        {"quiet bomb: stored small enough, inflating past its size",
         [&] {
             hostilezip::Zip z;
             z.Add("riff1.rif", riffFile);
             z.AddZeroBomb("evil-quiet.psi", uint64_t(4) << 20, 8192);
             return z.Bytes();
         }},
        {"the riff file twice",
         [&] {
             hostilezip::Zip z;
             z.Add("riff1.rif", riffFile);
             z.Add("riff1.rif", "\"evil\":\"riff\"\n");
             return z.Bytes();
         }},
    };
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const std::string path = Songs() + "/hostile.lmf";
        WriteAppFile(path, hostile.bytes());
        const size_t before = user.Asked().size();
        auto import = DMessage::Make();
        import->AddString("path", path);
        a.RunSongJobAndWait(&DLarkspurApp::ImportRiff, import);
        ASSERT_EQ(user.Asked().size(), before + 1);
        EXPECT_EQ(LastCaption(), "Unable to Import");
        EXPECT_NE(user.Asked().back().text.find("hostile.lmf"), std::string::npos)
            << user.Asked().back().text;
        EXPECT_EQ(RiffCount(), 1u);
        EXPECT_EQ(Riff("riff1")->Title(), "Verse");
        EXPECT_EQ(ReadAppFile(a.CachePath() + "riffs/riff1/take1.psi"), take);
        for (const auto& e : std::filesystem::recursive_directory_iterator(mRoot))
            EXPECT_EQ(e.path().filename().string().rfind("evil", 0), std::string::npos) << e.path();
    }
}

// A riff archive whose riff text is 1 GiB (1 MB packed) is refused before anything of it is taken
// in: the user is told, the program's memory grows by far less than the text, and the song does
// not change, not even its changed mark.
TEST_F(SongTest, AnOversizedRiffTextIsRefusedWithoutReadingIt) {
    const std::string take = SongTake(4410, 500.0);
    const std::string in = MakeSong(Songs() + "/host.lms", "Verse", {take});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_FALSE(a.IsModified());
    const std::string archive = Songs() + "/huge.lmf";
    // Made by a script: deflated, the 1 GiB text takes 1 MB on disk.
    WriteAppFile(mRoot + "/huge.py",
                 "import sys, zipfile\n"
                 "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1)\n"
                 "f = z.open('riff1.rif', 'w', force_zip64=True)\n"
                 "block = b'\\x22.riff1.title\\x22:\\x22Huge\\x22\\n' + b' ' * 1048000\n"
                 "for _ in range(1024): f.write(block)\n"
                 "f.close()\n"
                 "z.close()\n");
    ASSERT_EQ(
        quillfen::testing::Shell("python3 '" + mRoot + "/huge.py' '" + archive + "' && echo made"),
        "made\n");
    const auto memory = [](const char* field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0)
                return std::stoll(line.substr(std::strlen(field))) * 1024;
        return -1LL;
    };
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long long before = memory("VmRSS:");
    auto import = DMessage::Make();
    import->AddString("path", archive);
    a.RunSongJobAndWait(&DLarkspurApp::ImportRiff, import);
    const long long peak = memory("VmHWM:");
    EXPECT_LT(peak - before, 32LL << 20) << "peak " << peak << " from " << before;
    EXPECT_EQ(LastCaption(), "Unable to Import");
    EXPECT_NE(user.Asked().back().text.find("too large"), std::string::npos)
        << user.Asked().back().text;
    EXPECT_EQ(RiffCount(), 1u);
    EXPECT_EQ(Riff("riff1")->Title(), "Verse");
    EXPECT_FALSE(a.IsModified()) << "nothing changed in the song";
    EXPECT_FALSE(DPath::Exists(a.CachePath() + "import")) << "nothing was unpacked";
}

TEST_F(SongTest, PresetsGoToTheirFoldersAndTheListsSeeThem) {
    const std::string in = MakeSong(Songs() + "/presets.lms", "Verse", {SongTake(4410, 300.0)});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    DRiffBay* riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    EXPECT_EQ(a.FactoryEffectPresetPath(), DPath::ResourcesPath() + "main.dat?presets/effects/");
    EXPECT_EQ(a.FactoryBackupPresetPath(), DPath::ResourcesPath() + "main.dat?presets/backups/");

    auto command = [&](const char* keyword, DMessagePtr message) {
        Post(keyword, message);
        DrainSongLoader();
    };
    auto withRiff = [&] {
        auto m = DMessage::Make(kCommandMessage);
        m->AddRiffBay("riff", riff);
        return m;
    };
    // Cancelled: nothing written.
    command("SaveBackupPreset", withRiff());
    DStringList written;
    DPath::List(a.BackupPresetPath() + "*", written);
    EXPECT_TRUE(written.empty());
    // A name without extension gets ".lmp"; saving changes no song.
    user.QueueSaveFile(a.BackupPresetPath() + "Mine");
    command("SaveBackupPreset", withRiff());
    EXPECT_TRUE(DPath::IsFile(a.BackupPresetPath() + "Mine.lmp"));
    EXPECT_FALSE(a.IsModified());
    DStringList choices;
    riff->BackupPresets()->Choices(choices);
    EXPECT_NE(std::find(choices.begin(), choices.end(), DString("Mine")), choices.end())
        << "the riff's preset list offers the user's presets";
    // Opening one changes the song; a folder chosen in the dialog loads nothing.
    user.QueueOpenFile(a.BackupPresetPath());
    command("OpenBackupPreset", withRiff());
    EXPECT_FALSE(a.IsModified());
    user.QueueOpenFile(a.BackupPresetPath() + "Mine.lmp");
    command("OpenBackupPreset", withRiff());
    EXPECT_TRUE(a.IsModified());

    // A place that cannot be written is told with the preset text.
    auto effect = DMessage::Make(kCommandMessage);
    effect->AddString("PRESET.gain.gain", "1");
    user.QueueSaveFile(mRoot + "/no/such/folder/x.lmp");
    command("SaveEffectPreset", effect);
    EXPECT_EQ(LastCaption(), "Preset Problem");
    EXPECT_EQ(user.Asked().back().text,
              "Lutemill was unable to store the effect preset in the specified location.\n");
    user.QueueSaveFile(a.EffectPresetPath() + "Clean.lmp");
    command("SaveEffectPreset", effect);
    EXPECT_TRUE(DPath::IsFile(a.EffectPresetPath() + "Clean.lmp"));
}

// The preset panels' commands go to the layer or the riff, which add themselves and hand them to
// the application: the files land in the user's folders and the preset lists offer them.
TEST_F(SongTest, PresetCommandsOfTheLayerAndTheRiffReachTheApplication) {
    const std::string in = MakeSong(Songs() + "/panels.lms", "Verse", {SongTake(4410, 300.0)});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    DRiffBay* riff = Riff("riff1");
    ASSERT_NE(riff, nullptr);
    DRiffLayerBay* layer = riff->Layer(0);
    ASSERT_NE(layer, nullptr);
    // As a panel's button sends it: a command message naming its command.
    auto fromPanel = [&](DNode* target, const char* command) {
        auto message = DMessage::Make(kCommandMessage);
        message->AddString("CommandValue", command);
        OnGraph([&] { target->CommandReceived(command, message); });
        DrainApp();
        DrainSongLoader();
    };
    user.QueueSaveFile(a.EffectPresetPath() + "Crunch");
    fromPanel(layer, "SaveEffectPreset");
    const std::string effect = ReadAppFile(a.EffectPresetPath() + "Crunch.lmp");
    EXPECT_NE(effect.find("PRESET"), std::string::npos) << effect;
    DStringList choices;
    layer->EffectPresets().Choices(choices);
    EXPECT_NE(std::find(choices.begin(), choices.end(), DString("Crunch")), choices.end());
    EXPECT_FALSE(a.IsModified());
    user.QueueOpenFile(a.EffectPresetPath() + "Crunch.lmp");
    fromPanel(layer, "OpenEffectPreset");
    EXPECT_TRUE(a.IsModified()) << "an opened preset changes the song";

    user.QueueSaveFile(a.BackupPresetPath() + "Groove");
    fromPanel(riff, "SaveBackupPreset");
    EXPECT_TRUE(DPath::IsFile(a.BackupPresetPath() + "Groove.lmp"));
    riff->BackupPresets()->Choices(choices);
    EXPECT_NE(std::find(choices.begin(), choices.end(), DString("Groove")), choices.end());
}

TEST_F(SongTest, RexSlotsOpenClearAndFindTheirMissingFiles) {
    const std::string in = MakeSong(Songs() + "/rex.lms", "Verse", {});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_TRUE(WaitUntil([&] { return a.CurrentMultiRexBay() != nullptr; }));
    DMultiRexBay& bay = *a.CurrentMultiRexBay();
    // The loops' library, as the backing instruments' own tests load it.
    platform::rex::LoadLibrary();
    const std::string rexFolder = mRoot + "/rex/";
    ::mkdir(rexFolder.c_str(), 0700);
    test::TempFolder elsewhere;
    const DString beat = test::WriteLoop(elsewhere, "beat.rx2", test::StepLoop(30720, {0}));
    std::filesystem::copy_file(std::string(beat), rexFolder + "beat.rx2");
    a.SetRexFolder(rexFolder);
    const DString before = bay.PathNode(2).Value();

    // "openrex2" cancelled: the slot and the REX folder stay.
    Command("openrex2");
    EXPECT_EQ(bay.PathNode(2).Value(), before);
    EXPECT_EQ(a.RexFolder(), rexFolder);
    EXPECT_EQ(LastCaption(), "Select a rex file");

    auto missing = [&](const std::string& path, int64_t slot) {
        auto request = DMessage::Make(DMultiRexBay::kMissingFile);
        request->AddNode("rexbay", &bay);
        request->AddString("path", path);
        request->AddInt64("slot", slot);
        a.RunSongJobAndWait(&DLarkspurApp::FindMissingRex, request);
    };
    // A song from another machine: the same file name in the user's REX folder loads unasked.
    const size_t asked = user.Asked().size();
    missing("C:\\Loops\\beat.rx2", 1);
    EXPECT_EQ(user.Asked().size(), asked) << LastCaption() << ": " << user.Asked().back().text;
    // The slot changes when the graph takes the new loop.
    auto slotBecomes = [&](int slot, const std::string& path) {
        return WaitUntil([&] { return bay.PathNode(slot).Value() == path; });
    };
    EXPECT_TRUE(slotBecomes(1, rexFolder + "beat.rx2"));

    // No: the slot empties, and so does every further missing slot, silently, until the next
    // song is ready.
    user.QueueAnswer(kAnswerNo);
    missing("/gone/one.rx2", 0);
    EXPECT_EQ(LastCaption(), "Missing Rex File");
    EXPECT_EQ(user.Asked().back().text, "one\n\n is missing. Would you like to find it?");
    const size_t afterNo = user.Asked().size();
    missing("/gone/two.rx2", 3);
    EXPECT_EQ(user.Asked().size(), afterNo);
    EXPECT_TRUE(slotBecomes(3, "none"));
    a.PostMessage(&a, DLarkspurApp::kSongReady);
    DrainApp();
    // Yes, then the file dialog cancelled: the slot empties.
    user.QueueAnswer(kAnswerYes);
    missing("/gone/three.rx2", 1);
    EXPECT_EQ(Asked(kDialogYesNo), 2);
    EXPECT_TRUE(slotBecomes(1, "none"));
    EXPECT_EQ(user.Asked().back().caption, "Find three.rx2");
}

// Stands for the riff-list brick a drop came from: it only notes the job's answer.
struct AnsweredBrick : DNode {
    AnsweredBrick() : DNode("brick") {}
    void CommandReceived(const DString& command, DMessagePtr) override {
        if (command == "clearloading") cleared.store(true);
    }
    std::atomic<bool> cleared{false};
};

// A layer dropped on an empty cell of the riff list marks that brick loading; the new-riff job
// tells the brick when it is over, through the link the drop carried, so the cell does not stay
// loading when the riff lands elsewhere or none is made.
TEST_F(SongTest, ANewRiffFromADroppedLayerTellsItsBrickWhenItEnds) {
    AnsweredBrick brick;
    auto link = std::make_shared<DNodeLink>(&brick);
    const std::string in = MakeSong(Songs() + "/dropped.lms", "Verse", {SongTake(4410, 300.0)});
    StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_TRUE(WaitUntil([&] { return Current() == Riff("riff1"); }));

    auto drop = DMessage::Make(kCommandMessage);
    drop->AddString("copylayer", "copylayer");
    drop->AddItem("brickviewlink", link, kItemObject);
    drop->AddInt64("row", 2);
    drop->AddInt64("column", 5);
    Post("newriff", drop);
    DrainSongLoader();
    ASSERT_TRUE(WaitUntil([&] { return Riff("riff2") != nullptr; }));
    EXPECT_TRUE(WaitUntil([&] {
        DrainApp();
        return brick.cleared.load();
    })) << "the brick was never told the new riff's job ended";
    link->Cut();
}

// A riff dragged with the right button onto an empty cell marks that brick loading too; the
// copy-riff job answers it whether it made the copy or refused it (the song-layers riff).
TEST_F(SongTest, ARiffCopyDroppedOnACellTellsItsBrickWhenItEnds) {
    const std::string in = MakeSong(Songs() + "/copied.lms", "Verse", {SongTake(4410, 300.0)});
    StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_TRUE(WaitUntil([&] { return Current() == Riff("riff1"); }));
    struct Case {
        const char* what;
        DRiffBay* riff;
    };
    for (const Case& c : {Case{"a copy made", Riff("riff1")}, Case{"a refused copy", Tape()}}) {
        AnsweredBrick brick;
        auto link = std::make_shared<DNodeLink>(&brick);
        auto drop = DMessage::Make(kCommandMessage);
        drop->AddRiffBay("riff", c.riff);
        drop->AddItem("brickviewlink", link, kItemObject);
        drop->AddInt64("row", 3);
        drop->AddInt64("column", 4);
        Post("copyriff", drop);
        DrainSongLoader();
        EXPECT_TRUE(WaitUntil([&] {
            DrainApp();
            return brick.cleared.load();
        })) << c.what
            << ": the brick was never told the copy's job ended";
        link->Cut();
    }
    EXPECT_TRUE(WaitUntil([&] { return Riff("riff1_A") != nullptr; }));
}

// A layer dragged from the current riff onto an empty cell of the riff list: the drop carries
// what the layer's panel puts into its drag (the take's file, where the layer starts in it, the
// layer's values) and the new-riff job hands it to the new riff's recorder, so the new riff
// holds that take, the source keeps its own, and both come back from the saved song.
TEST_F(SongTest, ALayerDroppedOnAnEmptyCellMakesARiffHoldingThatLayer) {
    const std::string take = SongTake(4410, 300.0);
    const std::string in = MakeSong(Songs() + "/droplayer.lms", "Verse", {take});
    StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_TRUE(WaitUntil([&] { return Current() == Riff("riff1"); }));
    DRiffBay* verse = Riff("riff1");
    ASSERT_TRUE(WaitUntil([&] { return Layers(verse) == 1; }));

    // The slot's file and start, read on the song player's looper as the layer's panel would.
    struct SlotTake {
        bool found = false;
        std::string path;
        int64_t start = -1;
    };
    auto slotTake = [&](DRiffBay* riff, int32_t slot) {
        SlotTake t;
        OnGraph([&] {
            DString path;
            t.found = riff->RecorderBay()->SlotFile(slot, path, t.start);
            t.path = path.CStr();
        });
        return t;
    };
    const SlotTake source = slotTake(verse, 0);
    ASSERT_TRUE(source.found);
    ASSERT_EQ(ReadAppFile(source.path), take);

    auto drop = DMessage::Make(kCommandMessage);
    OnGraph([&] {
        DRiffLayerBay* layer = verse->Layer(0);
        ASSERT_NE(layer, nullptr);
        layer->SetTitle("Dropped lead");
        drop->AddString("fullpath", source.path.c_str());
        drop->AddString("filename", DPath::LeafName(source.path.c_str()));
        drop->AddInt64("startoffset", source.start);
        drop->AddString("path", layer->Path());
        drop->AddInt64("rifflengthinsamples", verse->Transport().LengthInSamples());
        layer->StoreValues(*drop);
    });
    drop->AddInt("dragging", 2323);
    drop->AddString("copylayer", "copylayer");
    drop->AddInt64("row", 1);
    drop->AddInt64("column", 3);
    Post("newriff", drop);
    DrainSongLoader();
    ASSERT_TRUE(WaitUntil([&] { return Riff("riff2") != nullptr; }));
    DRiffBay* made = Riff("riff2");
    ASSERT_TRUE(WaitUntil([&] { return Layers(made) == 1; }))
        << "the new riff never got the dropped layer";
    std::vector<int32_t> used;
    OnGraph([&] { made->RecorderBay()->UsedLayers(used); });
    ASSERT_EQ(used.size(), 1u);
    const SlotTake copied = slotTake(made, used[0]);
    ASSERT_TRUE(copied.found);
    EXPECT_EQ(copied.start, source.start);
    EXPECT_EQ(ReadAppFile(copied.path), take) << "the new riff's take is not the dropped one";
    OnGraph([&] { EXPECT_EQ(made->Layer(used[0])->Title(), "Dropped lead"); });
    EXPECT_EQ(Layers(verse), 1);
    EXPECT_EQ(ReadAppFile(slotTake(verse, 0).path), take);

    // Saved and opened again, each riff still plays the take.
    const std::string out = Songs() + "/droplayer-out.lms";
    user.QueueSaveFile(out);
    Command("saveas");
    ASSERT_TRUE(DPath::IsFile(out));
    Open(out);
    ASSERT_TRUE(WaitLoaded(out));
    for (const char* name : {"riff1", "riff2"}) {
        DRiffBay* riff = Riff(name);
        ASSERT_NE(riff, nullptr) << name;
        ASSERT_TRUE(WaitUntil([&] { return Layers(riff) == 1; })) << name;
        std::vector<int32_t> slots;
        OnGraph([&] { riff->RecorderBay()->UsedLayers(slots); });
        ASSERT_EQ(slots.size(), 1u) << name;
        const SlotTake reopened = slotTake(riff, slots[0]);
        ASSERT_TRUE(reopened.found) << name;
        EXPECT_EQ(ReadAppFile(reopened.path), take) << name;
    }
}

TEST_F(SongTest, RiffAndLayerCommandsMakeCopyAndDeleteRiffs) {
    const std::string in = MakeSong(Songs() + "/commands.lms", "Verse", {SongTake(4410, 300.0)});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    ASSERT_TRUE(WaitUntil([&] { return Current() == Riff("riff1"); }));
    DRiffBay* verse = Riff("riff1");
    verse->LeadInNode().SetValue("None");

    // A new riff takes the current riff's tempo and count-in, not its takes.
    Command("newriff");
    ASSERT_TRUE(WaitUntil([&] { return Riff("riff2") != nullptr; }));
    EXPECT_EQ(Riff("riff2")->Transport().Tempo(), verse->Transport().Tempo());
    EXPECT_EQ(Riff("riff2")->LeadInNode().Value(), "None");
    EXPECT_EQ(Layers(Riff("riff2")), 0);
    EXPECT_TRUE(a.IsModified());

    // A copy: named by the name rule, titled by the song player's, with the takes.
    auto copy = DMessage::Make(kCommandMessage);
    copy->AddRiffBay("riff", verse);
    Post("copyriff", copy);
    DrainSongLoader();
    ASSERT_TRUE(WaitUntil([&] { return Riff("riff1_A") != nullptr; }));
    EXPECT_EQ(Riff("riff1_A")->Title(), "Verse(1)");
    EXPECT_TRUE(WaitUntil([&] { return Layers(Riff("riff1_A")) == 1; }));

    // The song-layers riff is neither copied nor deleted.
    auto tape = DMessage::Make(kCommandMessage);
    tape->AddRiffBay("riff", Tape());
    Post("copyriff", tape);
    DrainSongLoader();
    EXPECT_EQ(LastCaption(), "Cannot Duplicate SongLayers");
    tape = DMessage::Make(kCommandMessage);
    tape->AddRiffBay("riff", Tape());
    Post("deleteriff", tape);
    DrainSongLoader();
    EXPECT_EQ(LastCaption(), "Cannot Delete SongLayers");

    // Delete answered No keeps the riff, Yes lets it go.
    auto remove = DMessage::Make(kCommandMessage);
    remove->AddRiffBay("riff", Riff("riff2"));
    user.QueueAnswer(kAnswerNo);
    Post("deleteriff", remove);
    DrainSongLoader();
    EXPECT_EQ(LastCaption(), "Confirm Delete Riff");
    EXPECT_NE(Riff("riff2"), nullptr);
    remove = DMessage::Make(kCommandMessage);
    remove->AddRiffBay("riff", Riff("riff2"));
    user.QueueAnswer(kAnswerYes);
    Post("deleteriff", remove);
    DrainSongLoader();
    EXPECT_TRUE(WaitUntil([&] { return Riff("riff2") == nullptr; }));

    // A locked layer is not deleted; with "Don't ask again." remembered, an unlocked one goes
    // without a question.
    DRiffLayerBay* layer = verse->Layer(0);
    layer->SetLock(true);
    auto deleteLayer = [&] {
        auto m = DMessage::Make(kCommandMessage);
        m->AddNode("target", layer);
        Post("deletelayer", m);
        DrainSongLoader();
    };
    deleteLayer();
    EXPECT_EQ(LastCaption(), "Cannot Delete Layer");
    layer->SetLock(false);
    SetPreference("DontShowDeleteLayer", int64_t(1));
    const size_t asked = user.Asked().size();
    deleteLayer();
    EXPECT_EQ(user.Asked().size(), asked);
    EXPECT_TRUE(WaitUntil([&] { return Layers(verse) == 0; }));
}

// Commands that answer at once, without a job: help, and the drum loader's list of drummers it
// could not load (nothing without one).
TEST_F(SongTest, HelpAndUnloadableDrummersAnswerAtOnce) {
    StartWithTemplate();
    const size_t asked = user.Asked().size();
    Command("brokendrums");
    EXPECT_EQ(user.Asked().size(), asked);
    auto broken = DMessage::Make(kCommandMessage);
    broken->AddString("brokendrums", "Rock Kit\nJazz Brushes");
    Post("brokendrums", broken);
    DrainSongLoader();
    ASSERT_EQ(user.Asked().size(), asked + 1);
    EXPECT_EQ(user.Asked().back().caption, "Unloadable Drummer");
    EXPECT_EQ(user.Asked().back().text, "Rock Kit\nJazz Brushes");
    Command("help");
    EXPECT_EQ(user.HelpTopics(), std::vector<DString>{DString()});
}

TEST_F(SongTest, ADrumPackInstalledWhileASongIsOpenIsOfferedInEveryRiff) {
    const std::string in = MakeSong(Songs() + "/drums.lms", "Verse", {});
    ProbeApp& a = StartWithTemplate();
    Open(in);
    ASSERT_TRUE(WaitLoaded(in));
    Command("newriff");
    Command("newriff");
    ASSERT_TRUE(WaitUntil([&] { return RiffCount() == 3; }));
    platform::ZipArchive pack;
    const std::string file = mRoot + "/tmp/rock.qfd";
    ASSERT_TRUE(pack.Open(file, platform::ZipArchive::Mode::Create));
    const std::string meta = "\"name\":\"Rock Kit\"\n";
    ASSERT_TRUE(pack.AddBytes("drum.meta", meta.data(), meta.size(), 0));
    ASSERT_TRUE(pack.AddBytes("Intro.qfc.rx2", "x", 1, 0));
    ASSERT_TRUE(pack.Close());
    ASSERT_TRUE(AppThreadCall([&] { a.InstallDrumPack(file); }).RunOn(a));
    EXPECT_EQ(LastCaption(), "Groove Crate installed");
    EXPECT_EQ(user.Asked().back().text, "The Groove Crate file is installed and ready to use.");
    EXPECT_TRUE(DPath::IsFile(DPath::DrumPacksPath() + "Rock Kit.qfd"));
    for (const char* name : {"riff1", "riff2", "riff3"}) {
        DRiffBay* riff = Riff(name);
        ASSERT_NE(riff, nullptr) << name;
        DStringList choices;
        riff->DrummerBay()->PackNode().Choices(choices);
        EXPECT_NE(std::find(choices.begin(), choices.end(), DString("Rock Kit")), choices.end())
            << name;
    }
}

TEST_F(SongTest, ACollaborationSongFolderIsASafeLeafBelowItsRootAndIsNotCleared) {
    ProbeApp& a = StartWithTemplate();
    const std::string plain = a.CachePath();
    EXPECT_EQ(plain.substr(plain.size() - 24), "com.lutemill.caches.rcs/");
    DRiffBridge bridge;
    bridge.SetConnected(true);
    SetTheRiffBridge(&bridge);
    struct Case {
        const char* songName;
        const char* leaf;
    };
    // The song's name comes from a server: its last piece, made a plain file name.
    for (const Case& c : std::vector<Case>{{"http://host/songs/Jam Night", "Jam Night"},
                                           {"songs/..", "Drum Pack"},
                                           {"a/b/\\..\\..\\x", "_.._.._x"},
                                           {"", "Drum Pack"}}) {
        ASSERT_TRUE(AppThreadCall([&] {
                        DNode* node = nullptr;
                        a.FindNode(".app.currentsongname", node);
                        static_cast<DStringNode*>(node)->SetValue(c.songName);
                    }).RunOn(a));
        const std::string path = a.CachePath();
        EXPECT_EQ(path, std::string(a.LinkCacheRoot()) + "/" + c.leaf + "/") << c.songName;
        EXPECT_TRUE(DPath::IsFolder(path));
    }
    // A collaboration's song folder belongs to it: closing the song clears nothing.
    WriteAppFile(a.CachePath() + "kept.txt", "x");
    a.ClearSongFolder();
    EXPECT_TRUE(DPath::IsFile(a.CachePath() + "kept.txt"));
    SetTheRiffBridge(nullptr);
}

}  // namespace
