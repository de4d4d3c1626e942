// The panels on a real display (a virtual one with a window manager), driven as a user drives
// them with xdotool: a pick in a nested popup menu, typing into a label, a knob drag, and the
// screen of a panel from the shipped skin kept as a picture and compared with the headless
// render. These fail, never skip, without a display, the message thread or xdotool.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/DMessageFunctor.h"
#include "ui/controls/DKnob.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "ui/framework/DPopupMenu.h"
#include "ui/framework/DWindowSystem.h"
#include "ui/framework/tests/DisplayTools.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

using Clock = std::chrono::steady_clock;

struct MessageThreadStopper {
    ~MessageThreadStopper() { DWindowSystem::StopMessageThread(); }
};

#define REQUIRE_DISPLAY()                                                                \
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the display tests need a display";           \
    ASSERT_TRUE(HaveTool("xdotool") && HaveTool("xwd")) << "xdotool and xwd are needed"; \
    ASSERT_TRUE(DWindowSystem::StartMessageThread()) << "the display cannot be opened";  \
    MessageThreadStopper stopper

// Runs a function on the window's thread and waits (to a bound) for it to finish.
template <class F>
bool OnWindow(DWindow& window, F function, std::chrono::seconds bound = std::chrono::seconds(10)) {
    struct Job : DMessageFunctor {
        std::function<void()> run;
        std::promise<void> done;
        void Invoke() override {
            run();
            done.set_value();
        }
    };
    auto job = std::make_shared<Job>();
    job->run = function;
    auto finished = job->done.get_future();
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor("runfunction", job);
    window.PostMessage(&window, message);
    return finished.wait_for(bound) == std::future_status::ready;
}

// Polls a condition to a deadline; answers whether it came true.
bool Within(std::chrono::seconds bound, const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

uint64_t WaitForPlatformWindow(DWindow& window) {
    uint64_t id = 0;
    Within(std::chrono::seconds(20), [&] { return (id = window.NativeHandle()) != 0; });
    return id;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry WindowGeometry(uint64_t id) {
    Geometry g;
    const std::string out = Shell("xdotool getwindowgeometry --shell " + std::to_string(id));
    auto value = [&](const char* key) {
        const size_t at = out.find(std::string(key) + "=");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key) + 1);
    };
    g.x = value("X");
    g.y = value("Y");
    g.width = value("WIDTH");
    g.height = value("HEIGHT");
    return g;
}

// The program's visible windows other than the known ones.
std::vector<uint64_t> NewWindows(const std::vector<uint64_t>& known) {
    std::vector<uint64_t> found;
    const std::string out =
        Shell("xdotool search --onlyvisible --pid " + std::to_string(::getpid()) + " 2>/dev/null");
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const uint64_t id = std::strtoull(out.substr(at, end - at).c_str(), nullptr, 10);
        if (id && std::find(known.begin(), known.end(), id) == known.end()) found.push_back(id);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return found;
}

void Pointer(int x, int y) {
    Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
}

// Moves the pointer to a point of a view (its bounds coordinates) in a window at scale 10, with
// the rest of an xdotool command after it. Relative to the window: a window manager's frame
// makes the window's own screen position unreliable to read.
void PointerAt(uint64_t id, const DView& view, const DPoint& local, const std::string& then = "") {
    const DPoint p = view.ToWindow(local);
    Shell("xdotool mousemove --window " + std::to_string(id) + " " +
          std::to_string(std::lround(p.x * 10)) + " " + std::to_string(std::lround(p.y * 10)) +
          (then.empty() ? "" : " " + then));
}

