// The long run: a riff of eight layers with every effect of their chains on, drums, a metronome
// and a recording, looping on the JACK dummy server through the PortAudio bay. What the program
// controls is measured on the audio thread, period by period: how long the graph took (median,
// 99.9th percentile and the longest, as shares of the period) and that it allocated, locked,
// waited and touched a file zero times. The server's own xruns (its dummy timer misses) are
// reported beside them and not counted against the program. A bench, never run by ctest:
//   scripts/bench longrun            (starts the services; LM_LONG_RUN_SECONDS, default 600)
//   source scripts/services.sh; start_services
//   LM_LONG_RUN_SECONDS=30 LM_JACK_LOG=/tmp/lm-jackd-$$.log build/bench/longrun_bench
// Targets: the longest period within 50 % of the period, the 99.9th percentile within 25 %.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/backing/DDrummer.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/DMetronome.h"
#include "audio/backing/tests/DrummerRig.h"
#include "audio/effects/DEffectBay.h"
#include "audio/graph/DPortAudioBay.h"
#include "audio/riffs/tests/SongRig.h"
#include "bench/BenchEnvironment.h"
#include "core/tests/realtime/AudioThreadProbe.h"
#include "platform/tests/support/RequireService.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using test::AudioThreadProbe;

// The PortAudio bay, timing each period: the driver reads its clock once before the graph runs and
// once after it, on the audio thread. Between the two the probe counts; the driver's own wait for
// the next period (JACK's semaphore) lies outside and is not the program's.
class TimedPortAudioBay : public DPortAudioBay {
public:
    TimedPortAudioBay(const DString& name, size_t capacity) : DPortAudioBay(name) {
        mBusy.resize(capacity);
        mCpu.resize(capacity);
    }

    // Off the audio thread, once the driver has stopped: the busy time of every period measured.
    std::vector<int64_t> Busy() const {
        return {mBusy.begin(), mBusy.begin() + long(std::min(mCount.load(), mBusy.size()))};
    }
    // The CPU time the audio thread itself spent in each of those periods: the wall time less
    // what the machine's other processes took from it (this bench's server is not real-time, so
    // on a shared machine the scheduler may hold the thread in the middle of a period).
    std::vector<int64_t> Cpu() const {
        return {mCpu.begin(), mCpu.begin() + long(std::min(mCount.load(), mCpu.size()))};
    }
    test::AudioThreadCounts Counts() const {
        return {allocations.load(), locks.load(), fileCalls.load(), frees.load()};
    }
    void Forget() { mScope.reset(); }

    mutable std::atomic<uint64_t> allocations{0}, locks{0}, fileCalls{0}, frees{0};

protected:
    int64_t PeriodClock() const override {
        const int64_t now = DDriverBay::PeriodClock();
        if (!mInPeriod) {
            mInPeriod = true;
            mStart = now;
            mCpuStart = ThreadCpuNow();
            if (!mScope) {
                mScope.emplace();
            } else {
                LmAudioThreadProbeSetCounting(true);
            }
            return now;
        }
        mInPeriod = false;
        LmAudioThreadProbeSetCounting(false);
        const int64_t cpu = ThreadCpuNow() - mCpuStart;
        const test::AudioThreadCounts c = mScope->Counts();
        allocations.store(c.allocations);
        locks.store(c.locks);
        fileCalls.store(c.fileCalls);
        frees.store(c.frees);
        // The first period builds what the rest reuse: measured from the second on.
        if (mSeen++ > 0) {
            const size_t i = mCount.load(std::memory_order_relaxed);
            if (i < mBusy.size()) {
                mBusy[i] = now - mStart;
                mCpu[i] = cpu;
            }
            mCount.store(i + 1, std::memory_order_release);
        }
        return now;
    }

private:
    static int64_t ThreadCpuNow() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    mutable std::vector<int64_t> mBusy;
    mutable std::vector<int64_t> mCpu;
    mutable int64_t mCpuStart = 0;
    mutable std::atomic<size_t> mCount{0};
    mutable std::optional<AudioThreadProbe::Scope> mScope;
    mutable bool mInPeriod = false;
    mutable int64_t mStart = 0;
    mutable uint64_t mSeen = 0;
};

// Lines of the server's log that report an xrun (its timer's or a late client's).
int XrunsLogged(const char* log) {
    if (!log || !*log) return -1;
    std::ifstream in(log);
    if (!in) return -1;
    int count = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::transform(line.begin(), line.end(), line.begin(), ::tolower);
        if (line.find("xrun") != std::string::npos) ++count;
    }
    return count;
}

double Percentile(std::vector<int64_t> sorted, double p) {
    if (sorted.empty()) return 0.0;
    std::sort(sorted.begin(), sorted.end());
    const size_t i = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return double(sorted[i]);
}

