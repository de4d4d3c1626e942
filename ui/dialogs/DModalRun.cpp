/*
 * Turns an asynchronous window into a blocking call. Run hands the launch a callback that fills a
 * shared Wait, then either pumps messages itself or sleeps on the condition until the answer is
 * there. Both paths also watch the display and cancel the open windows when it goes down.
 */
#include "ui/dialogs/DModalRun.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ui/framework/DWindowSystem.h"

namespace quillfen::DModalRun {

namespace {

struct Wait {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int answer = 0;
};

}  // namespace

bool Run(const std::function<void(Done)>& launch, int& answer) {
    if (!DWindowSystem::IsDisplayUp()) return false;
    // Shared with the callback, because a late answer can arrive after Run has returned.
    auto wait = std::make_shared<Wait>();
    Done done = [wait](int value) {
        std::lock_guard<std::mutex> guard(wait->lock);
        // The first answer wins; later calls change nothing.
        if (wait->finished) return;
        wait->answer = value;
        wait->finished = true;
        wait->done.notify_all();
    };
    auto finished = [wait] {
        std::lock_guard<std::mutex> guard(wait->lock);
        return wait->finished;
    };
    if (DWindowSystem::IsMessageThread()) {
        launch(done);
        auto* manager = juce::MessageManager::getInstance();
        while (!finished()) {
            // Pumps in slices of 20 ms, so a finished answer or a lost display is noticed between
            // them.
            if (!manager->runDispatchLoopUntil(20) || !DWindowSystem::IsDisplayUp()) {
                CancelAll();
                break;
            }
        }
    } else {
        if (!DWindowSystem::PostToMessageThread([launch, done] { launch(done); })) return false;
        std::unique_lock<std::mutex> guard(wait->lock);
        while (!wait->finished) {
            if (wait->done.wait_for(guard, std::chrono::milliseconds(50),
                                    [&] { return wait->finished; }))
                break;
            if (!DWindowSystem::IsDisplayUp()) {
                // The callback needs this lock to deliver its answer, so it is not held while the
                // cancel is posted; the wait below then gives the windows one second.
                guard.unlock();
                DWindowSystem::PostToMessageThread(&CancelAll);
                guard.lock();
                wait->done.wait_for(guard, std::chrono::seconds(1), [&] { return wait->finished; });
                break;
            }
        }
    }
    std::lock_guard<std::mutex> guard(wait->lock);
    // On failure the caller's answer stays untouched.
    if (!wait->finished) return false;
    answer = wait->answer;
    return true;
}

void CancelAll() {
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
        modal->cancelAllModalComponents();
}

}  // namespace quillfen::DModalRun
