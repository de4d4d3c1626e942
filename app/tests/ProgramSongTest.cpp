// The real program with songs, as a user meets it: its main window drawn with its panels and its
// transport buttons clicked; Lutemill on the display and on a JACK dummy server of the test's
// own, its questions answered up front through the environment or, where a test says so, in the
// program's own windows. A song given on the command line plays its take on the program's JACK
// ports; closing the window with changes asks, and each answer does what it says; a run killed in
// the middle of a take is offered for recovery at the next start, and the recovered riff plays
// what was recorded. Screenshots of the screens are kept in the build's test-artefacts folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/tests/support/RequireService.h"
#include "app/tests/CollaborationTestSupport.h"
#include "app/tests/ProgramTestSupport.h"
#include "app/tests/ProgramWindowTools.h"
#include "app/tests/SongTestSupport.h"
#include "platform/asio/AsioHost.h"
#include "platform/asio/JackProbe.h"
#include "core/DWavPackStream.h"
#include "net/tests/TestPeer.h"
#include "ui/framework/DPanelResource.h"

extern char** environ;

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

using namespace std::chrono_literals;

constexpr float kProgramInputLevel = 0.25f;
constexpr float kProgramInputPitch = 220.0f;
constexpr double kTakePitch = 441.0;
// Mixes are written at the songs' own rate, whatever the device's.
constexpr double kMixRate = 44100.0;

class ProgramMainWindow;
std::vector<std::pair<int, int>> DialogButtons(const quillfen::testing::XwdCapture& c, size_t count,
                                               int& y);

class ProgramSongTest : public apptest::OnJackServer<AppTest> {
protected:
    void SetUp() override {
        OnJackServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : {"xdotool", "wmctrl"})
            LM_REQUIRE_SERVICE(quillfen::testing::HaveTool(tool), tool);
        // The window of the program the last test killed goes when the display server has seen
        // its connection close, which on a loaded machine is not at once.
        ASSERT_TRUE(WaitUntil([] { return WindowId() == 0u; })) << "another program window is up";
        SetPreference("FirstLaunch", int64_t(1));
        SetPreference("ShowTutorialOnLaunch", int64_t(0));
        ::mkdir((mRoot + "/songs").c_str(), 0700);
    }
    void TearDown() override {
        KillProgram(mChild);
        // A failed test keeps the program's logs beside its screenshots.
        if (HasFailure())
            KeepProgramLogs(mRoot, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        AppTest::TearDown();
    }

    // Starts the program with its arguments and the answers to its questions; without a script
    // the program asks in its own windows.
    void Spawn(const std::vector<std::string>& arguments, const std::string& answers,
               bool scripted = true) {
        std::vector<std::string> added{"LM_ASIO_JACK_SERVERS=" + server->Name()};
        if (scripted) {
            added.push_back("LM_USER_ANSWERS=" + answers);
            added.push_back("LM_USER_LOG=" + AskedLog());
        }
        mChild = SpawnProgram(arguments, ProgramEnvironment(mRoot, added));
        ASSERT_GT(mChild, 0);
        ASSERT_TRUE(WaitUntil([&] { return (mWindow = WindowId()) != 0; }, 30))
            << "no window named Lutemill";
    }
    std::string AskedLog() const { return mRoot + "/asked.log"; }
    // The questions asked so far, one line each ("kind|caption|text").
    size_t Questions(const std::string& caption) {
        const std::string log = ReadAppFile(AskedLog());
        size_t n = 0;
        for (size_t at = log.find("|" + caption + "|"); at != std::string::npos;
             at = log.find("|" + caption + "|", at + 1))
            ++n;
        return n;
    }
    static uint64_t WindowId() {
        const std::string found = quillfen::testing::Shell(
            "xdotool search --onlyvisible --name '^Lutemill' 2>/dev/null | head -n 1");
        return std::strtoull(found.c_str(), nullptr, 10);
    }
    std::string Title() {
        std::string t =
            quillfen::testing::Shell("xdotool getwindowname " + std::to_string(mWindow));
        while (!t.empty() && t.back() == '\n') t.pop_back();
        return t;
    }
    bool WaitTitle(const std::string& title, int seconds = 30) {
        return WaitUntil([&] { return Title() == title; }, seconds);
    }
    void Key(const char* key) {
        std::system(
            ("xdotool windowactivate --sync " + std::to_string(mWindow) + " >/dev/null 2>&1")
                .c_str());
        std::system(("xdotool key --window " + std::to_string(mWindow) + " " + key).c_str());
    }
    // Answers the program's question in the window of that title with the keys, as a user would;
    // false when no such window showed within 30 s.
    bool Answer(const std::string& title, const char* keys) {
        const std::string id = QuestionWindow(title);
        if (id.empty()) return false;
        std::system(
            ("xdotool windowactivate --sync " + id + " >/dev/null 2>&1; xdotool key " + keys)
                .c_str());
        return true;
    }
    // The window of the program's question of that title once it shows (up to 30 s), or "".
    static std::string QuestionWindow(const std::string& title) {
        std::string id =
            quillfen::testing::Shell("timeout 30 xdotool search --sync --onlyvisible --name '^" +
                                     title + "$' 2>/dev/null | head -n 1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }
    bool QuestionUp(const std::string& title) {
        return !quillfen::testing::Shell("xdotool search --onlyvisible --name '^" + title +
                                         "$' 2>/dev/null")
                    .empty();
    }
    // A run of the song killed while it records a take: its song folder is left behind.
    void KillMidTake(const std::string& song) {
        WriteSongFolder(song + ".folder", "Verse", {});
        ASSERT_TRUE(PackFolderToArchive(song + ".folder/", song, false));
        Spawn({song}, "");
        ASSERT_TRUE(WaitTitle("Lutemill - lost"));
        Key("space");
        Key("Return");
        Listen(3.0);  // two bars and more of guitar into the take, which is still open
        KillProgram(mChild);
        ASSERT_TRUE(WaitUntil([&] { return WindowId() == 0; }, 30));
    }
    void CloseWindow() { std::system(("wmctrl -i -c " + std::to_string(mWindow)).c_str()); }
    // The program's exit status once it ended on its own (up to 30 s), else -1.
    int WaitForExit() {
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(mChild, &status, WNOHANG) == mChild; }, 30))
            return -1;
        mChild = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Plays the guitar into the program's input for the time given (at 'level'; 0 for silence,
    // and at 'pitch') and records its outputs (on the server named, the test's own by default);
    // the server's late cycles meanwhile are counted into xruns.
    std::vector<float> Listen(double seconds, float level = kProgramInputLevel,
                              const std::string& on = std::string(),
                              float pitch = kProgramInputPitch, int* xruns = nullptr) {
        asio::JackProbe probe;
        std::string why;
        EXPECT_TRUE(probe.Open(on.empty() ? server->Name() : on, why)) << why;
        EXPECT_TRUE(probe.Start("lutemill:in_1", "lutemill:out_1", "lutemill:out_2", level, pitch,
                                seconds));
        const auto wanted = size_t(probe.SampleRate() * seconds);
        for (auto until = std::chrono::steady_clock::now() + 30s;
             probe.Recorded() < wanted && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        probe.Stop();
        mRate = probe.SampleRate();
        if (xruns) *xruns = probe.Xruns();
        return probe.Left();
    }
    // The level (dB) at that pitch on the program's output, the guitar played at that pitch and
    // the input level given, read a second at a time until the condition holds over the reading's
    // last 0.4 s and its 0.4 s before agree within 0.5 dB (up to 30 s): what a click changes
    // reaches the output once the program has handled it, which a loaded machine delays. The last
    // whole reading's samples are left in heard.
    double SettledLevel(float pitch, const std::function<bool(double)>& wanted,
                        std::vector<float>* heard = nullptr, float input = kProgramInputLevel) {
        double level = -200.0;
        const auto start = std::chrono::steady_clock::now();
        WaitUntil(
            [&] {
                int xruns = 0;
                std::vector<float> samples = Listen(1.0, input, std::string(), pitch, &xruns);
                const size_t part = size_t(mRate * 0.4);
                if (samples.size() < 2 * part) return false;
                // A reading across a late cycle of the server may be off: it is read again. On a
                // loaded machine the dummy server is late every second or so, and a clean reading
                // may never come; after 5 s one with late cycles is taken, its two parts still
                // agreeing (a lost period moves a 0.4 s level by less than 0.1 dB).
                if (xruns > 0 && std::chrono::steady_clock::now() - start < 5s) return false;
                const auto dB = [&](size_t from, size_t to) {
                    const std::vector<float> piece(samples.begin() + std::ptrdiff_t(from),
                                                   samples.begin() + std::ptrdiff_t(to));
                    return 20.0 * std::log10(Rms(piece, 0) + 1e-9);
                };
                const size_t end = samples.size();
                const double earlier = dB(end - 2 * part, end - part);
                level = dB(end - part, end);
                if (heard) *heard = std::move(samples);
                return wanted(level) && std::abs(level - earlier) < 0.5;
            },
            30);
        return level;
    }
    // Records a take over the playing riff: Enter, two bars of guitar, Enter.
    void RecordTake() {
        Key("Return");
        Listen(3.0);
        Key("Return");
    }
    // The reading's loudest half second (in steps of 50 ms): a take that starts late in a reading
    // or ends early in it is still judged on where it sounds.
    std::vector<float> LoudestHalfSecond(const std::vector<float>& left) const {
        const size_t window = size_t(mRate / 2), step = size_t(mRate / 20);
        if (left.size() <= window) return left;
        size_t best = 0;
        double bestEnergy = -1.0;
        for (size_t from = 0; from + window <= left.size(); from += step) {
            double energy = 0.0;
            for (size_t i = from; i < from + window; ++i) energy += double(left[i]) * left[i];
            if (energy > bestEnergy) {
                bestEnergy = energy;
                best = from;
            }
        }
        return std::vector<float>(left.begin() + std::ptrdiff_t(best),
                                  left.begin() + std::ptrdiff_t(best + window));
    }
    // What the program plays once it sounds: read again (up to 20 s) while the reading is silent,
    // since a key or click that starts playing reaches the output only once the program has
    // handled it, which a loaded or sanitized build delays.
    std::vector<float> ListenOncePlaying(double seconds, float level = kProgramInputLevel) {
        std::vector<float> left;
        const auto until = std::chrono::steady_clock::now() + 20s;
        do {
            left = Listen(seconds, level);
            if (Rms(LoudestHalfSecond(left), 0) > 0.05) break;
        } while (std::chrono::steady_clock::now() < until);
        return left;
    }
    // The take's pitch on the program's output (the takes play at the device's rate), judged on
    // the reading's loudest half second.
    void ExpectTakeOnOutput(const std::vector<float>& left, double pitch) {
        const std::vector<float> loud = LoudestHalfSecond(left);
        ASSERT_GE(loud.size(), size_t(mRate / 2));
        EXPECT_GT(Rms(loud, 0), 0.05) << "the take sounds";
        const double heard = Pitch(loud, 0, mRate);
        const double played = pitch * mRate / 44100.0;
        EXPECT_TRUE(std::abs(heard - pitch) < 0.02 * pitch ||
                    std::abs(heard - played) < 0.02 * played)
            << heard << " Hz";
    }

    // The song mixed down from the song panel's mix button to a 16-bit wave file at that path,
    // the program's own windows clicked and typed into as a user does (a screenshot of each kept
    // under names that start with shots).
    ::testing::AssertionResult MixDownTo(const ProgramMainWindow& main, const std::string& wave,
                                         const std::string& shots);
    // Closes the window; a question about the song's changes, if one comes, is answered No. The
    // program's exit status, -1 if it did not end within 30 s.
    int CloseAnsweringNo();
    // sox's answer to a soxi option about a wave file, and the file's left channel as sox reads
    // it.
    static std::string Soxi(const std::string& wave, const char* option);
    static std::vector<float> SoxLeft(const std::string& wave);

    pid_t mChild = -1;
    uint64_t mWindow = 0;
    double mRate = 48000.0;
};

TEST_F(ProgramSongTest, SongFromTheCommandLinePlaysAndClosingAsksCancelThenNo) {
    const std::string song = mRoot + "/songs/played.lms";
    WriteSongFolder(song + ".folder", "Verse", {SongTake(88200, kTakePitch)});
    ASSERT_TRUE(PackFolderToArchive(song + ".folder/", song, false));
    const std::string saved = ReadAppFile(song);

    Spawn({song}, "cancel;no");
    ASSERT_TRUE(WaitTitle("Lutemill - played")) << Title();
    Key("space");
    ExpectTakeOnOutput(ListenOncePlaying(2.0), kTakePitch);

    RecordTake();
    ASSERT_TRUE(WaitTitle("Lutemill - played*")) << "a new take changes the song: " << Title();
    CloseWindow();
    ASSERT_TRUE(WaitUntil([&] { return Questions("Save Changes?") == 1; }, 30));
    // Cancel: the program goes on, and the next close asks again. A close that arrives while
    // the question's window is still going away is not one the program has to hear, so it is
    // sent again until the question comes.
    bool askedAgain = false;
    for (int attempt = 0; attempt < 6 && !askedAgain; ++attempt) {
        CloseWindow();
        askedAgain = WaitUntil([&] { return Questions("Save Changes?") >= 2; }, 5);
    }
    ASSERT_TRUE(askedAgain) << "the program kept running after Cancel";
    EXPECT_EQ(Questions("Save Changes?"), 2u) << "the program asked once for each close it saw";
    EXPECT_EQ(WaitForExit(), 0) << "No quits";
    EXPECT_EQ(ReadAppFile(song), saved) << "what was saved before is intact";
}

TEST_F(ProgramSongTest, YesSavesTheNewTakeAndQuits) {
    const std::string song = mRoot + "/songs/kept.lms";
    WriteSongFolder(song + ".folder", "Verse", {SongTake(88200, kTakePitch)});
    ASSERT_TRUE(PackFolderToArchive(song + ".folder/", song, false));
    const std::string take = SongTake(88200, kTakePitch);

    Spawn({song}, "yes");
    ASSERT_TRUE(WaitTitle("Lutemill - kept"));
    Key("space");
    RecordTake();
    ASSERT_TRUE(WaitTitle("Lutemill - kept*"));
    CloseWindow();
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Questions("Save Changes?"), 1u);
    EXPECT_EQ(EntryBytes(song, "riffs/riff1/take1.psi"), take);
    size_t takes = 0;
    for (const std::string& entry : ListedEntries(song))
        takes += entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".psi") == 0;
    EXPECT_EQ(takes, 2u) << "the saved song holds the new take";
}