// The window's thread tracks the menu below the window's top-left corner and waits for the pick;
// the pointer opens the Jazz submenu and clicks its first entry, Swing (choice 2). Sets the pick,
// -1 when the menu closed without one.
void PickSwingInTheNestedMenu(DWindow& window, DPopupMenu& menu, uint64_t id, const Geometry& g,
                              int32_t* pick) {
    // Shared with the job: a failed assertion returns while the window's thread still waits.
    auto picked = std::make_shared<std::promise<int32_t>>();
    auto result = picked->get_future();
    struct Track : DMessageFunctor {
        DWindow* window;
        DPopupMenu* menu;
        std::shared_ptr<std::promise<int32_t>> picked;
        float x, y;
        void Invoke() override { picked->set_value(menu->Track(window, x, y)); }
    };
    auto job = std::make_shared<Track>();
    job->window = &window;
    job->menu = &menu;
    job->picked = picked;
    job->x = float(g.x + 20);
    job->y = float(g.y + 20);
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor("runfunction", job);
    window.PostMessage(&window, message);
    auto closed = [&] {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };

    // The root menu (Rock, Jazz) opens; the pointer rests on Jazz, whose submenu opens.
    // Windows are listed again on each try, and only those the display still has with a size
    // count: a busy toolkit may map and drop a window of its own before the menu settles.
    auto shownWindows = [](const std::vector<uint64_t>& known) {
        std::vector<uint64_t> shown;
        for (uint64_t w : NewWindows(known))
            if (WindowGeometry(w).width > 0) shown.push_back(w);
        return shown;
    };
    const std::vector<uint64_t> known{id};
    // The pointer is nudged by a pixel on each try: a menu opens a submenu on pointer motion, and
    // a busy machine may show the root menu only after the pointer came to rest on it.
    uint64_t rootMenu = 0;
    std::vector<uint64_t> submenus;
    int nudge = 0;
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] {
        if (closed()) return true;
        // The root menu is the one window that shows before the pointer opens a submenu; it is
        // kept while the display still has it.
        if (rootMenu == 0 || WindowGeometry(rootMenu).width <= 0) {
            const std::vector<uint64_t> menus = shownWindows(known);
            if (menus.size() != 1) return false;
            rootMenu = menus.front();
        }
        const Geometry root = WindowGeometry(rootMenu);
        Pointer(root.x + root.width / 2 + (nudge++ % 2), root.y + root.height * 3 / 4);
        return !(submenus = shownWindows({id, rootMenu})).empty();
    })) << "no menu with a submenu";
    // A menu takes no click in its first moments (the release of the click that opened it must
    // not pick), so the click is made again until the pick arrives.
    bool ready = closed();
    for (int attempt = 0; attempt < 40 && !ready; ++attempt) {
        const Geometry sub = WindowGeometry(submenus.front());
        Pointer(sub.x + sub.width / 2, sub.y + sub.height / 4 + attempt % 2);
        Shell("xdotool click 1");
        ready = result.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready;
    }
    ASSERT_TRUE(ready) << "no pick reached the window's thread";
    *pick = result.get();
}

}  // namespace

// The X library keeps per-process caches that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

