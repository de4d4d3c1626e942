#pragma once
// A running graph around one effect for the tests: a stereo source that plays what the test gives
// it, the effect, and a hand-driven driver whose imports the test reads after each period. An
// application looper with its own thread receives the effect's off-thread calls.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "audio/effects/DEffectBay.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "core/DLooper.h"
#include "core/tests/realtime/AudioThreadProbe.h"

namespace quillfen::test {

// Two exports "left" and "right" that deliver the next frames of the test's signals; once a
// signal is used up they deliver no frames (the effect sees its input stop).
class StreamBay : public DBay {
public:
    explicit StreamBay(const DString& name) : DBay(name) {
        AddPort(&left);
        AddPort(&right);
    }
    ~StreamBay() override {
        for (DAudioPort* port : {&left, &right}) {
            RemovePort(port);
            port->DisconnectAll();
        }
    }
    void Prepare(DMessage& setup) override {
        int32_t maxbuf = 0;
        float rate = 44100.0f;
        setup.FindInt("maxbuf", maxbuf);
        setup.FindFloat("samplerate", rate);
        for (int c = 0; c < 2; ++c)
            buffers[c] = TDSP::CreateTBuffer(uint32_t(maxbuf), rate, "stream");
        left.SetBuffer(buffers[0].get());
        right.SetBuffer(buffers[1].get());
    }
    void Process() override {
        const int n = left.HasRequestedFrames() ? left.RequestedFrames() : 0;
        const bool more = position < signal[0].size();
        for (int c = 0; c < 2; ++c) {
            DAudioPort& port = c ? right : left;
            buffers[c]->Resize(uint32_t(n));
            for (int i = 0; i < n; ++i) {
                const size_t k = position + size_t(i);
                (*buffers[c])[uint32_t(i)] = k < signal[c].size() ? signal[c][k] : 0.0f;
            }
            port.SetFrameCount(more ? n : 0);
        }
        position += size_t(n);
    }
    DAudioPort left{"left", DPort::kExport};
    DAudioPort right{"right", DPort::kExport};
    std::unique_ptr<TDSP::TBuffer> buffers[2];
    std::vector<float> signal[2];
    size_t position = 0;
};

class HandDriven : public DTestDriverBay {
public:
    HandDriven(int frames, float rate) : DTestDriverBay("driverbay") {
        SetFrameCount(frames);
        SetSampleRate(rate);
    }
    void Run() override {}
    void Stop() override {}
};

struct EffectRig {
    DLooper application{"app"};
    DLooperBay root{"lb"};
    HandDriven driver;
    StreamBay source{"src"};
    DEffectBay& effect;
    int frames;

    // on: switch the effect on before the graph runs (it starts at once).
    EffectRig(DEffectBay& e, int blockFrames, float rate = 44100.0f, bool on = true)
        : driver(blockFrames, rate), effect(e), frames(blockFrames) {
        application.Run();
        root.SetApplicationNode(&application);
        root.AddBay(&source);
        root.AddBay(&effect);
        root.AddBay(&driver);
        const DString in0 = effect.Nub().Input(0)->Name();
        const DString in1 = effect.Nub().Input(1)->Name();
        root.Connect("src", "left", effect.Name(), in0);
        root.Connect("src", "right", effect.Name(), in1);
        root.Connect(effect.Name(), in0, "driverbay", "left");
        root.Connect(effect.Name(), in1, "driverbay", "right");
        root.SetDriverBay(&driver);
        if (on) effect.SetOff(false);
        root.Run();
    }
    // The application looper ends before the effect leaves the tree: a job it still runs (a
    // sweep notice) reads the effect's path, which leaving the tree rewrites.
    ~EffectRig() {
        root.Stop();
        root.SetDriverBay(nullptr);
        application.Quit(false);
        application.WaitForThread(5000000);
        root.RemoveBay(&effect);
    }

    // One period; the output's frames are appended to out (none when the effect published none).
    int Period(std::vector<float>* out0 = nullptr, std::vector<float>* out1 = nullptr) {
        driver.ProcessBuffer();
        const int n = driver.Left()->InputFrameCount();
        for (int c = 0; c < 2; ++c) {
            std::vector<float>* out = c ? out1 : out0;
            DAudioPort* port = c ? driver.Right() : driver.Left();
            if (!out || n <= 0) continue;
            const TDSP::TBuffer* b = port->InputBuffer();
            for (int i = 0; i < n; ++i) out->push_back((*b)[uint32_t(i)]);
        }
        return n;
    }

    // Plays a stereo signal through and answers what came out, sample for sample.
    void Play(const std::vector<float>& left, const std::vector<float>& right,
              std::vector<float>& out0, std::vector<float>& out1) {
        source.signal[0] = left;
        source.signal[1] = right;
        source.position = 0;
        while (source.position < left.size()) Period(&out0, &out1);
        out0.resize(left.size());
        out1.resize(left.size());
    }

    // Lets notices reach the effect (next period) and every call they posted to the application
    // looper run: a marker posted after them is handled after them.
    void Settle() {
        Period();
        struct Marker {
            std::atomic<bool> done{false};
            void Run(DMessagePtr) { done.store(true); }
        } marker;
        root.PostMessage(&application, MakeRunFunctionMessage(&marker, &Marker::Run, nullptr));
        PeriodsUntil([&] { return marker.done.load(); });
        Period();
    }

    // Runs periods until the condition holds (the application looper works meanwhile); false
    // when it never does.
    bool PeriodsUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            Period();
            // The rig's own wait between periods, as a driver's would be.
            AudioThreadProbe::BetweenPeriods idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }
};

}  // namespace quillfen::test
