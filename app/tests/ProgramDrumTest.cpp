// The drummer of the real program, as a user meets it: Lutemill on the display and on a JACK dummy
// server of the test's own (at 48 kHz, while the program runs its graph at 44.1 kHz), a song
// whose riff plays at 150 BPM with a drum pack "Studio" of the generated content. The user opens
// the riff's backing page with xdotool and picks a part from the drummer panel's part list; what
// the program plays on its JACK output ports then sounds at that part's steps, in seconds, at
// the riff's tempo, and a second part picked there plays its own steps instead. A second pack,
// "Garage", holds only the second part (twice, under two names): picked from the panel's
// Session list, it becomes the riff's drummer, whose first part plays the second part's steps,
// still at the riff's tempo.
// Screenshots of the screens are kept in the build's test-artefacts folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "app/tests/AppTestSupport.h"
#include "app/tests/ProgramTestSupport.h"
#include "core/DArchive.h"
#include "core/DPath.h"
#include "platform/asio/JackProbe.h"
#include "platform/tests/support/RequireService.h"
#include "ui/framework/DPanelResource.h"
#include "ui/framework/tests/DisplayTools.h"

using namespace quillfen;
using namespace quillfen::apptest;

namespace {

using namespace std::chrono_literals;

// The riff: 150 BPM in 4/4, two bars. A quarter note lasts 0.4 s, the loop 3.2 s.
constexpr double kDrumTempo = 150.0;
constexpr int kDrumBars = 2;
constexpr double kDrumQuarter = 60.0 / kDrumTempo;
constexpr double kDrumLoop = kDrumBars * 4 * kDrumQuarter;
// How far a hit may sound from its step: well under a period of the server (256 frames, 5.3 ms,
// by which a late cycle moves what follows it).
constexpr double kDrumTolerance = 0.001;

// A part's steps in one loop of the riff, in quarter notes from the loop's start. With the
// Variation knob at 0 the drummer throws in no fills of its own, only the fill over the loop's
// last bar, which it plays in place of the groove.
struct DrumPattern {
    const char* part;
    std::vector<double> steps;
};

DrumPattern DrumClickPattern() {
    // "Click": a click on every quarter note; its fill is a click on every quarter note as well.
    DrumPattern p{"Click", {}};
    for (int q = 0; q < kDrumBars * 4; ++q) p.steps.push_back(q);
    return p;
}

DrumPattern DrumRockPattern() {
    // "Rock" at the middle intensity: kick and snare on the quarter notes of the first bar, the
    // snare fill on every sixteenth of the last.
    DrumPattern p{"Rock", {0, 1, 2, 3}};
    for (int s = 0; s < 16; ++s) p.steps.push_back(4 + s * 0.25);
    return p;
}

// Times (seconds) where the signal, silent (below 'quiet') for at least 10 ms, rises above
// 'loud': the first sample of each hit. The parts' hits end in silence before the next one
// (sixteenth notes at this tempo leave some 30 ms between them).
std::vector<double> DrumOnsets(const std::vector<float>& left, const std::vector<float>& right,
                               double rate, float loud = 0.02f, float quiet = 0.002f) {
    std::vector<double> onsets;
    const auto gap = size_t(0.01 * rate);
    const auto level = [&](size_t i) { return std::max(std::abs(left[i]), std::abs(right[i])); };
    // A hit that sounds as the recording starts has no onset in it.
    size_t silent = 0;
    bool armed = false;  // silent long enough since the last hit
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (level(i) < quiet) {
            if (++silent >= gap) armed = true;
            continue;
        }
        silent = 0;
        if (!armed || level(i) <= loud) continue;
        // Back to where the hit leaves the floor: its start, not the sample it got loud.
        size_t start = i;
        while (start > 0 && level(start - 1) > quiet * 0.25f) --start;
        onsets.push_back(double(start) / rate);
        armed = false;
    }
    return onsets;
}

