// The bundled amps in the real program, as a user on a fresh machine meets them: a home with
// nothing in it but what the user installation step of the amps put there, the program on the
// display and on a JACK dummy server of the test's own, a tone on its input, its input monitored.
// The amp button of the input's effect selector opens the amp menu, which lists the engine's shell
// and the small amp as usable (a screenshot of it is kept); each, picked there with the mouse,
// turns the program's output from the clean tone into that amp's sound, and the amp button then
// opens the amp's own editor in a window of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "app/tests/ProgramTestSupport.h"
#include "app/tests/ProgramWindowTools.h"
#include "app/tests/SongTestSupport.h"
#include "audio/vsthost/DVstAmpList.h"
#include "core/DArchive.h"
#include "core/DPath.h"
#include "platform/tests/support/RequireService.h"

using namespace quillfen;
using namespace quillfen::apptest;

#if defined(LM_INSTALL_AMPS) && defined(LM_BUNDLED_AMPS_BUILT)
namespace {

constexpr float kInputLevel = 0.25f;
// The guitar's tone, and a high one that a guitar cabinet takes down where the dry path does not.
constexpr float kInputPitch = 220.0f;
constexpr float kHighPitch = 4000.0f;

// What the output holds at a pitch: its level and the share of its power that is not the tone
// (harmonics, noise), read through a Hann window so that a reading's cut ends leak nothing.
struct Tone {
    double levelDb = -200.0;
    double otherShare = 0.0;
    // The levels (dB under the whole) of the second and third harmonics: an amp's colour.
    double second = -200.0, third = -200.0;
};

Tone Measure(const std::vector<float>& samples, double rate, double pitch) {
    Tone tone;
    if (samples.size() < 1024) return tone;
    const size_t n = samples.size();
    double weights = 0.0, power = 0.0;
    const auto amplitude = [&](double frequency) {
        double re = 0.0, im = 0.0, sum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
            const double phase = 2.0 * std::numbers::pi * frequency * double(i) / rate;
            re += w * samples[i] * std::cos(phase);
            im += w * samples[i] * std::sin(phase);
            sum += w;
        }
        return 2.0 * std::hypot(re, im) / sum;
    };
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
        weights += w;
        power += w * double(samples[i]) * samples[i];
    }
    power /= weights;
    const double fundamental = amplitude(pitch);
    tone.levelDb = 10.0 * std::log10(power + 1e-18);
    tone.otherShare =
        power > 0.0 ? std::max(0.0, 1.0 - fundamental * fundamental / 2.0 / power) : 0.0;
    const auto under = [&](double a) { return 10.0 * std::log10(a * a / 2.0 / power + 1e-18); };
    tone.second = under(amplitude(2.0 * pitch));
    tone.third = under(amplitude(3.0 * pitch));
    return tone;
}

