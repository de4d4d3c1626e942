/*
 * Supplies the pieces the recording and mix-down tests share: polling helpers, an owner that logs
 * its callbacks, a source bay, a driver that can be stepped by hand, and a rig that joins them.
 * RecorderRig's constructor wires the graph but does not run it; a test calls Start, then either
 * Step for each period or lets the timer driver run. File work happens on a separate worker
 * looper, so a test calls DrainWorker before it checks results on disk or in the owner's events.
 */
#pragma once
// A riff's recording set-up for the tests: a root bay with a timer (or hand-stepped) test driver,
// a transport, a source bay whose two exports carry a signal numbered by frame, and a recorder
// whose first slot feeds the driver.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffRecorderOwner.h"
#include "audio/riffs/tests/RiffsTestSupport.h"
#include "core/DBufferedFileStream.h"
#include "core/DLooper.h"
#include "dsp/TBuffer.h"

namespace quillfen::test {

using namespace std::chrono_literals;

// Checks the condition before the clock, so one that already holds returns true without sleeping.
// The condition runs on the calling thread, so what it reads from other threads has to be atomic
// or locked.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits for every job posted to a looper so far.
inline bool DrainLooper(DLooper& looper) {
    std::atomic<bool> done{false};
    struct Marker {
        std::atomic<bool>* done;
        void Mark(DMessagePtr) { done->store(true); }
    } marker{&done};
    // The marker is posted behind the jobs already waiting; once it has run, they have run too.
    looper.Post(&looper, MakeRunFunctionMessage(&marker, &Marker::Mark, DMessage::Make(0)));
    return WaitFor([&] { return done.load(); });
}

// The signal at a frame: exact in 16 bits (2 x (frame mod 16000 - 8000)).
inline float SignalAt(int64_t frame) { return float(int(frame % 16000) - 8000) / 16384.0f; }

// Turns each noted callback into a line of text such as "loaded 2 7", slot first. The lock lets
// callbacks arrive on another thread while the test reads.
class RecordingOwner : public DRiffRecorderOwner {
public:
    void LayerCreated(int32_t slot, const DString& title, int64_t, const DString&) override {
        Add("created " + std::to_string(slot) + " " + std::string(title));
    }
    void LayerLoaded(int32_t slot, int64_t client) override {
        Add("loaded " + std::to_string(slot) + " " + std::to_string(client));
    }
    void LayerCleared(int32_t slot, int64_t) override { Add("cleared " + std::to_string(slot)); }
    void ClearLayer(int32_t slot) override { Add("clear " + std::to_string(slot)); }
    void CompactLayerOrder(DMessage&) override { Add("compact"); }
    // Only slot 0 can have a layer bay, and that is null until a test sets it.
    DNode* LayerBay(int32_t slot) override { return slot == 0 ? layerBay : nullptr; }
    void SetLayerCreator(int32_t slot, const DString& creator) override {
        Add("creator " + std::to_string(slot) + " " + std::string(creator));
    }
    DNode* StatusNode() override { return nullptr; }

    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    // Compares whole strings, so "cleared 1" matches neither "clear 1" nor "cleared 10".
    bool Has(const std::string& event) const {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& e : events)
            if (e == event) return true;
        return false;
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    mutable std::mutex lock;
    std::vector<std::string> events;
    DNode* layerBay = nullptr;
};

// Two exports with SignalAt(frame) on the left and its negative on the right; notes the first
// frame of the first period in which the recorder records.
class SourceBay : public DBay {
public:
    explicit SourceBay(const DString& name) : DBay(name) {
        AddPort(&left);
        AddPort(&right);
    }
    // The ports are removed and disconnected while they and their buffers still exist, so no
    // connected bay keeps a pointer to them.
    ~SourceBay() override {
        RemovePort(&left);
        RemovePort(&right);
        left.DisconnectAll();
        right.DisconnectAll();
    }
    void Prepare(DMessage& setup) override {
        int32_t maxbuf = 0;
        setup.FindInt("maxbuf", maxbuf);
        // At least one sample is allocated, so a setup without "maxbuf", or with 0, still gives
        // the ports a valid buffer.
        l = TDSP::CreateTBuffer(uint32_t(std::max(maxbuf, 1)), 44100.0f, "l");
        r = TDSP::CreateTBuffer(uint32_t(std::max(maxbuf, 1)), 44100.0f, "r");
        left.SetBuffer(l.get());
        right.SetBuffer(r.get());
    }
    // Detaches the ports from the buffers; l and r go on owning the memory until the next Prepare
    // or the bay's end.
    void ReleaseBuffers() override {
        left.SetBuffer(nullptr);
        right.SetBuffer(nullptr);
    }
    void Process() override {
        // The left port's request sets the length for both channels; without a request the period
        // carries no frames, though it is still counted.
        int n = left.HasRequestedFrames() ? left.RequestedFrames() : 0;
        // Noted once, before frame advances, so it is the number of the period's first sample: if
        // recording is first seen in the third period of 512, it holds 1024.
        if (recorder && recorder->IsRecording() && firstRecordingFrame.load() < 0)
            firstRecordingFrame.store(frame.load());
        for (int i = 0; i < n; ++i) {
            l->Data()[i] = SignalAt(frame + i);
            r->Data()[i] = sameOnBoth ? SignalAt(frame + i) : -SignalAt(frame + i);
        }
        left.SetFrameCount(n);
        right.SetFrameCount(n);
        frame += n;
        ++periods;
        // Comes after the samples are delivered, so the period that reaches the limit is complete.
        // With a limit of 1536 and periods of 512, the transport stops at the end of the third.
        if (stopAfterFrames > 0 && frame >= stopAfterFrames && transport) transport->Stop();
    }
    DAudioPort left{"left", DPort::kExport};
    DAudioPort right{"right", DPort::kExport};
    std::unique_ptr<TDSP::TBuffer> l, r;
    // Atomic because the test polls these while the graph may be running on another thread.
    std::atomic<int64_t> frame{0};
    std::atomic<int64_t> firstRecordingFrame{-1};
    std::atomic<int64_t> periods{0};
    // Not owned, and both optional: without a recorder no first frame is noted, and without a
    // transport the frame limit has no effect.
    DRiffRecorderBay* recorder = nullptr;
    DTransportNode* transport = nullptr;
    int64_t stopAfterFrames = 0;
    bool sameOnBoth = false;
};

// The timer driver with latencies; stepped by hand when 'manual'.
class RigDriver : public DTestDriverBay {
public:
    RigDriver(bool manualSteps, int in, int out)
        : DTestDriverBay("driverbay"), manual(manualSteps), input(in), output(out) {
        SetTiming(1, 0);
    }
    int InputLatency() override { return input; }
    int OutputLatency() override { return output; }
    // A manual driver ignores Run and Stop, so periods come just from a caller's ProcessBuffer, on
    // that caller's thread.
    void Run() override {
        if (!manual) DTestDriverBay::Run();
    }
    void Stop() override {
        if (!manual) DTestDriverBay::Stop();
    }
    bool manual;
    int input, output;
};

struct RecorderRig {
    // prepareLayers runs on the empty layer folder before the recorder makes its take files.
    explicit RecorderRig(bool manual = true, int inputLatency = 0, int outputLatency = 0,
                         int32_t formatKind = 0, int32_t slots = 4,
                         const std::function<void(const std::string&)>& prepareLayers = nullptr)
        : driver(manual, inputLatency, outputLatency) {
        // The worker is running and the layer folder exists before the recorder is built, since
        // the recorder makes its take files there through the worker.
        worker.SetIdleWait(50);
        worker.Run();
        layerFolder = folder.Path() + "/Layers/";
        ::mkdir(layerFolder.c_str(), 0700);
        if (prepareLayers) prepareLayers(layerFolder);
        root.AddChild(&transport);
        // Tempo is in thousandths of a beat per minute: at 240 beats a minute a beat lasts a
        // quarter of a second, and four of them one second.
        transport.SetTempo(240000);  // one bar of 4/4 is 44100 frames
        transport.SetLengthInBars(1);
        recorder = std::make_unique<DRiffRecorderBay>("recorder", &worker, folder.Path() + "/",
                                                      layerFolder, formatKind, 2, slots);
        recorder->SetOwner(&owner);
        recorder->WatchTransport(&transport);
        source.recorder = recorder.get();
        source.transport = &transport;
        root.AddBay(&source);
        root.AddBay(recorder.get());
        root.AddBay(&driver);
        root.Connect("source", "left", "recorder", "riffrecorderinputLeft");
        root.Connect("source", "right", "recorder", "riffrecorderinputRight");
        root.Connect("recorder", "layer0", "driverbay", "left");
        root.Connect("recorder", "layer0R", "driverbay", "right");
    }
    ~RecorderRig() {
        // Tear-down goes from the graph outwards: the root stops so that no period uses the
        // recorder, the recorder is removed and destroyed, and the worker finishes its remaining
        // jobs before it quits. RealTime is shared by the process, so it is set back to true for
        // the tests that follow.
        root.Stop();
        root.SetDriverBay(nullptr);
        root.RemoveBay(recorder.get());
        recorder.reset();
        DrainWorker();
        worker.Quit(false);
        worker.WaitForThread(INT64_MAX);
        root.RemoveChild(&transport);
        DBufferedFileStream::RealTime.store(true);
    }
    // Kept apart from the constructor so that a test can change the transport, source or recorder
    // before the first period.
    void Start() {
        root.SetDriverBay(&driver);
        root.Run();
    }
    // One period on the test's thread (manual rigs).
    void Step(int periods = 1) {
        // A failed ASSERT returns from Step, not from the test that called it, so the test goes on
        // with the failure recorded.
        for (int i = 0; i < periods; ++i) ASSERT_TRUE(driver.ProcessBuffer());
    }
    // Waits for every job posted to the worker so far.
    void DrainWorker() { ASSERT_TRUE(DrainLooper(worker)); }

    // Declared first so that the folder is destroyed last, after the worker and recorder that use
    // its files.
    ScratchFolder folder;
    std::string layerFolder;
    DLooper worker{"filelooper"};
    DLooperBay root{"lb"};
    DTransportNode transport{"transport", 44100.0f, false, 960};
    SourceBay source{"source"};
    RecordingOwner owner;
    std::unique_ptr<DRiffRecorderBay> recorder;
    RigDriver driver;
};

}  // namespace quillfen::test