TEST(OnDisplay, NestedPopupPickReturnsToTheWaitingWindowThread) {
    REQUIRE_DISPLAY();
    StringSpy part{"Part", "Rock.Beat 1"};
    part.SetChoices({"Rock.Beat 1", "Rock.Beat 2", "Jazz.Swing", "Jazz.Waltz"});
    DWindow window("popups", {80, 80, 400, 200});
    window.SetScale({10, 10});
    window.Start();
    const uint64_t id = WaitForPlatformWindow(window);
    ASSERT_NE(id, 0u);
    const Geometry g = WindowGeometry(id);

    // A menu closes itself without a pick when the program loses the keyboard focus, as it may
    // for a moment on a display that other programs use before and after this one: the window
    // takes the focus first, and a menu that closes empty-handed is opened again, a few times.
    DPopupMenu menu;
    menu.SetNode(&part);
    int32_t pick = -1;
    for (int round = 0; round < 3 && pick == -1; ++round) {
        Shell("timeout 5 xdotool windowactivate --sync " + std::to_string(id) + " 2>/dev/null");
        PickSwingInTheNestedMenu(window, menu, id, g, &pick);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(pick, 2);
    EXPECT_EQ(part.Value(), "Jazz.Swing");
}

TEST(OnDisplay, TypingIntoALabelWithTheKeyboard) {
    REQUIRE_DISPLAY();
    DLooper app("app");
    StringSpy first{"first", "one"}, second{"second", "two"};
    app.AddChild(&first);
    app.AddChild(&second);
    DWindow window("typing", {80, 80, 900, 260});
    window.SetScale({10, 10});
    auto* panel = new DPanelView("fourrexpanel", LoadPanelZip(SkinFolder(1024) + "rexplayer.zip"));
    panel->AddLabelWithOptions("RexName1", ".app.first", true, DLabel::kPassFocus, "RexName2", 255);
    panel->AddLabelWithOptions("RexName2", ".app.second", true, DLabel::kPassFocus, "RexName1",
                               255);
    window.AddView(panel);
    app.AddChild(&window);
    window.Start();
    const uint64_t id = WaitForPlatformWindow(window);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(OnWindow(window, [&] { panel->BindControls(); }));
    auto* label = panel->Control("RexName1");
    // A busy display may lose keys that arrive before the click has given the label the focus:
    // the edit is made again until it is committed.
    bool committed = false;
    for (int attempt = 0; attempt < 3 && !committed; ++attempt) {
        PointerAt(id, *label, {1, 1}, "click 1");
        Shell("xdotool type --delay 20 abc");
        Shell("xdotool key --delay 20 BackSpace Tab");  // "ab" committed, the focus passes on
        committed = Within(std::chrono::seconds(5), [&] { return first.Value() == "ab"; });
    }
    ASSERT_TRUE(committed) << first.Value().CStr();
    Shell("xdotool type --delay 20 zz");
    Shell("xdotool key --delay 20 Escape");  // never committed
    // Away from the first click, which a second one at its place soon after would make a double
    // click (a label takes no double click).
    PointerAt(id, *label, {6, 1}, "click 1");
    Shell("xdotool type --delay 20 q");
    Shell("xdotool key --delay 20 Return");
    ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return first.Value() == "q"; }))
        << first.Value().CStr();
    EXPECT_EQ(second.Value(), "two");
    window.Quit(true);
    window.WaitForThread(INT64_MAX);
    app.RemoveChild(&window);
}

