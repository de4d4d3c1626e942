// A JACK client of the tests' own: it plays a sine into one port of another client and records
// what two other ports of that client play, so a test can measure a program's audio on the JACK
// ports themselves. The recording is a preallocated ring written by the JACK thread and read
// after Stop (or under the probe's counters), so the process callback never allocates.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quillfen::asio {

class JackProbe {
public:
    // Opens a client on the server (never starting one); false (with the reason) when it cannot.
    bool Open(const std::string& server, std::string& why);
    // After Open: the full names of the server's audio ports of one direction.
    std::vector<std::string> Ports(bool outputs) const;
    // Plays amplitude x sin at the frequency into `into` and records `left` and `right` (full port
    // names), at most `seconds` of each.
    bool Start(const std::string& into, const std::string& left, const std::string& right,
               float amplitude, float frequency, double seconds);
    void Stop();
    ~JackProbe();

    double SampleRate() const { return mRate; }
    // Frames recorded so far (any thread).
    size_t Recorded() const { return mRecorded.load(); }
    // Cycles the server reported as late since Start (a late cycle drops or repeats frames, so a
    // measurement across one is off).
    int Xruns() const { return mXruns.load(); }
    // After Stop: the recorded samples of each port.
    std::vector<float> Left() const;
    std::vector<float> Right() const;

    struct State;

private:
    std::shared_ptr<State> mState;
    double mRate = 0.0;
    std::atomic<size_t> mRecorded{0};
    std::atomic<int> mXruns{0};
};

}  // namespace quillfen::asio