TEST_F(ProgramSongTest, RunKilledMidTakeIsRecoveredAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(KillMidTake(mRoot + "/songs/lost.lms"));
    Spawn({}, "yes");
    ASSERT_TRUE(WaitUntil([&] { return Questions("Recover Files") == 1; }, 30));
    ASSERT_TRUE(WaitTitle("Lutemill - Untitled*")) << Title();
    Key("space");
    // The input stays silent: the guitar heard is the recovered take's, not the input's.
    ExpectTakeOnOutput(ListenOncePlaying(2.0, 0.0f), kProgramInputPitch);
}

// Without a script the questions are real windows: the recovery offer taken with Return (Yes),
// the save question closed with Escape (the program goes on), then answered No with its key.
TEST_F(ProgramSongTest, RecoveryAndTheSaveQuestionAreAnsweredInRealWindows) {
    ASSERT_NO_FATAL_FAILURE(KillMidTake(mRoot + "/songs/lost.lms"));
    Spawn({}, "", false);
    ASSERT_TRUE(Answer("Recover Files", "Return")) << "no recovery window";
    ASSERT_TRUE(WaitTitle("Lutemill - Untitled*")) << Title();
    CloseWindow();
    ASSERT_TRUE(Answer("Save Changes\\?", "Escape")) << "no save window";
    ASSERT_TRUE(WaitUntil([&] { return !QuestionUp("Save Changes\\?"); }, 30));
    EXPECT_EQ(::waitpid(mChild, nullptr, WNOHANG), 0) << "Cancel keeps the program running";
    CloseWindow();
    ASSERT_TRUE(Answer("Save Changes\\?", "n")) << "no save window the second time";
    EXPECT_EQ(WaitForExit(), 0) << "No quits";
}

// The skin panel of the program's resources, for where the test clicks.
using ProgramPanel = apptest::SkinPanel;

// The program's main window as the user sees it, in the narrowest skin (so that the whole window
// fits the test display): its four panels stacked top to bottom, drawn, and clicked by name.
class ProgramMainWindow {
public:
    static constexpr int kSkin = 800;
    ProgramMainWindow()
        : mPanels{{kSkin, "song.zip"},
                  {kSkin, "riff_list.zip"},
                  {kSkin, "riff_recorder.zip"},
                  {kSkin, "input_monitor_closed.zip"}} {
        for (int i = 0; i < 4; ++i) mBands[i + 1] = mBands[i] + mPanels[i].Backdrop("boundsheight");
    }
    // Waits until the window has its main view's size and no panel is left black; the last
    // screenshot is kept as a test artefact under the name given.
    ::testing::AssertionResult Drawn(uint64_t window, const std::string& name) {
        const std::string artefacts = std::string(LM_BINARY_DIR) + "/test-artefacts";
        std::filesystem::create_directories(artefacts);
        const std::string shot = artefacts + "/" + name + ".xwd";
        quillfen::testing::XwdCapture capture;
        auto lit = [&](int band) {
            size_t bright = 0, all = 0;
            for (int y = mBands[band]; y < mBands[band + 1] && y < capture.height; ++y)
                for (int x = 0; x < capture.width; ++x, ++all) {
                    const DColor c = capture.pixels[size_t(y) * capture.width + x];
                    bright += c.red + c.green + c.blue > 60;
                }
            return all ? double(bright) / double(all) : 0.0;
        };
        auto drawn = [&] {
            std::system(
                ("xwd -silent -id " + std::to_string(window) + " > " + shot + " 2>/dev/null")
                    .c_str());
            if (!capture.Read(ReadAppFile(shot)) ||
                capture.width != mPanels[0].Backdrop("boundswidth") || capture.height != mBands[4])
                return false;
            for (int band = 0; band < 4; ++band)
                if (lit(band) < 0.5) return false;
            return true;
        };
        if (WaitUntil(drawn, 30)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << capture.width << "x" << capture.height << ", panels lit " << lit(0) << " "
               << lit(1) << " " << lit(2) << " " << lit(3) << " (" << shot << ")";
    }
    // A click in the middle of a control of a panel (0 song, 1 riff list, 2 riff recorder, 3
    // input).
    bool Click(uint64_t window, int panel, const char* name) const {
        const auto [x, y] = mPanels[panel].Middle(name);
        if (x < 0) return false;
        ClickAt(window, x, mBands[panel] + y);
        return true;
    }
    // A click at a pixel of the window.
    static void ClickAt(uint64_t window, int x, int y) {
        const std::string id = std::to_string(window);
        std::system(("xdotool windowactivate --sync " + id +
                     " >/dev/null 2>&1; xdotool mousemove " + "--window " + id + " " +
                     std::to_string(x) + " " + std::to_string(y) + " click 1")
                        .c_str());
    }
    // The window's pixels now, kept as a test artefact under the name given.
    static quillfen::testing::XwdCapture Capture(uint64_t window, const std::string& name) {
        const std::string artefacts = std::string(LM_BINARY_DIR) + "/test-artefacts";
        std::filesystem::create_directories(artefacts);
        const std::string shot = artefacts + "/" + name + ".xwd";
        std::system(
            ("xwd -silent -id " + std::to_string(window) + " > " + shot + " 2>/dev/null").c_str());
        quillfen::testing::XwdCapture capture;
        capture.Read(ReadAppFile(shot));
        return capture;
    }
    // Clicks a riff recorder button until the screen shows it switched (its pixels change; up
    // to 30 s): a click that reaches the window while the song still loads does nothing.
    bool SwitchRecorder(uint64_t window, const char* name) const {
        const DRect r = mPanels[2].Rect(name);
        if (r.left < 0) return false;
        const auto pixels = [&] {
            const quillfen::testing::XwdCapture c = Capture(window, "recorder_switch");
            std::vector<uint32_t> p;
            for (int y = mBands[2] + int(r.top); y < mBands[2] + int(r.top + r.height); ++y)
                for (int x = int(r.left); x < int(r.left + r.width); ++x)
                    if (x < c.width && y < c.height) {
                        const DColor d = c.pixels[size_t(y) * c.width + x];
                        p.push_back(uint32_t(d.red) << 16 | uint32_t(d.green) << 8 | d.blue);
                    }
            return p;
        };
        // A click the program took but has not drawn yet must not be clicked again (a second one
        // switches back): only a click left unanswered for ten seconds counts as missed.
        const std::vector<uint32_t> before = pixels();
        return WaitUntil(
            [&] {
                ClickRecorder(window, name);
                return WaitUntil([&] { return pixels() != before; }, 10);
            },
            30);
    }
    int Height() const { return mBands[4]; }
    // The top row of a panel's band in the window (0 song, 1 riff list, 2 riff recorder, 3 input).
    int BandTop(int panel) const { return mBands[panel]; }
    bool ClickRecorder(uint64_t window, const char* name) const { return Click(window, 2, name); }
    // The pixels of a panel's band in the last screenshot of that name.
    std::vector<DColor> Band(const std::string& name, int panel) const {
        quillfen::testing::XwdCapture capture;
        std::vector<DColor> band;
        if (!capture.Read(
                ReadAppFile(std::string(LM_BINARY_DIR) + "/test-artefacts/" + name + ".xwd")))
            return band;
        for (int y = mBands[panel]; y < mBands[panel + 1] && y < capture.height; ++y)
            for (int x = 0; x < capture.width; ++x)
                band.push_back(capture.pixels[size_t(y) * capture.width + x]);
        return band;
    }
    // A drag on a knob of a panel (0 song, 1 riff list, 2 riff recorder, 3 input): the mouse goes
    // down on its middle and moves by dy pixels (down turns a knob down) in small steps, as a hand
    // does.
    bool DragKnob(uint64_t window, int panel, const char* name, int dy) const {
        const auto [x, y] = mPanels[panel].Middle(name);
        if (x < 0) return false;
        DragAt(window, x, mBands[panel] + y, dy);
        return true;
    }
    // A drag from a pixel of the window, by dy pixels, in small steps.
    static void DragAt(uint64_t window, int x, int y, int dy) {
        const std::string id = std::to_string(window);
        std::string steps;
        for (int moved = 0; moved != dy;) {
            const int step = std::clamp(dy - moved, -4, 4);
            steps += " mousemove_relative -- 0 " + std::to_string(step) + " sleep 0.02";
            moved += step;
        }
        std::system(("xdotool windowactivate --sync " + id +
                     " >/dev/null 2>&1; xdotool mousemove --window " + id + " " +
                     std::to_string(x) + " " + std::to_string(y) + " mousedown 1" + steps +
                     " mouseup 1")
                        .c_str());
    }

private:
    ProgramPanel mPanels[4];
    int mBands[5] = {0, 0, 0, 0, 0};
};

// The input's effect selector of the narrowest skin as the user finds it on the screen. The main
// view lays the open input panel over its bottom from 0.185 of its width on and puts the selector
// into it at 0.012 and 0.058 of that width: the bar on top, the preset panel under it on the left
// and the chosen effect's page right of that. The bar's buttons are found by the colours of their
// faces, a page by the pixels of its backdrop.
class ProgramInputEffects {
public:
    static constexpr int kSkin = ProgramMainWindow::kSkin;
    explicit ProgramInputEffects(int windowHeight)
        : mOpen(kSkin, "input_monitor_open.zip"),
          mPresets(kSkin, "effects_presets.zip"),
          mBar(kSkin, "selector_bar.zip") {
        mViewLeft = kSkin * 0.185 + kSkin * 0.012;
        mViewTop = windowHeight - mOpen.Backdrop("boundsheight") + kSkin * 0.058;
        mPageLeft = mViewLeft + mPresets.Backdrop("boundswidth");
        mPageTop = mViewTop + mBar.Backdrop("boundsheight");
    }
    // A line through the bar's buttons under their labels (the buttons start 3.5 pixels under
    // the bar's top and take 0.65 of its height).
    int ButtonLine() const {
        return int(mViewTop + 3.5 + 0.65 * mBar.Backdrop("boundsheight") * 0.9);
    }
    // The bar's buttons left to right, as [first, last] pixel columns of their faces.
    std::vector<std::pair<int, int>> Buttons(const quillfen::testing::XwdCapture& c) const {
        return Faces(c, ButtonLine(), int(mViewLeft),
                     std::min(c.width, int(mViewLeft) + mBar.Backdrop("boundswidth") + 2));
    }
    // The button faces 8 pixels wide and more that a row of the screenshot crosses between the
    // columns given, as [first, last] pixel columns.
    static std::vector<std::pair<int, int>> Faces(const quillfen::testing::XwdCapture& c, int y,
                                                  int from, int end) {
        return SelectorFaces(c, y, from, end);
    }
    // Whether the button face's pixel at the column shows the switched-on colour.
    bool LitAt(const quillfen::testing::XwdCapture& c, int x) const {
        const int y = ButtonLine();
        return x < c.width && y < c.height &&
               Near(c.pixels[size_t(y) * c.width + x], {120, 200, 90, 255});
    }
    // The share of the pixels that tell this page's backdrop from the other's (title, captions,
    // colour; not where either has a control) that the screenshot shows where the page lies, at
    // the best whole-pixel place around it; pixels outside the window count as not shown.
    double PageShown(const quillfen::testing::XwdCapture& c, const char* page,
                     const char* other) const {
        const std::vector<std::pair<std::pair<int, int>, DColor>>& telling = Telling(page, other);
        double best = 0.0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int left = int(mPageLeft) + dx, top = int(mPageTop) + dy;
                size_t matched = 0;
                for (const auto& [at, colour] : telling) {
                    const int sx = left + at.first, sy = top + at.second;
                    matched += sx >= 0 && sy >= 0 && sx < c.width && sy < c.height &&
                               Near(c.pixels[size_t(sy) * c.width + sx], colour, 40);
                }
                if (!telling.empty()) best = std::max(best, double(matched) / telling.size());
            }
        return best;
    }
    // The middle of a control of a page, in pixels of the window.
    std::pair<int, int> Middle(const char* page, const char* name) const {
        const auto [x, y] = ProgramPanel(kSkin, page).Middle(name);
        return {int(mPageLeft) + x, int(mPageTop) + y};
    }

