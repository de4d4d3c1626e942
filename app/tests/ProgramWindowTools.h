#pragma once
// What a test of the real program on a display does with its windows, as a user would: finds the
// main window, clicks at a pixel of a window, keeps screenshots of a window or of the whole
// screen, finds the main view's panels and the input's effect selector bar of the narrowest skin
// where the program draws them, and plays a tone into the program's input on a JACK server while
// it records the program's output. Every outside tool goes through xdotool, wmctrl and xwd.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "app/tests/ProgramTestSupport.h"
#include "platform/asio/JackProbe.h"
#include "ui/framework/tests/DisplayTools.h"

namespace quillfen::apptest {

// The first visible window whose title starts with the text (an extended regular expression
// for xdotool), 0 for none.
inline uint64_t VisibleWindow(const std::string& title) {
    const std::string found = quillfen::testing::Shell("xdotool search --onlyvisible --name '" +
                                                       title + "' 2>/dev/null | head -n 1");
    return std::strtoull(found.c_str(), nullptr, 10);
}

// A click at a pixel of the window, raised first.
inline void ClickInWindow(uint64_t window, int x, int y) {
    const std::string id = std::to_string(window);
    std::system(("xdotool windowactivate --sync " + id + " >/dev/null 2>&1; xdotool mousemove " +
                 "--window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1")
                    .c_str());
}

// A click at a pixel of the screen, where a menu that is no window of the program's own lies.
inline void ClickOnScreen(int x, int y) {
    std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                 " sleep 0.3 mousemove " + std::to_string(x + 1) + " " + std::to_string(y) +
                 " sleep 0.3 click 1")
                    .c_str());
}

// The pixels of the window (of the whole screen for 0) now, kept as a test artefact under the
// name given.
inline quillfen::testing::XwdCapture CaptureWindow(uint64_t window, const std::string& name) {
    const std::string shot = ArtefactPath(name + ".xwd");
    const std::string which = window ? "-id " + std::to_string(window) : std::string("-root");
    std::system(("xwd -silent " + which + " > '" + shot + "' 2>/dev/null").c_str());
    quillfen::testing::XwdCapture capture;
    capture.Read(ReadAppFile(shot));
    return capture;
}

// The main window's top left corner on the screen.
inline std::pair<int, int> WindowOrigin(uint64_t window) {
    const std::string geometry = quillfen::testing::Shell("xdotool getwindowgeometry --shell " +
                                                          std::to_string(window) + " 2>/dev/null");
    auto field = [&](const char* name) {
        const size_t at = geometry.find(name);
        return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::strlen(name));
    };
    return {field("X="), field("Y=")};
}

// The main view of the narrowest skin with the input panel closed: the song panel, the riff
// list, the riff recorder and the input panel from top to bottom, each as tall as its backdrop.
class ProgramMainBands {
public:
    static constexpr int kSkin = 800;
    ProgramMainBands()
        : mPanels{{kSkin, "song.zip"},
                  {kSkin, "riff_list.zip"},
                  {kSkin, "riff_recorder.zip"},
                  {kSkin, "input_monitor_closed.zip"}} {
        for (int i = 0; i < 4; ++i) mBands[i + 1] = mBands[i] + mPanels[i].Backdrop("boundsheight");
    }
    int Width() const { return mPanels[0].Backdrop("boundswidth"); }
    int Height() const { return mBands[4]; }
    // Whether the window shows the main view whole: its size, and no band left black.
    bool Drawn(const quillfen::testing::XwdCapture& capture) const {
        if (capture.width != Width() || capture.height != Height()) return false;
        for (int band = 0; band < 4; ++band) {
            size_t bright = 0, all = 0;
            for (int y = mBands[band]; y < mBands[band + 1]; ++y)
                for (int x = 0; x < capture.width; ++x, ++all) {
                    const DColor c = capture.pixels[size_t(y) * capture.width + x];
                    bright += c.red + c.green + c.blue > 60;
                }
            if (!all || bright * 2 < all) return false;
        }
        return true;
    }
    // The middle of a control of a panel (0 song, 1 riff list, 2 riff recorder, 3 input) in
    // pixels of the window; {-1, -1} when the panel has none of that name.
    std::pair<int, int> Middle(int panel, const char* name) const {
        const auto [x, y] = mPanels[panel].Middle(name);
        if (x < 0) return {-1, -1};
        return {x, mBands[panel] + y};
    }

private:
    SkinPanel mPanels[4];
    int mBands[5] = {0, 0, 0, 0, 0};
};

