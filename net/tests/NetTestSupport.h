// Shared pieces of the collaboration tests: a node that records the messages it is given (from
// any thread) and lets a test wait for them, and the loopback guard every test program sets.

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/DLooper.h"
#include "platform/Socket.h"

namespace quillfen {
namespace nettest {

// A looper that never runs its thread: whatever is posted to it is handled at once, on the
// poster's thread, and recorded.
class Recorder : public DLooper {
public:
    explicit Recorder(const DString& name = "recorder") : DLooper(name) {}
    void Handle(DMessagePtr message) override {
        std::lock_guard<std::mutex> guard(mLock);
        mMessages.push_back(message);
        mChanged.notify_all();
    }
    bool WaitFor(const std::function<bool(const std::vector<DMessagePtr>&)>& ready,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return ready(mMessages); });
    }
    bool WaitForWhat(int32_t what, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor(
            [what](const std::vector<DMessagePtr>& all) {
                for (const auto& m : all)
                    if (m->What() == what) return true;
                return false;
            },
            timeout);
    }
    DMessagePtr First(int32_t what) {
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& m : mMessages)
            if (m->What() == what) return m;
        return nullptr;
    }
    std::vector<DMessagePtr> Messages() {
        std::lock_guard<std::mutex> guard(mLock);
        return mMessages;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mLock);
        mMessages.clear();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<DMessagePtr> mMessages;
};

// For state the client changes without telling anyone: polls in 1 ms steps up to the time-out.
inline bool Eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// No connection of a test program may leave the machine.
class LoopbackOnly : public ::testing::Environment {
public:
    void SetUp() override { platform::RestrictToLoopback(true); }
};

}  // namespace nettest
}  // namespace quillfen
