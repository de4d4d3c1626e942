// A window on the display whose paint (called by the toolkit on its message thread) touches a
// counter that this program's own thread also writes: with --race neither side takes a lock, and
// the thread sanitizer must report the race with the toolkit's frames on the stack; without it
// both sides take a lock and the program ends cleanly after a few paints. Built only into the
// thread sanitizer's build, over a copy of the window built with LM_PLANTED_RACE; run by
// tools/guards/planted_violations.py.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/DMessage.h"
#include "ui/framework/DView.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/DWindowSystem.h"

namespace quillfen::test {

namespace {
bool gLocked = true;
std::mutex gLock;
long gShared = 0;
std::atomic<int> gPaints{0};
}  // namespace

// Called from the window's paint.
void TouchPlantedRace() {
    if (gLocked) {
        std::lock_guard<std::mutex> guard(gLock);
        ++gShared;
    } else {
        ++gShared;
    }
    ++gPaints;
}

}  // namespace quillfen::test

namespace {

using namespace quillfen;

struct Repaint : DMessageFunctor {
    DWindow* window = nullptr;
    void Invoke() override { window->InvalidateAll(); }
};

}  // namespace

int main(int argc, char** argv) {
    test::gLocked = !(argc > 1 && std::strcmp(argv[1], "--race") == 0);
    if (!std::getenv("DISPLAY") || !DWindowSystem::StartMessageThread()) {
        std::fprintf(stderr, "planted race: no display (DISPLAY unset or it cannot be opened)\n");
        return 2;
    }
    int paints = 0;
    {
        DWindow window("plantedrace", {40, 40, 120, 80});
        window.RootView()->paintsBackground = true;
        window.Start();
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop.load()) {
                if (test::gLocked) {
                    std::lock_guard<std::mutex> guard(test::gLock);
                    ++test::gShared;
                } else {
                    ++test::gShared;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto repaint = std::make_shared<Repaint>();
        repaint->window = &window;
        // Paints until a handful have run, or a deadline: a racing build stops at the first
        // report (halt_on_error).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (test::gPaints.load() < 5 && std::chrono::steady_clock::now() < deadline) {
            auto message = DMessage::Make(kRunFunctionMessage);
            message->AddFunctor("runfunction", repaint);
            window.PostMessage(&window, message);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        writer.join();
        paints = test::gPaints.load();
    }
    DWindowSystem::StopMessageThread();
    if (paints < 5) {
        std::fprintf(stderr, "planted race: the window painted %d times in 20 s\n", paints);
        return 3;
    }
    std::printf("planted race: %d paints, no race reported\n", paints);
    return 0;
}