// How the heard onsets follow a pattern: the time in the recording where the first onset's step
// falls, the onsets that come off their step, the steps that sound nowhere, the largest distance
// of an onset from its step, and the late cycles of the server passed on the way.
struct DrumFit {
    double firstStep = 0.0;
    std::vector<double> strays;
    std::vector<double> missing;
    double worst = 0.0;
    int lateCycles = 0;
    bool Fits() const { return strays.empty() && missing.empty(); }
    std::string Describe() const {
        std::ostringstream out;
        out << "first step at " << firstStep << " s, worst " << worst * 1000.0 << " ms, "
            << lateCycles << " late cycles; strays:";
        for (double t : strays) out << " " << t;
        out << "; missing:";
        for (double t : missing) out << " " << t;
        return out.str();
    }
};

// Walks the onsets step by step through the pattern, each where the step before it leads. A late
// cycle of the server drops or repeats a period and moves all later sound by whole periods: up
// to 'lateCycles' such moves are followed, nothing else.
DrumFit FitDrumPattern(const std::vector<double>& onsets, const DrumPattern& pattern, double length,
                       double tolerance, int lateCycles = 0, double period = 256.0 / 48000.0) {
    const std::vector<double>& steps = pattern.steps;
    const size_t n = steps.size();
    // The time from step j to the step after it (around the loop's end).
    const auto gap = [&](size_t j) {
        const double next = j + 1 < n ? steps[j + 1] : steps[0] + kDrumBars * 4;
        return (next - steps[j]) * kDrumQuarter;
    };
    DrumFit best;
    best.strays = onsets;
    if (onsets.empty()) best.missing.push_back(0.0);
    for (size_t first = 0; first < n && !onsets.empty(); ++first) {
        DrumFit fit;
        fit.firstStep = onsets[0];
        // The step before the first onset lies before the recording (or at its very start).
        const double before = onsets[0] - gap((first + n - 1) % n);
        if (before > 0.05) fit.missing.push_back(before);
        size_t j = first;
        double expected = onsets[0];
        for (size_t i = 1; i < onsets.size(); ++i) {
            expected += gap(j);
            j = (j + 1) % n;
            const double off = onsets[i] - expected;
            bool moved = false;
            for (int k : {-2, -1, 1, 2}) moved = moved || std::abs(off - k * period) <= tolerance;
            if (std::abs(off) <= tolerance) {
                fit.worst = std::max(fit.worst, std::abs(off));
            } else if (moved && fit.lateCycles < lateCycles) {
                ++fit.lateCycles;
                expected = onsets[i];
            } else {
                fit.strays.push_back(onsets[i]);
                fit.missing.push_back(expected);
                break;
            }
        }
        // No step of the pattern sounds after the last onset within the recording.
        if (fit.Fits() && expected + gap(j) < length - 0.05)
            fit.missing.push_back(expected + gap(j));
        if (fit.strays.size() + fit.missing.size() < best.strays.size() + best.missing.size())
            best = fit;
    }
    return best;
}

// A panel of the narrowest skin, which the test runs the program with.
struct DrumSkinPanel : SkinPanel {
    explicit DrumSkinPanel(const char* zip) : SkinPanel(800, zip) {}
};

// How many rows the picture in the box moved up from `before` to `after` (0 when it did not
// move): the shift whose rows agree best, over every other pixel of a row.
int RowsMovedUp(const quillfen::testing::XwdCapture& before,
                const quillfen::testing::XwdCapture& after, int left, int top, int width,
                int height) {
    const auto at = [](const quillfen::testing::XwdCapture& c, int x, int y) {
        return x < c.width && y < c.height ? c.pixels[size_t(y) * size_t(c.width) + size_t(x)]
                                           : DColor{};
    };
    const auto distance = [&](int shift) {
        double sum = 0.0;
        int count = 0;
        for (int y = top; y + shift < top + height; ++y)
            for (int x = left; x < left + width; x += 2) {
                const DColor a = at(after, x, y), b = at(before, x, y + shift);
                sum += std::abs(a.red - b.red) + std::abs(a.green - b.green) +
                       std::abs(a.blue - b.blue);
                ++count;
            }
        return count ? sum / count : 1e9;
    };
    int best = 0;
    double bestDistance = distance(0);
    // A shift must leave a third of the box to compare, or any two pictures would agree.
    for (int shift = 1; shift < height * 2 / 3; ++shift) {
        const double d = distance(shift);
        if (d < bestDistance) {
            bestDistance = d;
            best = shift;
        }
    }
    return best;
}