    static bool Near(const DColor& p, const DColor& q, int tolerance = 12) {
        return ColoursNear(p, q, tolerance);
    }

private:
    // The pixels of the page's backdrop that differ from the other's, with their colours, read
    // from the skin once for each pair.
    const std::vector<std::pair<std::pair<int, int>, DColor>>& Telling(const char* page,
                                                                       const char* other) const {
        auto& telling = mTelling[std::string(page) + "|" + other];
        if (!telling.empty()) return telling;
        const ProgramPanel shown(kSkin, page), different(kSkin, other);
        DBitmap a, b;
        shown.resource->BackdropImage(a, 1);
        different.resource->BackdropImage(b, 1);
        if (!a.IsLoaded() || !b.IsLoaded()) return telling;
        a.LockPixels();
        b.LockPixels();
        for (int y = 0; y < a.Height() && y < b.Height(); ++y)
            for (int x = 0; x < a.Width() && x < b.Width(); ++x) {
                if (shown.InControl(x, y) || different.InControl(x, y)) continue;
                const DColor p = a.PixelAt(x, y);
                if (!Near(p, b.PixelAt(x, y), 60)) telling.push_back({{x, y}, p});
            }
        a.UnlockPixels();
        b.UnlockPixels();
        return telling;
    }
    ProgramPanel mOpen, mPresets, mBar;
    double mViewLeft = 0, mViewTop = 0, mPageLeft = 0, mPageTop = 0;
    mutable std::map<std::string, std::vector<std::pair<std::pair<int, int>, DColor>>> mTelling;
};

// The riff screen of the narrowest skin as the user finds it: the riff recorder's "LayerView" area,
// where the current riff's layer panels stack from the top and a layer's effect page opens under
// its panel. Panels and pages are found where the screenshot shows them, by the pixels of their
// backdrops that tell them from their surroundings (edges: a pixel unlike its neighbour right or
// below), at the whole-pixel place where most of those agree; nothing is assumed about where the
// screen puts a page or how far it is scrolled, only that the page lies within the screen's area.
// A control is clicked only where the screen shows it.
class ProgramLayerStack {
public:
    static constexpr int kSkin = ProgramMainWindow::kSkin;
    explicit ProgramLayerStack(const ProgramMainWindow& main) : mLayer(kSkin, "riff_layer.zip") {
        // With a layer's effect page open the screen reaches down to the recorder's foot, over
        // its lower rows: that is the area a page may show in.
        const ProgramPanel recorder(kSkin, "riff_recorder.zip");
        const DRect view = recorder.Rect("LayerView");
        mArea = {int(view.left), main.BandTop(2) + int(view.top), int(view.width),
                 std::max(int(view.height), recorder.Backdrop("boundsheight") - int(view.top))};
    }
    struct Found {
        int left = 0, top = 0;
        double shown = 0.0;  // share of the backdrop's edge pixels the screenshot shows there
    };
    // The first layer panel: it lies at the screen's left edge, anywhere up or down.
    Found Panel(const quillfen::testing::XwdCapture& c) const {
        return Locate(c, mLayer, mArea.left - 1, mArea.left + 1);
    }
    // A page of the layer's effects (an effect's panel of the skin), anywhere in the screen.
    Found Page(const quillfen::testing::XwdCapture& c, const char* zip) const {
        const ProgramPanel page(kSkin, zip);
        return Locate(c, page, mArea.left - page.Backdrop("boundswidth") + 1,
                      mArea.left + mArea.width - 1);
    }
    // The middle of a control of the first layer panel or of a page found, in pixels of the
    // window; {-1, -1} when the screen does not show it.
    std::pair<int, int> Middle(const Found& at, const char* zip, const char* name) const {
        const auto [x, y] = ProgramPanel(kSkin, zip).Middle(name);
        if (x < 0) return {-1, -1};
        const int wx = at.left + x, wy = at.top + y;
        if (wx < mArea.left + 2 || wy < mArea.top + 2 || wx >= mArea.left + mArea.width - 2 ||
            wy >= mArea.top + mArea.height - 2)
            return {-1, -1};
        return {wx, wy};
    }
    // The layer's effect bar in its panel, left to right, as [first, last] pixel columns of its
    // buttons' faces, on the row y: the lowest row of the shown panel that crosses count faces.
    std::vector<std::pair<int, int>> BarButtons(const quillfen::testing::XwdCapture& c,
                                                const Found& panel, size_t count, int& y) const {
        // The bar lies under the panel's row, within the panel's own height again below it.
        const int bottom = std::min(
            {c.height, panel.top + 2 * mLayer.Backdrop("boundsheight"), mArea.top + mArea.height});
        for (int row = bottom - 1; row >= std::max(panel.top, mArea.top); --row) {
            const std::vector<std::pair<int, int>> found = ProgramInputEffects::Faces(
                c, row, mArea.left, std::min(c.width, mArea.left + mArea.width));
            if (found.size() == count) {
                y = row;
                return found;
            }
        }
        return {};
    }

private:
    struct Area {
        int left, top, width, height;
    };
    // The edge pixels of a panel's backdrop (first image) outside its controls, 400 at most,
    // spread over it.
    static std::vector<std::pair<std::pair<int, int>, DColor>> Edges(const ProgramPanel& panel) {
        std::vector<std::pair<std::pair<int, int>, DColor>> edges, spread;
        DBitmap image;
        panel.resource->BackdropImage(image, 1);
        if (!image.IsLoaded()) return edges;
        image.LockPixels();
        for (int y = 0; y + 1 < image.Height(); ++y)
            for (int x = 0; x + 1 < image.Width(); ++x) {
                if (panel.InControl(x, y)) continue;
                const DColor p = image.PixelAt(x, y);
                if (ProgramInputEffects::Near(p, image.PixelAt(x + 1, y), 60) &&
                    ProgramInputEffects::Near(p, image.PixelAt(x, y + 1), 60))
                    continue;
                edges.push_back({{x, y}, p});
            }
        image.UnlockPixels();
        const size_t step = edges.size() / 400 + 1;
        for (size_t i = 0; i < edges.size(); i += step) spread.push_back(edges[i]);
        return spread;
    }
    // The place of the panel's top left corner, its left from left to right, where most of its
    // edge pixels that fall in the screen's area agree with the screenshot.
    Found Locate(const quillfen::testing::XwdCapture& c, const ProgramPanel& panel, int left,
                 int right) const {
        const auto edges = Edges(panel);
        Found best;
        if (edges.empty()) return best;
        size_t most = 0;
        const int height = panel.Backdrop("boundsheight");
        for (int top = mArea.top - height + 1; top < mArea.top + mArea.height; ++top)
            for (int x0 = left; x0 <= right; ++x0) {
                size_t matched = 0;
                for (const auto& [at, colour] : edges) {
                    const int sx = x0 + at.first, sy = top + at.second;
                    matched +=
                        sx >= mArea.left && sy >= mArea.top && sx < mArea.left + mArea.width &&
                        sy < mArea.top + mArea.height && sx < c.width && sy < c.height &&
                        ProgramInputEffects::Near(c.pixels[size_t(sy) * c.width + sx], colour, 40);
                }
                if (matched > most) {
                    most = matched;
                    best = {x0, top, double(matched) / double(edges.size())};
                }
            }
        return best;
    }
    ProgramPanel mLayer;
    Area mArea{0, 0, 0, 0};
};

// The program as it starts for a user: its window shows the song panel, the riff list, the riff
// recorder and the input panel drawn from the skin (seen in a screenshot, kept as an artefact),
// the recorder's Play button plays the song's take on the program's JACK output and its Stop
// button stops it, and closing the window ends the program cleanly.
TEST_F(ProgramSongTest, MainWindowShowsItsPanelsAndItsTransportButtonsPlayAndStop) {
    SetPreference("WindowWidth", int64_t(ProgramMainWindow::kSkin));
    const std::string song = mRoot + "/songs/shown.lms";
    WriteSongFolder(song + ".folder", "Verse", {SongTake(88200, kTakePitch)});
    ASSERT_TRUE(PackFolderToArchive(song + ".folder/", song, false));
    Spawn({song}, "no");
    ASSERT_TRUE(WaitTitle("Lutemill - shown")) << Title();
    ProgramMainWindow main;
    ASSERT_TRUE(main.Drawn(mWindow, "program_main_window"));

    EXPECT_LT(Rms(Listen(0.5), 0), 0.01) << "silent before Play";
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Play"));
    ExpectTakeOnOutput(ListenOncePlaying(2.0), kTakePitch);
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Stop"));
    const std::vector<float> stopped = Listen(1.0);
    ASSERT_GT(stopped.size(), size_t(mRate / 2));
    EXPECT_LT(Rms(stopped, stopped.size() - size_t(mRate / 2)), 0.01) << "Stop silences the take";

    CloseWindow();
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(WindowId(), 0u);
}