class ProgramAmpChoiceTest : public OnJackServer<AppTest> {
protected:
    void SetUp() override {
        OnJackServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : {"xdotool", "wmctrl", "xwd"})
            LM_REQUIRE_SERVICE(quillfen::testing::HaveTool(tool), tool);
        ASSERT_TRUE(WaitUntil([] { return VisibleWindow("^Lutemill") == 0u; }, 30))
            << "another program window is up";
        SetPreference("FirstLaunch", int64_t(1));
        SetPreference("ShowTutorialOnLaunch", int64_t(0));
        SetPreference("WindowWidth", int64_t(ProgramMainBands::kSkin));
        SetPreference("DontShowHardware Monitoring", int64_t(1));
        // The user installation of the amps, into the test's fresh home, as the program's set-up
        // runs it.
        ASSERT_EQ(std::system(
                      ("'" + std::string(LM_INSTALL_AMPS) + "' '" + LM_BINARY_DIR + "' >/dev/null")
                          .c_str()),
                  0);
    }
    void TearDown() override {
        KillProgram(mChild);
        if (HasFailure())
            KeepProgramLogs(mRoot, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        AppTest::TearDown();
    }

    // The amp menu's entries in order, as the program makes them: its plug-in folder (the
    // user's, which the installation filled), then its own folders, named by its amp list.
    DStringList MenuNames() const {
        const std::string program = LUTEMILL_PROGRAM;
        const DString folder = program.substr(0, program.rfind('/') + 1);
        DMessagePtr ampList = DPath::MessageFromPath(folder + "resources/vstamps.dat");
        DStringList files, names;
        VstAmpList::Scan(VstAmpList::PluginFolder(nullptr, mRoot + "/home"),
                         VstAmpList::OwnPluginFolders(folder), ampList.get(), files, names);
        return names;
    }

    // The tone on the program's output, read a second at a time until the condition holds over
    // the reading's last 0.4 s and the 0.4 s before it agree within 0.5 dB (up to 30 s): a pick or
    // a click reaches the output once the program has handled it, which a loaded machine delays.
    Tone Settled(float pitch, const std::function<bool(const Tone&)>& wanted) {
        using namespace std::chrono_literals;
        const auto start = std::chrono::steady_clock::now();
        Tone tone;
        WaitUntil(
            [&] {
                int xruns = 0;
                const std::vector<float> heard =
                    PlayThroughProgram(server->Name(), 1.0, kInputLevel, pitch, mRate, &xruns);
                const size_t part = size_t(mRate * 0.4);
                if (heard.size() < 2 * part) return false;
                // A late cycle of the server cuts the tone and spreads its power over the
                // spectrum, which would read as an amp's harmonics: such a reading is read again,
                // and only after 20 s of them is one taken.
                if (xruns > 0 && std::chrono::steady_clock::now() - start < 20s) return false;
                const auto piece = [&](size_t from) {
                    return std::vector<float>(heard.begin() + std::ptrdiff_t(from),
                                              heard.begin() + std::ptrdiff_t(from + part));
                };
                const Tone earlier = Measure(piece(heard.size() - 2 * part), mRate, pitch);
                tone = Measure(piece(heard.size() - part), mRate, pitch);
                return wanted(tone) && std::abs(tone.levelDb - earlier.levelDb) < 0.5;
            },
            30);
        return tone;
    }

    // The program's windows now (its main window, a menu, an editor).
    std::set<uint64_t> ProgramWindows() const {
        std::set<uint64_t> windows;
        const std::string found = quillfen::testing::Shell("xdotool search --onlyvisible --pid " +
                                                           std::to_string(mChild) + " 2>/dev/null");
        for (size_t at = 0; at < found.size();) {
            const size_t end = found.find('\n', at);
            const uint64_t id = std::strtoull(found.substr(at, end - at).c_str(), nullptr, 10);
            if (id) windows.insert(id);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return windows;
    }

    // A window of the program's that was not there before; 0 when none came within 'seconds'.
    uint64_t NewWindow(const std::set<uint64_t>& before, int seconds) const {
        uint64_t found = 0;
        WaitUntil(
            [&] {
                for (uint64_t id : ProgramWindows())
                    if (!before.count(id)) found = id;
                return found != 0;
            },
            seconds);
        return found;
    }

    struct MenuRow {
        int top = 0, bottom = 0;  // rows of the menu window its text spans
        int contrast = 0;         // its strongest difference from the menu's background
    };
    // The menu's entries as it draws them: the bands of rows with text on them, top to bottom.
    static std::vector<MenuRow> MenuRows(const quillfen::testing::XwdCapture& menu) {
        std::map<uint32_t, int> counts;
        for (const DColor& p : menu.pixels)
            ++counts[uint32_t(p.red) << 16 | uint32_t(p.green) << 8 | p.blue];
        uint32_t background = 0;
        int most = 0;
        for (const auto& [colour, count] : counts)
            if (count > most) most = count, background = colour;
        const DColor back{uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background),
                          255};
        std::vector<MenuRow> rows;
        int gap = 2;
        for (int y = 3; y < menu.height - 3; ++y) {
            int strongest = 0;
            for (int x = 6; x < menu.width - 6; ++x) {
                const DColor p = menu.pixels[size_t(y) * menu.width + x];
                strongest = std::max(strongest, std::abs(p.red - back.red) +
                                                    std::abs(p.green - back.green) +
                                                    std::abs(p.blue - back.blue));
            }
            if (strongest < 90) {
                ++gap;
                continue;
            }
            if (gap >= 2 || rows.empty()) rows.push_back({y, y, 0});
            rows.back().bottom = y;
            rows.back().contrast = std::max(rows.back().contrast, strongest);
            gap = 0;
        }
        return rows;
    }

    // Opens the amp menu from the amp button and picks the entry of that name with the mouse; the
    // menu's screenshot is kept under the name given. Returns the menu's rows as shown.
    std::vector<MenuRow> PickAmp(const EffectSelectorBar& bar, const DStringList& names,
                                 const DString& name, const std::string& shot) {
        std::vector<MenuRow> rows;
        const size_t wanted = size_t(std::find(names.begin(), names.end(), name) - names.begin());
        EXPECT_LT(wanted, names.size()) << name.CStr() << " is not in the program's amp folders";
        if (wanted >= names.size()) return rows;
        uint64_t menu = 0;
        quillfen::testing::XwdCapture shown;
        // A click the window has not taken yet (the song still loading) opens nothing: clicked
        // again until a menu with an entry for each name shows.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const auto buttons = bar.Buttons(CaptureWindow(mWindow, shot + "_bar"));
                if (buttons.empty()) return false;
                // The button's left end holds the menu's arrow; with no amp chosen yet any click
                // on it opens the menu.
                const auto [arrowX, arrowY] =
                    bar.Arrow(CaptureWindow(mWindow, shot + "_bar"), buttons[0]);
                const std::set<uint64_t> before = ProgramWindows();
                if (arrowX >= 0)
                    ClickInWindow(mWindow, arrowX, arrowY);
                else
                    ClickInWindow(mWindow, buttons[0].first + 6, bar.ButtonLine());
                menu = NewWindow(before, 5);
                if (!menu) return false;
                return WaitUntil(
                    [&] {
                        shown = CaptureWindow(menu, shot);
                        rows = MenuRows(shown);
                        return rows.size() == names.size();
                    },
                    5);
            },
            30))
            << rows.size() << " rows in the amp menu for " << names.size() << " entries";
        if (rows.size() != names.size()) {
            std::system("xdotool key Escape");
            return {};
        }
        // The pointer rests on the entry before the click, as a hand's does: a menu takes a
        // click only on the entry it has lit under the pointer. A busy program may miss the first.
        const MenuRow& row = rows[wanted];
        EXPECT_TRUE(WaitUntil(
            [&] {
                const auto [left, top] = WindowOrigin(menu);
                ClickOnScreen(left + shown.width / 3, top + (row.top + row.bottom) / 2);
                return WaitUntil([&] { return !ProgramWindows().count(menu); }, 5);
            },
            30))
            << "the menu closes on the pick";
        return rows;
    }

    // The amp's editor window: one of the program's titled for it, mapped and viewable; 0 for
    // none. (xdotool's own visibility filter misses a window the program maps from a connection
    // of its own, so the map state is read from the window itself.)
    static uint64_t EditorWindow() {
        const uint64_t id = std::strtoull(
            quillfen::testing::Shell(
                "xdotool search --name 'Lutemill - VST Editor' 2>/dev/null | head -n 1")
                .c_str(),
            nullptr, 10);
        if (!id) return 0;
        const std::string state =
            quillfen::testing::Shell("xwininfo -id " + std::to_string(id) + " 2>/dev/null");
        return state.find("Map State: IsViewable") != std::string::npos ? id : 0;
    }

    // Clicks the amp button's label and waits for the amp's editor window; closes it again.
    void ExpectEditorOpens(const EffectSelectorBar& bar, const std::string& shot) {
        uint64_t editor = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                // Once open it may lie over the bar: it is looked for before the bar is.
                if ((editor = EditorWindow()) != 0) return true;
                const auto buttons = bar.Buttons(CaptureWindow(mWindow, shot + "_bar"));
                if (buttons.empty()) return false;
                ClickInWindow(mWindow, (buttons[0].first + buttons[0].second) / 2,
                              bar.ButtonLine());
                return WaitUntil([&] { return (editor = EditorWindow()) != 0; }, 10);
            },
            40))
            << "no editor window";
        // The editor draws something of its own, not an empty frame.
        quillfen::testing::XwdCapture drawn;
        EXPECT_TRUE(WaitUntil(
            [&] {
                drawn = CaptureWindow(editor, shot);
                std::set<uint32_t> colours;
                for (const DColor& p : drawn.pixels)
                    colours.insert(uint32_t(p.red) << 16 | uint32_t(p.green) << 8 | p.blue);
                return drawn.width >= 100 && drawn.height >= 100 && colours.size() > 20;
            },
            20))
            << drawn.width << "x" << drawn.height;
        // Closed as a user closes it: it lies over the main window's bar.
        std::system(("wmctrl -i -c " + std::to_string(editor)).c_str());
        EXPECT_TRUE(WaitUntil([&] { return EditorWindow() == 0; }, 20)) << "the editor closes";
    }

    pid_t mChild = -1;
    uint64_t mWindow = 0;
    double mRate = 48000.0;
};

