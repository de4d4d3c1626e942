/*
 * Drives the audio graph from an ASIO device. ListDrivers finds the usable drivers, SetDevice
 * loads one and creates its buffers, and Run starts it; from then on the driver's callbacks find
 * the bay through sCurrentBay and enter Switch. Switch lends the buffers to the input bay, which
 * turns device samples into floats, and runs the graph, where Process writes the selected output
 * pair. Both bays use one table of buffers, inputs first and outputs after them, guarded by mLock.
 * ListDrivers has to come before SetDevice, which otherwise has nothing to choose from.
 */
#include "audio/graph/DAsioBay.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "audio/graph/DLooperBay.h"
#include "core/DLog.h"
#include "core/DNotifier.h"
#include "platform/PlatformFiles.h"
#include "platform/asio/AsioSampleConvert.h"

namespace quillfen {

namespace {

// ASIO callbacks carry no user pointer, so the static handlers look up their bay here. The bay
// constructed last is the one served.
std::atomic<DAsioBay*> sCurrentBay{nullptr};
DString sResourcesFolder;
std::mutex sResourcesLock;

DString ExecutableFolder() {
    const std::string text = platform::ExecutablePath();
    if (text.empty()) return "./";
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? DString("./") : DString(text.substr(0, slash + 1));
}

constexpr const char* kHushlinkName = "Vosk Hushlink ASIO Driver";
constexpr long kHushlinkFirstGoodVersion = 16842756;

}  // namespace

// ---------------------------------------------------------------------------------------------
// DAsioInputBay

DAsioInputBay::DAsioInputBay(const DString& name) : DBay(name) {
    AddPort(&mInput1);
    AddPort(&mInput2);
}

DAsioInputBay::~DAsioInputBay() {
    RemovePort(&mInput1);
    RemovePort(&mInput2);
    mInput1.DisconnectAll();
    mInput2.DisconnectAll();
}

// Fields missing from the setup leave 0. A negative size becomes 0 too, since the cast to unsigned
// would turn it into a huge buffer.
void DAsioInputBay::Prepare(DMessage& setup) {
    int32_t maxbuf = 0;
    float rate = 0.0f;
    setup.FindInt("maxbuf", maxbuf);
    setup.FindFloat("samplerate", rate);
    mFrameCount = std::max(0, int(maxbuf));
    mBuffer1 = TDSP::CreateTBuffer(uint32_t(mFrameCount), rate, "AsioInputBuffer1");
    mBuffer2 = TDSP::CreateTBuffer(uint32_t(mFrameCount), rate, "AsioInputBuffer2");
}

void DAsioInputBay::ReleaseBuffers() {
    for (DAudioPort* port : {&mInput1, &mInput2}) {
        port->SetBuffer(nullptr);
        port->SetFrameCount(0);
    }
    mBuffer1.reset();
    mBuffer2.reset();
}

// Converts only while DAsioBay::Switch has lent its tables; outside that span they are null and
// the ports stay as they are.
void DAsioInputBay::Process() {
    if (!mChannelInfos || !mBufferInfos || !mBuffer1) return;
    auto convert = [&](int channel, TDSP::TBuffer* into) {
        const ASIOChannelInfo& info = mChannelInfos[channel];
        const void* samples = mBufferInfos[channel].buffers[mIndex];
        if (!asio::SamplesToFloat(info.type, samples, into->Data(), mFrameCount))
            DTHROW("Unsupported ASIOSampleType");
    };
    // The tables go on with the outputs after mInputs entries, so a channel past the inputs would
    // read an output buffer.
    if (mChannel < 0 || mChannel >= mInputs) return;
    // A lone last input of an odd count is mono: the channel after it is an output.
    const bool pair = mStereo && mChannel + 1 < mInputs;
    // With three inputs in stereo, channel 0 converts 0 and 1, while channel 2 has no partner and
    // its one buffer feeds both ports.
    convert(mChannel, mBuffer1.get());
    if (pair) convert(mChannel + 1, mBuffer2.get());
    mInput1.SetBuffer(mBuffer1.get());
    mInput1.SetFrameCount(mFrameCount);
    mInput2.SetBuffer(pair ? mBuffer2.get() : mBuffer1.get());
    mInput2.SetFrameCount(mFrameCount);
}

// ---------------------------------------------------------------------------------------------
// DAsioBay

void DAsioBay::SetResourcesFolder(const DString& folder) {
    std::lock_guard guard(sResourcesLock);
    sResourcesFolder = folder;
    if (!sResourcesFolder.empty() && sResourcesFolder.back() != '/') sResourcesFolder += "/";
}

DString DAsioBay::ResourcesFolder() {
    std::lock_guard guard(sResourcesLock);
    return sResourcesFolder.empty() ? ExecutableFolder() + "Resources/" : sResourcesFolder;
}

DAsioBay* DAsioBay::Current() { return sCurrentBay.load(); }

// The disabled list is read once, here, so a resources folder set later has no effect on it. An
// unreadable list is logged and does not stop construction.
DAsioBay::DAsioBay(const DString& name) : DDriverBay(name) {
    AddPort(&mOutput1);
    AddPort(&mOutput2);
    mCallbacks.bufferSwitch = &DAsioBay::OnBufferSwitch;
    mCallbacks.sampleRateDidChange = &DAsioBay::OnSampleRateChange;
    mCallbacks.asioMessage = &DAsioBay::OnMessage;
    mCallbacks.bufferSwitchTimeInfo = &DAsioBay::OnBufferSwitchTimeInfo;
    std::string error;
    DString path = ResourcesFolder() + asio::kDisabledDriversFileName;
    if (!asio::ReadDisabledDrivers(path, mDisabled, error))
        Log("ASIO: the disabled driver list is unreadable, %s\n", error.c_str());
    sCurrentBay = this;
}

// The driver is stopped and its buffers are given up first, since its callbacks reach into this
// object. The exchange clears sCurrentBay only if it still names this bay and leaves a newer one
// in place.
DAsioBay::~DAsioBay() {
    Stop();
    DisposeBuffers();
    DAsioBay* self = this;
    sCurrentBay.compare_exchange_strong(self, nullptr);
    ASIOExit();
    RemovePort(&mOutput1);
    RemovePort(&mOutput2);
    mOutput1.DisconnectAll();
    mOutput2.DisconnectAll();
}

// Turns a failed ASIO call into an exception. The driver is unloaded before the throw, so whoever
// catches it has to load a driver again. LoadDriver also passes codes of its own, -1000 and -997,
// to leave by the same route.
void DAsioBay::CheckAsioError(ASIOError result, const char* text, long line) {
    if (result == ASE_OK) return;
    ASIOExit();
    Log("%s%ld\n", text, long(result));
    throw DAsioException(result, text, ".\\DAsioBay", line);
}

// Loads the installed drivers in turn and keeps those that initialise and report their channels.
// mDriverInfos and mDeviceNames grow together, so one index serves both; a driver skipped at any
// step enters neither.
void DAsioBay::ListDrivers() {
    mDriverInfos.clear();
    mDeviceNames.clear();
    std::vector<std::string> names = AsioDriverNames();
    if (names.size() > 32) names.resize(32);
    Log("ASIO: To change disabled driver list edit:\n%s%s .\n", ResourcesFolder().c_str(),
        asio::kDisabledDriversFileName);
    Log("ASIO: number of installed ASIO drivers = %ld \n", long(names.size()));
    for (const std::string& name : names) {
        Log("ASIO: Driver Name = %s \n", name.c_str());
        if (mDisabled.IsDisabled(name)) {
            Log("ASIO: Driver Disabled %s\n", name.c_str());
            continue;
        }
        try {
            if (!loadAsioDriver(name.c_str())) {
                Log("ASIO: loadAsioDriver FAILED %s \n", name.c_str());
                continue;
            }
            Log("ASIO: loadAsioDriver OK\n");
            ASIODriverInfo info;
            info.asioVersion = 2;
            ASIOError result = ASIOInit(&info);
            if (result != ASE_OK) {
                Log("ASIO: ASIOInit returned %d for %s \n", int(result), name.c_str());
                info.errorMessage[sizeof info.errorMessage - 1] = 0;
                if (info.errorMessage[0]) Log("ASIO: %s\n", info.errorMessage);
                continue;
            }
            Log("ASIO: ASIOInit OK - driver version: %ld\n", info.driverVersion);
            if (name == kHushlinkName && info.driverVersion < kHushlinkFirstGoodVersion) {
                quillfen::Notify("Incompatible Driver Detected",
                                 "Please update your Vosk Hushlink Driver to a more recent version "
                                 "to use it with Lutemill.");
                Log("ASIO: Ignoring old Hushlink Driver\n");
                continue;
            }
            long inputs = 0, outputs = 0;
            if (ASIOGetChannels(&inputs, &outputs) != ASE_OK) {
                Log("ASIO: ASIOGetChannels FAILED for %s \n", name.c_str());
                continue;
            }
            Log("ASIO: InputChannels = %ld \n", inputs);
            Log("ASIO: OutputChannels = %ld \n", outputs);
            std::snprintf(info.name, sizeof info.name, "%s", name.c_str());
            mDriverInfos.push_back(info);
            mDeviceNames.push_back(name);
        } catch (...) {
            Log("ASIO: Exception caught loading %s \n", name.c_str());
        }
    }
    // Listing leaves the last driver loaded; nothing is chosen until SetDevice.
    ASIOExit();
}

// Tries the wanted driver first and then the others in a circle: with three drivers and index 2
// the order is 2, 0, 1, and an index out of range starts at 0. True therefore means that some
// driver was loaded, not necessarily the wanted one; mDeviceName tells which. A device that was
// running is started again.
bool DAsioBay::SetDevice(int index) {
    Log("ASIO: SetDevice %ld\n", long(index));
    const bool wasRunning = mRunning;
    if (wasRunning) Stop();
    const int count = int(mDriverInfos.size());
    if (count == 0) return false;
    const int start = index >= 0 && index < count ? index : 0;
    for (int k = 0; k < count; ++k) {
        const int i = (start + k) % count;
        try {
            LoadDriver(i);
            mDeviceIndex = i;
            mCurrentInfo = mDriverInfos[size_t(i)];
            mDeviceName = mDeviceNames[size_t(i)];
            // This stands inside the try block, so a driver that loads but does not start is
            // passed over like one that fails to load.
            if (wasRunning) Run();
            return true;
        } catch (...) {
            Log("ASIO: Exception caught loading driver = %s  \n", mDeviceNames[size_t(i)].c_str());
            if (HasBuffers()) DisposeBuffers();
        }
    }
    return false;
}

// Brings a driver from loading to ready buffers and throws at the first failure. The steps build
// on each other: the size limits settle the frame count, the buffers need the count and the rate,
// and the channel names come from what CreateBuffers reads.
void DAsioBay::LoadDriver(int index) {
    const DString& name = mDeviceNames[size_t(index)];
    if (HasBuffers()) DisposeBuffers();
    if (!loadAsioDriver(name.c_str())) CheckAsioError(-1000, "loadAsioDriver FAILED: ", __LINE__);
    Log("ASIO: loadAsioDriver OK = %s loaded \n", name.c_str());
    ASIODriverInfo info;
    info.asioVersion = 2;
    CheckAsioError(ASIOInit(&info), "ASIOInit returned error: ", __LINE__);
    CheckAsioError(ASIOGetChannels(&mInputChannels, &mOutputChannels),
                   "ASIOGetChannels returned error: ", __LINE__);
    CheckAsioError(ASIOGetBufferSize(&mMinSize, &mMaxSize, &mPreferredSize, &mGranularity),
                   "ASIOGetBufferSize returned error: ", __LINE__);
    // Raising the minimum to 128 also keeps the remainder and the doubling loops below from
    // working with 0.
    mMinSize = std::max(mMinSize, 128L);
    mMaxSize = std::min(mMaxSize, 4096L);
    if (mMinSize > 4096) {
        ASIOExit();
        DTHROW("ASIO: The minimum buffer size is too BIG!");
    }
    Log("ASIO: Buffer sizes min:%ld max:%ld pref:%ld \n", mMinSize, mMaxSize, mPreferredSize);

    // A count of 0 takes the device's preferred size. Otherwise, with limits of 128 and 1024, 300
    // is no multiple of 128, so the size doubles from 128 to 512, the first that holds it; 384 is
    // a multiple and stays. With an upper limit of 300, the 512 would be halved again to 256.
    long frames = mFrameCount;
    if (frames == 0) frames = mPreferredSize;
    if (frames != mPreferredSize) frames = std::min(std::max(frames, mMinSize), mMaxSize);
    if (frames % mMinSize != 0) {
        long size = mMinSize;
        while (size < frames) size *= 2;
        while (size > mMaxSize && size > mMinSize) size /= 2;
        frames = size;
    }
    mFrameCount = int(frames);
    mFrameCounts.clear();
    for (long size = mMinSize; size <= mMaxSize; size *= 2) mFrameCounts.push_back(int(size));

    mSampleRates.clear();
    if (ASIOCanSampleRate(44100.0) == ASE_OK) mSampleRates.push_back(44100.0f);
    // A device that cannot run at the chosen rate is used at the rate it runs at, rather than
    // refused. (The JACK driver offers 44100 Hz on a server at any rate: it resamples.)
    ASIOSampleRate deviceRate = 0;
    // Say 44100 is chosen and the device refuses it but runs at 48000: 48000 becomes mSampleRate
    // and joins the offered rates. If one of these calls fails, the chosen rate stays and
    // ASIOSetSampleRate decides.
    if (ASIOCanSampleRate(mSampleRate) != ASE_OK && ASIOGetSampleRate(&deviceRate) == ASE_OK &&
        deviceRate > 0 && ASIOCanSampleRate(deviceRate) == ASE_OK) {
        Log("ASIO: %s runs at %g Hz, using that rate\n", name.c_str(), deviceRate);
        mSampleRate = float(deviceRate);
        if (std::find(mSampleRates.begin(), mSampleRates.end(), mSampleRate) == mSampleRates.end())
            mSampleRates.push_back(mSampleRate);
    }
    CheckAsioError(ASIOSetSampleRate(mSampleRate), "ASIOSetSampleRate returned error: ", __LINE__);

    CreateBuffers();
    // Asked once, with the buffers in place; Process later signals only those drivers that
    // answered with ASE_OK.
    mOutputReady = ASIOOutputReady() == ASE_OK;

    BuildChannelNames();
    if (mInputChannelNames.empty()) CheckAsioError(-997, "InputList has zero items.", __LINE__);
    SetInputChannel(0);
    // Outputs are offered in pairs, so a device with a single output has an empty list and is
    // refused.
    if (mOutputChannelNames.empty()) CheckAsioError(-997, "OutputList has zero items.", __LINE__);
    SetOutputChannel(0);
}

// A device already in use is left alone. An unknown name falls back to the first driver, and an
// empty driver list fails.
bool DAsioBay::SetDeviceByName(const DString& name) {
    Log("DAsioBay::SetDeviceByName %s\n", name.c_str());
    if (mDriverInfos.empty()) return false;
    for (size_t i = 0; i < mDeviceNames.size(); ++i) {
        if (mDeviceNames[i] == name) {
            if (name != mDeviceName) return SetDevice(int(i));
            return true;
        }
    }
    return SetDevice(0);
}

// Lays out inputs first, then outputs: with 2 inputs and 4 outputs, entries 0 and 1 are inputs and
// 2 to 5 outputs, so output j is entry mInputChannels + j. mChannelInfos follows the same order,
// and Process, SilenceOutputs and BuildChannelNames rely on it. Run calls this with mLock held, so
// the lock has to let one thread take it twice.
void DAsioBay::CreateBuffers() {
    std::lock_guard guard(mLock);
    mBufferInfos.clear();
    for (long i = 0; i < mInputChannels; ++i) {
        ASIOBufferInfo info;
        info.isInput = ASIOTrue;
        info.channelNum = i;
        mBufferInfos.push_back(info);
    }
    for (long j = 0; j < mOutputChannels; ++j) {
        ASIOBufferInfo info;
        info.isInput = ASIOFalse;
        info.channelNum = j;
        mBufferInfos.push_back(info);
    }
    Log("DAsioBay : ASIOCreateBuffers with inputChannels = %ld \n", mInputChannels);
    Log("DAsioBay : ASIOCreateBuffers with OutputChannels = %ld \n", mOutputChannels);
    Log("DAsioBay : ASIOCreateBuffers with size = %ld \n", long(mFrameCount));
    ASIOError result =
        ASIOCreateBuffers(mBufferInfos.data(), long(mBufferInfos.size()), mFrameCount, &mCallbacks);
    if (result != ASE_OK) mBufferInfos.clear();
    CheckAsioError(result, "ASIOCreateBuffers returned error: ", __LINE__);
    CheckAsioError(ASIOGetLatencies(&mInputLatency, &mOutputLatency),
                   "ASIOGetLatencies returned error: ", __LINE__);
    Log("ASIOGetLatencies : InputLatency = %ld latency = %ld msec \n", mInputLatency,
        long(double(mInputLatency) * 1000.0 / mSampleRate));
    Log("ASIOGetLatencies : OuputLatency = %ld latency = %ld msec \n", mOutputLatency,
        long(double(mOutputLatency) * 1000.0 / mSampleRate));
    mChannelInfos.assign(size_t(mInputChannels + mOutputChannels), ASIOChannelInfo());
    for (long i = 0; i < mInputChannels + mOutputChannels; ++i) {
        ASIOChannelInfo& info = mChannelInfos[size_t(i)];
        info.isInput = i < mInputChannels ? ASIOTrue : ASIOFalse;
        info.channel = i < mInputChannels ? i : i - mInputChannels;
        CheckAsioError(ASIOGetChannelInfo(&info), "ASIOGetChannelInfo returned error: ", __LINE__);
    }
}

// An error is only logged, since the destructor comes through here and the tables have to be
// emptied in either case. The input bay's pointers lead into those tables and are withdrawn with
// them.
void DAsioBay::DisposeBuffers() {
    std::lock_guard guard(mLock);
    if (HasBuffers()) {
        ASIOError result = ASIODisposeBuffers();
        if (result != ASE_OK) Log("ASIODisposeBuffers returned error %ld\n", long(result));
    }
    mBufferInfos.clear();
    mChannelInfos.clear();
    mInputBay.Lend(nullptr, nullptr, 0, 0);
}

// Stereo inputs 0, 1 and 2 become two entries, 0 with 1 and 2 alone. Outputs are paired in either
// mode, and an odd last one is left out. A position in these lists is the index that
// SetInputChannel and SetOutputChannel take.
void DAsioBay::BuildChannelNames() {
    mInputChannelNames.clear();
    mOutputChannelNames.clear();
    auto name = [&](long index) { return DString(mChannelInfos[size_t(index)].name); };
    if (mInputStereo) {
        for (long i = 0; i < mInputChannels; i += 2) {
            if (i + 1 < mInputChannels)
                mInputChannelNames.push_back(name(i) + "+" + name(i + 1));
            else
                mInputChannelNames.push_back(name(i));
        }
    } else {
        for (long i = 0; i < mInputChannels; ++i) mInputChannelNames.push_back(name(i));
    }
    for (long j = 0; j + 1 < mOutputChannels; j += 2)
        mOutputChannelNames.push_back(name(mInputChannels + j) + "+" +
                                      name(mInputChannels + j + 1));
}

int DAsioBay::FrameCount(int* minimum, int* maximum) {
    if (minimum) *minimum = int(mMinSize);
    if (maximum) *maximum = int(mMaxSize);
    return mFrameCount;
}

void DAsioBay::SetFrameCount(int frames) {
    Log("DAsioBay::SetFrameCount %ld\n", long(frames));
    // A size the device does not offer (a JACK server runs only its own period) would fail in
    // ASIOCreateBuffers and unload the driver under a root bay still marked as driven by it.
    if (!mFrameCounts.empty() &&
        std::find(mFrameCounts.begin(), mFrameCounts.end(), frames) == mFrameCounts.end()) {
        Log("DAsioBay::SetFrameCount: %ld frames are not offered by %s, kept %ld\n", long(frames),
            mDeviceName.c_str(), long(mFrameCount));
        return;
    }
    const bool wasRunning = mRunning;
    Stop();
    // Changed only after Stop has given up the old buffers, so that no period combines the new
    // count with buffers of the old size.
    mFrameCount = frames;
    if (HasBuffers()) DisposeBuffers();
    CreateBuffers();
    if (DLooperBay* root = LooperBay()) root->SetDriverBay(this);
    if (wasRunning) Run();
}

// The index counts list entries: in stereo, entry 1 is the pair of channels 2 and 3, so the input
// bay gets 2.
void DAsioBay::SetInputChannel(int index) {
    mInputChannel = index;
    mInputBay.SetChannel(mInputStereo ? 2 * index : index);
}

void DAsioBay::SetInputStereo(bool stereo) {
    if (stereo == mInputStereo) return;
    mInputBay.SetStereo(stereo);
    mInputStereo = stereo;
    if (!mChannelInfos.empty()) BuildChannelNames();
    mInputChannel = stereo ? mInputChannel / 2 : mInputChannel * 2;
}

void DAsioBay::SetOutputChannel(int index) { mOutputChannel = index; }

void DAsioBay::Run() {
    Log("DAsioBay::Run\n");
    std::lock_guard guard(mLock);
    if (!HasBuffers()) CreateBuffers();
    // Set before the start, because the driver may call Switch from then on and would get silence;
    // a failed start takes it back before CheckAsioError throws.
    mRunning = true;
    ASIOError result = ASIOStart();
    if (result != ASE_OK) {
        mRunning = false;
        CheckAsioError(result, "ASIOStart returned error: ", __LINE__);
    }
}

// Clearing mRunning first makes a callback that still arrives write silence instead of running the
// graph. The buffers go only after ASIOStop, and the next Run creates them anew.
void DAsioBay::Stop() {
    if (!mRunning && !HasBuffers()) return;
    if (mRunning) Log("DAsioBay::Stop\n");
    mRunning = false;
    // A bay stopped cooperatively from its own period still has a started driver to stop.
    ASIOError result = ASIOStop();
    if (result != ASE_OK && result != ASE_NotPresent)
        Log("ASIOStop returned error %ld\n", long(result));
    DisposeBuffers();
}

// The driver's input is converted before the tree runs (ProcessInput), since consumers of the
// input may come before this bay in the processing order; so the input bay lives outside the
// tree and is prepared along with this bay.
void DAsioBay::Prepare(DMessage& setup) { mInputBay.Prepare(setup); }
void DAsioBay::ReleaseBuffers() { mInputBay.ReleaseBuffers(); }

void DAsioBay::PropagateFrameCount() {
    RequestFramesOn(&mOutput1, mFrameCount);
    RequestFramesOn(&mOutput2, mFrameCount);
}

// Writes the graph's result into the half of the device's double buffer that the driver handed
// over. With 2 inputs and output pair 1, first is 2 + 2 * 1 = 4, so entries 4 and 5 are filled.
void DAsioBay::Process() {
    TDSP::TBuffer* left = mOutput1.InputBuffer();
    TDSP::TBuffer* right = mOutput2.InputBuffer();
    const long first = mInputChannels + 2 * long(mOutputChannel);
    if (left && right && HasBuffers() && first + 1 < long(mBufferInfos.size())) {
        const ASIOSampleType type = mChannelInfos[size_t(first)].type;
        const long frames = std::min<long>(mFrameCount, std::min(left->Size(), right->Size()));
        void* outLeft = mBufferInfos[size_t(first)].buffers[mBufferIndex];
        void* outRight = mBufferInfos[size_t(first + 1)].buffers[mBufferIndex];
        if (!asio::FloatToSamples(type, left->Data(), outLeft, frames) ||
            !asio::FloatToSamples(type, right->Data(), outRight, frames))
            DTHROW("Unsupported ASIOSampleType");
        if (mOutputReady) ASIOOutputReady();
    }
    mPosition += uint64_t(mFrameCount);
}

// Clears the selected output pair only. A sample type of unknown size is counted as 8 bytes a
// frame.
void DAsioBay::SilenceOutputs(long index) {
    const long first = mInputChannels + 2 * long(mOutputChannel);
    for (long c = first; c <= first + 1 && c < long(mBufferInfos.size()); ++c) {
        long bytes = asio::SampleSize(mChannelInfos[size_t(c)].type);
        if (bytes == 0) bytes = 8;
        std::memset(mBufferInfos[size_t(c)].buffers[index], 0, size_t(bytes) * size_t(mFrameCount));
    }
}

ASIOTime* DAsioBay::Switch(ASIOTime* time, long index) {
    // The audio thread does not wait for a thread that is changing the buffers; it gives up this
    // period instead.
    std::unique_lock guard(mLock, std::try_to_lock);
    if (!guard.owns_lock() || !HasBuffers()) return time;
    mBufferIndex = index;
    if (!mRunning) {
        SilenceOutputs(index);
        return time;
    }
    mInputBay.Lend(mChannelInfos.data(), mBufferInfos.data(), index, mInputChannels);
    // A failed period has stopped the root bay, which reported the error; the device plays
    // silence from then on.
    if (!ProcessBuffer()) {
        mRunning = false;
        SilenceOutputs(index);
    }
    mInputBay.Lend(nullptr, nullptr, 0, 0);
    return time;
}

// This callback brings no time information, so it is gathered here. The flags start at 0 and are
// set only if the position was read, which keeps old values in mTime from being taken as valid.
void DAsioBay::OnBufferSwitch(long index, ASIOBool) {
    DAsioBay* bay = sCurrentBay.load();
    if (!bay) return;
    ASIOTime& time = bay->mTime;
    time.timeInfo.flags = 0;
    if (ASIOGetSamplePosition(&time.timeInfo.samplePosition, &time.timeInfo.systemTime) == ASE_OK)
        time.timeInfo.flags = kSamplePositionValid | kSystemTimeValid;
    bay->Switch(&time, index);
}

ASIOTime* DAsioBay::OnBufferSwitchTimeInfo(ASIOTime* time, long index, ASIOBool) {
    DAsioBay* bay = sCurrentBay.load();
    return bay ? bay->Switch(time, index) : time;
}

void DAsioBay::OnSampleRateChange(ASIOSampleRate rate) {
    DAsioBay* bay = sCurrentBay.load();
    if (bay && float(rate) != bay->mSampleRate) bay->RequestAudioReset();
}

// Answers the driver's questions, where 1 means yes or handled and 0 means no. Requests that need
// the device set up again are only passed on to RequestAudioReset, since a driver must not be torn
// down from inside its own call.
long DAsioBay::OnMessage(long selector, long value, void*, double*) {
    DAsioBay* bay = sCurrentBay.load();
    if (!bay) return 0;
    std::lock_guard guard(bay->mLock);
    switch (selector) {
        case kAsioSelectorSupported:
            Log("kAsioSelectorSupported \n");
            return value == kAsioEngineVersion || value == kAsioResetRequest ||
                           value == kAsioResyncRequest || value == kAsioLatenciesChanged ||
                           value == kAsioSupportsTimeInfo || value == kAsioSupportsTimeCode ||
                           value == kAsioMMCCommand
                       ? 1
                       : 0;
        case kAsioEngineVersion:
            Log("kAsioEngineVersion \n");
            return 2;
        case kAsioResetRequest:
            Log("kAsioResetRequest \n");
            bay->RequestAudioReset();
            return 1;
        case kAsioBufferSizeChange:
            Log("kAsioBufferSizeChange \n");
            bay->RequestAudioReset();
            return 1;
        case kAsioResyncRequest:
            Log("kAsioResyncRequest \n");
            bay->RequestAudioReset();
            return 1;
        case kAsioLatenciesChanged:
            Log("kAsioLatenciesChanged \n");
            bay->RequestAudioReset();
            return 1;
        case kAsioSupportsTimeInfo:
            // A yes here lets the driver call bufferSwitchTimeInfo in place of bufferSwitch.
            return 1;
        default:
            return 0;
    }
}

}  // namespace quillfen