// Whether a pixel is of a selector button's face: plain, chosen, and its on/off cap off and on
// (the selector's own colours: light enough that its dark names read on them, the cap dark while
// off).
inline bool SelectorFace(const DColor& p) {
    return ColoursNear(p, {200, 190, 176, 255}) || ColoursNear(p, {226, 200, 150, 255}) ||
           ColoursNear(p, {92, 86, 80, 255}) || ColoursNear(p, {120, 200, 90, 255});
}

// The selector button faces 8 pixels wide and more that a row of the screenshot crosses between
// the columns given, as [first, last] pixel columns, left to right.
inline std::vector<std::pair<int, int>> SelectorFaces(const quillfen::testing::XwdCapture& c, int y,
                                                      int from, int end) {
    std::vector<std::pair<int, int>> found;
    int start = -1;
    for (int x = from; x <= end; ++x) {
        const bool face =
            x < end && y < c.height && SelectorFace(c.pixels[size_t(y) * c.width + x]);
        if (face && start < 0) start = x;
        if (!face && start >= 0) {
            if (x - start >= 8) found.push_back({start, x - 1});
            start = -1;
        }
    }
    return found;
}

// The input's effect selector bar as the opened input panel shows it: the main view lays the
// open panel over its bottom from 0.185 of its width on and puts the selector into it at 0.012
// and 0.058 of that width. Its buttons are found on a line through their faces by the colours
// the faces are drawn in (plain, chosen, switched on).
class EffectSelectorBar {
public:
    static constexpr int kSkin = ProgramMainBands::kSkin;
    explicit EffectSelectorBar(int windowHeight)
        : mOpen(kSkin, "input_monitor_open.zip"), mBar(kSkin, "selector_bar.zip") {
        mLeft = kSkin * 0.185 + kSkin * 0.012;
        mTop = windowHeight - mOpen.Backdrop("boundsheight") + kSkin * 0.058;
    }
    // A line through the buttons under their labels (the buttons start 3.5 pixels under the
    // bar's top and take 0.65 of its height).
    int ButtonLine() const { return int(mTop + 3.5 + 0.65 * mBar.Backdrop("boundsheight") * 0.9); }
    // The buttons left to right, as [first, last] pixel columns of their faces 8 pixels wide
    // and more.
    std::vector<std::pair<int, int>> Buttons(const quillfen::testing::XwdCapture& c) const {
        return SelectorFaces(c, ButtonLine(), int(mLeft),
                             std::min(c.width, int(mLeft) + mBar.Backdrop("boundswidth") + 2));
    }
    // The middle of the menu arrow a popup button shows at its left end, drawn black once the
    // button's node holds a value: the black pixels in the button's left third above its label
    // line. {-1, -1} when there are none.
    std::pair<int, int> Arrow(const quillfen::testing::XwdCapture& c,
                              const std::pair<int, int>& button) const {
        int left = c.width, right = -1, top = c.height, bottom = -1;
        const int line = ButtonLine();
        for (int y = std::max(0, line - 24); y < line && y < c.height; ++y)
            for (int x = button.first; x < button.first + (button.second - button.first) / 3; ++x) {
                const DColor p = c.pixels[size_t(y) * c.width + x];
                if (p.red + p.green + p.blue > 40) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        if (right < 0) return {-1, -1};
        return {(left + right) / 2, (top + bottom) / 2};
    }

private:
    SkinPanel mOpen, mBar;
    double mLeft = 0, mTop = 0;
};

// Plays a tone into the program's first input on the JACK server named for the time given and
// records the program's left output meanwhile; rate is answered the server's rate, and xruns the
// server's late cycles meanwhile.
inline std::vector<float> PlayThroughProgram(const std::string& server, double seconds, float level,
                                             float pitch, double& rate, int* xruns = nullptr) {
    using namespace std::chrono_literals;
    asio::JackProbe probe;
    std::string why;
    if (!probe.Open(server, why)) return {};
    if (!probe.Start("lutemill:in_1", "lutemill:out_1", "lutemill:out_2", level, pitch, seconds))
        return {};
    const auto wanted = size_t(probe.SampleRate() * seconds);
    for (auto until = std::chrono::steady_clock::now() + 30s;
         probe.Recorded() < wanted && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    probe.Stop();
    rate = probe.SampleRate();
    if (xruns) *xruns = probe.Xruns();
    return probe.Left();
}

}  // namespace quillfen::apptest
