/*
 * Plays the graph through a PortAudio output stream and gives the graph a silent stereo input.
 * Each stream callback clears the device block and runs the graph, either once straight into that
 * block or, when the device rate is not 44100 Hz, as many periods as the rate bridge asks for.
 * Process writes to wherever mCallbackOutput points, so both ways share it. SetupDevice must have
 * opened a stream before Run, and the control side meets the callback through the atomics
 * mRunning, mActiveCallbacks and mCallbacks.
 */
#include "audio/graph/DPortAudioBay.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/DLog.h"

namespace quillfen {

// ---------------------------------------------------------------------------------------------
// DPAInputBay

DPAInputBay::DPAInputBay(const DString& name) : DBay(name) {
    AddPort(&mInput1);
    AddPort(&mInput2);
}

// The ports are members and are destroyed before the DBay base, so they leave the bay and their
// peers here, while they still exist.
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
    // A negative size is raised to 0 before the cast, since -1 as a uint32_t would ask for
    // 4294967295 frames.
    mBuffer1 = TDSP::CreateTBuffer(uint32_t(std::max(0, int(maxbuf))), rate, "DPAInputBuffer1");
    mBuffer2 = TDSP::CreateTBuffer(uint32_t(std::max(0, int(maxbuf))), rate, "DPAInputBuffer2");
}

// The ports hold plain pointers into the buffers, so they are cleared before the buffers are
// freed.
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
    // Without a block the count is 0, and the ports still publish their buffers with no frames in
    // them.
    const int frames = mBlock ? std::min(mFrameCount, int(mBuffer1->Size())) : 0;
    float* one = mBuffer1->Data();
    float* two = mBuffer2->Data();
    for (int i = 0; i < frames; ++i) {
        // Picks two neighbouring channels out of interleaved frames: with 2 channels per frame and
        // first channel 0, frame 3 reads samples 6 and 7.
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
    // Closed first, before the library is shut down and before the ports that the callback plays
    // from are taken apart.
    CloseStream();
    // After a lost server the library may still wait on it; its state is left to the process.
    if (mInitialised && !mServerLost) platform::portaudio::Terminate();
    RemovePort(&mOutput1);
    RemovePort(&mOutput2);
    mOutput1.DisconnectAll();
    mOutput2.DisconnectAll();
}

void DPortAudioBay::SetupDevice() {
    // The library is started once per bay; a later call only reads the device list again and opens
    // its first entry.
    if (!mInitialised) {
        std::string error;
        if (!platform::portaudio::Initialize(error)) DTHROW(error);
        mInitialised = true;
        // The libraries' own console messages were silenced; what they said is one line here.
        const std::string silenced = platform::portaudio::SilencedMessages();
        if (!silenced.empty())
            Log("PortAudioBay: the sound libraries found nothing to open: %s\n", silenced.c_str());
    }
    mDevices = platform::portaudio::OutputDevices();
    mDeviceNames.clear();
    for (const auto& device : mDevices) mDeviceNames.push_back(device.name);
    if (mDevices.empty()) DTHROW("No Devices with outputs found");
    OpenStream(0);
}

// Compares whole names and takes the first match. An unknown name returns false and leaves the
// current stream alone, while a device that will not open throws.
bool DPortAudioBay::SetDeviceByName(const DString& name) {
    for (size_t i = 0; i < mDevices.size(); ++i) {
        if (mDevices[i].name == name) {
            OpenStream(i);
            return true;
        }
    }
    return false;
}

void DPortAudioBay::CloseStream() { mStream.Close(); }

