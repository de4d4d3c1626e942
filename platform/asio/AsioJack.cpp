// The JACK back end: one driver per JACK server. The driver is a JACK client "lutemill" with one
// port per channel the host asks buffers for; each JACK process cycle copies the capture ports
// into the input half, hands that half to the host's buffer switch, and copies the output half
// to the playback ports. Samples are floats.
//
// The program runs at 44100 Hz whatever the server's rate: its transports, metronome and files
// count that rate. On a server at another rate the driver offers 44100 Hz and carries the host
// over the server's rate with an AsioRateBridge (resampling both ways, the host's block being a
// power of two of its own); its delay is part of the latencies the driver reports. On a server
// at 44100 Hz (or a host that asks for the server's own rate) the samples pass untouched, one
// host block per server period.
//
// Routes a user made by hand belong to the user, and a patchbay must not see the ports come and
// go: a port, once registered, stays registered for the life of the client, and the client stays
// active from its first start to its close (JACK drops a deactivated client's connections and
// announces its ports as gone). A stopped driver plays silence on every port it registered.
// Only a port that was never in use is connected to the physical port of its number.
#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "platform/asio/AsioDriver.h"
#include "platform/asio/AsioRateBridge.h"

namespace quillfen::asio {
namespace {

void SilentJackMessage(const char*) {}

// The rate the program runs at; a server at any other rate is resampled to it.
constexpr double kHostRate = 44100.0;
// The block sizes offered while resampling (powers of two).
constexpr long kMinBlock = 32, kMaxBlock = 4096;

// JACK's client library ends some of its own threads while they hold one of its process-wide
// locks (seen after a server went away: closing the dead client then waited for good). A close
// gets a while on a thread of its own; one that does not return in that time is left to it, and
// since the library then holds that lock for good, this process opens no JACK client again.
constexpr int64_t kCloseWaitMicroseconds = 5'000'000;
std::atomic<bool> gLibraryStuck{false};
std::atomic<void (*)(void*)> gCloseForTest{nullptr};
std::atomic<int64_t> gCloseWaitForTest{0};

void CloseThread(void* client) {
    if (auto close = gCloseForTest.load())
        close(client);
    else
        jack_client_close(static_cast<jack_client_t*>(client));
}

void CloseClient(jack_client_t* client) {
    const int64_t wait =
        gCloseWaitForTest.load() > 0 ? gCloseWaitForTest.load() : kCloseWaitMicroseconds;
    // Destroying a thread still running leaves it to finish on its own.
    platform::Thread closer("jack close", &CloseThread, client);
    if (closer.Error() != 0 || !closer.Start()) {
        CloseThread(client);
        return;
    }
    if (!closer.Wait(wait)) gLibraryStuck = true;
}

struct Channel {
    bool isInput = false;
    long number = 0;
    jack_port_t* port = nullptr;
    std::vector<float> halves[2];
};

// A registered port. The audio thread reads the first `mRegisteredCount` entries (the list is
// reserved for every channel at Init, so it never moves), the control thread appends.
struct Registered {
    bool isInput = false;
    long number = 0;
    jack_port_t* port = nullptr;
    bool wasInUse = false;
};

class JackAsioDriver final : public AsioDriver {
public:
    explicit JackAsioDriver(std::string server) : mServer(std::move(server)) {}
    ~JackAsioDriver() override {
        Stop();
        DisposeBuffers();
        if (mClient && mActive && !mServerGone) jack_deactivate(mClient);
        if (mClient) CloseClient(mClient);
    }

