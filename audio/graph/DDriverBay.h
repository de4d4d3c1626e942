#pragma once
// Driver bays connect the graph to an audio device or another clock: the driver's callback calls
// ProcessBuffer once per buffer period, on the driver's own thread (the graph's audio thread).
//
// Driver threads are stopped cooperatively: RequestStop may be called on the audio thread (a
// failed period) and only asks the callback to end; Stop, from any other thread, ends the
// callback and waits for it.
//
// Load and jitter: each period the audio thread records how long the root bay took and how far
// apart the periods started, in atomics only (no allocation, no lock). While the root bay runs
// the driver, a meter thread takes those figures every kMeterMilliseconds and requests the
// "load" and "jitter" values from the bay's looper (kMeterUpdate), so the values are set, and
// their (pooled) notices sent, on the looper's thread as for any other parameter edit. Load is the longest
// period's processing time over the mean period length; jitter is the largest distance of a
// period's start from the mean period length, over that length; both are clamped to 0..1.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio/graph/DBay.h"
#include "audio/graph/DPiratePort.h"

namespace quillfen {

class DDriverBay : public DBay {
public:
    // Posted by the meter to the bay itself: set the nodes from the meter's latest figures.
    enum : int32_t { kMeterUpdate = 1538 };
    // Posted to the application node when the device asks to be set up again or went away:
    // "devicename" (string).
    enum : int32_t { kAudioResetRequest = 1536 };

    explicit DDriverBay(const DString& name, const DString& className = "DBay");
    ~DDriverBay() override;

    void Handle(DMessagePtr message) override;

    // The device set-up (unrelated to the bay's Setup with the set-up message).
    virtual void SetupDevice();
    virtual DBay* InputBay();
    virtual int FrameCount(int* minimum, int* maximum);
    virtual void SetFrameCount(int frames);
    virtual float SampleRate();
    virtual void SetSampleRate(float rate);
    virtual int InputLatency();
    virtual int OutputLatency();
    virtual void SetInputStereo(bool stereo);
    virtual void SetInputChannel(int index);
    virtual void SetOutputChannel(int index);
    virtual void Run();
    virtual void Stop();
    // Safe on the audio thread: asks the callback to end without waiting for it.
    virtual void RequestStop();
    // Brings the device's input into the graph; the root bay calls it in each period after the
    // queued messages and connections and before the tree, so every consumer of the input, in
    // whatever order it runs, reads this period's samples.
    virtual void ProcessInput();

    // Runs one period of the root bay. False when the period failed (the root bay has stopped
    // and posted the error); driver callbacks never see an exception.
    bool ProcessBuffer();
    // Audio thread, right after ProcessInput: a sample of the input bay's exports that is not
    // finite (a broken device or driver) becomes 0 before any bay reads it, since one would leave
    // every filter, echo and reverb downstream silent or ringing for good. The first such period
    // is noted in the log once, by the application's looper.
    void SanitizeInput();
    // Samples replaced so far (any thread).
    uint64_t NonFiniteInputSamples() const { return mNonFinite.load(std::memory_order_relaxed); }

    static constexpr int kMeterMilliseconds = 250;
    // Control thread: the root bay starts the meter thread when it runs this driver and stops it
    // when it stops; UpdateMeters is one step of that thread (tests call it directly).
    void StartMeter();
    void StopMeter();
    void UpdateMeters();

    const DStringList& DeviceNames() const { return mDeviceNames; }
    const DString& DeviceName() const { return mDeviceName; }
    int DeviceIndex() const { return mDeviceIndex; }
    const std::vector<float>& SampleRates() const { return mSampleRates; }
    const std::vector<int>& FrameCounts() const { return mFrameCounts; }
    bool IsInputStereo() const { return mInputStereo; }
    int InputChannel() const { return mInputChannel; }
    int OutputChannel() const { return mOutputChannel; }
    const DStringList& InputChannelNames() const { return mInputChannelNames; }
    const DStringList& OutputChannelNames() const { return mOutputChannelNames; }
    DControlFloatNode* LoadNode() const { return mLoad.get(); }
    DControlFloatNode* JitterNode() const { return mJitter.get(); }

protected:
    // The meter thread's check of the device, once per meter period while the root runs it.
    virtual void CheckDevice() {}
    // Asks the application to set the audio up again (any thread but the audio thread).
    void RequestAudioReset(const DString& deviceName);
    // Nanoseconds of a monotonic clock, read twice per period on the audio thread.
    virtual int64_t PeriodClock() const;
    // The frames an output import's feeder should produce, announced when connected.
    static void RequestFramesOn(DPort* import, int frames);