class ProgramDrumTest : public OnJackServer<AppTest> {
protected:
    void SetUp() override {
        OnJackServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
        for (const char* tool : {"xdotool", "xwd"})
            LM_REQUIRE_SERVICE(quillfen::testing::HaveTool(tool), tool);
        ASSERT_TRUE(WaitUntil([] { return DrumWindowId() == 0u; })) << "another program is up";
        SetPreference("FirstLaunch", int64_t(1));
        SetPreference("ShowTutorialOnLaunch", int64_t(0));
        // The narrowest skin, whose panels the test reads to find the controls.
        SetPreference("WindowWidth", int64_t(800));
    }
    void TearDown() override {
        KillProgram(mChild);
        if (HasFailure()) KeepProgramLogs(mRoot, "ProgramDrumTest");
        AppTest::TearDown();
    }
    static std::string Artefact(const std::string& name) { return ArtefactPath(name); }
    static uint64_t DrumWindowId() {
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

    // The pack "Studio" of the generated parts, where the program looks for drum packs, and a
    // song whose riff has the drummer on with that pack and its Variation knob at 0.
    std::string WriteDrumSong() { return WriteDrumSong({}); }
    // The same song, with the riff's stored values changed as given (a value "" is removed).
    std::string WriteDrumSong(const std::vector<std::pair<std::string, std::string>>& changes) {
        const std::string content = mRoot + "/studio";
        std::filesystem::copy(std::string(LM_BINARY_DIR) + "/audio/backing/content", content);
        const DString packs = DPath::DrumPacksPath();
        EXPECT_TRUE(PackFolderToArchive(DString(content + "/"), packs + "Studio.qfd", true));
        // "Garage": "Rock" and a copy of it, "Stomp", without "Click" (a list of one part opens
        // no menu).
        const std::string garage = mRoot + "/garage";
        std::filesystem::copy(content, garage);
        for (const auto& entry : std::filesystem::directory_iterator(garage))
            if (entry.path().filename().string().rfind("Click", 0) == 0)
                std::filesystem::remove(entry.path());
        std::filesystem::copy_file(garage + "/Rock.pdp", garage + "/Stomp.pdp");
        EXPECT_TRUE(PackFolderToArchive(DString(garage + "/"), packs + "Garage.qfd", true));
        const std::string song = mRoot + "/drums.lms", folder = song + ".folder";
        for (const std::string& f : {folder, folder + "/riffs", folder + "/riffs/riff1"})
            ::mkdir(f.c_str(), 0700);
        auto meta = DMessage::Make(kRestoreStateMessage);
        meta->AddString(".app.currentsongname", "drums");
        DPath::MessageToPath(folder + "/song.sng", meta);
        auto riff = DMessage::Make(kRestoreStateMessage);
        riff->AddString(".riff1.title", "Drums");
        riff->AddInt64(".riff1.transport.tempo", int64_t(kDrumTempo * 1000));
        riff->AddInt64(".riff1.transport.timesignumerator", 4);
        riff->AddInt64(".riff1.transport.timesigdenominator", 4);
        riff->AddInt64(".riff1.transport.length", kDrumBars);
        riff->AddString(".riff1.drumbay.Drummer", "Studio");
        riff->AddString(".riff1.drumbay.Part", "");
        riff->AddString(".riff1.drumbay.drummer.power", "on");
        riff->AddFloat(".riff1.drumbay.drummer.Variation", 0.0f);
        riff->AddFloat(".riff1.drumbay.crossfade.fade", 0.0f);
        for (const auto& [key, value] : changes) {
            riff->RemoveItem(key);
            if (!value.empty()) riff->AddString(key, value);
        }
        DPath::MessageToPath(folder + "/riffs/riff1/riff1.rif", riff);
        EXPECT_TRUE(PackFolderToArchive(folder + "/", song, false));
        return song;
    }

    void Spawn(const std::string& song) {
        mChild = SpawnProgram(
            {song}, ProgramEnvironment(
                        mRoot, {"LM_ASIO_JACK_SERVERS=" + server->Name(), "LM_USER_ANSWERS="}));
        ASSERT_GT(mChild, 0);
        ASSERT_TRUE(WaitUntil([&] { return (mWindow = DrumWindowId()) != 0; }, 30))
            << "no window named Lutemill";
    }
    void Key(const char* key) {
        const std::string id = std::to_string(mWindow);
        std::system(("xdotool windowactivate --sync " + id + " >/dev/null 2>&1; xdotool key " +
                     "--window " + id + " " + key)
                        .c_str());
    }
    void ClickAt(int x, int y, int button = 1, int times = 1) {
        const std::string id = std::to_string(mWindow);
        std::system(("xdotool windowactivate --sync " + id +
                     " >/dev/null 2>&1; xdotool mousemove --window " + id + " " +
                     std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                     std::to_string(times) + " --delay 100 " + std::to_string(button))
                        .c_str());
    }
    // The window's pixels, kept as a test artefact under the name given.
    quillfen::testing::XwdCapture Shot(const std::string& name) {
        const std::string shot = Artefact(name + ".xwd");
        std::system(
            ("xwd -silent -id " + std::to_string(mWindow) + " > " + shot + " 2>/dev/null").c_str());
        quillfen::testing::XwdCapture capture;
        capture.Read(ReadAppFile(shot));
        return capture;
    }
    // Records the program's two output ports for the time given, its input silent.
    std::pair<std::vector<float>, std::vector<float>> Record(double seconds, int& lateCycles) {
        asio::JackProbe probe;
        std::string why;
        EXPECT_TRUE(probe.Open(server->Name(), why)) << why;
        EXPECT_TRUE(probe.Start("lutemill:in_1", "lutemill:out_1", "lutemill:out_2", 0.0f, 440.0f,
                                seconds));
        const auto wanted = size_t(probe.SampleRate() * seconds);
        for (auto until = std::chrono::steady_clock::now() + 30s;
             probe.Recorded() < wanted && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        probe.Stop();
        mRate = probe.SampleRate();
        lateCycles = probe.Xruns();
        return {probe.Left(), probe.Right()};
    }
    // Listens a loop and more at a time until the output plays the pattern (up to 20 s): a part
    // picked loads on the program's drum loader first. Answers the fit and the onsets of the
    // last recording.
    std::pair<DrumFit, std::vector<double>> HearPattern(const DrumPattern& pattern) {
        DrumFit fit;
        std::vector<double> onsets;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        do {
            int late = 0;
            const auto [left, right] = Record(kDrumLoop + 0.8, late);
            onsets = DrumOnsets(left, right, mRate);
            fit = FitDrumPattern(onsets, pattern, double(left.size()) / mRate, kDrumTolerance, late,
                                 256.0 / mRate);
            if (fit.Fits() && onsets.size() >= pattern.steps.size()) break;
        } while (std::chrono::steady_clock::now() < deadline);
        return {fit, onsets};
    }
    // Picks the entry at that place (from 1) in a list of the drummer panel, as a user does: a
    // click on the list opens its menu, the keys go down to the part and take it. The open menu
    // is kept as a screenshot of the display.
    void PickPart(int x, int y, int place, const std::string& name) {
        // The menu is a window of its own on the display: one that was not there before.
        const auto windows = [] {
            std::set<std::string> ids;
            std::istringstream listed(
                quillfen::testing::Shell("xdotool search --onlyvisible --name '' 2>/dev/null"));
            for (std::string id; std::getline(listed, id);) ids.insert(id);
            return ids;
        };
        const std::set<std::string> before = windows();
        const auto menus = [&] {
            std::set<std::string> added;
            for (const std::string& id : windows())
                if (!before.count(id)) added.insert(id);
            return added;
        };
        ClickAt(x, y);
        std::set<std::string> menu;
        EXPECT_TRUE(WaitUntil([&] { return !(menu = menus()).empty(); }, 10))
            << name << ": no menu";
        std::system(("xwd -silent -root > " + Artefact(name + ".xwd") + " 2>/dev/null").c_str());
        std::string keys;
        for (int k = 0; k < place; ++k) keys += " Down";
        std::system(("xdotool key" + keys + " Return").c_str());
        // The next click finds the menu gone, not closing.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::set<std::string> shown = windows();
                return std::none_of(menu.begin(), menu.end(),
                                    [&](const std::string& id) { return shown.count(id) > 0; });
            },
            10))
            << name << ": the menu stays";
    }

    pid_t mChild = -1;
    uint64_t mWindow = 0;
    double mRate = 0.0;
};