    ASIOError Init(ASIODriverInfo* info) override {
        if (mClient) return ASE_OK;
        if (gLibraryStuck) {
            if (info)
                AsioCopyName(info->errorMessage, sizeof info->errorMessage,
                             "JACK's client library stopped answering; restart the program to "
                             "use JACK again");
            return ASE_NotPresent;
        }
        // JACK prints connection failures itself; the host reports them through its own log.
        jack_set_error_function(SilentJackMessage);
        jack_set_info_function(SilentJackMessage);
        jack_status_t status{};
        mClient = jack_client_open("lutemill", jack_options_t(JackNoStartServer | JackServerName),
                                   &status, mServer.c_str());
        if (!mClient) {
            if (info) {
                char text[124];
                std::snprintf(text, sizeof text, "JACK server \"%s\" is not running (status 0x%x)",
                              mServer.c_str(), unsigned(status));
                AsioCopyName(info->errorMessage, sizeof info->errorMessage, text);
            }
            return ASE_NotPresent;
        }
        mCapture = PhysicalPorts(JackPortIsOutput);
        mPlayback = PhysicalPorts(JackPortIsInput);
        // A server without physical ports (a network or dummy set-up without them) still gets a
        // stereo pair each way; its ports are simply left for the user to connect.
        mInputs = std::max<long>(2, long(mCapture.size()));
        mOutputs = std::max<long>(2, long(mPlayback.size()));
        mRegistered.reserve(std::size_t(mInputs + mOutputs));
        jack_set_process_callback(mClient, &JackAsioDriver::ProcessThunk, this);
        jack_set_buffer_size_callback(mClient, &JackAsioDriver::BufferSizeThunk, this);
        jack_set_sample_rate_callback(mClient, &JackAsioDriver::SampleRateThunk, this);
        jack_on_shutdown(mClient, &JackAsioDriver::ShutdownThunk, this);
        mServerPeriod = long(jack_get_buffer_size(mClient));
        mBufferSize = mServerPeriod;
        mRate = double(jack_get_sample_rate(mClient));
        mHostRate = CanBridge(kHostRate) ? kHostRate : mRate;
        if (info) {
            info->driverVersion = 1;
            AsioCopyName(info->name, sizeof info->name, AsioJackDriverName(mServer));
            info->errorMessage[0] = 0;
        }
        return ASE_OK;
    }

    ASIOError Start() override {
        if (mServerGone) return ASE_HWMalfunction;
        if (!mClient || mChannels.empty()) return ASE_InvalidMode;
        if (mRunning) return ASE_OK;
        mIndex = 0;
        mPosition = 0;
        if (mBridging) mBridge.Reset();
        if (!mActive) {
            if (jack_activate(mClient) != 0) return ASE_HWMalfunction;
            mActive = true;
        }
        ConnectNewPorts();
        mRunning.store(true);
        return ASE_OK;
    }

    // The client stays active (see the file comment): a stop only tells the process thread to
    // play silence, and returns once a cycle that still saw the driver running has ended.
    ASIOError Stop() override {
        mRunning.store(false);
        if (mClient && mActive && !pthread_equal(jack_client_thread_id(mClient), pthread_self())) {
            // A server that went away mid-cycle never ends that cycle: its loss ends the wait.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (mInCycle.load() && !mServerGone && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return ASE_OK;
    }

    ASIOError GetChannels(long* inputs, long* outputs) override {
        if (!mClient) return ASE_NotPresent;
        if (inputs) *inputs = mInputs;
        if (outputs) *outputs = mOutputs;
        return ASE_OK;
    }

    ASIOError GetLatencies(long* input, long* output) override {
        if (!mClient) return ASE_NotPresent;
        long size = mServerPeriod;
        long in = size, out = size;
        jack_latency_range_t range{};
        for (auto& c : mChannels) {
            if (!c.port) continue;
            jack_port_get_latency_range(
                c.port, c.isInput ? JackCaptureLatency : JackPlaybackLatency, &range);
            if (c.isInput)
                in = std::max(in, long(range.max));
            else
                out = std::max(out, long(range.max));
        }
        if (mBridging) {
            const double ratio = mHostRate / mRate;
            in = long(std::ceil(double(in) * ratio)) + mBridge.InputDelay();
            out = long(std::ceil(double(out) * ratio)) + mBridge.OutputDelay();
        }
        if (input) *input = in;
        if (output) *output = out;
        return ASE_OK;
    }

    ASIOError GetBufferSize(long* minSize, long* maxSize, long* preferred,
                            long* granularity) override {
        if (!mClient) return ASE_NotPresent;
        long size = mServerPeriod;
        if (mHostRate == mRate) {
            if (minSize) *minSize = size;
            if (maxSize) *maxSize = size;
            if (preferred) *preferred = size;
            if (granularity) *granularity = 0;
        } else {
            if (minSize) *minSize = kMinBlock;
            if (maxSize) *maxSize = kMaxBlock;
            if (preferred)
                *preferred = std::min(
                    kMaxBlock, AsioRateBridge::HostBlockFor(mRate, mHostRate, size, kMinBlock));
            if (granularity) *granularity = -1;
        }
        return ASE_OK;
    }

    ASIOError CanSampleRate(ASIOSampleRate rate) override {
        if (!mClient) return ASE_NotPresent;
        return rate == mRate || CanBridge(rate) ? ASE_OK : ASE_NoClock;
    }

    ASIOError GetSampleRate(ASIOSampleRate* rate) override {
        if (!mClient) return ASE_NotPresent;
        if (rate) *rate = mHostRate;
        return ASE_OK;
    }

    ASIOError SetSampleRate(ASIOSampleRate rate) override {
        if (ASIOError result = CanSampleRate(rate); result != ASE_OK) return result;
        if (rate == mHostRate) return ASE_OK;
        if (!mChannels.empty()) return ASE_InvalidMode;
        mHostRate = rate;
        return ASE_OK;
    }

    ASIOError GetSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) override {
        if (!mClient) return ASE_NotPresent;
        if (position) *position = mPosition.load();
        if (stamp) *stamp = AsioNanoseconds();
        return ASE_OK;
    }

