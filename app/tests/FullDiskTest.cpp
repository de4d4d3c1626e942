// A disk that fills up while the user records: the program stays up, tells the user once, keeps
// the take as far as its file holds it and every take before, leaves no empty take file behind and
// asks nothing it was not asked. The disk is small in this process only: the platform's file layer
// fails writes below it past a byte budget, so no disk is mounted and no privilege is needed.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/LiveInputRiff.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/SongTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "core/DFileStream.h"
#include "core/DMessageFunctor.h"

using namespace quillfen;

namespace {

constexpr float kFullDiskGuitarLevel = 0.25f;
constexpr float kFullDiskGuitarPitch = 441.0f;

class FullDiskTest : public apptest::AppTest {
protected:
    void TearDown() override {
        if (app && app->Root()) {
            apptest::AppThreadCall([&] {
                app->Root()->Stop();
                app->InputBay()->SetSourceBay(nullptr);
                app->Root()->RemoveBay(&guitar);
                app->TearDown(false);
            }).RunOn(*app);
        }
        // The application's thread ends on its own after the tear-down: it must be gone before
        // the application is.
        if (app) app->WaitForThread(20000000);
        app.reset();
        AppTest::TearDown();
    }

    // A riff of two bars at 120 BPM (176,400 frames, 705,600 bytes a take) whose takes go to its
    // folder in the song folder (answered), the guitar on the input, the audio running on the
    // stepped driver. The start-up (and its song) is over first: it would replace the riff.
    std::string StartRecorder() {
        app = std::make_unique<apptest::SteppedApp>(DString(), options);
        app->Run();
        EXPECT_TRUE(WaitForStartUp());
        std::string layers;
        EXPECT_TRUE(apptest::AppThreadCall([&] { app->StartLoopers(); }).RunOn(*app));
        Drain();
        EXPECT_TRUE(apptest::AppThreadCall([&] {
                        layers = std::string(app->RiffListPath()) + "riff1/";
                        DPath::CreateFolder(layers);
                        riff = apptest::AddGuitarAndRiff(*app, guitar, app->CachePath(), layers);
                        app->SongPlayer()->AddRiff(riff, nullptr);
                        app->RunAudio();
                    }).RunOn(*app));
        EXPECT_NE(app->driver, nullptr);
        Drain();
        return layers;
    }
    void Drain() {
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(apptest::AppThreadCall([] {}).RunOn(*app->FileLooper()));
            ASSERT_TRUE(apptest::AppThreadCall([] {}).RunOn(*app));
            ASSERT_TRUE(apptest::AppThreadCall([] {}).RunOn(*app->SongLoader()));
        }
    }
    // Records until the recorder stops by itself (at most 'periods' periods of 256 frames);
    // answers whether it ever recorded.
    bool Record(int periods) {
        // The stop before settles first: a stop still on its way would undo the record.
        for (int i = 0; i < 32; ++i) app->driver->ProcessBuffer();
        Drain();
        for (int i = 0; i < 32; ++i) app->driver->ProcessBuffer();
        Drain();
        app->SongPlayer()->LoopTransport().Record();
        bool began = false;
        for (int i = 0; i < 500 && !began; ++i) {
            apptest::AppThreadCall([] {}).RunOn(*app);
            app->driver->ProcessBuffer();
            began = riff->RecorderBay()->IsRecording();
        }
        for (int i = 0; i < periods && riff->RecorderBay()->IsRecording(); ++i) {
            app->driver->ProcessBuffer();
            if (i % 16 == 15) apptest::AppThreadCall([] {}).RunOn(*app->FileLooper());
        }
        Drain();
        for (int i = 0; i < 8; ++i) app->driver->ProcessBuffer();
        Drain();
        return began;
    }
    std::vector<std::string> Told() {
        std::vector<std::string> captions;
        for (const auto& q : user.Asked())
            if (q.caption != "Missing Graphics Resources") captions.push_back(q.caption);
        return captions;
    }
    // The take files in 'layers' that hold frames, by name, and the count of empty ones.
    std::map<std::string, std::string> Takes(const std::string& layers, int& empty) {
        std::map<std::string, std::string> takes;
        empty = 0;
        for (const auto& entry : std::filesystem::directory_iterator(layers)) {
            if (entry.path().extension() != ".psi") continue;
            if (entry.file_size() == 0)
                ++empty;
            else
                takes[entry.path().filename().string()] =
                    apptest::ReadAppFile(entry.path().string());
        }
        return takes;
    }

    apptest::MonoSineSource guitar{kFullDiskGuitarLevel, kFullDiskGuitarPitch};
    std::unique_ptr<apptest::SteppedApp> app;
    DRiffBay* riff = nullptr;
};