TEST(OnDisplay, PanelFromTheSkinOnScreenMatchesTheHeadlessRenderAndTakesAKnobDrag) {
    REQUIRE_DISPLAY();
    DLooper app("app");
    DNode gainGroup("gain");
    FloatSpy gain{"gain", 0.0f, 2.0f, 1.0f, "x"};
    StringSpy title{"title", "Lead guitar"};
    app.AddChild(&gainGroup);
    gainGroup.AddChild(&gain);
    app.AddChild(&title);
    auto build = [](DWindow& window) {
        auto* panel =
            new DPanelView("rifflayerpanel", LoadPanelZip(SkinFolder(1024) + "riff_layer.zip"));
        panel->AddKnob("Gain", ".app.gain.gain");
        panel->AddButton("Mute", "NULL", "on", "off", true);
        panel->SetLabelStyle(0, true, "Comsat NavyUnit", 1.2f, {0, 0, 0, 255});
        panel->AddLabel("Title", ".app.title", true, 13);
        panel->AddScaledMeter("LeftMeter", "NULL", {-48, -24, -12, -6, -3, 0}, 1, 0.3f);
        window.AddView(panel);
        return panel;
    };
    // The headless render of the same panel, bound to the same nodes.
    auto headless = std::make_unique<DWindow>("headless", DRect{0, 0, 800, 220});
    headless->SetScale({10, 10});
    DPanelView* still = build(*headless);
    app.AddChild(headless.get());
    headless->Open();
    still->BindControls();
    headless->Paint();

    DWindow window("onscreen", {60, 60, 800, 220});
    window.SetScale({10, 10});
    DPanelView* panel = build(window);
    app.AddChild(&window);
    window.Start();
    const uint64_t id = WaitForPlatformWindow(window);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(OnWindow(window, [&] { panel->BindControls(); }));

    XwdCapture capture;
    int mismatches = -1;
    Within(std::chrono::seconds(20), [&] {
        if (!capture.Read(Shell("xwd -silent -id " + std::to_string(id)))) return false;
        if (capture.width != 800 || capture.height != 220) return false;
        mismatches = 0;
        DBitmap expected;
        expected.ShareFrom(headless->BackBuffer());
        expected.LockPixels();
        for (int y = 0; y < capture.height; ++y)
            for (int x = 0; x < capture.width; ++x) {
                const DColor e = expected.PixelAt(x, y), c = capture.pixels[size_t(y * 800 + x)];
                if (e.red != c.red || e.green != c.green || e.blue != c.blue) ++mismatches;
            }
        expected.UnlockPixels();
        return mismatches == 0;
    });
    // Kept for a person to look at: the screen as captured.
    const std::string folder = std::string(LM_BINARY_DIR) + "/test-artefacts";
    std::filesystem::create_directories(folder);
    const auto bmp = MakeBmp(capture.width, capture.height, capture.pixels);
    std::ofstream(folder + "/riff_layer_1024_on_screen.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    EXPECT_EQ(mismatches, 0);
    // The headless panel goes before the drag moves the node it watches.
    app.RemoveChild(headless.get());
    headless.reset();

    // A drag of 100 pixels upwards from the knob's centre: half the travel, from 0.5 to 1.
    DView* knob = panel->Control("Gain");
    const DPoint centre{knob->Bounds().width / 2, knob->Bounds().height / 2};
    // The press and every move come from one xdotool client, in order; requests of separate
    // clients may reach a loaded server in another order (a release before the drag's last
    // moves ends the drag short), so the release goes only once the knob has followed the
    // pointer to its last place.
    auto moveTo = [&](const DPoint& local) {
        const DPoint p = knob->ToWindow(local);
        return " mousemove --window " + std::to_string(id) + " " +
               std::to_string(std::lround(p.x * 10)) + " " + std::to_string(std::lround(p.y * 10));
    };
    std::string drag = "xdotool" + moveTo(centre) + " mousedown 1";
    for (int step = 1; step <= 10; ++step) drag += moveTo({centre.x, centre.y - float(step)});
    Shell(drag);
    EXPECT_TRUE(Within(std::chrono::seconds(20), [&] { return gain.NormalValue() > 0.99f; }))
        << "the drag's last moves never reached the knob: " << gain.NormalValue();
    Shell("xdotool mouseup 1");
    EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return gain.NormalValue() > 0.99f; }))
        << gain.NormalValue();
    window.Quit(true);
    window.WaitForThread(INT64_MAX);
    app.RemoveChild(&window);
}

TEST(OnDisplay, WindowChangesNeverWaitForABusyMessageThread) {
    REQUIRE_DISPLAY();
    DWindow window("patient", {80, 80, 300, 120});
    window.Start();
    const uint64_t id = WaitForPlatformWindow(window);
    ASSERT_NE(id, 0u);
    // The message thread is held by a long job; the window's changes are posted past it.
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(DWindowSystem::PostToMessageThread([released] { released.wait(); }));
    const bool finished = OnWindow(
        window,
        [&] {
            window.SetTitle("renamed");
            window.SetCursor(4);
            window.Hide();
            window.Show();
            window.SetClientSize(320, 140);
            window.SetPosition({90, 90});
        },
        std::chrono::seconds(3));
    release.set_value();
    EXPECT_TRUE(finished) << "the window's thread waited for the message thread";
    EXPECT_TRUE(Within(std::chrono::seconds(10), [&] {
        return Shell("xdotool getwindowname " + std::to_string(id)).rfind("renamed", 0) == 0;
    }));
    EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return window.ShownCursor() == 4; }));
}