void DPortAudioBay::OpenStream(size_t listIndex) {
    const platform::portaudio::OutputDevice& device = mDevices[listIndex];
    mCurrent = int(listIndex);
    mDeviceIndex = int(listIndex);
    mDeviceName = device.name;
    CloseStream();

    // The chosen output pair decides how many channels the stream has, so writes always stay
    // inside the device buffer.
    mStreamChannels = std::max(2, std::min(device.outputs, 2 * (mOutputOffset + 1)));
    std::string error;
    if (!mStream.Open(device, mStreamChannels, unsigned(mFrameCount),
                      &DPortAudioBay::StreamCallback, this, error)) {
        DString text = DString("PortAudioBay::Pa_OpenStream failed with error: ") + DString(error) +
                       "\ndevice: " + DString(device.name) +
                       "\tframecount: " + DString(long(mFrameCount));
        DTHROW(text);
    }
    mServerLost = false;
    mStreamRate = mStream.Rate();
    mStreamFrames = mFrameCount;
    // Needs the stream's rate and period, which are set just above.
    SetUpBridge();
    if (mStreamRate != 44100.0)
        Log(mBridging ? "PortAudioBay: %s runs at %g Hz, resampled to and from 44100 Hz\n"
                      : "PortAudioBay: %s runs at %g Hz, using that rate\n",
            device.name.c_str(), mStreamRate);
    mInputChannelNames = {"channel 1", "channel 2"};
    mOutputChannelNames = {"channel 1", "channel 2"};
    // A bay that was running when the device changed goes on playing on the new stream.
    if (mRunning && !mStream.Start(error)) {
        mRunning = false;
        DTHROW(error);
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
    if (!mStream.IsOpen()) DTHROW("PortAudioBay: no stream is open");
    if (mBridging) mBridge.Reset();
    // Set before the start, because a callback that finds the bay not running returns false.
    mRunning = true;
    std::string error;
    if (!mStream.Start(error)) {
        mRunning = false;
        DTHROW(error);
    }
}

void DPortAudioBay::Stop() {
    // Cleared before the wait, so that callbacks arriving from now on turn back without entering
    // the graph.
    mRunning = false;
    mStream.Stop();
    // A callback that began before the stop finishes before the caller may change the graph; one
    // that begins after it sees the bay stopped and touches nothing else.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (mActiveCallbacks.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void DPortAudioBay::CheckDevice() {
    if (!mRunning || mServerLost) {
        mStalledChecks = 0;
        return;
    }
    const uint64_t callbacks = mCallbacks.load(std::memory_order_relaxed);
    // If the count stands at 1000 at one check and at the next four, this reaches 4 and the server
    // is taken for lost; one new callback in between starts it again at 0.
    mStalledChecks = callbacks == mCheckedCallbacks ? mStalledChecks + 1 : 0;
    mCheckedCallbacks = callbacks;
    if (mStalledChecks < kStalledChecks && mStream.IsActive()) return;
    // Running by our account, but the library no longer calls us: the server went away.
    Log("PortAudioBay: %s stopped delivering periods; the server is gone\n", mDeviceName.c_str());
    // Also keeps the destructor from shutting the library down, until a stream is opened
    // successfully again.
    mServerLost = true;
    mStream.MarkLost();
    mRunning = false;
    RequestAudioReset(mDeviceName);
}

void DPortAudioBay::Prepare(DMessage& setup) {
    int32_t maxbuf = 0;
    if (setup.FindInt("maxbuf", maxbuf) && maxbuf != mFrameCount) {
        mFrameCount = maxbuf;
        // The open stream keeps the period it was opened with; only the graph's side of the bridge
        // changes size.
        SetUpBridge();
    }
    mInputBay.Prepare(setup);
}

// The program runs at 44100 Hz (its transports, metronome and files count that rate); a stream
// the device opened at another rate is resampled with the graph's periods as host blocks.
void DPortAudioBay::SetUpBridge() {
    // Setup is tried only when the rates differ and both periods are known. If it fails, the graph
    // runs at the device's rate: a 48000 Hz stream gives a sample rate of 44100 with the bridge
    // and 48000 without.
    mBridging = mStreamRate != 44100.0 && mStreamFrames > 0 && mFrameCount > 0 &&
                mBridge.Setup(unsigned(mStreamRate), 44100, mStreamFrames, mFrameCount, 0, 2);
    mSampleRate = mBridging ? 44100.0f : float(mStreamRate);
    if (!mBridging) return;
    // Sized here so that the callback has nothing to allocate.
    mHostBlock.assign(size_t(mFrameCount) * size_t(mStreamChannels), 0.0f);
    mHostLeft.assign(size_t(mFrameCount), 0.0f);
    mHostRight.assign(size_t(mFrameCount), 0.0f);
    mServerLeft.assign(size_t(mStreamFrames), 0.0f);
    mServerRight.assign(size_t(mStreamFrames), 0.0f);
}

bool DPortAudioBay::RunBridged(float* output, unsigned long frames) {
    const size_t channels = size_t(mStreamChannels), pair = size_t(OutputPair());
    const size_t block = size_t(mBridge.HostBlock());
    bool ok = true;
    for (unsigned long done = 0; done < frames;) {
        // The server-side buffers hold mStreamFrames samples, so a larger callback is cut up: 1024
        // frames over a period of 512 make two rounds.
        const size_t chunk = std::min<size_t>(frames - done, size_t(mStreamFrames));
        mBridge.PushInput(long(chunk), nullptr);
        // The two rates do not line up, so a round may run no graph period, one or several. After
        // a failed period no more are run, but the remaining output is still pulled.
        while (ok && mBridge.HostBlockReady()) {
            mBridge.TakeHostBlock(nullptr);
            // Process writes only the chosen pair, and nothing when an input has no buffer, so the
            // last period's samples must be wiped.
            std::fill(mHostBlock.begin(), mHostBlock.end(), 0.0f);
            mCallbackOutput = mHostBlock.data();
            mCallbackFrames = int(block);
            ok = ProcessBuffer();
            for (size_t i = 0; i < block; ++i) {
                // With 4 channels and pair 2, frame 1 is read from samples 6 and 7.
                mHostLeft[i] = mHostBlock[i * channels + pair];
                mHostRight[i] = mHostBlock[i * channels + pair + 1];
            }
            const float* host[2] = {mHostLeft.data(), mHostRight.data()};
            mBridge.GiveHostBlock(host);
        }
        float* server[2] = {mServerLeft.data(), mServerRight.data()};
        mBridge.PullOutput(long(chunk), server);
        for (size_t i = 0; i < chunk; ++i) {
            output[(done + i) * channels + pair] = mServerLeft[i];
            output[(done + i) * channels + pair + 1] = mServerRight[i];
        }
        done += chunk;
    }
    return ok;
}

void DPortAudioBay::PropagateFrameCount() {
    RequestFramesOn(&mOutput1, mFrameCount);
    RequestFramesOn(&mOutput2, mFrameCount);
}

void DPortAudioBay::Process() {
    TDSP::TBuffer* left = mOutput1.InputBuffer();
    TDSP::TBuffer* right = mOutput2.InputBuffer();
    // Both sides need a buffer; otherwise nothing is written and the block stays silent.
    if (left && right && mCallbackOutput) {
        const int pair = OutputPair();
        // Stops at the shortest of the three: a 512-frame block over 256-frame buffers gets 256
        // frames and silence after them.
        const int frames =
            std::min<int>(mCallbackFrames, int(std::min(left->Size(), right->Size())));
        const float* l = left->Data();
        const float* r = right->Data();
        for (int i = 0; i < frames; ++i) {
            float* frame = mCallbackOutput + size_t(i) * size_t(mStreamChannels) + size_t(pair);
            frame[0] = l[i];
            frame[1] = r[i];
        }
    }
    // Moves on even when nothing was written. With the bridge it counts the graph's frames, not
    // the device's.
    mPosition += uint64_t(mCallbackFrames);
}

bool DPortAudioBay::StreamCallback(float* out, unsigned long frames, void* user) {
    auto* bay = static_cast<DPortAudioBay*>(user);
    // Counted before the running test, so CheckDevice sees that the library still calls even when
    // the graph is not run.
    bay->mCallbacks.fetch_add(1, std::memory_order_relaxed);
    std::memset(out, 0, sizeof(float) * frames * size_t(bay->mStreamChannels));
    // Raised before mRunning is read. The other way round, Stop could find zero while a callback
    // that had just read true was about to enter the graph.
    bay->mActiveCallbacks.fetch_add(1, std::memory_order_acq_rel);
    if (!bay->mRunning) {
        bay->mActiveCallbacks.fetch_sub(1, std::memory_order_release);
        return false;
    }
    bay->mCallbackOutput = out;
    bay->mCallbackFrames = int(frames);
    const bool ok = bay->mBridging ? bay->RunBridged(out, frames) : bay->ProcessBuffer();
    // The block is the callback's only until it returns, so no pointer to it is kept.
    bay->mCallbackOutput = nullptr;
    bay->mCallbackFrames = 0;
    bay->mInputBay.SetInput(0, nullptr);
    if (!ok) bay->mRunning = false;
    // Read before the count is lowered, because once it reaches zero Stop may return and the bay
    // must not be touched again from here.
    const bool running = bay->mRunning;
    bay->mActiveCallbacks.fetch_sub(1, std::memory_order_release);
    return running;
}

}  // namespace quillfen