// A session driven on the main window's buttons: a layer recorded from the guitar with Play and
// Record (Play again ends the take, as the record key does a second time) is heard when the riff
// is played again from its top and makes the song modified, the save question at closing keeps
// it, and the saved take holds the guitar's signal; the program starts again with the song, shows
// it and plays the take back.
TEST_F(ProgramSongTest, ALayerRecordedWithTheRecordersButtonsIsSavedWithTheGuitarsSignal) {
    SetPreference("WindowWidth", int64_t(ProgramMainWindow::kSkin));
    const std::string song = mRoot + "/songs/session.lms";
    WriteSongFolder(song + ".folder", "Verse", {});
    ASSERT_TRUE(PackFolderToArchive(song + ".folder/", song, false));
    Spawn({song}, "yes");
    ASSERT_TRUE(WaitTitle("Lutemill - session")) << Title();
    ProgramMainWindow main;
    ASSERT_TRUE(main.Drawn(mWindow, "session_before_recording"));
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Play"));
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Record"));
    Listen(4.5);  // two bars and more of guitar, ended by Play before the riff's eight bars
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Play"));
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Stop"));
    // Played again from the top of the riff, the new take sounds.
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Play"));
    ExpectTakeOnOutput(ListenOncePlaying(2.5), kProgramInputPitch);
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Stop"));
    ASSERT_TRUE(WaitTitle("Lutemill - session*")) << "the take changes the song: " << Title();
    ASSERT_TRUE(main.Drawn(mWindow, "session_after_recording"));
    CloseWindow();
    ASSERT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Questions("Save Changes?"), 1u);

    // The take: 16-bit stereo frames at 44.1 kHz, the guitar on the left.
    std::string take;
    for (const std::string& entry : ListedEntries(song))
        if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".psi") == 0)
            take = EntryBytes(song, entry);
    ASSERT_GT(take.size(), size_t(44100 * 4 * 3)) << "three seconds and more were recorded";
    std::vector<float> left(take.size() / 4);
    for (size_t i = 0; i < left.size(); ++i) {
        int16_t sample = 0;
        std::memcpy(&sample, &take[i * 4], 2);
        left[i] = float(sample) / 32768.0f;
    }
    const size_t from = left.size() - 44100;
    EXPECT_GT(Rms(left, from), 0.05) << "the guitar is in the take";
    EXPECT_NEAR(Pitch(left, from, 44100.0), kProgramInputPitch, 0.02 * kProgramInputPitch);

    Spawn({song}, "no");
    ASSERT_TRUE(WaitTitle("Lutemill - session")) << Title();
    ASSERT_TRUE(main.Drawn(mWindow, "session_reopened"));
    // The reopened song plays the take back: the guitar is not monitored, so what sounds at its
    // pitch is the layer.
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Play"));
    const std::vector<float> before = ListenOncePlaying(2.5);
    ExpectTakeOnOutput(before, kProgramInputPitch);
    // The riff's gain knob, turned down with the mouse, turns the riff down.
    ASSERT_TRUE(main.DragKnob(mWindow, 2, "RiffGain", 60));
    const std::vector<float> after = Listen(1.0);
    ASSERT_GT(after.size(), size_t(mRate / 2));
    const double drop = 20.0 * std::log10(Rms(after, after.size() - size_t(mRate / 2)) /
                                          Rms(LoudestHalfSecond(before), 0));
    EXPECT_LT(drop, -3.0) << "dB after the gain knob was turned down";
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Stop"));
    CloseWindow();
    EXPECT_EQ(WaitForExit(), 0);
}

