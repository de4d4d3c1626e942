// Carries a host that runs at its own fixed rate and block size over a server that runs at
// another rate and period (the program keeps 44100 Hz, a JACK server runs at whatever it was
// started with).
//
// Each server cycle the capture channels are resampled to the host's rate into an input queue;
// every full host block in that queue is handed to the host, and what the host returns is
// appended to an output queue, which is resampled to the server's rate for the playback channels.
// The host therefore runs zero, one or a few blocks per server cycle, on average exactly as many
// as its rate asks for.
//
// The output queue starts with a fixed number of silent frames, enough that the output
// resampler never runs dry; both resamplers are primed so that their output lines up with their
// input. Every frame is carried through the queues by its index alone, so the delay from a
// server input frame to the server output frame the host made of it is the same for the whole
// run: RoundTripDelay() host frames. Underruns() counts cycles that nevertheless ran dry (it
// stays 0 unless the server changes its period under the bridge).
//
// Threads: Setup and Reset on a control thread while no cycle runs; the rest on the audio thread,
// which neither allocates nor locks.
#pragma once

#include <zita-resampler/resampler.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace quillfen::asio {

class AsioRateBridge {
public:
    // The host's block for a server period: the power of two nearest to the host frames of one
    // period, at least `minimum`.
    static long HostBlockFor(double serverRate, double hostRate, long serverPeriod, long minimum);

    // False when the two rates have no resampler between them.
    bool Setup(unsigned serverRate, unsigned hostRate, long serverPeriod, long hostBlock,
               long inputs, long outputs);
    // Back to the state right after Setup: queues primed, resamplers cleared.
    void Reset();

    long HostBlock() const { return mHostBlock; }
    // The delays the bridge adds, in host frames: on the way in (input resampler) and on the way
    // out (output resampler and the silent start of the output queue). They add up to the round
    // trip.
    long InputDelay() const { return mInputDelay; }
    long OutputDelay() const { return mOutputDelay; }
    long RoundTripDelay() const { return mInputDelay + mOutputDelay; }
    uint64_t Underruns() const { return mUnderruns.load(std::memory_order_relaxed); }

    // Audio thread, once per server cycle of `frames` frames, in this order: PushInput with the
    // server's capture channels; while HostBlockReady, TakeHostBlock into the host's input
    // channels, run the host, GiveHostBlock from its output channels; PullOutput into the
    // server's playback channels.
    void PushInput(long frames, const float* const* in);
    bool HostBlockReady() const { return mInFill >= mHostBlock; }
    void TakeHostBlock(float* const* hostIn);
    void GiveHostBlock(const float* const* hostOut);
    void PullOutput(long frames, float* const* out);

private:
    Resampler mIn, mOut;
    long mInputs = 0, mOutputs = 0;
    long mServerPeriod = 0, mHostBlock = 0;
    long mInputDelay = 0, mOutputDelay = 0;
    long mSilentStart = 0;
    // Interleaved queues and scratch, sized by Setup.
    std::vector<float> mInQueue, mOutQueue, mScratch;
    long mInFill = 0, mOutFill = 0, mInCapacity = 0, mOutCapacity = 0;
    std::atomic<uint64_t> mUnderruns{0};
};

}  // namespace quillfen::asio
