#pragma once
// Shared by the screens' tests: a headless window under ".app" driven by a manual clock, a loop
// transport with a gain automation node on it, layer files, and bounded waits.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/graph/DControlAutoFloatNode.h"
#include "audio/graph/DTransportNode.h"
#include "core/DLooper.h"
#include "ui/framework/tests/FrameworkTestSupport.h"

namespace quillfen::screens_test {

// Polls a condition every millisecond up to the limit (a handshake with another thread, never a
// fixed sleep); answers whether it came true.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ".app" (a looper without a thread, so posts are handled at once on the test's thread) with a
// loop transport "looptp", an automation node "Automation" following it, and a headless window
// at the program's scale of 10.
struct ScreenDesk {
    DLooper app{"app"};
    DTransportNode transport{"looptp", 44100.0f, true, 960};
    DControlAutoFloatNode automation{"Automation", 0.0f, 1.0f, 1.0f, "dB"};
    DWindow window;
    // Far ahead of the window's own clock, which it read when it opened.
    int64_t clock = INT64_MAX / 2;

    explicit ScreenDesk(int widthPixels = 1200, int heightPixels = 400)
        : window("desk", {0, 0, float(widthPixels), float(heightPixels)}) {
        app.AddChild(&transport);
        app.AddChild(&automation);
        app.AddChild(&window);
        automation.SetTransport(&transport);
        window.SetScale({10, 10});
        window.Open();
    }
    ~ScreenDesk() {
        automation.SetTransport(nullptr);
        window.Close();
    }
    // One timer period of the window's clock.
    void Tick() {
        clock += DWindow::kTimerMicroseconds;
        window.RunTimers(clock);
    }
    void Send(DMessagePtr message) { window.Handle(std::move(message)); }
    void Mouse(const DView& view, int32_t code, const DPoint& local, int32_t buttons) {
        const DPoint p = view.ToWindow(local);
        Send(testing::Mouse(code, p.x * 10, p.y * 10, buttons));
    }
};

// A scratch folder removed with its content.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& name)
        // Below the build folder: other tests of this program move the temporary folder.
        : path(std::filesystem::path(LM_BINARY_DIR) / "ui" / "screens" / "scratch" /
               (name + "-" + std::to_string(std::random_device{}()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

// A ".psf" layer (interleaved stereo 32-bit float) of sines: amplitude per channel, a period of
// 'period' frames.
inline void WriteSineLayer(const std::string& path, int64_t frames, float left, float right,
                           int period = 64) {
    std::vector<float> samples(size_t(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        const float s = float(std::sin(2.0 * M_PI * double(i % period) / double(period)));
        samples[size_t(2 * i)] = left * s;
        samples[size_t(2 * i + 1)] = right * s;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              std::streamsize(samples.size() * sizeof(float)));
}

}  // namespace quillfen::screens_test