// Two musicians, each with the real program on the display (preferences, home and run folders of
// their own, on the test's JACK server or, for bob, on one of his own), pointed by a developer
// configuration at a tracker on 127.0.0.1. Each opens the riff recorder's Jamtether page, types
// the password and logs in; the tracker then hands each the address of one song, served by a
// collaboration server on 127.0.0.1 that hands out layer ids and relays what one client does to
// the song (chat, values, riffs, layers and their files) to the other. Once both joined, a chat
// line typed with xdotool in one window is drawn in the other's chat, and a take recorded in one
// program plays in the other.
class ProgramChatTest : public ProgramSongTest {
protected:
    struct Side {
        pid_t pid = -1;
        uint64_t window = 0;
        // The program's environment: a link opened for this musician runs with the same one,
        // so that it finds his running program.
        std::vector<std::string> environment;
    };
    void TearDown() override {
        for (Side* side : {&mAnn, &mBob})
            if (side->pid > 0) {
                // Closed as a user does, so that its log is whole; stopped when it hangs.
                std::system(("wmctrl -i -c " + std::to_string(side->window)).c_str());
                if (WaitUntil([&] { return ::waitpid(side->pid, nullptr, WNOHANG) == side->pid; },
                              10))
                    side->pid = -1;
                KillProgram(side->pid);
            }
        // Each side's log (and the report of a crash) is kept beside the screenshots.
        const std::string artefacts = std::string(LM_BINARY_DIR) + "/test-artefacts";
        for (const char* name : {"ann", "bob"})
            std::system(("find '" + mRoot + "/" + name +
                         "' \\( -name '*.log' -o -name '*.dmp' \\) -exec cat {} + > '" + artefacts +
                         "/chat_" + name + ".log' 2>/dev/null")
                            .c_str());
        ProgramSongTest::TearDown();
    }
    // The program's own folder with the developer configuration beside its resources.
    std::string ProgramFolder(uint16_t trackerPort) {
        const std::string program = LUTEMILL_PROGRAM;
        const std::string folder = mRoot + "/program/";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directory_symlink(
            program.substr(0, program.rfind('/')) + "/resources", folder + "resources");
        WriteAppFile(folder + "qfl_dev_config.nfo", "\"linkport\":" + std::to_string(trackerPort) +
                                                        "\n\"tracker\":\"127.0.0.1\"\n");
        return folder;
    }
    // Starts one side with the preferences now saved, copied into a home of its own (with the
    // settings given added to its environment).
    void Start(Side& side, const std::string& name, const std::string& programFolder,
               const std::string& jack, const std::vector<std::string>& added = {}) {
        const std::string home = mRoot + "/" + name;
        for (const char* sub : {"", "/run", "/tmp"}) ::mkdir((home + sub).c_str(), 0700);
        std::system(("cp -a '" + mRoot + "/home' '" + home + "/home'").c_str());
        std::vector<std::string> settings{"HOME=" + home + "/home",
                                          "TMPDIR=" + home + "/tmp",
                                          "LM_APPLICATION_PATH=" + programFolder,
                                          "LM_ASIO_JACK_SERVERS=" + jack,
                                          "LM_USER_ANSWERS=no;no;no",
                                          "LM_USER_LOG=" + home + "/asked.log"};
        settings.insert(settings.end(), added.begin(), added.end());
        side.environment =
            ProgramEnvironment(home, settings, {"HOME=", "TMPDIR=", "LM_ASIO_JACK_SERVERS="});
        side.pid = SpawnProgram({}, side.environment);
        ASSERT_GT(side.pid, 0);
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string found = quillfen::testing::Shell(
                    "xdotool search --onlyvisible --name '^Lutemill' 2>/dev/null");
                std::istringstream ids(found);
                for (uint64_t id = 0; ids >> id;)
                    if (id != mAnn.window && id != mBob.window) side.window = id;
                return side.window != 0;
            },
            30))
            << "no window for " << name;
    }
    // The musician opens a song's link with the program, as a browser or the desktop does: a
    // second process started with the address hands it to his running program and ends.
    static ::testing::AssertionResult OpenLink(const Side& side, const std::string& url) {
        pid_t opener = SpawnProgram({url}, side.environment);
        if (opener <= 0) return ::testing::AssertionFailure() << "the link's program did not start";
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(opener, &status, WNOHANG) == opener; }, 30)) {
            KillProgram(opener);
            return ::testing::AssertionFailure() << "the link's program did not end";
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return ::testing::AssertionFailure() << "the link's program ended with " << status;
        return ::testing::AssertionSuccess();
    }
    static void Activate(uint64_t window) {
        std::system(("xdotool windowactivate --sync " + std::to_string(window) + " >/dev/null 2>&1")
                        .c_str());
    }
    static void ClickAt(uint64_t window, int x, int y) {
        Activate(window);
        std::system(("xdotool mousemove --window " + std::to_string(window) + " " +
                     std::to_string(x) + " " + std::to_string(y) + " click 1")
                        .c_str());
    }
    static void Type(uint64_t window, const std::string& text) {
        Activate(window);
        std::system(("xdotool type --delay 20 '" + text + "'; xdotool key Return").c_str());
    }
    // The window's pixels, raised first so that the other program does not cover them.
    static quillfen::testing::XwdCapture Shot(uint64_t window, const std::string& name) {
        Activate(window);
        const std::string artefacts = std::string(LM_BINARY_DIR) + "/test-artefacts";
        std::filesystem::create_directories(artefacts);
        const std::string file = artefacts + "/" + name + ".xwd";
        std::system(
            ("xwd -silent -id " + std::to_string(window) + " > " + file + " 2>/dev/null").c_str());
        quillfen::testing::XwdCapture capture;
        capture.Read(ReadAppFile(file));
        return capture;
    }

    // What a peer received, for a failure's message.
    static std::string Heard(peer::Server& server) {
        std::string out;
        // Runs of the same frame are counted, so that a flood stays readable.
        std::string last;
        size_t run = 0;
        const auto flush = [&] {
            if (run) out += last + (run > 1 ? " x" + std::to_string(run) : "") + " ";
        };
        for (const peer::Frame& f : server.Received()) {
            const std::string name = std::to_string(f.What()) + ":" + f.Str("_procedure_name_");
            if (name == last) {
                ++run;
                continue;
            }
            flush();
            last = name;
            run = 1;
        }
        flush();
        return out.size() > 2000 ? out.substr(0, 2000) + "..." : out;
    }

    // Both musicians log in on the tracker in their own window and join the song, whose riffs
    // the server sends with the synchronisation: with the JOIN button of the song listed, or, by
    // link, with the song's address opened in the program once logged in.
    void JoinBoth(bool byLink = false) {
        const std::string url = kSongURL;
        apptest::ServeSong(tracker, collaboration, "Duet", "t-1", "c-1");
        // One channel with one collaboration, listed in the link view once logged in.
        const std::string channel = "http://127.0.0.1/lutemill/duets";
        tracker.SetResource("collaboration lists",
                            {peer::Frame().Set("title", "Duets").Set("url", channel)});
        tracker.SetResource(channel, {peer::Frame()
                                          .Set("title", "Duet")
                                          .Set("url", url)
                                          .Set("creator", "ann")
                                          .Set("style", "Rock")
                                          .Set("activeMusicians", "")
                                          .Set("contributors", "")});
        collaboration.SetHook([this](peer::Connection& from, const peer::Frame& frame) {
            // What one musician does to the song, the server hands to the other.
            static const std::set<int64_t> relayed = {9,    1141, 1142, 1143, 1160, 1161, 1162,
                                                      2308, 2309, 2310, 2311, 2560, 2564, 2569};
            if (frame.What() == 1150) {
                // The client information, the song's riffs, then the end of the synchronisation.
                const int64_t client = ++mClients;
                if (client == 2) mBobConnection.store(&from);
                from.Send(peer::Make(1140).Set("clientid", client).Set("clientcount", 2));
                for (const peer::Frame& riff : mSongRiffs) from.Send(riff);
                from.Send(peer::Make(1151));
            }
            if (frame.What() == 1152 && frame.Str("_procedure_name_") == "reservelayer") {
                from.Send(peer::Make(1152).Set("layerid", ++mLayerIds));
                return false;
            }
            if (relayed.count(frame.What()) != 0)
                for (peer::Connection* other : collaboration.Others(&from)) other->Send(frame);
            return true;
        });

        SetPreference("WindowWidth", int64_t(ProgramMainWindow::kSkin));
        SetPreference("developerconfig", int64_t(1));
        const std::string folder = ProgramFolder(tracker.Port());
        SetPreference("trackerusername", "ann");
        Start(mAnn, "ann", folder, server->Name());
        SetPreference("trackerusername", "bob");
        const std::string bobJack = mBobJack.empty() ? server->Name() : mBobJack;
        SetPreference("DeviceName", DString(AsioJackDriverName(bobJack)));
        Start(mBob, "bob", folder, bobJack, mBobSettings);

        // Where the user clicks, in pixels of the narrowest skin.
        const int skin = ProgramMainWindow::kSkin;
        ProgramPanel song(skin, "song.zip"), list(skin, "riff_list.zip"),
            recorder(skin, "riff_recorder.zip"), login(skin, "jamtether_register.zip"),
            top(skin, "jamtether_top.zip"), entry(skin, "jamtether_chat_text_enter.zip"),
            musicians(skin, "jamtether_chat_musicians.zip"), item(skin, "jamtether_item.zip");
        const int recorderTop = song.Backdrop("boundsheight") + list.Backdrop("boundsheight");
        const auto [screenX, screenY] = recorder.Middle("LayerView");
        ASSERT_GE(screenX, 0);
        const DRect screenRect = recorder.Rect("LayerView");
        linkLeft = int(screenRect.left);
        linkTop = recorderTop + int(screenRect.top);
        pageWidth = int(screenRect.width);
        pageHeight = int(screenRect.height);
        const DRect timeline = recorder.Rect("TimeLine");
        statusArea = {int(timeline.left), recorderTop + int(timeline.top), int(timeline.width),
                      int(timeline.height)};
        recorderBand = {recorderTop, recorderTop + recorder.Backdrop("boundsheight")};
        entryTop = login.Backdrop("boundsheight") - entry.Backdrop("boundsheight") - 2;
        std::tie(entryX, entryY) = entry.Middle("textenter");
        chatLeft = linkLeft + musicians.Backdrop("boundswidth");
        const auto [passwordX, passwordY] = login.Middle("Password");
        const auto [loginX, loginY] = login.Middle("LogIn");
        const auto [pageX, pageY] = recorder.Middle("JamtetherSelect");
        ASSERT_GE(entryX, 0);
        ASSERT_GE(passwordX, 0);
        ASSERT_GE(pageX, 0);

        const int itemWidth = item.Backdrop("boundswidth"),
                  itemHeight = item.Backdrop("boundsheight");
        const int joinX = linkLeft + itemWidth - 29;
        const int joinY = linkTop + top.Backdrop("boundsheight") + 2 + (itemHeight - 4) / 4;
        size_t joined = 0;
        const auto logIn = [&](Side* side) {
            ClickAt(side->window, pageX, recorderTop + pageY);
            ClickAt(side->window, linkLeft + passwordX, linkTop + passwordY);
            Type(side->window, "secret");
            ClickAt(side->window, linkLeft + loginX, linkTop + loginY);
        };
        for (Side* side : {&mAnn, &mBob}) {
            const size_t trackerBefore = tracker.Received().size();
            logIn(side);
            // Logged in, the list shows the song: its JOIN button opens it (clicked again while the
            // list is still on its way).
            ++joined;
            const auto logins = [&](const std::vector<peer::Frame>& frames) {
                return size_t(std::count_if(frames.begin(), frames.end(), [](const peer::Frame& f) {
                           return f.Str("_procedure_name_") == "login";
                       })) >= joined;
            };
            if (byLink) {
                // The tracker knows the musician once his connected face asks for the channel's
                // list: the link is opened then (a link opened before the log-in joins nothing).
                const auto listed = [&](const std::vector<peer::Frame>& frames) {
                    bool loggedIn = false;
                    for (size_t i = trackerBefore; i < frames.size(); ++i) {
                        loggedIn = loggedIn || frames[i].Str("_procedure_name_") == "login";
                        if (loggedIn && frames[i].What() == 1153) return true;
                    }
                    return false;
                };
                for (int tries = 0; tries < 30 && !tracker.WaitFor(listed, 1s); ++tries)
                    if (tries % 5 == 4 && !logins(tracker.Received())) logIn(side);
                ASSERT_TRUE(tracker.WaitFor(listed, 1s)) << "logged in: " << Heard(tracker);
                // A join takes a moment; the link is opened again only when none began.
                ASSERT_TRUE(OpenLink(*side, url));
                for (int tries = 0; tries < 2 && !collaboration.WaitFor(logins, 15s); ++tries)
                    ASSERT_TRUE(OpenLink(*side, url));
                Shot(side->window, "link_joined_" + std::to_string(side->pid));
                // The pointer rests on the page, where the JOIN button leaves it: left on the
                // log-in button's spot it hovers a control of the riff recorder, whose redraw
                // when the pointer leaves for the other window differs from its first drawing in
                // a few corner pixels.
                std::system(("xdotool mousemove --window " + std::to_string(side->window) + " " +
                             std::to_string(joinX) + " " + std::to_string(joinY))
                                .c_str());
                continue;
            }
            for (int tries = 0; tries < 20 && !collaboration.WaitFor(logins, 1s); ++tries) {
                // A busy display can lose the clicks of the log-in itself: the tracker never
                // heard it, so it is made again rather than the JOIN button clicked in vain.
                if (tries % 5 == 4 && !logins(tracker.Received()))
                    logIn(side);
                else
                    ClickAt(side->window, joinX, joinY);
            }
            Shot(side->window, "chat_joined_" + std::to_string(side->pid));
        }
        ASSERT_TRUE(collaboration.WaitFor(
            [](const std::vector<peer::Frame>& frames) {
                return std::count_if(frames.begin(), frames.end(),
                                     [](const peer::Frame& f) { return f.What() == 1150; }) >= 2;
            },
            std::chrono::seconds(30)))
            << "both join the song; the tracker heard " << Heard(tracker) << ", the server "
            << Heard(collaboration);
    }

    // Whether two pixels (0xRRGGBB) differ as a line drawn over a panel does: by more than the
    // blend of a control's rounded corners drawn again over itself, which moves a channel by 10
    // or so.
    static bool Unlike(uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 24) return true;
        return false;
    }
    // Once both joined: a line typed into ann's chat entry goes out and is drawn in bob's chat.
    void ExpectChatLineCrosses() {
        // The chat face shows once the synchronisation ended: a line typed into its entry goes out
        // and the server hands it to the other musician (typed again while the face is on its way).
        const std::string line = "riff two is ready";
        const auto sent = [&](const std::vector<peer::Frame>& frames) {
            for (const peer::Frame& f : frames)
                if (f.What() == 1160 && f.Str("message") == line) return true;
            return false;
        };
        // Bob's window, once it has settled on the chat face.
        int windowWidth = 0;
        const auto page = [&](const quillfen::testing::XwdCapture& c) {
            windowWidth = c.width;
            std::vector<uint32_t> out;
            for (const DColor& p : c.pixels)
                out.push_back(uint32_t(p.red) << 16 | uint32_t(p.green) << 8 | p.blue);
            return out;
        };
        // Settled means unchanged for a second: a joined program still redraws a control or two
        // (their rounded corners blend anew) for a moment after its window looks done.
        std::vector<uint32_t> before = page(Shot(mBob.window, "chat_bob_before"));
        auto shotAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (std::chrono::steady_clock::now() - shotAt < 1s) return false;
                std::vector<uint32_t> now = page(Shot(mBob.window, "chat_bob_before"));
                shotAt = std::chrono::steady_clock::now();
                const bool settled = now == before;
                before = std::move(now);
                return settled;
            },
            60));
        ASSERT_FALSE(before.empty());
        for (int tries = 0; tries < 10 && !collaboration.WaitFor(sent, 2s); ++tries) {
            ClickAt(mAnn.window, chatLeft + entryX, linkTop + entryTop + entryY);
            Type(mAnn.window, line);
        }
        Shot(mAnn.window, "chat_ann_typed");
        ASSERT_TRUE(collaboration.WaitFor(sent, 1s))
            << "the typed line goes out: " << Heard(collaboration);
        for (const peer::Frame& f : collaboration.Received())
            if (f.What() == 1160) {
                EXPECT_EQ(f.Str("creator"), "ann");
            }
        // Drawn in bob's chat as a new bubble, on the layer page: the rest of the riff recorder stays
        // as it was but for the status text on the timeline (a chat taller than its page drew its
        // lines over the timeline and beside it).
        size_t changed = 0, below = 0;  // on the page; elsewhere on the riff recorder
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<uint32_t> after = page(Shot(mBob.window, "chat_bob_received"));
                changed = below = 0;
                for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
                    const int x = int(i) % windowWidth, y = int(i) / windowWidth;
                    const bool inPage = x >= linkLeft && x < linkLeft + pageWidth && y >= linkTop &&
                                        y < linkTop + pageHeight;
                    const bool inStatus = x >= statusArea[0] && x < statusArea[0] + statusArea[2] &&
                                          y >= statusArea[1] && y < statusArea[1] + statusArea[3];
                    const bool inRecorder = y >= recorderBand[0] && y < recorderBand[1];
                    changed += inPage && after[i] != before[i];
                    below += inRecorder && !inPage && !inStatus && Unlike(after[i], before[i]);
                }
                return changed > 1000;
            },
            20))
            << changed << " pixels of bob's layer page changed";
        EXPECT_EQ(below, 0u) << "pixels of the riff recorder changed outside the page";
    }
    // Once both joined (bob on a JACK server of his own): a take ann records with the recorder's
    // buttons reaches bob's song folder sample for sample and plays on his server's output.
    void ExpectLayerPlaysInBobsProgram() {
        const auto heard = [&](int64_t what) {
            return [what](const std::vector<peer::Frame>& frames) {
                return std::any_of(frames.begin(), frames.end(),
                                   [&](const peer::Frame& f) { return f.What() == what; });
            };
        };
        ProgramMainWindow main;
        ASSERT_TRUE(main.ClickRecorder(mAnn.window, "Play"));
        ASSERT_TRUE(main.ClickRecorder(mAnn.window, "Record"));
        Listen(4.5);  // two bars and more of guitar, ended by Play before the riff's eight bars
        ASSERT_TRUE(main.ClickRecorder(mAnn.window, "Play"));
        ASSERT_TRUE(main.ClickRecorder(mAnn.window, "Stop"));
        Shot(mAnn.window, "layer_ann_recorded");
        ASSERT_TRUE(collaboration.WaitFor(heard(2309), 20s))
            << "the take is announced: " << Heard(collaboration);
        ASSERT_TRUE(collaboration.WaitFor(heard(1143), 20s))
            << "the take's file is sent whole: " << Heard(collaboration);

        // In bob's song folder: the take's file, under the name ann's program announced, with the
        // bytes ann's program wrote.
        std::string announced;
        for (const peer::Frame& f : collaboration.Received())
            if (f.What() == 2309) announced = f.Str("fullpath");
        ASSERT_EQ(announced.rfind("riffs/riff1/", 0), 0u) << announced;
        const auto find = [&](const std::string& side) {
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(mRoot + "/" + side)) {
                const std::string path = entry.path().string();
                if (entry.is_regular_file() && path.size() > announced.size() &&
                    path.compare(path.size() - announced.size(), announced.size(), announced) == 0)
                    return path;
            }
            return std::string();
        };
        const std::string sent = find("ann");
        ASSERT_FALSE(sent.empty()) << "ann's take " << announced;
        std::string arrived;
        ASSERT_TRUE(WaitUntil(
            [&] {
                arrived = find("bob");
                return !arrived.empty() && ReadAppFile(arrived) == ReadAppFile(sent);
            },
            20))
            << "the take in bob's song folder: " << arrived;
        EXPECT_GT(ReadAppFile(arrived).size(), 1000u);
        // The samples bob's program reads from the file are ann's, every one, and they hold the
        // guitar: what left ann's program as a lossless file arrived as it was recorded.
        const std::vector<int16_t> ours = TakeSamples(sent), theirs = TakeSamples(arrived);
        ASSERT_GT(ours.size(), size_t(2 * 44100)) << "a second and more of ann's take";
        EXPECT_EQ(theirs.size(), ours.size());
        const auto differ = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
        EXPECT_TRUE(differ.first == ours.end())
            << "first differing sample at " << (differ.first - ours.begin());
        std::vector<float> left(ours.size() / 2);
        for (size_t i = 0; i < left.size(); ++i) left[i] = float(ours[2 * i]) / 32768.0f;
        const std::vector<float> loud = LoudestHalfSecond(left);
        EXPECT_GT(Rms(loud, 0), 0.05) << "the guitar is in the take";

        // Played from the top of the riff in bob's program, the layer sounds at the guitar's pitch
        // on his own server's output.
        std::vector<float> played;
        for (int tries = 0; tries < 5; ++tries) {
            ASSERT_TRUE(main.ClickRecorder(mBob.window, "Play"));
            played = Listen(2.5, kProgramInputLevel, mBobJack);
            if (played.size() > size_t(mRate / 2) &&
                Rms(played, played.size() - size_t(mRate / 2)) > 0.05)
                break;
            ASSERT_TRUE(main.ClickRecorder(mBob.window, "Stop"));
        }
        Shot(mBob.window, "layer_bob_playing");
        ExpectTakeOnOutput(played, kProgramInputPitch);
        ASSERT_TRUE(main.ClickRecorder(mBob.window, "Stop"));
    }
    // A take file's samples as the program reads them: a WavPack file decoded, the others'
    // 16-bit frames as they lie.
    static std::vector<int16_t> TakeSamples(const std::string& path) {
        std::string bytes;
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".wv") == 0) {
            std::unique_ptr<DWavPackStream> stream =
                OpenWavPackStream(path, DWavPackStream::kRead, 0, false);
            if (!stream) return {};
            bytes.resize(size_t(stream->Size64()));
            bytes.resize(size_t(std::max<int64_t>(0, stream->Read(bytes.data(), bytes.size()))));
        } else {
            bytes = ReadAppFile(path);
        }
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
    // The sums that the audio-thread probe preloaded into bob's program last wrote, by name
    // ("periods", "allocations", "frees", "locks", "files"; the first call of each kind as
    // "first-allocation" and so on): its report's first line.
    std::map<std::string, std::string> BobsAudioThread() const {
        std::map<std::string, std::string> sums;
        std::istringstream report(ReadAppFile(mBobProbeReport));
        std::string first;
        std::getline(report, first);
        std::istringstream line(first);
        for (std::string name, value; line >> name >> value;) sums[name] = value;
        return sums;
    }
    static constexpr const char* kSongURL = "http://127.0.0.1/lutemill/duet";
    // Bob on a JACK server of his own, and the server's song of one riff of ann's.
    void UseBobsServerAndAnnsRiff() {
        mBobServer = std::make_unique<quillfen::testing::JackTestServer>(LM_BINARY_DIR);
        LM_REQUIRE_SERVICE(mBobServer->Up(), "a second JACK dummy server of the test's own");
        mBobJack = mBobServer->Name();
        mSongRiffs = {peer::Make(1170)
                          .Set("riffname", "riff1")
                          .Set("creator", "ann")
                          .Set("clientid", int64_t(1))};
    }

    // Declared before the two sides, so that it goes after them: bob's program plays on it to the end.
    std::unique_ptr<quillfen::testing::JackTestServer> mBobServer;
    peer::Server tracker;
    peer::Server collaboration;
    std::atomic<int64_t> mClients{0};
    // Bob's connection at the collaboration server, once he asked for the synchronisation.
    std::atomic<peer::Connection*> mBobConnection{nullptr};
    // What bob's program has in its environment besides the rest.
    std::vector<std::string> mBobSettings;
    // Where the probe in bob's program writes its sums, when it has one.
    std::string mBobProbeReport;
    std::atomic<int64_t> mLayerIds{0};
    // The server's song: what a joining musician is sent before the end of the synchronisation.
    std::vector<peer::Frame> mSongRiffs;
    // Bob's JACK server when he has one of his own.
    std::string mBobJack;
    Side mAnn, mBob;
    // Where the user clicks, in pixels of the narrowest skin.
    int linkLeft = 0, linkTop = 0, entryTop = 0, entryX = 0, entryY = 0, chatLeft = 0;
    // The layer page the link view fills; the riff's timeline below it, where the program shows
    // its status texts (a chat line among them); the riff recorder's rows in the window.
    int pageWidth = 0, pageHeight = 0;
    std::array<int, 4> statusArea{};
    std::array<int, 2> recorderBand{};
};

