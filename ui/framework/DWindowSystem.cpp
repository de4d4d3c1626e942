#include "ui/framework/DWindowSystem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/DEventPump.h"
#include "core/DGeometry.h"
#include "core/DLog.h"
#include "platform/xerrors/XErrors.h"

namespace juce {
// JUCE's own step of its message loop (defined in its Linux messaging code): handles one display
// event or queued message, or answers false at once when there is none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace quillfen {

namespace DWindowSystem {

namespace {

constexpr int kPumpBatch = 256;
std::atomic<bool> gDisplayUp{false};
std::atomic<bool> gLoopRunning{false};
std::thread gMessageThread;

void NoteXError(const char* line) { Log("DWindowSystem - %s\n", line); }

bool DisplayPresent() {
    platform::xerrors::LetPass(&NoteXError);
    // JUCE's X11 code opens the display on first use and leaves the display list empty when none.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

DRect Desktop() {
    DRect bounds;
    CallOnMessageThread([&bounds] {
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
            const auto area = display->userArea;
            bounds = {float(area.getX()), float(area.getY()), float(area.getWidth()),
                      float(area.getHeight())};
        }
    });
    return bounds;
}

// Handles what the display and JUCE's own queue hold, then returns: the application's loop waits
// out the rest of its slice on its semaphore, which a post wakes at once. (JUCE's
// runDispatchLoopUntil would instead poll every millisecond for the whole slice, a thousand
// wake-ups a second while the program does nothing.) Bounded, so a flood of display events
// never starves the application's own queue.
void Pump(int64_t) {
    for (int handled = 0; handled < kPumpBatch && juce::dispatchNextMessageOnSystemQueue(true);
         ++handled) {}
}

}  // namespace

bool StartMessageThread() {
    if (gLoopRunning.load()) return gDisplayUp.load();
    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
    gMessageThread = std::thread([&] {
        // JUCE's X11 connection listens through the message loop's run loop, and only to the
        // one there when it connects. A connection made while no loop existed (the toolkit's
        // desktop reached after an earlier loop here shut down) is heard by none: this loop
        // would paint the windows but never get their clicks or keys. The toolkit's singletons
        // made meanwhile go, as the earlier loop's shut-down let its own go, and this loop
        // connects anew.
        if (!juce::MessageManager::getInstanceWithoutCreating())
            juce::DeletedAtShutdown::deleteAll();
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const bool up = std::getenv("DISPLAY") != nullptr && DisplayPresent();
        gDisplayUp.store(up);
        gLoopRunning.store(up);
        {
            // Notified under the lock: the starter's lock, flag and condition live on its stack
            // and go as soon as it sees the flag.
            std::lock_guard<std::mutex> guard(lock);
            started = true;
            ready.notify_one();
        }
        if (up) juce::MessageManager::getInstance()->runDispatchLoop();
        gLoopRunning.store(false);
        juce::shutdownJuce_GUI();
    });
    std::unique_lock<std::mutex> guard(lock);
    ready.wait(guard, [&] { return started; });
    guard.unlock();
    if (!gDisplayUp.load()) {
        gMessageThread.join();
        return false;
    }
    SetDesktopBoundsProvider(&Desktop);
    return true;
}

void StopMessageThread() {
    if (!gMessageThread.joinable()) return;
    SetDesktopBoundsProvider(nullptr);
    juce::MessageManager::getInstance()->stopDispatchLoop();
    gMessageThread.join();
    gDisplayUp.store(false);
}

bool InstallOnApplicationThread() {
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const bool up = std::getenv("DISPLAY") != nullptr && DisplayPresent();
    gDisplayUp.store(up);
    gLoopRunning.store(up);
    if (up) {
        SetEventPump(&Pump);
        SetDesktopBoundsProvider(&Desktop);
    }
    return up;
}

void UninstallFromApplicationThread() {
    SetEventPump(nullptr);
    SetDesktopBoundsProvider(nullptr);
    gLoopRunning.store(false);
    gDisplayUp.store(false);
    juce::shutdownJuce_GUI();
}

bool IsDisplayUp() { return gDisplayUp.load(); }

bool IsMessageThread() {
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager && manager->isThisTheMessageThread();
}

bool PostToMessageThread(std::function<void()> function) {
    if (!gLoopRunning.load()) return false;
    return juce::MessageManager::callAsync(std::move(function));
}

bool CallOnMessageThread(const std::function<void()>& function) {
    if (IsMessageThread()) {
        function();
        return true;
    }
    if (!gLoopRunning.load()) return false;
    struct State {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::function<void()> function;
    };
    auto state = std::make_shared<State>();
    state->function = function;
    const bool posted = juce::MessageManager::callAsync([state] {
        state->function();
        std::lock_guard<std::mutex> guard(state->lock);
        state->finished = true;
        state->done.notify_all();
    });
    if (!posted) return false;
    std::unique_lock<std::mutex> guard(state->lock);
    state->done.wait(guard, [&] { return state->finished; });
    return true;
}

}  // namespace DWindowSystem

}  // namespace quillfen
