// A take recorded through the program's graph survives a kill in the middle of the take: the
// layer file holds whole frames of what was played, without a gap, up to the last period the
// file looper wrote. The recording runs in a child process (this program, run again on the
// child test below), which kills itself with SIGKILL while the take is still open.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/LiveInputRiff.h"
#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"

extern char** environ;

using namespace quillfen;

namespace {

constexpr const char* kCrashChildFolder = "LM_APP_CRASH_CHILD";
constexpr float kCrashGuitarLevel = 0.25f;
constexpr float kCrashGuitarPitch = 441.0f;
constexpr int kCrashRecordedPeriods = 200;

class CrashRecoveryTest : public apptest::AppTest {};

// Not a test of its own: the body of the child process that the next test starts.
TEST_F(CrashRecoveryTest, ChildRecordsUntilKilled) {
    const char* folder = std::getenv(kCrashChildFolder);
    if (!folder) GTEST_SKIP() << "runs only as the child of TakeSurvivesAKillMidRecording";
    const std::string layers = folder;
    // The parent removes the child's scratch folder: the kill leaves it behind.
    apptest::WriteAppFile(layers + "/child-root.txt", mRoot);
    auto app = std::make_unique<apptest::SteppedApp>(DString(), options);
    app->Run();
    apptest::MonoSineSource guitar(kCrashGuitarLevel, kCrashGuitarPitch);
    DRiffBay* riff = nullptr;
    ASSERT_TRUE(apptest::AppThreadCall([&] {
                    app->StartLoopers();
                    riff = apptest::AddGuitarAndRiff(*app, guitar, mRoot + "/", layers + "/");
                    app->SongPlayer()->AddRiff(riff, nullptr);
                    app->RunAudio();
                }).RunOn(*app));
    ASSERT_NE(app->driver, nullptr);
    auto drainFiles = [&] { ASSERT_TRUE(apptest::AppThreadCall([] {}).RunOn(*app->FileLooper())); };
    drainFiles();
    // The song player switches the riff to recording from the application's looper.
    app->SongPlayer()->LoopTransport().Record();
    for (int i = 0; i < 50 && !riff->RecorderBay()->IsRecording(); ++i) {
        ASSERT_TRUE(apptest::AppThreadCall([] {}).RunOn(*app));
        ASSERT_TRUE(app->driver->ProcessBuffer());
    }
    ASSERT_TRUE(riff->RecorderBay()->IsRecording());
    for (int i = 0; i < kCrashRecordedPeriods; ++i) {
        ASSERT_TRUE(app->driver->ProcessBuffer());
        if (i % 20 == 19) drainFiles();
    }
    ASSERT_TRUE(riff->RecorderBay()->IsRecording()) << "the take is still open";
    drainFiles();
    ::kill(::getpid(), SIGKILL);
}

TEST_F(CrashRecoveryTest, TakeSurvivesAKillMidRecording) {
    if (std::getenv(kCrashChildFolder)) GTEST_SKIP() << "the child records only";
    const std::string layers = mRoot + "/layers";
    ASSERT_EQ(::mkdir(layers.c_str(), 0700), 0);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashRecoveryTest.ChildRecordsUntilKilled";
    std::string childFolder = std::string(kCrashChildFolder) + "=" + layers;
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(childFolder.data());
    env.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string childRoot = apptest::ReadAppFile(layers + "/child-root.txt");
    if (!childRoot.empty()) std::filesystem::remove_all(childRoot);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own (status " << status << "): it failed before the kill";

    // Takes are made ahead of time; the one that was recorded is the one with frames in it.
    std::string take;
    uintmax_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(layers))
        if (entry.path().extension() == ".psi" && entry.file_size() > size) {
            take = entry.path().string();
            size = entry.file_size();
        }
    ASSERT_FALSE(take.empty()) << "no take file in " << layers;
    EXPECT_EQ(size % 4, 0u) << "whole stereo 16-bit frames";
    const size_t frames = size / 4;
    // The file looper writes a take in blocks of 64 KiB (16384 frames): what the kill can take
    // is at most the block still being filled.
    const size_t recorded = size_t(kCrashRecordedPeriods) * 256;
    EXPECT_GE(frames + 16384, recorded) << "the written blocks are there";
    EXPECT_LE(frames, recorded + 256);

    const std::string bytes = apptest::ReadAppFile(take);
    std::vector<float> left(frames);
    for (size_t i = 0; i < frames; ++i) {
        int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + 4 * i, 2);
        left[i] = float(sample) / 32768.0f;
    }
    // What was played, at its level and pitch, without a gap: a sine of this pitch moves at most
    // 2 pi f / rate x level from one frame to the next.
    const size_t from = frames / 8;
    const double expected = kCrashGuitarLevel / std::sqrt(2.0);
    EXPECT_NEAR(apptest::Rms(left, from), expected, 0.03 * expected);
    EXPECT_NEAR(apptest::Pitch(left, from, 44100.0), kCrashGuitarPitch, 0.01 * kCrashGuitarPitch);
    const float step = float(2.0 * M_PI * kCrashGuitarPitch / 44100.0) * kCrashGuitarLevel;
    size_t jumps = 0;
    for (size_t i = from + 1; i < frames; ++i)
        if (std::fabs(left[i] - left[i - 1]) > 1.1f * step + 1e-4f) ++jumps;
    EXPECT_EQ(jumps, 0u) << "a gap or a repeat in the take";
}

}  // namespace
