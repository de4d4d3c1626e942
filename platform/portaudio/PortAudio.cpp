#include "platform/portaudio/PortAudio.h"

#include <portaudio.h>

namespace quillfen::platform::portaudio {

namespace {

struct Thunk {
    Callback callback;
    void* user;
};

int StreamThunk(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags, void* user) {
    auto* thunk = static_cast<Thunk*>(user);
    return thunk->callback(static_cast<float*>(output), frames, thunk->user) ? paContinue
                                                                             : paComplete;
}

}  // namespace

bool Initialize(std::string& error) {
    PaError result = Pa_Initialize();
    if (result == paNoError) return true;
    error = Pa_GetErrorText(result);
    return false;
}

void Terminate() { Pa_Terminate(); }

std::vector<OutputDevice> OutputDevices() {
    std::vector<OutputDevice> devices;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels <= 0) continue;
        devices.push_back({i, info->name ? info->name : "", info->maxOutputChannels,
                           info->defaultSampleRate, info->defaultLowOutputLatency});
    }
    return devices;
}

OutputStream::~OutputStream() { Close(); }

bool OutputStream::Open(const OutputDevice& device, int channels, unsigned long frames,
                        Callback callback, void* user, std::string& error) {
    Close();
    mLost = false;
    PaStreamParameters output{};
    output.device = device.index;
    output.channelCount = channels;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = device.latency;
    double rate = 44100.0;
    if (Pa_IsFormatSupported(nullptr, &output, rate) != paFormatIsSupported &&
        device.defaultRate > 0)
        rate = device.defaultRate;
    // The thunk lives as long as the stream: one per open, released with it.
    auto* thunk = new Thunk{callback, user};
    PaStream* stream = nullptr;
    PaError result =
        Pa_OpenStream(&stream, nullptr, &output, rate, frames, paNoFlag, &StreamThunk, thunk);
    if (result != paNoError) {
        delete thunk;
        error = Pa_GetErrorText(result);
        return false;
    }
    mStream = stream;
    mThunk = thunk;
    mRate = rate;
    return true;
}

bool OutputStream::Start(std::string& error) {
    if (!mStream || mLost) {
        error = mLost ? "the audio server has gone away" : "no stream is open";
        return false;
    }
    auto* stream = static_cast<PaStream*>(mStream);
    // A stream that ended itself (its callback said so) must be stopped before it starts again.
    if (Pa_IsStreamStopped(stream) == 0) Pa_StopStream(stream);
    PaError result = Pa_StartStream(stream);
    if (result == paNoError) return true;
    error = Pa_GetErrorText(result);
    return false;
}

void OutputStream::Stop() {
    if (!mStream || mLost) return;
    auto* stream = static_cast<PaStream*>(mStream);
    if (Pa_IsStreamStopped(stream) == 0) Pa_StopStream(stream);
}

void OutputStream::Close() {
    if (!mStream) return;
    if (!mLost) {
        Stop();
        Pa_CloseStream(static_cast<PaStream*>(mStream));
        delete static_cast<Thunk*>(mThunk);
    }
    mStream = nullptr;
    mThunk = nullptr;
}

bool OutputStream::IsActive() const {
    return mStream && Pa_IsStreamActive(static_cast<PaStream*>(mStream)) == 1;
}

}  // namespace quillfen::platform::portaudio
