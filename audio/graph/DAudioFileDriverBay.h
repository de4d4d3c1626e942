#pragma once
// Renders the song offline into an audio file: a driver bay without a device whose own thread,
// "wave out", runs buffer periods as fast as the disk allows, while its Process writes the
// graph's final left and right buffers to an audio file writer (WAV, raw or Ogg).
//
// The application stops the root bay, points the output bay at this bay, hands it the file, the
// song transport and the length, marks the root bay's looper as driven from outside and calls
// Run. The bay keeps the buffer size and rate that the real driver set up; it is never installed
// with SetDriverBay. When the render ends it posts 1284 (the transport stopped: finished) or 1283
// (Stop was called, or the render failed) to the application node of the root bay.
//
// Threads: Run and Stop on the application's thread; the render thread is the graph's audio
// thread for the length of the render. Stop waits for the render thread's current period.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/graph/DDriverBay.h"

namespace quillfen {

class DAudioFileWriter;
class DThread;
class DTransportNode;

class DAudioFileDriverBay : public DDriverBay {
public:
    enum : int32_t { kMixdownStopped = 1283, kMixdownFinished = 1284, kShowError = 260 };

    explicit DAudioFileDriverBay(const DString& name);
    ~DAudioFileDriverBay() override;

    void SetOutputFile(DAudioFileWriter* file) { mOutputFile = file; }
    DAudioFileWriter* OutputFile() const { return mOutputFile; }
    void SetTransport(DTransportNode* transport) { mTransport = transport; }
    // Frames to write at most; 0 or less: until the transport stops.
    void SetLength(int64_t frames) { mLength = frames; }
    // Frames handed to the output file so far.
    int64_t Written() const { return mWritten.load(); }
    bool IsRendering() const { return !mStopRequested.load(); }
    // The last render ended through an error (its report to the application says which).
    bool Failed() const { return mFailed.load(); }
    // Threads lent to the graph for each render besides the render thread itself: -1 (the
    // default) as many as the machine offers, 0 none (every period on the render thread alone).
    void SetWorkerThreads(int threads) { mWorkerThreads.store(threads); }
    // Subtrees that the last render's workers processed (0 when it had none).
    int64_t WorkerTrees() const { return mWorkerTrees.load(); }

    // The render's period: the real driver's, announced to the mix as every driver does. The
    // announcement is what makes the mixers produce frames, so the render cannot rely on what
    // the device left behind (a connection changed on the way to the render clears it).
    int FrameCount(int* minimum, int* maximum) override;
    void SetFrameCount(int frames) override { mFrameCount = frames; }
    void PropagateFrameCount() override;
    void Process() override;
    void Run() override;
    void Stop() override;
    void RequestStop() override { mStopRequested.store(true); }

private:
    static void RenderEntry(void* argument);
    void Render();
    void PostToApplication(DMessagePtr message);
    void RenderPeriods();
    void SettleWithApplication();
    // Hands the frames gathered in the block to the output file.
    void WriteBlock();

    // The application's looper answers a settle by handling this node's marker.
    class SettleNode;
    std::unique_ptr<SettleNode> mSettleNode;
    DMessagePtr mSettleMarker;
    uint64_t mSettledPushes = 0;

    std::atomic<bool> mStopRequested{true};
    std::unique_ptr<DThread> mThread;
    DTransportNode* mTransport = nullptr;
    DAudioPort mMixLeft{"mixleft", DPort::kImport};
    DAudioPort mMixRight{"mixright", DPort::kImport};
    DAudioFileWriter* mOutputFile = nullptr;
    int64_t mLength = 0;
    int mFrameCount = 0;
    // During a render the periods' frames gather here and go to the file a block at a time: a
    // write for every period cost the render thread, which the workers wait for, a system call
    // each (render thread; outside a render, each period is written at once).
    static constexpr int64_t kBlockFrames = 8192;
    bool mBlocking = false;
    std::vector<float> mBlockLeft, mBlockRight;
    int64_t mBlockFrames = 0;
    std::atomic<int64_t> mWritten{0};
    // The output file refused a write (a full disk): the render's end tells the user so.
    std::atomic<bool> mWriteFailed{false};
    std::atomic<bool> mFailed{false};
    std::atomic<int> mWorkerThreads{-1};
    std::atomic<int64_t> mWorkerTrees{0};
};

}  // namespace quillfen