TEST_F(FullDiskTest, RecordingOntoAFullDiskKeepsTheTakeTellsOnceAndGoesOn) {
    const std::string layers = StartRecorder();
    ASSERT_FALSE(layers.empty());
    // A first take while there is room, stopped by the user before the loop's end: more than a
    // bar, so it is kept.
    {
        app->SongPlayer()->LoopTransport().Record();
        for (int i = 0; i < 500 && !riff->RecorderBay()->IsRecording(); ++i) {
            apptest::AppThreadCall([] {}).RunOn(*app);
            app->driver->ProcessBuffer();
        }
        ASSERT_TRUE(riff->RecorderBay()->IsRecording());
        for (int i = 0; i < 600 && riff->RecorderBay()->IsRecording(); ++i) {
            app->driver->ProcessBuffer();
            if (i % 16 == 15) apptest::AppThreadCall([] {}).RunOn(*app->FileLooper());
        }
        app->SongPlayer()->LoopTransport().Stop();
    }
    // The take's end reaches its file on the file looper: it is whole once two looks agree.
    int empty = 0;
    std::map<std::string, std::string> before;
    for (int look = 0; look < 50; ++look) {
        for (int i = 0; i < 32; ++i) app->driver->ProcessBuffer();
        Drain();
        std::map<std::string, std::string> now = Takes(layers, empty);
        if (!now.empty() && now == before) break;
        before = std::move(now);
    }
    ASSERT_FALSE(before.empty());
    for (const auto& [name, bytes] : before) ASSERT_GE(bytes.size(), 4u * 88200) << name;

    // The disk has 300 KB left: less than a take, and far below what a take should find free.
    apptest::SmallDisk small(mRoot, 300 * 1024);
    const size_t toldBefore = Told().size();
    ASSERT_TRUE(Record(2000));
    EXPECT_FALSE(riff->RecorderBay()->IsRecording()) << "the full disk ended the take";
    const std::map<std::string, std::string> after = Takes(layers, empty);
    EXPECT_EQ(empty, 0) << "no empty take file is left behind";
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << "the take before is whole";
    ASSERT_EQ(after.size(), before.size() + 1) << "the take cut by the disk is kept";
    std::vector<std::string> told = Told();
    told.erase(told.begin(), told.begin() + std::ptrdiff_t(toldBefore));
    EXPECT_EQ(told, std::vector<std::string>{"Running Low on Disk Space"});
    told = Told();
    for (const auto& [name, bytes] : after) {
        if (before.count(name)) continue;
        EXPECT_LE(bytes.size(), size_t(300 * 1024)) << name;
        EXPECT_EQ(bytes.size() % 4, 0u) << "whole frames";
    }
    EXPECT_FALSE(app->IsQuitting());

    // Recording again on the full disk: nothing is recorded, nothing more is said or left.
    Record(200);
    EXPECT_FALSE(riff->RecorderBay()->IsRecording());
    EXPECT_EQ(Takes(layers, empty).size(), after.size());
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(Told(), told) << "nothing more is said";
    EXPECT_FALSE(app->IsQuitting());
}

// A job that fails as the loopers' jobs can: a write onto a full disk, an open of a file that is
// not there, memory that runs out, anything else thrown.
class FaultyJob : public DMessageFunctor {
public:
    FaultyJob(std::function<void()> fault, std::atomic<int>& ran)
        : mFault(std::move(fault)), mRan(ran) {}
    void Invoke() override {
        ++mRan;
        mFault();
    }

private:
    std::function<void()> mFault;
    std::atomic<int>& mRan;
};

// Every looper of the program gets failing jobs, many and at once, beside the program's own song
// jobs on a full disk: none reaches std::terminate (which would end this test program), each
// looper handles the job after them, and each failure is told to the user once.
TEST_F(FullDiskTest, LoopersOutliveFailingJobs) {
    ASSERT_FALSE(StartRecorder().empty());
    const std::string disk = mRoot + "/disk";
    apptest::SmallDisk small(disk, 0);
    const std::vector<std::pair<const char*, std::function<void()>>> faults = {
        {"writer",
         [&] {
             std::unique_ptr<DFileStream> out =
                 DFileStream::Create(disk + "/written", DFileStream::kWrite);
             const std::string block(8192, 'x');
             out->Write(block.data(), int64_t(block.size()));
             out->Close();
         }},
        {"open",
         [&] { DFileStream::OpenExisting(mRoot + "/missing/take.psi", DFileStream::kRead); }},
        {"memory", [] { throw std::bad_alloc(); }},
        {"other", [] { throw std::runtime_error("a job that fails"); }},
    };
    const std::vector<DLooper*> loopers = {app.get(), app->SongLoader(), app->FileLooper(),
                                           app->DrumLoader()};
    for (DLooper* looper : loopers) ASSERT_NE(looper, nullptr);
    std::atomic<int> ran{0};
    int posted = 0;
    for (int round = 0; round < 25; ++round) {
        for (DLooper* looper : loopers) {
            for (const auto& [name, fault] : faults) {
                auto job = DMessage::Make(kRunFunctionMessage);
                job->AddFunctor("runfunction", std::make_shared<FaultyJob>(fault, ran));
                looper->Post(looper, job);
                ++posted;
            }
        }
        // The program's own jobs that write the song folder and read archives, failing too.
        auto import = DMessage::Make();
        import->AddString("path", mRoot + "/missing/riffs.lmf");
        app->PostMessage(app->SongLoader(),
                         MakeRunFunctionMessage(app.get(), &DLarkspurApp::ImportRiff, import));
        app->driver->ProcessBuffer();
    }
    for (DLooper* looper : loopers) {
        SCOPED_TRACE(looper->Name().CStr());
        EXPECT_TRUE(apptest::AppThreadCall([] {}).RunOn(*looper)) << "the looper goes on";
        EXPECT_TRUE(looper->IsRunning());
    }
    Drain();
    EXPECT_EQ(ran.load(), posted);
    std::map<std::string, int> told;
    for (const auto& q : user.Asked()) ++told[std::string(q.caption) + ": " + std::string(q.text)];
    // The import is the user's command each time, and each time it is answered.
    for (const auto& [text, count] : told)
        EXPECT_EQ(count, text.rfind("Unable to Import", 0) == 0 ? 25 : 1) << text;
    EXPECT_FALSE(app->IsQuitting());
}

}  // namespace
