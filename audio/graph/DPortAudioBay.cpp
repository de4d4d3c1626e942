#include "audio/graph/DPortAudioBay.h"

#include <portaudio.h>

#include <cstdio>
#include <cstring>

#include "core/DLog.h"

namespace quillfen {

// ---------------------------------------------------------------------------------------------
// DPAInputBay

DPAInputBay::DPAInputBay(const DString& name) : DBay(name) {
    AddPort(&mInput1);
    AddPort(&mInput2);
}

DPAInputBay::~DPAInputBay() {
    RemovePort(&mInput1);
    RemovePort(&mInput2);
    mInput1.DisconnectAll();
    mInput2.DisconnectAll();
}

void DPAInputBay::Prepare(DMessage& setup) {
    int32_t maxbuf = 0;
    float rate = 44100.0f;
    setup.FindInt("maxbuf", maxbuf);
    setup.FindFloat("samplerate", rate);
    mBuffer1 = TDSP::CreateTBuffer(uint32_t(std::max(0, int(maxbuf))), rate, "DPAInputBuffer1");
    mBuffer2 = TDSP::CreateTBuffer(uint32_t(std::max(0, int(maxbuf))), rate, "DPAInputBuffer2");
}

void DPAInputBay::ReleaseBuffers() {
    for (DAudioPort* port : {&mInput1, &mInput2}) {
        port->SetBuffer(nullptr);
        port->SetFrameCount(0);
    }
    mBuffer1.reset();
    mBuffer2.reset();
}

void DPAInputBay::Process() {
    if (!mBuffer1) return;
    const int frames = mBlock ? std::min(mFrameCount, int(mBuffer1->Size())) : 0;
    float* one = mBuffer1->Data();
    float* two = mBuffer2->Data();
    for (int i = 0; i < frames; ++i) {
        const float* frame = mBlock + size_t(i) * size_t(mChannelsPerFrame);
        one[i] = frame[mFirstChannel];
        two[i] = frame[mFirstChannel + 1];
    }
    mInput1.SetBuffer(mBuffer1.get());
    mInput1.SetFrameCount(frames);
    mInput2.SetBuffer(mBuffer2.get());
    mInput2.SetFrameCount(frames);
}

// ---------------------------------------------------------------------------------------------
// DPortAudioBay

DPortAudioBay::DPortAudioBay(const DString& name) : DDriverBay(name) {
    AddPort(&mOutput1);
    AddPort(&mOutput2);
}

DPortAudioBay::~DPortAudioBay() {
    CloseStream();
    if (mInitialised) Pa_Terminate();
    RemovePort(&mOutput1);
    RemovePort(&mOutput2);
    mOutput1.DisconnectAll();
    mOutput2.DisconnectAll();
}

void DPortAudioBay::SetupDevice() {
    if (!mInitialised) {
        PaError result = Pa_Initialize();
        if (result != paNoError) DTHROW(Pa_GetErrorText(result));
        mInitialised = true;
    }
    mDevices.clear();
    mDeviceNames.clear();
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels <= 0) continue;
        mDevices.push_back({i, info->name ? info->name : "", info->maxOutputChannels, info->defaultSampleRate,
                            info->defaultLowOutputLatency});
        mDeviceNames.push_back(mDevices.back().name);
    }
    if (mDevices.empty()) DTHROW("No Devices with outputs found");
    OpenStream(0);
}

bool DPortAudioBay::SetDeviceByName(const DString& name) {
    for (size_t i = 0; i < mDevices.size(); ++i) {
        if (mDevices[i].name == name) {
            OpenStream(i);
            return true;
        }
    }
    return false;
}

void DPortAudioBay::CloseStream() {
    if (!mStream) return;
    auto* stream = static_cast<PaStream*>(mStream);
    if (Pa_IsStreamStopped(stream) == 0) Pa_StopStream(stream);
    Pa_CloseStream(stream);
    mStream = nullptr;
}

