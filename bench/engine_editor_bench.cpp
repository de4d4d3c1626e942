// The amp engine's editor drawing:
//   full repaint      : an 851 x 510 editor (background, 24 knobs, labels) painted whole, printed
//                       as a share of the 40 ms tick
//   blend kinds       : a full-canvas blit per pixel kind (blend, copy, tint, modulate), Mpixel/s
//   text              : a 40-character line in the test font
//   frame to server   : a full frame sent to the X server in bands (needs DISPLAY; the paint is
//                       empty, so the time is the wake-up, the copy into bands and put_image)
//   TGA and gzip      : decoding an 851 x 510 32-bit image, plain and gzip-compressed, MB/s
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "engine/document/resources/Provider.h"
#include "engine/editor/graphics/Bitmap.h"
#include "engine/editor/graphics/Painter.h"
#include "engine/editor/graphics/Window.h"
#include "engine/editor/widgets/Controls.h"
#include "engine/editor/widgets/Root.h"
#include "platform/Gzip.h"

namespace {

using namespace Vosk::Application;
using Graphics::BasicPoint;
using Graphics::BasicRect;
using Graphics::Bitmap;

// Times the editor's drawing and image loading on one fixed canvas size, with bitmaps made from
// seeded noise so that repeated runs see the same pixels. Noise supplies the bitmaps, and Tga
// wraps one in a file header for the decoding case. The drawing cases need no display, since they
// paint into a pixel vector or a headless window. The X server case instead waits on a condition
// variable until its window has called back with a paint. Bitmaps, fonts and windows are set up
// before the timed loops.
constexpr int kW = 851, kH = 510;

// The generator restarts from the same seed on each call, so equal sizes give equal pixels. Random
// top bytes are stored even when alpha is false, so the two kinds of bitmap differ by the
// constructor flag and not by their data.
Bitmap Noise(int w, int h, bool alpha) {
    Bitmap b(w, h, 0, alpha);
    std::mt19937 rng(3);
    for (int i = 0; i < w * h; ++i) b.Pixels()[i] = rng();
    return b;
}

// Builds an uncompressed 32-bit true-colour image: an 18-byte header, then the pixels copied as
// they lie in memory, which needs rows without gaps. Sizes go low byte first, so a width of 851 is
// stored as 83 and 3 (3 * 256 + 83). The 0x20 flag puts the first row at the top.
std::string Tga(const Bitmap& b) {
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = char(b.Width() & 255), t[13] = char(b.Width() >> 8);
    t[14] = char(b.Height() & 255), t[15] = char(b.Height() >> 8);
    t[16] = 32, t[17] = 0x20;
    t.append(reinterpret_cast<const char*>(b.Pixels()), std::size_t(b.Width()) * b.Height() * 4);
    return t;
}

void BM_FullRepaint(benchmark::State& state) {
    Widgets::Root root({kW, kH});
    auto window = Graphics::Window::CreateHeadless(root.Manager(), {0, 0, kW, kH}, nullptr);
    Graphics::HeadlessWindow input(*window);
    const Bitmap background = Noise(kW, kH, false);
    // One 40-pixel-wide column holding 64 square frames, matching the frame count of 64 given to
    // each knob below.
    const Bitmap strip = Noise(40, 40 * 64, true);
    Res::CachedProvider provider;
    provider.AddArchive(std::string(LM_SOURCE_DIR) + "/engine/editor/widgets/tests/data");
    const Graphics::BitmapFont* font = provider.Fonts().Acquire("Font.tgz");
    new Widgets::StaticImage(&root, &background);
    for (int i = 0; i < 24; ++i) {
        // Two rows of twelve: i = 13 is column 1 of row 1, so its knob sits at x = 88, y = 260 and
        // its label 50 pixels lower.
        auto* knob =
            new Widgets::Knob(&root, BasicPoint<int>(20 + (i % 12) * 68, 60 + (i / 12) * 200),
                              &strip, 64, 0.0f, 1.0f, 64);
        // Values run evenly from 0 for the first knob to 1 for the last, so the knobs don't all
        // share one position.
        knob->SetValue(float(i) / 23.0f);
        new Widgets::StaticText(&root, {20 + (i % 12) * 68, 110 + (i / 12) * 200, 60, 10}, font,
                                0xFFFFFFFFu, 1, 0, "Gain " + std::to_string(i));
    }
    double seconds = 0;
    for (auto _ : state) {
        window->Forward({0, 0, kW, kH});
        // The clock starts after Forward, so the share counter covers Paint alone, while the
        // library's own time per iteration includes both.
        const auto start = std::chrono::steady_clock::now();
        input.Paint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Mean seconds per paint over the tick length: a 2 ms paint gives 0.002 / 0.040 * 100 = 5.
    state.counters["share_of_tick_%"] = seconds / double(state.iterations()) / 0.040 * 100.0;
    provider.Fonts().Release(font);
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);

void BM_BlendKind(benchmark::State& state) {
    const int kind = int(state.range(0));
    std::vector<std::uint32_t> canvas(std::size_t(kW) * kH, 0xFF202020u);
    Graphics::Painter painter(canvas.data(), kW, kH, kW);
    const Bitmap withAlpha = Noise(kW, kH, true), opaque = Noise(kW, kH, false);
    // Exactly one branch matches for each registered kind. The canvas is not reset between passes,
    // so the blending kinds work on the result of the pass before.
    for (auto _ : state) {
        if (kind == 0) painter.DrawBitmap(&withAlpha, {0, 0}, {0, 0, kW, kH});
        if (kind == 1) painter.DrawBitmap(&opaque, {0, 0}, {0, 0, kW, kH});
        if (kind == 2)
            painter.DrawBitmapColoured(&withAlpha, 0, 0xFFC08040u, {0, 0}, {0, 0, kW, kH});
        if (kind == 3)
            painter.DrawBitmapColoured(&withAlpha, 1, 0xC0C08040u, {0, 0}, {0, 0, kW, kH});
        benchmark::DoNotOptimize(canvas.data());
    }
    state.SetLabel(kind == 0 ? "blend" : kind == 1 ? "copy" : kind == 2 ? "tint" : "modulate");
    // kIsRate divides the total by the elapsed time. One pass is 434,010 pixels, so 1000 passes in
    // half a second show as about 868.
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlendKind)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_Text(benchmark::State& state) {
    Res::CachedProvider provider;
    provider.AddArchive(std::string(LM_SOURCE_DIR) + "/engine/editor/widgets/tests/data");
    const Graphics::BitmapFont* font = provider.Fonts().Acquire("Font.tgz");
    std::vector<std::uint32_t> canvas(std::size_t(kW) * kH, 0);
    Graphics::Painter painter(canvas.data(), kW, kH, kW);
    const std::string line = "The quick brown fox jumps over the dog 0";
    for (auto _ : state) {
        painter.DrawText(font, 0xFFFFFFFFu, line, {10, 10, 400, 12}, 1, 0);
        benchmark::DoNotOptimize(canvas.data());
    }
    // Counts characters, spaces included, so the figure stays right if the line's length changes.
    state.counters["chars/s"] = benchmark::Counter(double(line.size()) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    provider.Fonts().Release(font);
}
BENCHMARK(BM_Text)->Unit(benchmark::kMicrosecond);

// Counts paints so the benchmark waits for each frame to reach the editor thread.
struct FrameWaiter : Graphics::Window::Callback {
    void Attach(Graphics::Window*) override {}
    void Detach(Graphics::Window*) override {}
    // Draws nothing; it only raises the count under the lock and wakes the benchmark loop waiting
    // on cv.
    void OnPaint(Graphics::Painter*, const BasicRect<int>&) override {
        std::lock_guard<std::mutex> g(m);
        ++paints;
        cv.notify_all();
    }
    void OnMouseMove(const BasicPoint<int>&, int) override {}
    void OnMouseDown(const BasicPoint<int>&, int, int) override {}
    void OnMouseUp(const BasicPoint<int>&, int, int) override {}
    void OnKey(Graphics::KeyboardButtons, char, int) override {}
    void OnTimer() override {}
    void OnFocusLost() override {}
    void BeginUpdate() override {}
    void EndUpdate() override {}
    // Guards paints, which the painting thread writes and the benchmark loop reads.
    std::mutex m;
    std::condition_variable cv;
    long paints = 0;
};

void BM_FrameToServer(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY");
        return;
    }
    // Declared before the window so that it is destroyed after it: the window holds a pointer to
    // this callback.
    FrameWaiter waiter;
    Graphics::Window window(&waiter, nullptr, {0, 0, kW, kH}, true, false, nullptr);
    if (window.Handle() == 0) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(waiter.m);
        // The count is read before the frame is requested, so a paint that finishes before the
        // wait begins still satisfies the test; with before = 7, the wait ends at 8. The lock is
        // dropped around Forward because OnPaint needs the same mutex, which is not recursive.
        const long before = waiter.paints;
        lock.unlock();
        window.Forward({0, 0, kW, kH});
        lock.lock();
        waiter.cv.wait(lock, [&] { return waiter.paints > before; });
    }
}
// The loop's thread sleeps for much of each frame, so processor time would leave out most of what
// is being measured.
BENCHMARK(BM_FrameToServer)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DecodeTga(benchmark::State& state) {
    const bool gzip = state.range(0) != 0;
    const std::string plain = Tga(Noise(kW, kH, true));
    const std::string data = gzip ? quillfen::platform::GzipCompress(plain, "bench.tga") : plain;
    for (auto _ : state) {
        // A fresh stream and bitmap each pass, so the time also includes copying the input into
        // the stream.
        std::istringstream in(data);
        Bitmap b;
        b.LoadTgaStream(in, std::uint32_t(data.size()));
        benchmark::DoNotOptimize(b.Pixels());
    }
    state.SetLabel(gzip ? "gzip" : "plain");
    // Both cases count the uncompressed size, which keeps their rates comparable as decoded
    // output.
    state.SetBytesProcessed(std::int64_t(plain.size()) * state.iterations());
}
BENCHMARK(BM_DecodeTga)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