    ASIOError GetChannelInfo(ASIOChannelInfo* info) override {
        if (!mClient) return ASE_NotPresent;
        if (!info) return ASE_InvalidParameter;
        long count = info->isInput ? mInputs : mOutputs;
        if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
        auto& physical = info->isInput ? mCapture : mPlayback;
        std::string name;
        if (std::size_t(info->channel) < physical.size()) {
            name = physical[std::size_t(info->channel)];
            if (auto colon = name.find(':'); colon != std::string::npos)
                name = name.substr(colon + 1);
        } else {
            name = (info->isInput ? "in " : "out ") + std::to_string(info->channel + 1);
        }
        AsioCopyName(info->name, sizeof info->name, name);
        info->type = ASIOSTFloat32LSB;
        info->channelGroup = 0;
        info->isActive = ASIOFalse;
        for (auto& c : mChannels) {
            if (c.isInput == bool(info->isInput) && c.number == info->channel)
                info->isActive = ASIOTrue;
        }
        return ASE_OK;
    }

    ASIOError CreateBuffers(ASIOBufferInfo* infos, long count, long bufferSize,
                            const ASIOCallbacks* callbacks) override {
        if (!mClient) return ASE_NotPresent;
        if (mRunning || !mChannels.empty()) return ASE_InvalidMode;
        if (!infos || !callbacks || count <= 0) return ASE_InvalidParameter;
        const bool bridging = mHostRate != mRate;
        if (!bridging && bufferSize != mServerPeriod) return ASE_InvalidMode;
        if (bridging && (bufferSize < kMinBlock || bufferSize > kMaxBlock ||
                         (bufferSize & (bufferSize - 1)) != 0))
            return ASE_InvalidMode;
        for (long i = 0; i < count; ++i) {
            long n = infos[i].isInput ? mInputs : mOutputs;
            if (infos[i].channelNum < 0 || infos[i].channelNum >= n) return ASE_InvalidParameter;
        }
        std::vector<Channel> channels(static_cast<std::size_t>(count));
        for (long i = 0; i < count; ++i) {
            Channel& c = channels[std::size_t(i)];
            c.isInput = infos[i].isInput != ASIOFalse;
            c.number = infos[i].channelNum;
            c.port = PortFor(c.isInput, c.number);
            if (!c.port) return ASE_NoMemory;
            for (int h = 0; h < 2; ++h) {
                c.halves[h].assign(std::size_t(bufferSize), 0.0f);
                infos[i].buffers[h] = c.halves[h].data();
            }
        }
        long inputs = 0, outputs = 0;
        for (const Channel& c : channels) (c.isInput ? inputs : outputs) += 1;
        if (bridging && !mBridge.Setup(unsigned(mRate), unsigned(mHostRate), mServerPeriod,
                                       bufferSize, inputs, outputs))
            return ASE_NoClock;
        mBridging = bridging;
        mChannels = std::move(channels);
        mBufferSize = bufferSize;
        // The bridge and the cycle take every side's channels in one list of at least one.
        mServerIn.assign(std::size_t(std::max(1L, inputs)), nullptr);
        mServerOut.assign(std::size_t(std::max(1L, outputs)), nullptr);
        for (int h = 0; h < 2; ++h) {
            mHostIn[h].assign(mServerIn.size(), nullptr);
            mHostOut[h].assign(mServerOut.size(), nullptr);
            std::size_t i = 0, o = 0;
            for (Channel& c : mChannels)
                (c.isInput ? mHostIn[h][i++] : mHostOut[h][o++]) = c.halves[h].data();
        }
        mCallbacks = *callbacks;
        mTimeInfo = mCallbacks.asioMessage && mCallbacks.bufferSwitchTimeInfo &&
                    mCallbacks.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr,
                                           nullptr) == 1 &&
                    mCallbacks.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        return ASE_OK;
    }

    ASIOError DisposeBuffers() override {
        if (!mClient || mChannels.empty()) return ASE_InvalidMode;
        Stop();
        // The ports stay registered (see the file comment); only the buffers go.
        mChannels.clear();
        mCallbacks = {};
        return ASE_OK;
    }

