// A long run of a riff on a real driver: eight layers with their effect chains, drums and a
// metronome, looping on the JACK dummy server through the PortAudio bay. Not part of the test
// suite (it takes minutes): it runs only when LM_LONG_RUN_SECONDS is set and a JACK test server
// is named, e.g.
//   source scripts/services.sh; start_services
//   LM_LONG_RUN_SECONDS=600 build/audio/riffs/audio_riffs_realtime_tests --gtest_filter='LongRun*'
//   grep -ci xrun /tmp/lm-jackd-$$.log; stop_services
// (the server's log names the xruns: its own timer's and a client's that was not finished).
// The audio thread counts its own allocations and file calls from the second period on; each
// period checks that the loop transport moved by exactly the frames the driver delivered (mod the
// loop), and the period starts are timed to find a lost or late one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "audio/backing/DDrummer.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/tests/DrummerRig.h"
#include "audio/effects/DEffectBay.h"
#include "audio/graph/DPortAudioBay.h"
#include "audio/riffs/tests/SongRig.h"
#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using test::AudioThreadProbe;

// Runs last in the root bay's order; everything it measures happens on the audio thread.
class LongRunWatch : public DBay {
public:
    LongRunWatch(DPortAudioBay& driver, DTransportNode& loop)
        : DBay("longrunwatch"), mDriver(driver), mLoop(loop) {}
    void PropagateFrameCount() override {}
    void Process() override {
        const auto now = std::chrono::steady_clock::now();
        const int64_t position = mLoop.SamplePosition();
        const uint64_t frames = mDriver.Position();
        const int64_t length = mLoop.LengthInSamples();
        const bool playing = mLoop.IsPlaying();
        if (mScope) {
            const test::AudioThreadCounts c = mScope->Counts();
            allocations.store(c.allocations);
            fileCalls.store(c.fileCalls);
            locks.store(c.locks);
            const int64_t moved = ((position - mPosition) % length + length) % length;
            const auto delivered = int64_t((frames - mFrames) % uint64_t(length));
            // Play, made on the test's thread, sets the flag while a period may be under way, whose
            // loop has not moved yet: measured from the loop's first move on.
            const bool measured = mMoving;
            if (playing && moved != 0) mMoving = true;
            if (measured && playing && mWasPlaying && moved != delivered &&
                drifts.fetch_add(1) == 0) {
                firstDriftPeriod.store(periods.load());
                firstDriftMoved.store(moved);
                firstDriftDelivered.store(delivered);
            }
            const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - mLast);
            longestGap.store(std::max<int64_t>(longestGap.load(), gap.count()));
        } else {
            mScope.emplace();
        }
        mPosition = position;
        mFrames = frames;
        mWasPlaying = playing;
        mLast = now;
        periods.fetch_add(1);
    }
    // Off the audio thread, once the driver has stopped.
    void Forget() { mScope.reset(); }

    std::atomic<uint64_t> periods{0}, allocations{0}, fileCalls{0}, locks{0}, drifts{0};
    std::atomic<int64_t> longestGap{0};
    // Where the loop first moved otherwise than the driver's frames, to tell a skipped period
    // (moved 0) from a wrap or a seek.
    std::atomic<int64_t> firstDriftPeriod{-1}, firstDriftMoved{0}, firstDriftDelivered{0};

private:
    DPortAudioBay& mDriver;
    DTransportNode& mLoop;
    std::optional<AudioThreadProbe::Scope> mScope;
    int64_t mPosition = 0;
    uint64_t mFrames = 0;
    bool mWasPlaying = false;
    bool mMoving = false;
    std::chrono::steady_clock::time_point mLast;
};

