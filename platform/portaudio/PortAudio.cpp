/*
 * Plays interleaved float audio through PortAudio and keeps the sound libraries' messages off the
 * console. Initialize installs the message handlers and starts the library, OutputDevices lists
 * what can play, and an OutputStream is then opened on one of those devices and started. On the
 * audio thread, StreamThunk hands each block to the owner's callback. Once a stream is marked
 * lost, Start, Stop and Close no longer touch the library's handle.
 */
#include "platform/portaudio/PortAudio.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace quillfen::platform::portaudio {

namespace {

// Carries the owner's callback and its argument through the single user pointer PortAudio offers.
struct Thunk {
    Callback callback;
    void* user;
};

int StreamThunk(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags, void* user) {
    auto* thunk = static_cast<Thunk*>(user);
    // paComplete lets the blocks already produced play out. The stream then turns inactive but
    // does not count as stopped, which is why Start stops it first.
    return thunk->callback(static_cast<float*>(output), frames, thunk->user) ? paContinue
                                                                             : paComplete;
}

// What the sound libraries would have printed on the console while PortAudio probes their
// devices (on a machine without a sound card ALSA alone prints dozens of lines at every start):
// counted, and the first of each library kept for the program's log. Any thread may report.
struct Silenced {
    const char* library;
    std::atomic<int> count{0};
    char first[200] = {};

    void Note(const char* text) {
        // fetch_add returns the count before the addition, so exactly one caller sees 0 and stores
        // its text, cut to 199 characters. Later messages are only counted.
        if (count.fetch_add(1) == 0) std::snprintf(first, sizeof first, "%s", text);
    }
    // Three ALSA messages, the first being "no card", give "ALSA: no card (3 messages)".
    std::string Summary() const {
        const int n = count.load();
        if (n == 0) return {};
        return std::string(library) + ": " + first + " (" + std::to_string(n) +
               (n == 1 ? " message)" : " messages)");
    }
};
Silenced gAlsa{"ALSA"};
Silenced gJack{"JACK"};

void AlsaMessage(const char*, int, const char*, int error, const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char line[200];
    // ALSA passes a nonzero error code when a system error lies behind the message, and its text
    // is then added in brackets.
    if (error != 0)
        std::snprintf(line, sizeof line, "%s (%s)", text, snd_strerror(error));
    else
        std::snprintf(line, sizeof line, "%s", text);
    gAlsa.Note(line);
}

void JackMessage(const char* text) { gJack.Note(text); }

}  // namespace

bool Initialize(std::string& error) {
    // The handlers go in before Pa_Initialize, because that call probes the devices and sets off
    // the messages.
    snd_lib_error_set_handler(&AlsaMessage);
    jack_set_error_function(&JackMessage);
    jack_set_info_function(&JackMessage);
    PaError result = Pa_Initialize();
    if (result == paNoError) return true;
    error = Pa_GetErrorText(result);
    return false;
}

std::string SilencedMessages() {
    std::string alsa = gAlsa.Summary(), jack = gJack.Summary();
    // With at most one side filled, joining them gives that side alone, or an empty string,
    // without a stray separator.
    if (alsa.empty() || jack.empty()) return alsa + jack;
    return alsa + "; " + jack;
}

void Terminate() { Pa_Terminate(); }

std::vector<OutputDevice> OutputDevices() {
    std::vector<OutputDevice> devices;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels <= 0) continue;
        // The index kept is PortAudio's own, not the position in this list: with inputs skipped,
        // device 3 may stand at position 1, and Open needs the 3.
        devices.push_back({i, info->name ? info->name : "", info->maxOutputChannels,
                           info->defaultSampleRate, info->defaultLowOutputLatency});
    }
    return devices;
}

OutputStream::~OutputStream() { Close(); }

bool OutputStream::Open(const OutputDevice& device, int channels, unsigned long frames,
                        Callback callback, void* user, std::string& error) {
    // Close comes before mLost is cleared, because it reads the flag to decide whether the old
    // stream may be touched. The other order would make it wait on a server that has gone.
    Close();
    mLost = false;
    PaStreamParameters output{};
    output.device = device.index;
    output.channelCount = channels;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = device.latency;
    double rate = 44100.0;
    // When 44100 Hz is refused and the device gives no default rate, 44100 stays and Pa_OpenStream
    // below decides. The caller must read Rate() afterwards to learn which rate it got.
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
    // The members are set only on success, so a failed Open leaves the object closed.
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
    // Pa_IsStreamStopped answers 1 when stopped, 0 when not and a negative code on an error, so
    // the stop is made only on a clear 0.
    if (Pa_IsStreamStopped(stream) == 0) Pa_StopStream(stream);
}

void OutputStream::Close() {
    if (!mStream) return;
    // For a lost stream the thunk is kept along with the unclosed handle, since the library still
    // holds its address.
    if (!mLost) {
        Stop();
        Pa_CloseStream(static_cast<PaStream*>(mStream));
        delete static_cast<Thunk*>(mThunk);
    }
    mStream = nullptr;
    mThunk = nullptr;
}

bool OutputStream::IsActive() const {
    // Pa_IsStreamActive answers with a negative code on an error. Comparing with 1 makes that read
    // as not active.
    return mStream && Pa_IsStreamActive(static_cast<PaStream*>(mStream)) == 1;
}

}  // namespace quillfen::platform::portaudio