    // The JACK cycle is the output; there is nothing to signal early.
    ASIOError OutputReady() override { return ASE_NotPresent; }

private:
    std::vector<std::string> PhysicalPorts(unsigned long flags) {
        std::vector<std::string> names;
        const char** ports =
            jack_get_ports(mClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags | JackPortIsPhysical);
        if (ports) {
            for (const char** p = ports; *p; ++p) names.emplace_back(*p);
            jack_free(ports);
        }
        return names;
    }

    jack_port_t* PortFor(bool isInput, long number) {
        for (auto& r : mRegistered) {
            if (r.isInput == isInput && r.number == number) return r.port;
        }
        char name[32];
        std::snprintf(name, sizeof name, "%s_%ld", isInput ? "in" : "out", number + 1);
        jack_port_t* port = jack_port_register(mClient, name, JACK_DEFAULT_AUDIO_TYPE,
                                               isInput ? JackPortIsInput : JackPortIsOutput, 0);
        // Within the capacity reserved at Init (one entry per channel), so the list never moves
        // under the audio thread.
        if (port && mRegistered.size() < mRegistered.capacity()) {
            mRegistered.push_back(Registered{isInput, number, port, false});
            mRegisteredCount.store(mRegistered.size());
        }
        return port;
    }

    // A sampling rate the driver can carry the host at over the server's.
    bool CanBridge(double rate) const {
        if (rate <= 0 || rate != std::floor(rate) || rate > 1e6) return false;
        Resampler probe;
        return probe.setup(unsigned(mRate), unsigned(rate), 1, 32) == 0;
    }

    void Connect(jack_port_t* port, bool isInput, const std::string& other) {
        if (isInput)
            jack_connect(mClient, other.c_str(), jack_port_name(port));
        else
            jack_connect(mClient, jack_port_name(port), other.c_str());
    }

    // The routes of a port once in use are the user's; only a port first put to use meets its
    // physical port.
    void ConnectNewPorts() {
        for (auto& r : mRegistered) {
            const bool inUse = std::any_of(mChannels.begin(), mChannels.end(),
                                           [&](const Channel& c) { return c.port == r.port; });
            if (!inUse || r.wasInUse) continue;
            auto& physical = r.isInput ? mCapture : mPlayback;
            if (std::size_t(r.number) < physical.size())
                Connect(r.port, r.isInput, physical[std::size_t(r.number)]);
            r.wasInUse = true;
        }
    }

    static int ProcessThunk(jack_nframes_t frames, void* self) {
        return static_cast<JackAsioDriver*>(self)->Process(frames);
    }

    // Deactivating a client makes JACK cancel its process thread, asynchronously, as soon as the
    // server's cycle is over; on a slow or loaded machine our cycle may still be running then.
    // A host cut off inside its buffer switch would leave whatever it held (a gate, a half-built
    // block) held for good, so the thread cannot be cancelled while it is in here: the cancel
    // waits until the cycle is done and jack_deactivate returns after it.
    int Process(jack_nframes_t frames) {
        int cancelState = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        ProcessCycle(frames);
        pthread_setcancelstate(cancelState, nullptr);
        return 0;
    }

    // Stop waits for mInCycle to clear after clearing mRunning; a cycle raises mInCycle before it
    // reads mRunning, so a cycle that saw the driver running is always waited for, and the
    // control thread may change the buffers once Stop returned.
    void ProcessCycle(jack_nframes_t frames) {
        mInCycle.store(true);
        if (!mRunning.load() || long(frames) != mServerPeriod) {
            SilenceRegistered(frames);
        } else if (mBridging) {
            BridgedCycle(frames);
        } else {
            DirectCycle(frames);
        }
        mInCycle.store(false);
    }

    void SilenceRegistered(jack_nframes_t frames) {
        const std::size_t count = mRegisteredCount.load();
        for (std::size_t i = 0; i < count; ++i) {
            if (mRegistered[i].isInput) continue;
            std::memset(jack_port_get_buffer(mRegistered[i].port, frames), 0,
                        sizeof(float) * frames);
        }
    }

    void SwitchHost(long index) {
        if (mTimeInfo) {
            ASIOTime time;
            time.timeInfo.samplePosition = mPosition.load(std::memory_order_relaxed);
            time.timeInfo.systemTime = AsioNanoseconds();
            time.timeInfo.sampleRate = mHostRate;
            time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
            mCallbacks.bufferSwitchTimeInfo(&time, index, ASIOTrue);
        } else if (mCallbacks.bufferSwitch) {
            mCallbacks.bufferSwitch(index, ASIOTrue);
        }
        mPosition.fetch_add(ASIOSamples(mBufferSize), std::memory_order_relaxed);
    }

