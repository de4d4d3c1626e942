#pragma once
// Bays and helpers shared by the graph tests.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/graph/DBay.h"
#include "audio/graph/DLooperBay.h"

namespace quillfen::test {

// A bay with an optional import "in" and export "out" that records when it is processed, on which
// thread, and what its set-up message said.
class ProbeBay : public DBay {
public:
    ProbeBay(const DString& name, std::vector<std::string>* log, bool hasImport = true,
             bool hasExport = true)
        : DBay(name), mLog(log) {
        if (hasImport) {
            in = std::make_unique<DAudioPort>("in", DPort::kImport);
            AddPort(in.get());
        }
        if (hasExport) {
            out = std::make_unique<DAudioPort>("out", DPort::kExport);
            AddPort(out.get());
        }
    }
    ~ProbeBay() override {
        if (in) RemovePort(in.get()), in->DisconnectAll();
        if (out) RemovePort(out.get()), out->DisconnectAll();
    }
    void Prepare(DMessage& setup) override {
        int32_t maxbuf = 0;
        preparedFrames = setup.FindInt("maxbuf", maxbuf) ? maxbuf : 0;
        ++prepares;
        if (maxbuf > 0) {
            buffer = TDSP::CreateTBuffer(uint32_t(maxbuf), 44100.0f, "probe");
            if (out) out->SetBuffer(buffer.get());
        }
    }
    void ReleaseBuffers() override {
        ++releases;
        if (out) out->SetBuffer(nullptr);
        buffer.reset();
    }
    void PropagateFrameCount() override {
        int frames = out && out->HasRequestedFrames() ? out->RequestedFrames() : 0;
        if (in && in->IsConnected()) static_cast<DAudioPort*>(in->Peer())->RequestFrames(frames);
    }
    void Process() override {
        if (mLog) mLog->push_back(std::string(Name()));
        thread = std::this_thread::get_id();
        ++processed;
        {
            std::lock_guard<std::mutex> guard(onProcessLock);
            if (onProcess) onProcess();
        }
        if (const char* text = throwText.load()) DTHROW(text);
        if (throwOther) throw 42;
        if (out) out->SetFrameCount(out->HasRequestedFrames() ? out->RequestedFrames() : 0);
    }
    void PortConnected(DPort* other) override { connectedTo.push_back(other); }
    void PortDisconnected(DPort* other) override { disconnectedFrom.push_back(other); }

    std::unique_ptr<DAudioPort> in;
    std::unique_ptr<DAudioPort> out;
    std::unique_ptr<TDSP::TBuffer> buffer;
    std::vector<std::string>* mLog;
    std::vector<DPort*> connectedTo, disconnectedFrom;
    std::thread::id thread;
    // The test's thread watches and steers periods the audio thread runs.
    std::atomic<int> processed{0};
    int prepares = 0;
    int releases = 0;
    int preparedFrames = -1;
    std::atomic<const char*> throwText{nullptr};
    std::atomic<bool> throwOther{false};
    // Runs inside each period, on the audio thread; set it through SetOnProcess while periods run.
    std::function<void()> onProcess;
    std::mutex onProcessLock;
    void SetOnProcess(std::function<void()> f) {
        std::lock_guard<std::mutex> guard(onProcessLock);
        onProcess = std::move(f);
    }
};

// Records the messages the application node receives.
class RecordingNode : public DNode {
public:
    explicit RecordingNode(const DString& name) : DNode(name, "DNode") {}
    void Handle(DMessagePtr message) override { received.push_back(message); }
    std::vector<DMessagePtr> received;
};

// A message handler that runs a function, to see on which thread and when messages arrive.
class CallbackNode : public DNode {
public:
    explicit CallbackNode(const DString& name) : DNode(name, "DNode") {}
    void Handle(DMessagePtr message) override {
        if (onMessage) onMessage(message);
    }
    std::function<void(const DMessagePtr&)> onMessage;
};

// A source bay whose export "out" carries a signal set by the test.
class SignalBay : public DBay {
public:
    SignalBay(const DString& name, std::function<float(int)> signal)
        : DBay(name), mSignal(std::move(signal)) {
        AddPort(&out);
    }
    ~SignalBay() override {
        RemovePort(&out);
        out.DisconnectAll();
    }
    void Prepare(DMessage& setup) override {
        int32_t maxbuf = 0;
        setup.FindInt("maxbuf", maxbuf);
        buffer = TDSP::CreateTBuffer(uint32_t(maxbuf), 44100.0f, "signal");
        for (int i = 0; i < maxbuf; ++i) buffer->Data()[i] = mSignal(i);
        out.SetBuffer(buffer.get());
    }
    void Process() override {
        const int frames = out.HasRequestedFrames() ? out.RequestedFrames() : 0;
        out.SetFrameCount(limit >= 0 ? std::min(frames, limit) : frames);
    }
    DAudioPort out{"out", DPort::kExport};
    // When set, at most this many frames are delivered; the buffer past them still holds signal,
    // as a feeder's buffer holds an earlier period's samples.
    int limit = -1;
    std::unique_ptr<TDSP::TBuffer> buffer;
    std::function<float(int)> mSignal;
};

}  // namespace quillfen::test
