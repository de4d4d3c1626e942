// The PortAudio calls the program makes, behind plain types so that nothing above platform/
// includes the library's header. One output stream of interleaved 32-bit floats per object.
//
// Threads: every call except the stream callback is made from the owner's control threads; the
// callback runs on the library's audio thread. IsActive may be asked from any thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace quillfen::platform::portaudio {

struct OutputDevice {
    int index = 0;
    std::string name;
    int outputs = 0;
    double defaultRate = 0.0;
    double latency = 0.0;  // the device's low output latency, in seconds
};

// Answers true to go on, false to end the stream after this block.
using Callback = bool (*)(float* output, unsigned long frames, void* user);

// Initialises the library on the first call (balanced by Terminate); false with the library's
// text in error when it refuses.
bool Initialize(std::string& error);
// The sound libraries' own messages are kept off the console from Initialize on: the first of
// each library that spoke and how many there were, in one line ("" when none spoke), for the
// program's log.
std::string SilencedMessages();
void Terminate();
std::vector<OutputDevice> OutputDevices();

class OutputStream {
public:
    OutputStream() = default;
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Opens at 44.1 kHz, or at the device's default rate when it cannot run 44.1 kHz (a JACK
    // server runs at its own rate); false with the library's text in error.
    bool Open(const OutputDevice& device, int channels, unsigned long frames, Callback callback,
              void* user, std::string& error);
    bool IsOpen() const { return mStream != nullptr; }
    double Rate() const { return mRate; }
    bool Start(std::string& error);
    // Stops after the block under way. A stream whose server went away is only marked stopped:
    // the library would wait for a callback that never comes.
    void Stop();
    // Closes the stream (stopping it first); after a lost server the library's handle is left
    // unclosed for the same reason.
    void Close();
    // Whether the library still runs the stream's callback (false once a server has gone away).
    bool IsActive() const;
    // The owner saw the server go: Stop and Close skip the library's waits from now on.
    void MarkLost() { mLost = true; }

private:
    void* mStream = nullptr;
    void* mThunk = nullptr;
    double mRate = 0.0;
    // Set by the owner's device check on its own thread, read by whoever stops or closes.
    std::atomic<bool> mLost{false};
};

}  // namespace quillfen::platform::portaudio