TEST_F(ProgramChatTest, AChatLineTypedInOneProgramShowsInTheOthersChat) {
    ASSERT_NO_FATAL_FAILURE(JoinBoth());
    ExpectChatLineCrosses();
}

// A layer recorded in one program plays in the other. The server's song has one riff of ann's.
// Ann records a take into it with the recorder's buttons while the guitar plays into her program;
// the take streams through the server into bob's song folder and becomes a layer of his riff, and
// his program, on a JACK server of its own, plays it on its output.
TEST_F(ProgramChatTest, ALayerRecordedInOneProgramAppearsInTheOthersSongFolderAndPlaysThere) {
    ASSERT_NO_FATAL_FAILURE(UseBobsServerAndAnnsRiff());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(JoinBoth());
    ExpectLayerPlaysInBobsProgram();
}

// Joined by link: each musician logs in by typing into the program's own log-in panel, then opens
// the song's address with the program (as a browser or the desktop hands a link over), which his
// running program joins. Both windows name the song. A chat line typed in ann's program shows in
// bob's chat; a take ann records reaches bob's program sample for sample and plays there, on his
// own JACK server. Then a 50 MB file arrives at bob's program while it plays the song: the probe
// preloaded into his program (around its JACK process callback) counts no allocation, free, lock
// or wait and no file call on its audio thread meanwhile, and the file is written whole.
TEST_F(ProgramChatTest, TwoProgramsJoinOneSongByItsLinkAndShareChatALayerAndALargeFile) {
    ASSERT_NO_FATAL_FAILURE(UseBobsServerAndAnnsRiff());
    if (IsSkipped()) return;
#ifdef LM_PROGRAM_AUDIO_PROBE
    mBobProbeReport = mRoot + "/bob-audio-thread.txt";
    mBobSettings = {std::string("LD_PRELOAD=") + LM_PROGRAM_AUDIO_PROBE,
                    "LM_PROGRAM_PROBE_REPORT=" + mBobProbeReport};
#endif
    ASSERT_NO_FATAL_FAILURE(JoinBoth(true));
    for (const Side* side : {&mAnn, &mBob}) {
        std::string title;
        EXPECT_TRUE(WaitUntil([&] {
            title =
                quillfen::testing::Shell("xdotool getwindowname " + std::to_string(side->window));
            while (!title.empty() && title.back() == '\n') title.pop_back();
            return title == "Lutemill - Duet - Jamtether Active";
        })) << title;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectChatLineCrosses());
    ASSERT_NO_FATAL_FAILURE(ExpectLayerPlaysInBobsProgram());

    // 50 MB in 16 KB chunks, from the server straight to bob, while his song plays.
    peer::Connection* bob = mBobConnection.load();
    ASSERT_NE(bob, nullptr);
    const std::string name = "riffs/riff1/arriving.raw";
    std::string bytes(size_t(50) << 20, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    ProgramMainWindow main;
    ASSERT_TRUE(main.ClickRecorder(mBob.window, "Play"));
    const auto periods = [&] {
        return std::strtoull(BobsAudioThread()["periods"].c_str(), nullptr, 10);
    };
    std::map<std::string, std::string> before;
    if (!mBobProbeReport.empty()) {
        // The audio thread runs and its sums are read once they moved on.
        const unsigned long long start = periods();
        ASSERT_TRUE(WaitUntil([&] { return periods() > start + 10; }, 30))
            << "the probe counts periods";
        before = BobsAudioThread();
    }
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        bool ok = bob->Send(
            peer::Make(1141).Set("bytesname", name).Set("totalsize", int64_t(bytes.size())));
        for (size_t at = 0; ok && at < bytes.size(); at += 16384) {
            peer::Frame chunk = peer::Make(1142).Set("bytesname", name);
            chunk.tail = bytes.substr(at, 16384);
            ok = bob->Send(chunk);
        }
        ok = ok && bob->Send(peer::Make(1143).Set("bytesname", name));
        sent.store(ok);
    });
    std::string arrived;
    const auto whole = [&] {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mRoot + "/bob")) {
            const std::string path = entry.path().string();
            if (entry.is_regular_file() && path.size() > name.size() &&
                path.compare(path.size() - name.size(), name.size(), name) == 0)
                arrived = path;
        }
        return !arrived.empty() && std::filesystem::file_size(arrived) == bytes.size();
    };
    const bool arrivedWhole = WaitUntil(whole, 180);
    sender.join();
    EXPECT_TRUE(sent.load()) << "the server sent the whole file";
    ASSERT_TRUE(arrivedWhole) << "the file in bob's song folder: " << arrived;
    EXPECT_TRUE(ReadAppFile(arrived) == bytes) << "the file arrived as it was sent";
    if (!mBobProbeReport.empty()) {
        // The counted stretch covers the whole arrival and at least 50 periods: a loaded
        // machine's dummy server may run late while the file arrives.
        const unsigned long long first = std::strtoull(before.at("periods").c_str(), nullptr, 10);
        EXPECT_TRUE(WaitUntil([&] { return periods() > first + 50; }, 60))
            << "bob's audio thread ran " << periods() - first << " periods since the file began";
        const std::map<std::string, std::string> after = BobsAudioThread();
        for (const char* kind : {"allocations", "frees", "locks", "files"})
            EXPECT_EQ(after.at(kind), before.at(kind))
                << kind << " on bob's audio thread while the file arrived; the probe's report:\n"
                << ReadAppFile(mBobProbeReport);
    }
    ASSERT_TRUE(main.ClickRecorder(mBob.window, "Stop"));
}