void DPortAudioBay::OpenStream(size_t listIndex) {
    const Device& device = mDevices[listIndex];
    mCurrent = int(listIndex);
    mDeviceIndex = int(listIndex);
    mDeviceName = device.name;
    CloseStream();

    // The chosen output pair decides how many channels the stream has, so writes always stay
    // inside the device buffer.
    mStreamChannels = std::max(2, std::min(device.outputs, 2 * (mOutputOffset + 1)));
    PaStreamParameters output{};
    output.device = device.index;
    output.channelCount = mStreamChannels;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = device.latency;
    // A device that cannot run at 44.1 kHz (a JACK server at its own rate) runs at its default.
    double rate = 44100.0;
    if (Pa_IsFormatSupported(nullptr, &output, rate) != paFormatIsSupported && device.defaultRate > 0) {
        Log("PortAudioBay: %s runs at %g Hz, using that rate\n", device.name.c_str(), device.defaultRate);
        rate = device.defaultRate;
    }
    PaStream* stream = nullptr;
    PaError result = Pa_OpenStream(&stream, nullptr, &output, rate, unsigned(mFrameCount), paNoFlag,
                                   reinterpret_cast<PaStreamCallback*>(&DPortAudioBay::StreamCallback), this);
    if (result != paNoError) {
        DString text = DString("PortAudioBay::Pa_OpenStream failed with error: ") + Pa_GetErrorText(result) +
                       "\ndevice: " + device.name + "\tframecount: " + DString(long(mFrameCount));
        DTHROW(text);
    }
    mSampleRate = float(rate);
    mInputChannelNames = {"channel 1", "channel 2"};
    mOutputChannelNames = {"channel 1", "channel 2"};
    mStream = stream;
    if (mRunning) {
        result = Pa_StartStream(stream);
        if (result != paNoError) {
            mRunning = false;
            DTHROW(Pa_GetErrorText(result));
        }
    }
}

int DPortAudioBay::FrameCount(int* minimum, int* maximum) {
    if (minimum) *minimum = 256;
    if (maximum) *maximum = 4096;
    return mFrameCount;
}

void DPortAudioBay::SetInputChannel(int index) {
    mInputChannel = index;
    mInputBay.SetChannels(index, 2);
}

void DPortAudioBay::Run() {
    if (mRunning) return;
    if (!mStream) DTHROW("PortAudioBay: no stream is open");
    auto* stream = static_cast<PaStream*>(mStream);
    // A stream that ended itself after a failed period must be stopped before it starts again.
    if (Pa_IsStreamStopped(stream) == 0) Pa_StopStream(stream);
    mRunning = true;
    PaError result = Pa_StartStream(stream);
    if (result != paNoError) {
        mRunning = false;
        DTHROW(Pa_GetErrorText(result));
    }
}

void DPortAudioBay::Stop() {
    mRunning = false;
    if (mStream && Pa_IsStreamStopped(static_cast<PaStream*>(mStream)) == 0)
        Pa_StopStream(static_cast<PaStream*>(mStream));
}

void DPortAudioBay::Prepare(DMessage& setup) {
    int32_t maxbuf = 0;
    if (setup.FindInt("maxbuf", maxbuf)) mFrameCount = maxbuf;
    mInputBay.Prepare(setup);
}

void DPortAudioBay::PropagateFrameCount() {
    RequestFramesOn(&mOutput1, mFrameCount);
    RequestFramesOn(&mOutput2, mFrameCount);
}

void DPortAudioBay::Process() {
    TDSP::TBuffer* left = mOutput1.InputBuffer();
    TDSP::TBuffer* right = mOutput2.InputBuffer();
    if (left && right && mCallbackOutput) {
        const int pair = 2 * mOutputOffset + 1 < mStreamChannels ? 2 * mOutputOffset : 0;
        const int frames = std::min<int>(mCallbackFrames, int(std::min(left->Size(), right->Size())));
        const float* l = left->Data();
        const float* r = right->Data();
        for (int i = 0; i < frames; ++i) {
            float* frame = mCallbackOutput + size_t(i) * size_t(mStreamChannels) + size_t(pair);
            frame[0] = l[i];
            frame[1] = r[i];
        }
    }
    mPosition += uint64_t(mCallbackFrames);
}

int DPortAudioBay::StreamCallback(const void*, void* output, unsigned long frames, const void*, unsigned long,
                                  void* user) {
    auto* bay = static_cast<DPortAudioBay*>(user);
    auto* out = static_cast<float*>(output);
    std::memset(out, 0, sizeof(float) * frames * size_t(bay->mStreamChannels));
    if (!bay->mRunning) return paComplete;
    bay->mCallbackOutput = out;
    bay->mCallbackFrames = int(frames);
    const bool ok = bay->ProcessBuffer();
    bay->mCallbackOutput = nullptr;
    bay->mCallbackFrames = 0;
    bay->mInputBay.SetInput(0, nullptr);
    if (!ok) bay->mRunning = false;
    return bay->mRunning ? paContinue : paComplete;
}

}  // namespace quillfen