    DStringList mDeviceNames;
    int mDeviceIndex = 0;
    DString mDeviceName = "none";
    std::vector<float> mSampleRates;
    std::vector<int> mFrameCounts;
    bool mInputStereo = true;
    int mInputChannel = 0;
    int mOutputChannel = 0;
    DStringList mInputChannelNames;
    DStringList mOutputChannelNames;
    std::unique_ptr<DControlFloatNode> mLoad;
    std::unique_ptr<DControlFloatNode> mJitter;

private:
    // Writes the non-finite input's note in the log, on the application's looper.
    class InputNote : public DNode {
    public:
        explicit InputNote(DDriverBay* driver) : DNode("inputnote"), mDriver(driver) {}
        void Handle(DMessagePtr) override;

    private:
        DDriverBay* mDriver;
    };
    std::atomic<uint64_t> mNonFinite{0};
    std::atomic<bool> mNonFiniteNoted{false};
    InputNote mInputNote{this};
    DMessagePtr mInputNoteMessage = DMessage::Make(1);

    // Written by the audio thread, taken (exchanged) by the meter; the start of the last period
    // is the audio thread's own.
    int64_t mLastStart = 0;
    std::atomic<bool> mForgetLastStart{true};
    std::atomic<int64_t> mIntervals{0};
    std::atomic<int64_t> mIntervalSum{0};
    std::atomic<int64_t> mIntervalMin{INT64_MAX};
    std::atomic<int64_t> mIntervalMax{0};
    std::atomic<int64_t> mBusyMax{0};
    // The meter's latest figures, for the bay's looper to apply.
    std::atomic<float> mLoadFigure{0.0f};
    std::atomic<float> mJitterFigure{0.0f};
    // The meter thread and its wake-up, guarded by mMeterLock.
    std::mutex mMeterLock;
    std::condition_variable mMeterWake;
    bool mMeterRunning = false;
    std::thread mMeter;
};

// Mirrors a driver's input bay into the graph: consumers connected to "input1", "input2", ...
// read the driver input bay's buffers through pirate pairs, and two meters show the levels.
class DInputBay : public DBay {
public:
    DInputBay(const DString& name, int inputs);
    ~DInputBay() override;

    void SetSourceBay(DBay* source);
    DBay* SourceBay() const { return mSourceBay; }
    void Process() override;
    DControlFloatNode* MeterLeft() const { return mMeterLeft.get(); }
    DControlFloatNode* MeterRight() const { return mMeterRight.get(); }

private:
    void AddInput();
    float Level(size_t index) const;

    DBay* mSourceBay = nullptr;
    std::unique_ptr<DControlFloatNode> mMeterLeft;
    std::unique_ptr<DControlFloatNode> mMeterRight;
};

// A silent driver on a timer thread "testdriverbay": one period, then a sleep of the interval.
class DTestDriverBay : public DDriverBay {
public:
    explicit DTestDriverBay(const DString& name);
    ~DTestDriverBay() override;

    DBay* Clone() const override;
    void SetupDevice() override {}
    DBay* InputBay() override { return nullptr; }
    int FrameCount(int* minimum, int* maximum) override;
    void SetFrameCount(int frames) override { mFrameCount = frames; }
    float SampleRate() override { return mSampleRate; }
    void SetSampleRate(float rate) override { mSampleRate = rate; }
    int InputLatency() override { return 0; }
    int OutputLatency() override { return 0; }
    void PropagateFrameCount() override;
    void Process() override;
    void Run() override;
    void Stop() override;
    void RequestStop() override { mRunning = false; }

    void SetTiming(int sleepMilliseconds, int second);
    void SetPosition(uint64_t frames) { mPosition = frames; }
    uint64_t Position() const { return mPosition; }
    bool IsRunning() const { return mRunning; }
    DAudioPort* Left() const { return mLeft.get(); }
    DAudioPort* Right() const { return mRight.get(); }

private:
    float mSampleRate = 44100.0f;
    std::atomic<bool> mRunning{false};
    std::thread mThread;
    std::mutex mWakeLock;
    std::condition_variable mWake;
    int mSleep = 10;
    int mSecond = 0;
    std::atomic<uint64_t> mPosition{0};
    int mFrameCount = 512;
    std::unique_ptr<DAudioPort> mLeft;
    std::unique_ptr<DAudioPort> mRight;
};

}  // namespace quillfen