// The input panel as a user works it: its Hardware button hands the guitar to the program, which
// then plays it on its output, as loud as its gain knob says; its Effects button opens the input effects over the bottom of the
// window (a screenshot each, kept as artefacts).
TEST_F(ProgramSongTest, TheInputPanelMonitorsTheGuitarAndOpensTheInputEffects) {
    SetPreference("WindowWidth", int64_t(ProgramMainWindow::kSkin));
    SetPreference("DontShowHardware Monitoring", int64_t(1));
    const std::string song = mRoot + "/songs/effects.lms";
    WriteSongFolder(song + ".folder", "Verse", {});
    ASSERT_TRUE(PackFolderToArchive(song + ".folder/", song, false));
    Spawn({song}, "no");
    ASSERT_TRUE(WaitTitle("Lutemill - effects")) << Title();
    ProgramMainWindow main;
    ASSERT_TRUE(main.Drawn(mWindow, "input_effects_closed"));
    const std::vector<float> unmonitored = Listen(0.5);
    ASSERT_GT(unmonitored.size(), size_t(mRate / 4));
    EXPECT_LT(Rms(unmonitored, unmonitored.size() / 2), 0.01) << "the guitar is not monitored";

    ASSERT_TRUE(main.Click(mWindow, 3, "Hardware"));
    std::vector<float> monitored;
    // 0.05 RMS and more.
    const double heard = SettledLevel(
        kProgramInputPitch, [](double level) { return level > -26.0; }, &monitored);
    EXPECT_GT(heard, -26.0) << "dB: the program plays the guitar";
    ASSERT_GT(monitored.size(), size_t(mRate / 2.5));
    EXPECT_NEAR(Pitch(monitored, monitored.size() / 2, mRate), kProgramInputPitch,
                0.02 * kProgramInputPitch);
    // The monitor's gain knob, turned down with the mouse, turns the guitar down.
    ASSERT_TRUE(main.DragKnob(mWindow, 3, "Gain", 60));
    const double turned =
        SettledLevel(kProgramInputPitch, [&](double level) { return level < heard - 3.0; });
    EXPECT_LT(turned - heard, -3.0) << "dB after the monitor's gain knob was turned down";

    ASSERT_TRUE(main.Click(mWindow, 3, "Effects"));
    const std::vector<DColor> closed = main.Band("input_effects_closed", 3);
    size_t changed = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!main.Drawn(mWindow, "input_effects_open")) return false;
            const std::vector<DColor> open = main.Band("input_effects_open", 3);
            if (open.size() != closed.size()) return false;
            changed = 0;
            for (size_t i = 0; i < open.size(); ++i)
                changed += open[i].red != closed[i].red || open[i].green != closed[i].green ||
                           open[i].blue != closed[i].blue;
            return changed > open.size() / 4;
        },
        30))
        << changed << " pixels of the input panel changed";
    // The selector and its first page, the filter's, lie whole inside the window, which has not
    // grown (Drawn compares its size).
    ProgramInputEffects effects(main.Height());
    const auto opened = ProgramMainWindow::Capture(mWindow, "input_effects_open");
    EXPECT_GT(effects.PageShown(opened, "ploxen.zip", "unrivo.zip"), 0.8);
    const std::vector<std::pair<int, int>> buttons = effects.Buttons(opened);
    ASSERT_EQ(buttons.size(), 8u) << "the amplifier's button and the seven effects'";

    // A click on the EQ's button shows the equaliser's page, whole.
    const auto [eqLeft, eqRight] = buttons[3];
    double shown = 0.0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            ProgramMainWindow::ClickAt(mWindow, eqLeft + 4, effects.ButtonLine());
            return WaitUntil(
                [&] {
                    shown =
                        effects.PageShown(ProgramMainWindow::Capture(mWindow, "input_effects_eq"),
                                          "unrivo.zip", "ploxen.zip");
                    return shown > 0.8;
                },
                3);
        },
        30))
        << "the equaliser's page shows: " << shown;
    ASSERT_TRUE(main.Drawn(mWindow, "input_effects_eq")) << "the window keeps its size";
    // Its button's right end switches the equaliser on, and lights.
    ProgramMainWindow::ClickAt(mWindow, eqRight - 3, effects.ButtonLine());
    ASSERT_TRUE(WaitUntil([&] {
        return effects.LitAt(ProgramMainWindow::Capture(mWindow, "input_effects_eq_on"),
                             eqRight - 3);
    })) << "the EQ's switch lights";
    // The peak band's frequency knob turned up to its fourth choice, 1600 Hz (two thirds of a
    // choice a 10 pixels), and the guitar played there: at 0 dB the band leaves it as it is.
    const auto [midX, midY] = effects.Middle("unrivo.zip", "Mid");
    ProgramMainWindow::DragAt(mWindow, midX, midY, -230);
    constexpr float kPeakPitch = 1600.0f;
    const double flat = SettledLevel(kPeakPitch, [](double level) { return level > -40.0; });
    EXPECT_GT(flat, -40.0) << "dB: the guitar is heard";
    // The band's gain knob dragged 50 pixels up: a quarter of its travel from the middle of
    // -18 ... +18 dB, so +9 dB, and at its centre the band raises the guitar by its gain.
    const auto [gainX, gainY] = effects.Middle("unrivo.zip", "MidGain");
    ProgramMainWindow::DragAt(mWindow, gainX, gainY, -50);
    const double raised =
        SettledLevel(kPeakPitch, [&](double level) { return level - flat > 3.0; });
    EXPECT_NEAR(raised - flat, 9.0, 0.5) << "dB the EQ's gain knob raised the guitar by";
    RecordProperty("eq_raise_db", std::to_string(raised - flat));
    ProgramMainWindow::Capture(mWindow, "input_effects_eq_raised");
    CloseWindow();
    EXPECT_EQ(WaitForExit(), 0);
}

// The buttons of the bottom row of a dialog of the program, left to right, as [first, last]
// pixel columns of what differs there from the dialog's own background: the lowest band of lines,
// at least 15 high, that each cross the number of buttons asked for, none reaching the dialog's
// right edge (where nothing else may lie over them). y is answered the band's middle line.
std::vector<std::pair<int, int>> DialogButtons(const quillfen::testing::XwdCapture& c, size_t count,
                                               int& y) {
    const auto crossed = [&](int line) {
        std::vector<std::pair<int, int>> found;
        const DColor background = c.pixels[size_t(line) * c.width + 4];
        int start = -1, last = -1;
        for (int x = 0; x < c.width; ++x) {
            const DColor p = c.pixels[size_t(line) * c.width + x];
            if (std::abs(p.red - background.red) + std::abs(p.green - background.green) +
                    std::abs(p.blue - background.blue) <=
                30)
                continue;
            if (start < 0 || x - last > 4) {
                if (start >= 0) found.push_back({start, last});
                start = x;
            }
            last = x;
        }
        if (start >= 0) found.push_back({start, last});
        const bool buttons = found.size() == count && found.back().second < c.width - 3 &&
                             std::all_of(found.begin(), found.end(),
                                         [](auto& r) { return r.second - r.first >= 60; });
        return buttons ? found : std::vector<std::pair<int, int>>();
    };
    int bottom = -1;
    for (int line = c.height - 1; line > c.height / 2 && c.width > 8; --line) {
        const bool crosses = !crossed(line).empty();
        if (crosses && bottom < 0) bottom = line;
        if (!crosses && bottom >= 0) {
            if (bottom - line >= 15) {
                y = (bottom + line + 1) / 2;
                return crossed(y);
            }
            bottom = -1;
        }
    }
    return {};
}

::testing::AssertionResult ProgramSongTest::MixDownTo(const ProgramMainWindow& main,
                                                      const std::string& wave,
                                                      const std::string& shots) {
    if (!main.Click(mWindow, 0, "mix")) return ::testing::AssertionFailure() << "no mix button";
    // The mix-down dialog: 16-bit Wave is chosen; its Mix button is the first of its three.
    const std::string dialog = QuestionWindow("Mix");
    if (dialog.empty()) return ::testing::AssertionFailure() << "no mix-down dialog";
    std::vector<std::pair<int, int>> buttons;
    int row = 0;
    if (!WaitUntil(
            [&] {
                // Raised first: until then other windows may lie over it on the screen.
                std::system(
                    ("xdotool windowactivate --sync " + dialog + " >/dev/null 2>&1").c_str());
                buttons = DialogButtons(
                    ProgramMainWindow::Capture(std::stoull(dialog), shots + "_dialog"), 3, row);
                return buttons.size() == 3;
            },
            30))
        return ::testing::AssertionFailure() << "no row of three buttons in the mix-down dialog";
    ProgramMainWindow::ClickAt(std::stoull(dialog), (buttons[0].first + buttons[0].second) / 2,
                               row);
    // The save dialog, titled for the mix-down: the file's path typed into its name box, then
    // Return (typed again, whole, if a busy display lost a key).
    const std::string chooser = QuestionWindow("Save Mix-Down");
    if (chooser.empty()) return ::testing::AssertionFailure() << "no save dialog after Mix";
    ProgramMainWindow::Capture(std::stoull(chooser), shots + "_save_dialog");
    bool saved = false;
    for (int attempt = 0; attempt < 6 && !saved; ++attempt) {
        quillfen::testing::TypeIntoFileName(chooser, wave);
        ProgramMainWindow::Capture(std::stoull(chooser), shots + "_save_typed");
        for (int press = 0; press < 2 && !saved; ++press) {
            if (QuestionUp("Save Mix-Down"))
                std::system(("xdotool windowactivate --sync " + chooser +
                             " >/dev/null 2>&1; xdotool key --window " + chooser +
                             " Return 2>/dev/null")
                                .c_str());
            saved = WaitUntil([&] { return !QuestionUp("Save Mix-Down"); }, 3);
        }
    }
    if (!saved) return ::testing::AssertionFailure() << "the save dialog took no file name";
    if (!WaitUntil([&] { return std::filesystem::exists(wave); }, 40))
        return ::testing::AssertionFailure() << "no mix written";
    return ::testing::AssertionSuccess();
}