TEST(LongRun, ARiffOfEightLayersEffectsDrumsMetronomeAndRecordingOnTheJackDummyServer) {
    const char* seconds = std::getenv("LM_LONG_RUN_SECONDS");
    const char* server = std::getenv("LM_JACK_SERVER");
    LM_REQUIRE_SERVICE(server && *server, "the JACK test server (LM_JACK_SERVER is unset)");
    const int duration = seconds ? std::max(1, std::atoi(seconds)) : 600;
    // The server's rate bounds how many periods can come; the program counts its own 44100 Hz frames.
    constexpr double kRate = 48000.0;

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

    // Room for every period of the run and a margin, made before the audio thread starts.
    TimedPortAudioBay driver("portaudio", size_t((duration + 10) * kRate / 64));
    rig.root.AddBay(&driver);
    std::string problem;
    try {
        driver.SetupDevice();
        const auto& names = driver.DeviceNames();
        if (std::find(names.begin(), names.end(), "system") == names.end())
            problem = "PortAudio does not see it";
    } catch (const std::exception& error) {
        problem = std::string("no device on it: ") + error.what();
    }
    if (!problem.empty()) {
        rig.root.RemoveBay(&driver);
        application.Quit(false);
        application.WaitForThread(5000000);
    }
    LM_REQUIRE_SERVICE(problem.empty(),
                       "the JACK test server " << server << " (" << problem << ")");
    // The server's own period (scripts/services.sh starts it with 256 frames).
    driver.SetFrameCount(256);
    ASSERT_TRUE(driver.SetDeviceByName("system"));
    rig.root.Connect("rs", "MixLeft", "portaudio", "PAoutput1");
    rig.root.Connect("rs", "MixRight", "portaudio", "PAoutput2");
    rig.root.SetDriverBay(&driver);
    const int xrunsBefore = XrunsLogged(std::getenv("LM_JACK_LOG"));
    rig.root.Run();
    DTransportNode& loop = rig.player.LoopTransport();
    loop.Play();
    // The ninth slot takes the recording, over and over as the loop comes round.
    loop.Record();

    const auto start = std::chrono::steady_clock::now();
    const uint64_t startFrames = driver.Position();
    std::this_thread::sleep_for(std::chrono::seconds(duration));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t frames = driver.Position() - startFrames;
    std::printf("%s", lm_bench::Describe().c_str());
    const bool recording = loop.IsRecording();
    rig.root.Stop();
    rig.root.SetDriverBay(nullptr);
    driver.Forget();
    rig.root.RemoveBay(&driver);
    test::DrainLooper(application);
    application.Quit(false);
    application.WaitForThread(5000000);
    const int xrunsAfter = XrunsLogged(std::getenv("LM_JACK_LOG"));

    const std::vector<int64_t> busy = driver.Busy();
    ASSERT_FALSE(busy.empty()) << "no period was timed";
    const int64_t framesPerPeriod = std::llround(double(frames) / double(busy.size()));
    const double period = 1e9 * double(framesPerPeriod) / double(driver.SampleRate());
    const double median = Percentile(busy, 0.5) / period;
    const double p999 = Percentile(busy, 0.999) / period;
    const double worst = double(*std::max_element(busy.begin(), busy.end())) / period;
    const std::vector<int64_t> cpu = driver.Cpu();
    const double cpuP999 = Percentile(cpu, 0.999) / period;
    const double cpuWorst = double(*std::max_element(cpu.begin(), cpu.end())) / period;
    const test::AudioThreadCounts counts = driver.Counts();
    std::printf(
        "long run: %.1f s, %zu periods of %lld frames timed, %llu frames (%.4f of the clock's), "
        "recording %s\n"
        "  graph time per period, as a share of the period: median %.3f, 99.9th percentile %.3f, "
        "longest %.3f\n"
        "  the audio thread's own CPU time per period, as a share of the period: 99.9th "
        "percentile %.3f, longest %.3f\n"
        "  audio thread in the graph: allocations %llu, frees %llu, locks and waits %llu, file "
        "calls %llu\n"
        "  server xruns during the run (its own, not counted): %s\n",
        elapsed, busy.size(), (long long)framesPerPeriod, (unsigned long long)frames,
        double(frames) / (elapsed * double(driver.SampleRate())), recording ? "on" : "OFF", median,
        p999, worst, cpuP999, cpuWorst, (unsigned long long)counts.allocations,
        (unsigned long long)counts.frees, (unsigned long long)counts.locks,
        (unsigned long long)counts.fileCalls,
        xrunsBefore < 0 ? "unknown (set LM_JACK_LOG to the server's log)"
                        : std::to_string(xrunsAfter - xrunsBefore).c_str());
    // The lines scripts/bench gathers into its table.
    std::printf("ratio: long run, longest period / period = %.3f (target <= 0.5)\n", worst);
    std::printf("ratio: long run, 99.9th percentile period / period = %.3f (target <= 0.25)\n",
                p999);
    std::printf("ratio: long run, longest period's own CPU time / period = %.3f (target <= 0.5)\n",
                cpuWorst);
    EXPECT_TRUE(recording);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.fileCalls, 0u);
    EXPECT_EQ(counts.frees, 0u);
}

}  // namespace
}  // namespace quillfen
