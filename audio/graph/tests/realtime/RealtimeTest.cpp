#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "audio/graph/tests/MixerGraphRig.h"
#include "audio/graph/tests/realtime/AudioThreadProbe.h"

using namespace quillfen;
using quillfen::test::AudioThreadProbe;
using quillfen::test::AudioThreadCounts;

namespace {

// Runs f on a fresh thread (the "audio thread") while counting there.
AudioThreadCounts CountOnAudioThread(const std::function<void()>& f) {
    AudioThreadCounts counts;
    std::thread audio([&] {
        AudioThreadProbe::Scope scope;
        f();
        counts = scope.Counts();
    });
    audio.join();
    return counts;
}

TEST(AudioThreadProbe, SeesAllocationsAndLocks) {
    std::mutex mutex;
    auto counts = CountOnAudioThread([&] {
        int* volatile p = new int(3);  // volatile: the pair may not be optimised away
        delete p;
        std::lock_guard guard(mutex);
    });
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.locks, 1u);
    // Other threads are not counted.
    auto quiet = CountOnAudioThread([] {});
    EXPECT_EQ(quiet.allocations, 0u);
}

TEST(AudioThread, APeriodOfTheMixerGraphAllocatesAndLocksNothing) {
    for (int frames : {64, 256, 4096}) {
        test::MixerGraphRig rig(frames);
        auto counts = CountOnAudioThread([&] {
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(rig.driver.ProcessBuffer());
        });
        EXPECT_EQ(counts.allocations, 0u) << frames << " frames";
        EXPECT_EQ(counts.locks, 0u) << frames << " frames";
        EXPECT_EQ(rig.mixer.MixLeft()->FrameCount(), frames);
        EXPECT_GT(rig.mixer.MeterLeft()->Value(), 0.0f);
    }
}

TEST(AudioThread, AQueuedMessageIsTheOnlyCostOfItsPeriod) {
    test::MixerGraphRig rig(256);
    // Mail costs the queue lock for the period that drains it, and nothing the period after.
    rig.root.PostMessage(&rig.mixer, DMessage::Make(4242));
    auto withMail = CountOnAudioThread([&] { rig.driver.ProcessBuffer(); });
    EXPECT_GE(withMail.locks, 1u);
    auto after = CountOnAudioThread([&] { rig.driver.ProcessBuffer(); });
    EXPECT_EQ(after.locks, 0u);
    EXPECT_EQ(after.allocations, 0u);
}

}  // namespace