int ProgramSongTest::CloseAnsweringNo() {
    CloseWindow();
    int status = -1;
    if (!WaitUntil(
            [&] {
                if (QuestionUp("Save Changes\\?")) Answer("Save Changes\\?", "n");
                if (::waitpid(mChild, &status, WNOHANG) != mChild) return false;
                mChild = -1;
                return true;
            },
            30))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProgramSongTest::Soxi(const std::string& wave, const char* option) {
    std::string out = quillfen::testing::Shell(std::string("soxi ") + option + " '" + wave + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<float> ProgramSongTest::SoxLeft(const std::string& wave) {
    const std::string raw = wave + ".f32";
    EXPECT_EQ(std::system(("sox '" + wave + "' -t f32 -c 1 '" + raw + "' remix 1").c_str()), 0);
    const std::string bytes = ReadAppFile(raw);
    std::vector<float> left(bytes.size() / sizeof(float));
    std::memcpy(left.data(), bytes.data(), left.size() * sizeof(float));
    return left;
}

// The song mixed down from the song panel's mix button to a 16-bit wave file, the program's
// own windows clicked and typed into as a user does: the mix-down dialog's Mix button, the file
// name in the save dialog, No to saving the song at closing (a screenshot of each kept). Sox reads
// the file at the songs' rate, in stereo, as long as the song and its tail, and it holds the take.
TEST_F(ProgramSongTest, TheMixButtonMixesTheSongDownToAWaveFileThatHoldsTheTake) {
    SetPreference("WindowWidth", int64_t(ProgramMainWindow::kSkin));
    const std::string song = mRoot + "/songs/mixed.lms";
    const std::string folder = song + ".folder";
    WriteSongFolder(folder, "Verse", {SongTake(176400, kTakePitch)});
    // Two bars at 120 beats a minute: the riff is four seconds long, and the song plays it once.
    const std::string riff = folder + "/riffs/riff1/riff1.rif";
    DMessagePtr values = DPath::MessageFromPath(riff);
    values->AddInt64(".riff1.transport.length", 2);
    DPath::MessageToPath(riff, values);
    auto arrangement = DMessage::Make(kRestoreStateMessage);
    arrangement->AddString(".app.currentsongname", "song");
    arrangement->AddString("song.edit0.riff", "riff1");
    DPath::MessageToPath(folder + "/song.sng", arrangement);
    ASSERT_TRUE(PackFolderToArchive(folder + "/", song, false));
    const std::string wave = mRoot + "/songs/mixed.wav";

    Spawn({song}, "", false);
    ASSERT_TRUE(WaitTitle("Lutemill - mixed")) << Title();
    ProgramMainWindow main;
    ASSERT_TRUE(main.Drawn(mWindow, "mix_before"));
    // The song's layers load after its window shows: the take is heard first, as a user would
    // hear it before mixing, so that the mix is not asked of a song still loading.
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Play"));
    ExpectTakeOnOutput(ListenOncePlaying(2.0), kTakePitch);
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Stop"));
    ASSERT_TRUE(MixDownTo(main, wave, "mix"));
    ASSERT_TRUE(main.Drawn(mWindow, "mix_after"));
    EXPECT_EQ(CloseAnsweringNo(), 0);

    EXPECT_EQ(Soxi(wave, "-c"), "2");
    EXPECT_EQ(Soxi(wave, "-b"), "16");
    EXPECT_EQ(Soxi(wave, "-r"), "44100");
    const int64_t frames = std::stoll("0" + Soxi(wave, "-s"));
    EXPECT_GE(frames, 176400) << "the whole song";
    EXPECT_LE(frames, 176400 + int64_t(2 * kMixRate)) << "and its tail, no more";

    const std::vector<float> left = SoxLeft(wave);
    ASSERT_GT(left.size(), size_t(3 * kMixRate));
    const std::vector<float> take(left.begin() + std::ptrdiff_t(kMixRate / 2),
                                  left.begin() + std::ptrdiff_t(3 * kMixRate));
    EXPECT_GT(Rms(take, 0), 0.05) << "the take is in the mix";
    EXPECT_NEAR(Pitch(take, 0, kMixRate), kTakePitch, 0.02 * kTakePitch);
}

// The whole session of a user, in one run of the real program and a second one, driven on its
// windows with the mouse: a layer recorded from the guitar with the recorder's buttons plays back;
// the layer's own effects, opened from its panel, get the equaliser switched on and its peak band
// set to 1600 Hz and +9 dB, which raises the layer's 1600 Hz tone by 9 dB on the output; the song
// is saved at closing; the program starts again with it, its riff screen shows the layer's panel,
// and the same layer sounds on the output with its effect; the song mixed down to a wave file
// holds it as sox reads it. A screenshot of each screen is kept.
TEST_F(ProgramSongTest,
       AWholeSessionKeepsARecordedLayerAndItsEffectThroughSavingReopeningAndMixing) {
    SetPreference("WindowWidth", int64_t(ProgramMainWindow::kSkin));
    // The user's own plug-in folder, empty: the session does not run beside the first check of
    // every plug-in the machine has (the program keeps those verdicts once made), which on two
    // cores starved the program's threads while the take was recorded.
    ::mkdir((mRoot + "/home/.vst").c_str(), 0700);
    const std::string song = mRoot + "/songs/whole.lms";
    const std::string folder = song + ".folder";
    WriteSongFolder(folder, "Verse", {});
    // Four bars at 120 beats a minute: an eight-second riff, which the song plays once.
    const std::string riff = folder + "/riffs/riff1/riff1.rif";
    DMessagePtr values = DPath::MessageFromPath(riff);
    values->AddInt64(".riff1.transport.length", 4);
    DPath::MessageToPath(riff, values);
    auto arrangement = DMessage::Make(kRestoreStateMessage);
    arrangement->AddString(".app.currentsongname", "song");
    arrangement->AddString("song.edit0.riff", "riff1");
    DPath::MessageToPath(folder + "/song.sng", arrangement);
    ASSERT_TRUE(PackFolderToArchive(folder + "/", song, false));
    // The guitar plays a 1600 Hz tone, soft enough that 9 dB more stays well below the output
    // limiter's threshold.
    constexpr float kTone = 1600.0f;
    constexpr float kToneLevel = 0.05f;

    // The song's name shows in the title once it is open (on a loaded machine the song has been
    // seen marked changed right at opening, which this session does not depend on).
    const auto opened = [&] { return Title().rfind("Lutemill - whole", 0) == 0; };
    Spawn({song}, "yes");
    ASSERT_TRUE(WaitUntil(opened, 30)) << Title();
    ProgramMainWindow main;
    ASSERT_TRUE(main.Drawn(mWindow, "whole_started"));
    ProgramLayerStack stack(main);

    // Recorded: four seconds and more of guitar, ended by Play well before the riff's end; Play
    // and Record are clicked until they show switched, as a user does when a busy program missed
    // a click.
    ASSERT_TRUE(main.SwitchRecorder(mWindow, "Play"));
    ASSERT_TRUE(main.SwitchRecorder(mWindow, "Record"));
    Listen(4.5, kToneLevel, std::string(), kTone);
    ASSERT_TRUE(main.SwitchRecorder(mWindow, "Play"));
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Stop"));
    // The take's panel on the riff screen.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return stack.Panel(ProgramMainWindow::Capture(mWindow, "whole_recorded")).shown > 0.8;
        },
        30))
        << "the new layer's panel shows";

    // Played back from the top with the input silent: what sounds is the layer.
    ASSERT_TRUE(main.SwitchRecorder(mWindow, "Play"));
    std::vector<float> heard;
    const double plain = SettledLevel(
        kTone, [](double level) { return level > -40.0; }, &heard, 0.0f);
    ASSERT_GT(plain, -40.0) << "dB: the layer plays back";
    ASSERT_GT(heard.size(), size_t(mRate / 2));
    EXPECT_NEAR(Pitch(heard, heard.size() / 2, mRate), kTone, 0.02 * kTone);
    RecordProperty("layer_plain_db", std::to_string(plain));
    auto shot = ProgramMainWindow::Capture(mWindow, "whole_playing");
    ProgramLayerStack::Found panel = stack.Panel(shot);

    // The layer's effects: its EffectsShow button shows the layer's effect bar over its panel,
    // the seven effects' buttons (filter, shaper, EQ, compressor, modulator, delay, reverb).
    auto [showX, showY] = stack.Middle(panel, "riff_layer.zip", "EffectsShow");
    ASSERT_GE(showX, 0) << "the layer's EffectsShow button is on the screen";
    ProgramMainWindow::ClickAt(mWindow, showX, showY);
    std::vector<std::pair<int, int>> buttons;
    int barRow = 0;
    ASSERT_TRUE(WaitUntil([&] {
        shot = ProgramMainWindow::Capture(mWindow, "whole_layer_bar");
        panel = stack.Panel(shot);
        buttons = stack.BarButtons(shot, panel, 7, barRow);
        return buttons.size() == 7;
    })) << "the layer's effect bar shows its seven buttons";
    // The EQ button's right end switches the layer's equaliser on, and lights.
    const auto [eqLeft, eqRight] = buttons[2];
    ProgramMainWindow::ClickAt(mWindow, eqRight - 3, barRow);
    ASSERT_TRUE(WaitUntil([&] {
        const auto c = ProgramMainWindow::Capture(mWindow, "whole_layer_eq_on");
        return ProgramInputEffects::Near(c.pixels[size_t(barRow) * c.width + eqRight - 3],
                                         {120, 200, 90, 255});
    })) << "the layer's EQ switch lights";
    // The rest of the button opens the layer's effect page, the equaliser's, under the panel.
    ProgramMainWindow::ClickAt(mWindow, (eqLeft + eqRight) / 2, barRow);
    ProgramLayerStack::Found page;
    ASSERT_TRUE(WaitUntil([&] {
        page = stack.Page(ProgramMainWindow::Capture(mWindow, "whole_layer_eq_page"), "unrivo.zip");
        return page.shown > 0.5;
    })) << "the layer's equaliser page shows: "
        << page.shown;
    RecordProperty("layer_eq_page", std::to_string(page.left) + "," + std::to_string(page.top) +
                                        " shown " + std::to_string(page.shown));
    const auto [midX, midY] = stack.Middle(page, "unrivo.zip", "Mid");
    const auto [gainX, gainY] = stack.Middle(page, "unrivo.zip", "MidGain");
    ASSERT_TRUE(midX >= 0 && gainX >= 0) << "the peak band's knobs are on the screen";
    // The peak band's frequency knob turned up to its fourth choice, 1600 Hz (a choice for about
    // 75 pixels), and its gain knob dragged 50 pixels up: a quarter of its travel from the middle
    // of -18 ... +18 dB, so +9 dB. At its centre the band raises the tone by its gain.
    ProgramMainWindow::DragAt(mWindow, midX, midY, -230);
    ProgramMainWindow::DragAt(mWindow, gainX, gainY, -50);
    const double raised = SettledLevel(
        kTone, [&](double level) { return level - plain > 3.0; }, nullptr, 0.0f);
    EXPECT_NEAR(raised - plain, 9.0, 0.5) << "dB the layer's EQ raised it by";
    RecordProperty("layer_eq_raise_db", std::to_string(raised - plain));
    ProgramMainWindow::Capture(mWindow, "whole_layer_eq_raised");
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Stop"));

    // Saved at closing, the question answered Yes.
    CloseWindow();
    ASSERT_EQ(WaitForExit(), 0);
    EXPECT_EQ(Questions("Save Changes?"), 1u);
    // The song keeps the layer's equaliser as it was set.
    const std::string saved = mRoot + "/songs/whole.rif";
    WriteAppFile(saved, EntryBytes(song, "riffs/riff1/riff1.rif"));
    const DMessagePtr riffValues = DPath::MessageFromPath(saved);
    ASSERT_TRUE(riffValues);
    DString peak;
    float peakGain = 0.0f;
    EXPECT_TRUE(riffValues->FindString(".riff1.layer0.Eq.PeakFreq", peak) && peak == "1600")
        << peak;
    EXPECT_TRUE(riffValues->FindFloat(".riff1.layer0.Eq.PeakGain", peakGain));
    EXPECT_NEAR(peakGain, 9.0f, 0.01f);

    // Started again with the song, its questions asked in its own windows: the riff screen shows
    // the layer's panel, and the same layer sounds on the output as loud as its effect made it.
    Spawn({song}, "", false);
    ASSERT_TRUE(WaitUntil(opened, 30)) << Title();
    ASSERT_TRUE(main.Drawn(mWindow, "whole_reopened"));
    ASSERT_TRUE(main.SwitchRecorder(mWindow, "Play"));
    const double reopened = SettledLevel(
        kTone, [&](double level) { return level - plain > 3.0; }, &heard, 0.0f);
    RecordProperty("layer_reopened_raise_db", std::to_string(reopened - plain));
    EXPECT_NEAR(reopened, raised, 0.5) << "dB: the reopened layer and its effect";
    ASSERT_TRUE(WaitUntil([&] {
        return stack.Panel(ProgramMainWindow::Capture(mWindow, "whole_reopened_playing")).shown >
               0.6;
    })) << "the reopened riff's screen shows the layer's panel";
    ASSERT_TRUE(main.ClickRecorder(mWindow, "Stop"));

    // Mixed down: sox reads the song's eight seconds and its tail, in stereo at the songs' rate,
    // and the layer in it as loud as the output played it.
    const std::string wave = mRoot + "/songs/whole.wav";
    ASSERT_TRUE(MixDownTo(main, wave, "whole_mix"));
    ASSERT_TRUE(main.Drawn(mWindow, "whole_mixed"));
    EXPECT_EQ(CloseAnsweringNo(), 0);
    EXPECT_EQ(Soxi(wave, "-c"), "2");
    EXPECT_EQ(Soxi(wave, "-b"), "16");
    EXPECT_EQ(Soxi(wave, "-r"), "44100");
    const int64_t frames = std::stoll("0" + Soxi(wave, "-s"));
    EXPECT_GE(frames, int64_t(8 * kMixRate)) << "the whole song";
    EXPECT_LE(frames, int64_t(10 * kMixRate)) << "and its tail, no more";
    const std::vector<float> left = SoxLeft(wave);
    ASSERT_GE(left.size(), size_t(8 * kMixRate));
    // The loudest second of the riff's eight, which lies inside the take wherever in the riff
    // the take began.
    std::vector<float> layer;
    for (size_t from = 0; from + size_t(kMixRate) <= size_t(8 * kMixRate);
         from += size_t(kMixRate / 4)) {
        std::vector<float> second(left.begin() + std::ptrdiff_t(from),
                                  left.begin() + std::ptrdiff_t(from + size_t(kMixRate)));
        if (layer.empty() || Rms(second, 0) > Rms(layer, 0)) layer = std::move(second);
    }
    const double mixed = 20.0 * std::log10(Rms(layer, 0) + 1e-9);
    RecordProperty("layer_mixed_db", std::to_string(mixed));
    EXPECT_NEAR(Pitch(layer, 0, kMixRate), kTone, 0.02 * kTone);
    EXPECT_NEAR(mixed, reopened, 1.0) << "dB of the layer in the mix";
}

}  // namespace
