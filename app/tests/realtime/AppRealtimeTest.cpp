// The program's whole graph, with a riff of the song player playing a layer and the guitar on
// the live layer, counted on the audio thread period by period: no allocation, no lock wait, no
// file call, from the first period after play, record and stop onwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "app/tests/realtime/CountedPeriods.h"
#include "app/tests/LiveInputRiff.h"
#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using test::AudioThreadCounts;
using test::AudioThreadProbe;

using RealtimeSteppedApp = apptest::SteppedApp;
using RealtimeAppCall = apptest::AppThreadCall;

class AppAudioThread : public apptest::AppTest {
protected:
    void TearDown() override {
        if (stepped) {
            RealtimeAppCall([&] {
                stepped->Root()->Stop();
                stepped->InputBay()->SetSourceBay(nullptr);
                stepped->Root()->RemoveBay(guitar.get());
                stepped->SongPlayer()->ClearSong();
                delete riff;
                riff = nullptr;
                stepped->TearDown(false);
            }).RunOn(*stepped);
            stepped->WaitForThread(5000000);
            stepped.reset();
        }
        guitar.reset();
        AppTest::TearDown();
    }
    void OnAppThread(std::function<void()> f) {
        ASSERT_TRUE(RealtimeAppCall(std::move(f)).RunOn(*stepped));
    }
    // The workers and the application catch up off the audio thread, and what the audio thread
    // let go of is freed.
    void Settle() {
        OnAppThread([] {});
        RealtimeAppCall marker([] {});
        ASSERT_TRUE(marker.RunOn(*stepped->FileLooper()));
        DLooper::BuryDeadMessages();
    }
    void Periods(const std::string& what, int periods) {
        for (int i = 0; i < periods; ++i)
            if (!apptest::CountedPeriod(what, i,
                                        [&] { ASSERT_TRUE(stepped->driver->ProcessBuffer()); }))
                return;
    }
    void PeriodsUntil(const std::string& what, const std::function<bool()>& done) {
        apptest::CountedPeriodsUntil(what, done, [&] {
            Periods(what, 1);
            return !HasFailure();
        });
    }
    float MixPeak() const {
        const DAudioPort* mix = stepped->driver->Left();
        float peak = 0.0f;
        for (int i = 0; i < mix->InputFrameCount(); ++i)
            peak = std::max(peak, std::fabs(mix->InputBuffer()->Data()[i]));
        return peak;
    }

    std::unique_ptr<RealtimeSteppedApp> stepped;
    std::unique_ptr<apptest::MonoSineSource> guitar;
    DRiffBay* riff = nullptr;
};

TEST_F(AppAudioThread, RiffLayerAndLiveInputStayQuietOnTheAudioThread) {
    stepped = std::make_unique<RealtimeSteppedApp>(DString(), options);
    stepped->Run();
    const std::string layers = mRoot + "/home/Layers/";
    ::mkdir(layers.c_str(), 0700);
    OnAppThread([&] {
        RealtimeSteppedApp& a = *stepped;
        riff = apptest::StartLiveInputRiff(a, user, guitar, mRoot + "/home/", layers);
        // A layer of a constant level over the loop, as a take file of the recorder's format.
        const int64_t frames = riff->Transport().LengthInSamples();
        std::string bytes(size_t(frames) * 4, '\0');
        const auto level = int16_t(0.05f * 32768.0f);
        for (int64_t i = 0; i < frames * 2; ++i) std::memcpy(&bytes[size_t(2 * i)], &level, 2);
        apptest::WriteAppFile(layers + "riff10.psi", bytes);
        ASSERT_TRUE(riff->RecorderBay()->OpenLayer(0, layers + "riff10.psi"));
        riff->LayerLoaded(0, -1);
        riff->Layer(0)->SetMute(false);
        a.SongPlayer()->AddRiff(riff, nullptr);
        a.RunAudio();
    });
    ASSERT_NE(stepped->driver, nullptr);
    ASSERT_EQ(stepped->CurrentDriver(), stepped->driver);
    // What the set-up queued for the graph is handled in the first periods after the start;
    // from then on the stopped song costs nothing.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(stepped->driver->ProcessBuffer());
    Settle();
    Periods("stopped", 20);
    const float live = MixPeak();
    EXPECT_NEAR(live, 0.25f, 0.03f) << "the guitar alone while the song is stopped";

    DTransportNode& loop = stepped->SongPlayer()->LoopTransport();
    loop.Play();
    Periods("play", 200);
    PeriodsUntil("play", [&] {
        return stepped->SongPlayer()->PlayState() == 1 && riff->Transport().IsPlaying();
    });
    Periods("playing", 20);
    // The layer's constant 0.05 rides on the guitar's peaks, through the riff's chain, the song
    // player's mixer and the limiter.
    EXPECT_NEAR(MixPeak(), live + 0.05f, 0.005f) << "the riff's layer joins the guitar";
    Settle();
    loop.Record();
    Periods("record", 300);
    PeriodsUntil("record", [&] { return riff->RecorderBay()->IsRecording(); });
    Settle();
    loop.Stop();
    Periods("stop", 20);
    PeriodsUntil("stop", [&] { return stepped->SongPlayer()->PlayState() == 0; });
    Settle();
    loop.Play();
    Periods("play again", 50);
}

}  // namespace
}  // namespace quillfen
