#pragma once
// A riff with a metronome played through the JACK driver on a dummy server of its own, and what
// came out of the program's first output port, recorded by a probe client: for the timing test
// (a few seconds) and its bench (ten minutes).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/backing/DMetronome.h"
#include "audio/backing/tests/DrummerRig.h"
#include "audio/graph/DAsioBay.h"
#include "audio/riffs/tests/SongRig.h"
#include "platform/asio/JackProbe.h"
#include "platform/tests/support/JackTestServer.h"

namespace quillfen::test {

// The onsets of separate sounds (each after at least `gap` samples below 5 % of `level`):
// where a sound rises through half of its own peak, placed between the two samples. The
// resamplers' filters are symmetric, so that point stays where it was in the program.
struct Onset {
    double at;
    float peak;
};

std::vector<Onset> Onsets(const std::vector<float>& x, float level, size_t gap) {
    std::vector<Onset> onsets;
    size_t quiet = gap;
    bool armed = true;
    for (size_t i = 1; i < x.size(); ++i) {
        const float v = std::fabs(x[i]);
        if (armed && v >= 0.2f * level) {
            armed = false;
            float peak = 0.0f;
            for (size_t j = i; j < std::min(x.size(), i + 200); ++j)
                peak = std::max(peak, std::fabs(x[j]));
            const float half = 0.5f * peak;
            for (size_t j = std::max<size_t>(i, 20) - 19; j < x.size(); ++j) {
                const double a = std::fabs(x[j - 1]), b = std::fabs(x[j]);
                if (a < half && b >= half) {
                    onsets.push_back({double(j - 1) + (half - a) / (b - a), peak});
                    break;
                }
            }
        }
        quiet = v < 0.05f * level ? quiet + 1 : 0;
        if (quiet >= gap) armed = true;
    }
    return onsets;
}

// Two bars of 4/4 at 120 beats per minute; the metronome's click is a short step, twice as loud
// on the first beat of a bar (its accent). Without the metronome, the driver's first input pair
// is the riff's input instead, for takes. Check Ready() (with the reason in Why()) before use.
class JackMetronomeRig {
public:
    JackMetronomeRig(int rate, int period, bool metronome = true)
        : mServer(LM_BINARY_DIR, rate, period) {
        if (!mServer.Up()) {
            mWhy = mServer.Why();
            return;
        }
        AsioSetJackServers({mServer.Name()});
        mApplication.Run();
        mRig.root.SetApplicationNode(&mApplication);
        riff = mRig.AddRiff("riff1", 2, 2, 120000);
        // The song player's loop transport, which the riff's recorder and its loop follow, takes
        // the riff's settings when the user edits them; here they are set as they would be.
        mRig.player.LoopTransport().SetTempo(120000);
        mRig.player.LoopTransport().SetLengthInBars(2);
        if (metronome) {
            platform::rex::LoadLibrary();
            WriteLoop(mLoops, "click.rx2", StepLoop(15360, {0}, 1, 300, 0.5f));
            WriteLoop(mLoops, "accent.rx2", StepLoop(15360, {0}, 1, 300, 1.0f));
            riff->Metronome()->LoadPart(PartMessage(mLoops, {{"click", 1}, {"accent", 1, true}}));
        }
        mRig.root.AddBay(&asio);
        asio.SetupDevice();
        if (!asio.SetDeviceByName(DString(AsioJackDriverName(mServer.Name())))) {
            mWhy = "the JACK driver did not load";
            return;
        }
        if (!metronome) {
            mRig.root.AddBay(asio.InputBay());
            mRig.root.Connect("ASIOInput", "ASIOinput1", "riff1", "inputLeft");
            mRig.root.Connect("ASIOInput", "ASIOinput2", "riff1", "inputRight");
        }
        mRig.root.Connect("rs", "MixLeft", "asio", "ASIOoutput1");
        mRig.root.Connect("rs", "MixRight", "asio", "ASIOoutput2");
        mRig.root.SetDriverBay(&asio);
        mRig.root.Run();
        // The recorder keeps the loop's length from its transport's notices, which reach it
        // only in the running graph.
        riff->Transport().SetLengthInBars(1);
        riff->Transport().SetLengthInBars(2);
        DrainLooper(mApplication);
        mReady = true;
    }
    ~JackMetronomeRig() {
        mRig.root.Stop();
        mRig.root.SetDriverBay(nullptr);
        mRig.root.RemoveBay(&asio);
        if (asio.InputBay()->ParentBay()) mRig.root.RemoveBay(asio.InputBay());
        DrainLooper(mApplication);
        mApplication.Quit(false);
        mApplication.WaitForThread(5000000);
    }
    bool Ready() const { return mReady; }
    const std::string& Why() const { return mWhy; }
    int Rate() const { return mRate; }
    DLooper& Application() { return mApplication; }

    // Records the first output port from just before the riff starts playing or recording (or
    // as it is going), for `seconds`, while the probe plays a sine of `level` at `pitch` into the
    // first input. A late cycle of the dummy server (no real-time priority on a busy machine) drops or
    // repeats frames, so a recording that met one is made again, up to `attempts` times; answers
    // the late cycles of the last one (-1 when the recording failed).
    enum class Start { kPlay, kRecord, kAsItIs };
    int Record(double seconds, std::vector<float>& left, int attempts = 3,
               Start start = Start::kPlay, float level = 0.0f, float pitch = 1.0f) {
        int xruns = -1;
        for (int attempt = 0; attempt < attempts && (attempt == 0 || xruns != 0); ++attempt) {
            if (start != Start::kAsItIs) mRig.player.LoopTransport().Stop();
            DrainLooper(mApplication);
            asio::JackProbe probe;
            std::string why;
            if (!probe.Open(mServer.Name(), why) ||
                !probe.Start("lutemill:in_1", "lutemill:out_1", "lutemill:out_2", level, pitch,
                             seconds)) {
                mWhy = "the probe did not start: " + why;
                return -1;
            }
            mRate = int(probe.SampleRate());
            if (start == Start::kPlay) mRig.player.LoopTransport().Play();
            if (start == Start::kRecord) mRig.player.LoopTransport().Record();
            const size_t wanted = size_t(seconds * probe.SampleRate());
            const auto limit = std::chrono::duration<double>(seconds + 10.0);
            for (auto until = std::chrono::steady_clock::now() + limit;
                 probe.Recorded() < wanted && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            probe.Stop();
            if (probe.Recorded() < wanted) {
                mWhy = "the server delivered too few frames";
                return -1;
            }
            left = probe.Left();
            xruns = probe.Xruns();
        }
        return xruns;
    }

private:
    // Declared in the order that ends the graph first, then the driver's client, then the server.
    testing::JackTestServer mServer;
    TempFolder mLoops;

public:
    DRiffBay* riff = nullptr;
    DAsioBay asio{"asio"};

private:
    SongRig mRig{256};
    DLooper mApplication{"app"};
    bool mReady = false;
    std::string mWhy;
    int mRate = 0;
};

}  // namespace quillfen::test