TEST_F(ProgramAmpChoiceTest, BothBundledAmpsArePickedFromTheMenuPlayAndOpenTheirEditors) {
    const DStringList names = MenuNames();
    for (const char* amp : {"Tubeforge", "Emberamp"})
        ASSERT_NE(std::find(names.begin(), names.end(), DString(amp)), names.end())
            << amp << " is not in the program's amp folders";

    const std::string song = mRoot + "/amps.lms";
    WriteSongFolder(song + ".folder", "Verse", {});
    ASSERT_TRUE(PackFolderToArchive(song + ".folder/", song, false));
    mChild = SpawnProgram(
        {song}, ProgramEnvironment(
                    mRoot, {"LM_ASIO_JACK_SERVERS=" + server->Name(), "LM_USER_ANSWERS=no"}));
    ASSERT_GT(mChild, 0);
    ASSERT_TRUE(WaitUntil([&] { return (mWindow = VisibleWindow("^Lutemill - amps$")) != 0; }, 90))
        << "no window titled for the song";
    const ProgramMainBands main;
    ASSERT_TRUE(WaitUntil([&] { return main.Drawn(CaptureWindow(mWindow, "amps_main")); }, 30));

    // The guitar monitored through the input panel, with no amp yet: the tone as it came.
    const auto [monitorX, monitorY] = main.Middle(3, "Hardware");
    ASSERT_GE(monitorX, 0);
    ClickInWindow(mWindow, monitorX, monitorY);
    const Tone dry = Settled(kInputPitch, [](const Tone& t) { return t.levelDb > -26.0; });
    ASSERT_GT(dry.levelDb, -26.0) << "dB: the program plays the guitar";
    // Clean but for what a late cycle of a loaded server leaves in a reading.
    EXPECT_LT(dry.otherShare, 0.05) << "the dry path leaves the tone clean";
    const Tone dryHigh = Settled(kHighPitch, [](const Tone& t) { return t.levelDb > -26.0; });
    EXPECT_NEAR(dryHigh.levelDb, dry.levelDb, 1.0) << "dB: the dry path is flat";

    const auto [effectsX, effectsY] = main.Middle(3, "Effects");
    ASSERT_GE(effectsX, 0);
    ClickInWindow(mWindow, effectsX, effectsY);
    const EffectSelectorBar bar(main.Height());
    ASSERT_TRUE(WaitUntil(
        [&] { return bar.Buttons(CaptureWindow(mWindow, "amps_effects")).size() == 8; }, 30))
        << "the amplifier's button and the seven effects' show";

    std::map<std::string, Tone> played;
    for (const char* amp : {"Tubeforge", "Emberamp"}) {
        SCOPED_TRACE(amp);
        const std::vector<MenuRow> rows = PickAmp(bar, names, amp, std::string("amp_menu_") + amp);
        ASSERT_EQ(rows.size(), names.size());
        // Both bundled amps read as plainly as the menu's own entries do (a plug-in that failed
        // its checks is greyed there).
        int plain = 1 << 30;
        for (size_t i = names.size() - 3; i < names.size(); ++i)
            plain = std::min(plain, rows[i].contrast);
        for (const char* bundled : {"Tubeforge", "Emberamp"}) {
            const size_t at =
                size_t(std::find(names.begin(), names.end(), DString(bundled)) - names.begin());
            EXPECT_GE(rows[at].contrast, plain * 8 / 10) << bundled << " is greyed";
        }

        // The amp loads and switches on: the tone comes out shaped by it, distorted or with the
        // high one taken down against the low one (a cabinet), or both.
        const auto shaped = [&](const Tone& low, const Tone& high) {
            return low.otherShare > std::max(0.01, 2.0 * dry.otherShare) ||
                   std::abs((low.levelDb - high.levelDb) - (dry.levelDb - dryHigh.levelDb)) > 3.0;
        };
        Tone wet, wetHigh;
        WaitUntil(
            [&] {
                wet = Settled(kInputPitch, [](const Tone& t) { return t.levelDb > -60.0; });
                wetHigh = Settled(kHighPitch, [](const Tone&) { return true; });
                return shaped(wet, wetHigh);
            },
            60);
        RecordProperty(std::string(amp) + "_level_db", std::to_string(wet.levelDb));
        RecordProperty(std::string(amp) + "_high_level_db", std::to_string(wetHigh.levelDb));
        RecordProperty(std::string(amp) + "_other_share", std::to_string(wet.otherShare));
        EXPECT_GT(wet.levelDb, -60.0) << "dB: the amp plays";
        EXPECT_TRUE(shaped(wet, wetHigh))
            << "at " << kInputPitch << " Hz " << wet.levelDb << " dB (dry " << dry.levelDb
            << "), at " << kHighPitch << " Hz " << wetHigh.levelDb << " dB (dry " << dryHigh.levelDb
            << "), " << wet.otherShare << " of the power off the tone (dry " << dry.otherShare
            << ")";
        played[amp] = wet;

        ExpectEditorOpens(bar, std::string("amp_editor_") + amp);
        // From here on the button holds an amp, and only its arrow opens the menu.
    }
    // Each amp has a sound of its own: the second did not leave the first one's running.
    const Tone& a = played["Tubeforge"];
    const Tone& b = played["Emberamp"];
    EXPECT_TRUE(std::abs(a.levelDb - b.levelDb) > 1.0 || std::abs(a.second - b.second) > 3.0 ||
                std::abs(a.third - b.third) > 3.0 || std::abs(a.otherShare - b.otherShare) > 0.02)
        << "Tubeforge " << a.levelDb << " dB, harmonics " << a.second << " / " << a.third
        << "; Emberamp " << b.levelDb << " dB, harmonics " << b.second << " / " << b.third;

    std::system(("wmctrl -i -c " + std::to_string(mWindow)).c_str());
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] { return ::waitpid(mChild, &status, WNOHANG) == mChild; }, 30));
    mChild = -1;
}

}  // namespace
#endif
