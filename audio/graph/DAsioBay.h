#pragma once
// The driver bay for audio interfaces reached through the ASIO host calls (platform/asio: JACK
// servers and in-process test drivers). It lists the drivers, loads one, creates buffers for all
// of its channels, and on every buffer switch converts the chosen input channel (or pair) into
// the graph's float buffers and the graph's two outputs into the chosen output pair, in the
// driver's sample type.
//
// The driver's callbacks carry no user pointer, so exactly one ASIO bay is current at a time:
// the one constructed last.
//
// Threads: the buffer switch runs on the driver's thread and never waits: when a control call
// holds the bay's lock (a stop disposing of the buffers) the switch plays silence instead.

#include <mutex>
#include <vector>

#include "audio/graph/DDriverBay.h"
#include "platform/asio/AsioDisabledDrivers.h"
#include "platform/asio/AsioHost.h"

namespace quillfen {

// A failed ASIO call: the text followed by the result, which it also carries.
class DAsioException : public DException {
public:
    DAsioException(ASIOError result, const DString& text, const DString& source, long line)
        : DException(-1, text + DString(long(result)), source, line), mResult(result) {}
    ASIOError Result() const { return mResult; }

private:
    ASIOError mResult;
};

class DAsioInputBay : public DBay {
public:
    explicit DAsioInputBay(const DString& name);
    ~DAsioInputBay() override;

    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void Process() override;

    void SetStereo(bool stereo) { mStereo = stereo; }
    bool IsStereo() const { return mStereo; }
    void SetChannel(int channel) { mChannel = channel; }
    int Channel() const { return mChannel; }
    // Valid only during a buffer switch. The driver lists its inputs first, so the first
    // `inputs` entries are the only ones this bay may read: the rest are the device's outputs.
    void Lend(const ASIOChannelInfo* channels, const ASIOBufferInfo* buffers, long index,
              long inputs) {
        mChannelInfos = channels;
        mBufferInfos = buffers;
        mIndex = index;
        mInputs = inputs;
    }
    DAudioPort* Input1() { return &mInput1; }
    DAudioPort* Input2() { return &mInput2; }

private:
    DAudioPort mInput1{"ASIOinput1", DPort::kExport};
    DAudioPort mInput2{"ASIOinput2", DPort::kExport};
    std::unique_ptr<TDSP::TBuffer> mBuffer1, mBuffer2;
    int mFrameCount = 0;
    int mChannel = 0;
    bool mStereo = true;
    const ASIOChannelInfo* mChannelInfos = nullptr;
    const ASIOBufferInfo* mBufferInfos = nullptr;
    long mIndex = 0;
    long mInputs = 0;
};

class DAsioBay : public DDriverBay {
public:
    explicit DAsioBay(const DString& name);
    ~DAsioBay() override;

    // The folder that holds "DisabledASIODrivers.dat"; read by the constructor.
    static void SetResourcesFolder(const DString& folder);
    static DString ResourcesFolder();
    static DAsioBay* Current();

    void SetupDevice() override { ListDrivers(); }
    DBay* InputBay() override { return &mInputBay; }
    int FrameCount(int* minimum, int* maximum) override;
    void SetFrameCount(int frames) override;
    float SampleRate() override { return mSampleRate; }
    void SetSampleRate(float rate) override { mSampleRate = rate; }
    int InputLatency() override { return int(mInputLatency); }
    int OutputLatency() override { return int(mOutputLatency); }
    void SetInputStereo(bool stereo) override;
    void SetInputChannel(int index) override;
    void SetOutputChannel(int index) override;
    void Run() override;
    void Stop() override;
    void RequestStop() override { mRunning = false; }
    void ProcessInput() override { mInputBay.Process(); }

    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void PropagateFrameCount() override;
    void Process() override;

    bool SetDevice(int index);
    bool SetDeviceByName(const DString& name);
    void ListDrivers();
    void CreateBuffers();
    void DisposeBuffers();

    bool IsRunning() const { return mRunning; }
    // The frame count the next SetDevice starts from (0: the driver's preferred size).
    void SetWantedFrameCount(int frames) { mFrameCount = frames; }
    uint64_t Position() const { return mPosition; }
    long InputChannels() const { return mInputChannels; }
    long OutputChannels() const { return mOutputChannels; }
    const asio::DisabledDrivers& DisabledList() const { return mDisabled; }
    DAudioPort* Output1() { return &mOutput1; }
    DAudioPort* Output2() { return &mOutput2; }

    // The driver's callbacks (public for the host layer's function table).
    static void OnBufferSwitch(long index, ASIOBool directProcess);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, long index, ASIOBool directProcess);
    static void OnSampleRateChange(ASIOSampleRate rate);
    static long OnMessage(long selector, long value, void* message, double* opt);

private:
    void CheckAsioError(ASIOError result, const char* text, long line);
    void LoadDriver(int index);
    void BuildChannelNames();
    void RequestAudioReset() { DDriverBay::RequestAudioReset(mCurrentInfo.name); }
    ASIOTime* Switch(ASIOTime* time, long index);
    void SilenceOutputs(long index);
    bool HasBuffers() const { return !mBufferInfos.empty(); }

    std::recursive_mutex mLock;
    std::vector<ASIODriverInfo> mDriverInfos;
    asio::DisabledDrivers mDisabled;
    ASIODriverInfo mCurrentInfo;
    long mInputChannels = 0, mOutputChannels = 0;
    long mMinSize = 0, mMaxSize = 0, mPreferredSize = 0, mGranularity = 0;
    long mInputLatency = 0, mOutputLatency = 0;
    bool mOutputReady = false;
    std::vector<ASIOChannelInfo> mChannelInfos;
    std::vector<ASIOBufferInfo> mBufferInfos;
    ASIOCallbacks mCallbacks;
    ASIOTime mTime;
    float mSampleRate = 44100.0f;
    int mFrameCount = 0;
    std::atomic<uint64_t> mPosition{0};
    long mBufferIndex = 0;
    std::atomic<bool> mRunning{false};
    DAsioInputBay mInputBay{"ASIOInput"};
    DAudioPort mOutput1{"ASIOoutput1", DPort::kImport};
    DAudioPort mOutput2{"ASIOoutput2", DPort::kImport};
};

}  // namespace quillfen
