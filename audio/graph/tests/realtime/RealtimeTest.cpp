#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "audio/graph/tests/MixerGraphRig.h"
#include "core/tests/realtime/AudioThreadProbe.h"
#include "core/DLockGuard.h"

using namespace quillfen;
using quillfen::test::AudioThreadProbe;
using quillfen::test::AudioThreadCounts;

namespace {

AudioThreadCounts CountOnAudioThread(const std::function<void()>& f) {
    return AudioThreadProbe::CountOnNewThread(f);
}

TEST(AudioThreadProbe, SeesAllocationsLocksAndFileCalls) {
    std::mutex mutex;
    char path[] = "/tmp/lm-probe-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    auto counts = CountOnAudioThread([&] {
        int* volatile p = new int(3);  // volatile: the pair may not be optimised away
        delete p;
        std::lock_guard guard(mutex);
        int file = ::open(path, O_WRONLY);
        (void)!::write(file, "x", 1);
        ::fsync(file);
        ::close(file);
        ::unlink(path);
    });
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.locks, 1u);
    EXPECT_EQ(counts.fileCalls, 5u);
    // Other threads are not counted.
    auto quiet = CountOnAudioThread([] {});
    EXPECT_EQ(quiet.allocations, 0u);
    EXPECT_EQ(quiet.fileCalls, 0u);
}

TEST(AudioThread, APeriodOfTheMixerGraphAllocatesAndLocksNothing) {
    for (int frames : {64, 256, 4096}) {
        test::MixerGraphRig rig(frames);
        auto counts = CountOnAudioThread([&] {
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(rig.driver.ProcessBuffer());
        });
        EXPECT_EQ(counts.allocations, 0u) << frames << " frames";
        EXPECT_EQ(counts.locks, 0u) << frames << " frames";
        EXPECT_EQ(counts.fileCalls, 0u) << frames << " frames";
        EXPECT_EQ(rig.mixer.MixLeft()->FrameCount(), frames);
        EXPECT_GT(rig.mixer.MeterLeft()->Value(), 0.0f);
    }
}

TEST(AudioThread, QueuedMessagesAreHandledWithoutWaitingOnTheQueueLock) {
    test::MixerGraphRig rig(256);
    test::CallbackNode watcher("watcher");
    rig.mixer.AddChild(&watcher);
    std::thread::id handledOn;
    watcher.onMessage = [&](const DMessagePtr&) { handledOn = std::this_thread::get_id(); };
    rig.root.PostMessage(&watcher, DMessage::Make(4242));
    std::thread::id audioId;
    auto counts = CountOnAudioThread([&] {
        audioId = std::this_thread::get_id();
        rig.driver.ProcessBuffer();
    });
    EXPECT_EQ(handledOn, audioId);
    EXPECT_EQ(counts.locks, 0u) << "the queue lock is only tried";
    EXPECT_EQ(counts.allocations, 0u);

    // A poster holding the queue lock delays the message by a period instead of blocking it.
    handledOn = {};
    rig.root.PostMessage(&watcher, DMessage::Make(4243));
    {
        DLockGuard held(rig.root.GraphLooper()->GetLock());
        CountOnAudioThread([&] { rig.driver.ProcessBuffer(); });
    }
    EXPECT_EQ(handledOn, std::thread::id());
    CountOnAudioThread([&] { rig.driver.ProcessBuffer(); });
    EXPECT_NE(handledOn, std::thread::id());
    rig.mixer.RemoveChild(&watcher);
}

}  // namespace
