#pragma once
// The driver bay that plays the graph's two outputs through PortAudio as one stream of 32-bit
// floats on the chosen output device (JACK or ALSA on Linux). The stream has no input channels;
// its input bay is present for the graph's sake and carries no audio.
//
// Threads: the stream callback runs on PortAudio's thread and is the graph's audio thread while
// this driver runs; it writes silence before the graph's output so a skipped or failed period
// never plays stale memory.
//
// A lost server (a JACK server that died) ends the callbacks without a word, and the library
// still calls the stream active: the meter thread's device check sees a running bay whose
// stream callback has not come for kStalledChecks meter periods (or a stream the library no longer
// runs), marks the stream lost (so no later call waits on the dead server), stops the bay and
// asks the application to set the audio up again, as the ASIO bay does.

#include <memory>
#include <vector>

#include "audio/graph/DDriverBay.h"
#include "platform/asio/AsioRateBridge.h"
#include "platform/portaudio/PortAudio.h"

namespace quillfen {

class DPAInputBay : public DBay {
public:
    explicit DPAInputBay(const DString& name);
    ~DPAInputBay() override;

    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void Process() override;

    void SetChannels(int firstChannel, int channelsPerFrame) {
        mFirstChannel = firstChannel;
        mChannelsPerFrame = channelsPerFrame;
    }
    void SetInput(int frames, const float* block) {
        mFrameCount = frames;
        mBlock = block;
    }
    DAudioPort* Input1() { return &mInput1; }
    DAudioPort* Input2() { return &mInput2; }

private:
    DAudioPort mInput1{"PAinput1", DPort::kExport};
    DAudioPort mInput2{"PAinput2", DPort::kExport};
    std::unique_ptr<TDSP::TBuffer> mBuffer1, mBuffer2;
    int mFirstChannel = 0;
    int mChannelsPerFrame = 0;
    int mFrameCount = 0;
    const float* mBlock = nullptr;
};

class DPortAudioBay : public DDriverBay {
public:
    explicit DPortAudioBay(const DString& name);
    ~DPortAudioBay() override;

    void SetupDevice() override;
    DBay* InputBay() override { return &mInputBay; }
    int FrameCount(int* minimum, int* maximum) override;
    void SetFrameCount(int frames) override { mFrameCount = frames; }
    float SampleRate() override { return mSampleRate; }
    int InputLatency() override { return mFrameCount; }
    // A resampled stream's output comes later by the bridge's delay.
    int OutputLatency() override {
        return mFrameCount + (mBridging ? int(mBridge.RoundTripDelay()) : 0);
    }
    void SetInputStereo(bool) override {}
    void SetInputChannel(int index) override;
    void SetOutputChannel(int index) override { mOutputOffset = index; }
    void Run() override;
    void Stop() override;
    void RequestStop() override { mRunning = false; }
    void ProcessInput() override { mInputBay.Process(); }

    virtual bool SetDeviceByName(const DString& name);

    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override {}
    void PropagateFrameCount() override;
    void Process() override;

    void CheckDevice() override;

    bool IsRunning() const { return mRunning; }
    bool IsServerLost() const { return mServerLost; }
    uint64_t Position() const { return mPosition; }
    int StreamChannels() const { return mStreamChannels; }

private:
    static bool StreamCallback(float* output, unsigned long frames, void* bay);
    // The graph's periods at the program's 44100 Hz over a stream at another rate (a JACK
    // server's): the periods run into a block of the bay's own, which the bridge resamples.
    bool RunBridged(float* output, unsigned long frames);
    void SetUpBridge();
    // The first channel of the chosen output pair in the stream's frames.
    int OutputPair() const {
        return 2 * mOutputOffset + 1 < mStreamChannels ? 2 * mOutputOffset : 0;
    }
    void OpenStream(size_t listIndex);
    void CloseStream();

    bool mInitialised = false;
    std::vector<platform::portaudio::OutputDevice> mDevices;
    int mCurrent = -1;
    int mInputChannel = 0;
    int mOutputOffset = 0;
    static constexpr int kStalledChecks = 4;

    platform::portaudio::OutputStream mStream;
    std::atomic<bool> mServerLost{false};
    // Stream callbacks so far (a suspended graph moves no position, but callbacks still come).
    std::atomic<uint64_t> mCallbacks{0};
    // The meter thread's own: the callback count at its last check and how many checks it stood
    // still.
    uint64_t mCheckedCallbacks = 0;
    int mStalledChecks = 0;
    int mStreamChannels = 2;
    std::atomic<bool> mRunning{false};
    // Callbacks inside the bay's own code. A stop after a lost server cannot rely on the library
    // to join its thread, so it waits for this to fall to zero itself.
    std::atomic<int> mActiveCallbacks{0};
    float mSampleRate = 44100.0f;
    int mFrameCount = 512;
    std::atomic<uint64_t> mPosition{0};
    float* mCallbackOutput = nullptr;
    int mCallbackFrames = 0;
    // Set up on the control thread while no stream runs; used by the callback.
    asio::AsioRateBridge mBridge;
    bool mBridging = false;
    double mStreamRate = 44100.0;
    int mStreamFrames = 0;
    std::vector<float> mHostBlock, mHostLeft, mHostRight, mServerLeft, mServerRight;
    DPAInputBay mInputBay{"PortAudioInput"};
    DAudioPort mOutput1{"PAoutput1", DPort::kImport};
    DAudioPort mOutput2{"PAoutput2", DPort::kImport};
};

}  // namespace quillfen