    void DirectCycle(jack_nframes_t frames) {
        const long index = mIndex;
        for (auto& c : mChannels) {
            if (!c.isInput) continue;
            auto* in = static_cast<const float*>(jack_port_get_buffer(c.port, frames));
            std::memcpy(c.halves[index].data(), in, sizeof(float) * frames);
        }
        SwitchHost(index);
        for (auto& c : mChannels) {
            if (c.isInput) continue;
            auto* out = static_cast<float*>(jack_port_get_buffer(c.port, frames));
            std::memcpy(out, c.halves[index].data(), sizeof(float) * frames);
        }
        mIndex = 1 - index;
    }

    void BridgedCycle(jack_nframes_t frames) {
        std::size_t i = 0, o = 0;
        for (auto& c : mChannels) {
            void* buffer = jack_port_get_buffer(c.port, frames);
            if (c.isInput)
                mServerIn[i++] = static_cast<const float*>(buffer);
            else
                mServerOut[o++] = static_cast<float*>(buffer);
        }
        mBridge.PushInput(long(frames), mServerIn.data());
        while (mBridge.HostBlockReady()) {
            const long index = mIndex;
            mBridge.TakeHostBlock(mHostIn[index].data());
            SwitchHost(index);
            mBridge.GiveHostBlock(mHostOut[index].data());
            mIndex = 1 - index;
        }
        mBridge.PullOutput(long(frames), mServerOut.data());
    }

    // JACK calls these on its notification thread, never inside a process cycle.
    static int BufferSizeThunk(jack_nframes_t frames, void* self) {
        auto* d = static_cast<JackAsioDriver*>(self);
        if (long(frames) != d->mServerPeriod && d->mCallbacks.asioMessage) {
            d->mCallbacks.asioMessage(kAsioBufferSizeChange, long(frames), nullptr, nullptr);
        }
        return 0;
    }

    static int SampleRateThunk(jack_nframes_t rate, void* self) {
        auto* d = static_cast<JackAsioDriver*>(self);
        if (double(rate) != d->mRate && d->mCallbacks.asioMessage && d->mBridging) {
            // The bridge was built for the old rate; the host keeps its own and builds anew.
            d->mCallbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        } else if (double(rate) != d->mRate) {
            d->mRate = double(rate);
            d->mHostRate = double(rate);
            if (d->mCallbacks.sampleRateDidChange) d->mCallbacks.sampleRateDidChange(double(rate));
        }
        return 0;
    }

    // The server went away (stopped, or it dropped us): the host is asked to reset, which loads
    // the driver again; until then nothing more happens on this client.
    // JACK calls this from the client's thread, which a deactivation already under way may cancel
    // at any cancellation point; the host's handler logs and posts, which has several. A thread
    // cancelled around here has left one of JACK's process-wide locks held (the closing client
    // then waited for good), so it finishes first, as a cycle does.
    static void ShutdownThunk(void* self) {
        int cancelState = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        auto* d = static_cast<JackAsioDriver*>(self);
        d->mRunning = false;
        d->mServerGone = true;
        if (d->mCallbacks.asioMessage)
            d->mCallbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        pthread_setcancelstate(cancelState, nullptr);
    }

    std::string mServer;
    jack_client_t* mClient = nullptr;
    std::atomic<bool> mServerGone{false};
    std::vector<std::string> mCapture, mPlayback;
    long mInputs = 0, mOutputs = 0;
    long mBufferSize = 0;    // the host's block
    long mServerPeriod = 0;  // the server's
    double mRate = 0;        // the server's
    double mHostRate = 0;
    bool mBridging = false;
    AsioRateBridge mBridge;
    std::vector<const float*> mServerIn;
    std::vector<float*> mServerOut, mHostIn[2], mHostOut[2];
    std::vector<Channel> mChannels;
    std::vector<Registered> mRegistered;
    std::atomic<std::size_t> mRegisteredCount{0};
    std::atomic<bool> mInCycle{false};
    ASIOCallbacks mCallbacks;
    bool mTimeInfo = false;
    bool mActive = false;
    std::atomic<bool> mRunning{false};
    long mIndex = 0;
    std::atomic<ASIOSamples> mPosition{0};
};

}  // namespace

std::unique_ptr<AsioDriver> CreateJackAsioDriver(const std::string& server) {
    return std::make_unique<JackAsioDriver>(server);
}

void AsioJackSetCloseForTest(void (*close)(void* client), int64_t waitMicroseconds) {
    gCloseForTest = close;
    gCloseWaitForTest = waitMicroseconds;
    if (!close) gLibraryStuck = false;
}

}  // namespace quillfen::asio