TEST(LongRun, ARiffOfEightLayersDrumsAndMetronomeOnTheJackDummyServer) {
    const char* seconds = std::getenv("LM_LONG_RUN_SECONDS");
    const char* server = std::getenv("LM_JACK_SERVER");
    if (!seconds || !server || !*server)
        GTEST_SKIP() << "set LM_LONG_RUN_SECONDS and start a JACK test server to run";
    const int duration = std::max(1, std::atoi(seconds));

    test::TempFolder loops;
    test::SongRig rig(256);
    DLooper application{"app"};
    application.Run();
    rig.root.SetApplicationNode(&application);
    DRiffBay* riff = rig.AddRiff("riff1", 9, 2, 120000);
    for (int32_t slot = 0; slot < 8; ++slot) rig.LoadConstantLayer(riff, 0.05f, slot);
    platform::rex::LoadLibrary();
    test::WriteLoop(loops, "groove.rx2", test::StepLoop(61440, {0, 15360, 30720, 46080}, 2, 300));
    riff->DrummerBay()->Drummer().LoadPart(test::PartMessage(loops, {{"groove", 50}}));
    riff->Metronome()->LoadPart(test::PartMessage(loops, {{"groove", 1}}));
    for (int32_t slot = 0; slot < 8; ++slot)
        for (DEffectBay* effect : riff->Layer(slot)->Chain()) effect->SetOff(false);

    DPortAudioBay driver("portaudio");
    rig.root.AddBay(&driver);
    try {
        driver.SetupDevice();
    } catch (const std::exception& error) {
        rig.root.RemoveBay(&driver);
        application.Quit(false);
        application.WaitForThread(5000000);
        GTEST_SKIP() << "no device on the JACK server " << server << ": " << error.what();
    }
    const auto& names = driver.DeviceNames();
    if (std::find(names.begin(), names.end(), "system") == names.end()) {
        rig.root.RemoveBay(&driver);
        application.Quit(false);
        application.WaitForThread(5000000);
        GTEST_SKIP() << "PortAudio does not see the JACK server " << server;
    }
    ASSERT_TRUE(driver.SetDeviceByName("system"));
    rig.root.Connect("rs", "MixLeft", "portaudio", "PAoutput1");
    rig.root.Connect("rs", "MixRight", "portaudio", "PAoutput2");
    LongRunWatch watch(driver, rig.player.LoopTransport());
    rig.root.AddBay(&watch);
    rig.root.SetDriverBay(&driver);
    rig.root.Run();
    rig.player.LoopTransport().Play();

    const auto start = std::chrono::steady_clock::now();
    const uint64_t startFrames = driver.Position();
    // The driver's load is the longest period's processing time over the period, per meter
    // interval: sampled here for its worst and its mean over the run.
    double loadSum = 0.0, loadMax = 0.0;
    int loadSamples = 0;
    for (auto until = start + std::chrono::seconds(duration);
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(250ms);
        if (!driver.LoadNode()) continue;
        const double sample = driver.LoadNode()->Value();
        loadSum += sample;
        loadMax = std::max(loadMax, sample);
        ++loadSamples;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t frames = driver.Position() - startFrames;
    const double load = loadSamples > 0 ? loadSum / loadSamples : -1.0;
    rig.root.Stop();
    rig.root.SetDriverBay(nullptr);
    watch.Forget();
    rig.root.RemoveBay(&watch);
    rig.root.RemoveBay(&driver);
    test::DrainLooper(application);
    application.Quit(false);
    application.WaitForThread(5000000);

    // The driver counts the program's frames, at 44100 Hz whatever the server's rate.
    const double expected = elapsed * double(driver.SampleRate());
    std::printf(
        "long run: %.1f s, %llu periods, %llu frames (%.4f of the clock's), load (longest "
        "period's share) mean %.3f max %.3f, longest gap between periods %lld us, loop drifts "
        "%llu, audio-thread allocations %llu, file calls %llu, locks %llu\n",
        elapsed, (unsigned long long)watch.periods.load(), (unsigned long long)frames,
        double(frames) / expected, load, loadMax, (long long)watch.longestGap.load(),
        (unsigned long long)watch.drifts.load(), (unsigned long long)watch.allocations.load(),
        (unsigned long long)watch.fileCalls.load(), (unsigned long long)watch.locks.load());
    EXPECT_EQ(watch.drifts.load(), 0u)
        << "the loop moved by the frames delivered, every period; first drift at period "
        << watch.firstDriftPeriod.load() << ": moved " << watch.firstDriftMoved.load() << " for "
        << watch.firstDriftDelivered.load() << " delivered";
    EXPECT_EQ(watch.allocations.load(), 0u);
    EXPECT_EQ(watch.fileCalls.load(), 0u);
    // No period lost: the driver delivered the clock's frames, within two server periods of
    // start-up slack per minute.
    EXPECT_NEAR(double(frames), expected, 512.0 * (1.0 + elapsed / 60.0));
    EXPECT_TRUE(rig.player.LoopTransport().IsPlaying());
}

}  // namespace
}  // namespace quillfen