TEST_F(ProgramDrumTest, APartAndASessionPickedOnTheDrummerPanelPlayAtTheRiffsTempo) {
    Spawn(WriteDrumSong());
    ASSERT_TRUE(WaitUntil([&] { return Title() == "Lutemill - drums"; }, 30)) << Title();
    const quillfen::testing::XwdCapture start = Shot("drums-start");

    // The riff recorder's backing page: the backing bar on top, the preset panel below it, and
    // below that the drummer's panel with its part list, which the page shows once the wheel
    // has scrolled it up.
    const DrumSkinPanel songPanel("song.zip"), riffList("riff_list.zip"),
        recorder("riff_recorder.zip"), bar("selector_bar.zip"), presets("backuppreset.zip"),
        drummer("drummer.zip");
    const int recorderTop = songPanel.Backdrop("boundsheight") + riffList.Backdrop("boundsheight");
    const DRect backing = recorder.Rect("BackupsSelect");
    const DRect page = recorder.Rect("LayerView");
    const DRect part = drummer.Rect("Part");
    const DRect session = drummer.Rect("Session");
    ASSERT_GE(backing.left, 0);
    ASSERT_GE(page.left, 0);
    ASSERT_GE(part.left, 0);
    ASSERT_GE(session.left, 0);
    const int drummerTop = bar.Backdrop("boundsheight") + presets.Backdrop("boundsheight");
    const int partBottom = drummerTop + int(part.top + part.height);
    // The page is scrolled until the part list and the Session field are both whole on it.
    const int lowest = std::max(partBottom, drummerTop + int(session.top + session.height));
    const int partX = int(page.left) + int(part.left) + int(part.width) / 2;
    // A place on the preset panel, which shows as soon as the page does.
    const int presetX = int(page.left) + 20;
    const int presetY = recorderTop + int(page.top) + bar.Backdrop("boundsheight") + 10;
    const auto pixel = [](const quillfen::testing::XwdCapture& c, int x, int y) {
        return x < c.width && y < c.height ? c.pixels[size_t(y) * size_t(c.width) + size_t(x)]
                                           : DColor{};
    };
    ClickAt(int(backing.left + backing.width / 2),
            recorderTop + int(backing.top + backing.height / 2));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return pixel(Shot("drums-backing"), presetX, presetY) != pixel(start, presetX, presetY);
        },
        10))
        << "the backing page did not show";
    // The wheel a notch at a time until the part list is whole on the page; how far the page
    // moved is read from the screen, by where its rows went at each notch (a notch moves less
    // than the two thirds of the page that a shift is told by, all the notches may not).
    const int pageTop = recorderTop + int(page.top);
    int scrolled = 0;
    for (int notch = 0; notch < 4 && lowest - scrolled > int(page.height) - 2; ++notch) {
        const quillfen::testing::XwdCapture before = Shot("drums-backing");
        ClickAt(int(page.left + page.width / 2), pageTop + int(page.height / 2), 5);
        int moved = 0;
        WaitUntil(
            [&] {
                moved = RowsMovedUp(before, Shot("drums-backing-scrolled"), int(page.left), pageTop,
                                    int(page.width), int(page.height));
                return moved > 0;
            },
            10);
        if (moved == 0) break;
        scrolled += moved;
    }
    ASSERT_GT(scrolled, 0) << "the wheel did not scroll the backing page";
    ASSERT_LE(lowest - scrolled, int(page.height)) << "the part list stays below the page";
    ASSERT_GE(drummerTop + int(std::min(part.top, session.top)) - scrolled, 0)
        << "the part list or the Session field went above the page";
    const int partY = pageTop + partBottom - int(part.height) / 2 - scrolled;
    Key("space");

    // "Click", the list's first part: a click on every quarter note.
    PickPart(partX, partY, 1, "drums-menu-click");
    const auto [click, clickOnsets] = HearPattern(DrumClickPattern());
    Shot("drums-click");
    EXPECT_EQ(mRate, 48000.0) << "the server's rate";
    EXPECT_TRUE(click.Fits()) << click.Describe();
    EXPECT_GE(clickOnsets.size(), 8u);

    // "Rock", the second: its own steps in place of the clicks.
    PickPart(partX, partY, 2, "drums-menu-rock");
    const auto [rock, rockOnsets] = HearPattern(DrumRockPattern());
    Shot("drums-rock");
    EXPECT_TRUE(rock.Fits()) << rock.Describe();
    EXPECT_GE(rockOnsets.size(), 20u);

    // Each part was heard, not the other: the clicks lack the fill's sixteenths, and the fill
    // sounds between the clicks.
    const double length = kDrumLoop + 0.8;
    EXPECT_FALSE(FitDrumPattern(clickOnsets, DrumRockPattern(), length, kDrumTolerance).Fits());
    EXPECT_FALSE(FitDrumPattern(rockOnsets, DrumClickPattern(), length, kDrumTolerance).Fits());

    // The session "Garage", picked the same way from the Session list, which names the packs in
    // the order their folder lists them.
    DStringList packFiles;
    DPath::List(DPath::DrumPacksPath() + "*.qfd", packFiles);
    int garagePlace = 0;
    for (size_t i = 0; i < packFiles.size(); ++i)
        if (DPath::BaseName(packFiles[i]) == "Garage") garagePlace = int(i) + 1;
    ASSERT_GT(garagePlace, 0) << "the pack Garage installed";
    const int sessionX = int(page.left + session.left + session.width / 2);
    const int sessionY = pageTop + drummerTop + int(session.top + session.height / 2) - scrolled;
    PickPart(sessionX, sessionY, garagePlace, "drums-menu-session");
    // The part "Rock" goes on, now from "Garage", once the pack has loaded.
    const auto [switched, switchedOnsets] = HearPattern(DrumRockPattern());
    Shot("drums-session");
    EXPECT_TRUE(switched.Fits()) << switched.Describe();
    EXPECT_GE(switchedOnsets.size(), 20u);
    // The first of its parts plays the steps of "Rock" either way; in "Studio" the first is
    // "Click", so the clicks would be heard had the session not changed.
    PickPart(partX, partY, 1, "drums-menu-garage");
    const auto [garage, garageOnsets] = HearPattern(DrumRockPattern());
    Shot("drums-garage");
    EXPECT_TRUE(garage.Fits()) << garage.Describe();
    EXPECT_GE(garageOnsets.size(), 20u);
    EXPECT_FALSE(FitDrumPattern(garageOnsets, DrumClickPattern(), length, kDrumTolerance).Fits());
}

// The metronome of a riff saved with it on, as the program ships it: its sound "Click" comes
// from the program's own resources, and what the program plays on its JACK outputs clicks on
// every beat at the riff's tempo.
TEST_F(ProgramDrumTest, TheMetronomeClicksOnEveryBeatAtTheRiffsTempo) {
    Spawn(WriteDrumSong({{".riff1.drumbay.drummer.power", "off"},
                         {".riff1.metronome.power", "on"},
                         {".riff1.metronome.Part", "Click"}}));
    ASSERT_TRUE(WaitUntil([&] { return Title() == "Lutemill - drums"; }, 30)) << Title();
    Key("space");
    const auto [fit, onsets] = HearPattern(DrumClickPattern());
    Shot("metronome-playing");
    EXPECT_TRUE(fit.Fits()) << fit.Describe();
    EXPECT_GE(onsets.size(), 8u) << "clicks heard: " << onsets.size();
}

}  // namespace
