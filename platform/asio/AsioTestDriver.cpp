/*
 * Simulates an ASIO driver in memory, split into a driver object that the host calls and a device
 * object that the test holds. The driver keeps its state in the device, so counters and settings
 * outlive one load and can be read after the host lets go. The host goes through Init,
 * CreateBuffers and Start; after that Switch fills the inputs, calls the host back and moves on to
 * the other buffer half. The device's mutex guards the buffers, callbacks, rate and position, and
 * it is released whenever a host callback runs, because the callback may call the driver again.
 */
#include "platform/asio/AsioTestDriver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/asio/AsioDriver.h"
#include "platform/asio/AsioSampleConvert.h"

namespace quillfen::asio {

// One set of channel buffers, shared by pointer so that a switch in progress can keep it alive
// after DisposeBuffers. The array index of in and out is the half, 0 or 1, of the double buffer.
struct AsioTestDevice::Buffers {
  long size = 0;
  long bytesPerSample = 0;
  // Indexed by channel; empty when the host made no buffers for that channel.
  std::vector<std::vector<unsigned char>> in[2], out[2];
};

namespace {

using Fail = AsioTestFailure;

class AsioTestDriver final : public AsioDriver {
 public:
  explicit AsioTestDriver(std::shared_ptr<AsioTestDevice> device) : mDevice(std::move(device)) {
    mDevice->mLoaded = true;
    ++mDevice->mLoads;
  }
  ~AsioTestDriver() override {
    // The thread must be joined before the buffers go, so that no callback is running on it while
    // they are dropped.
    Stop();
    DisposeBuffers();
    mDevice->mLoaded = false;
  }

  // Gives the configured error when this is the point set to fail, else ASE_OK. ASE_OK is zero, so
  // callers can test the result directly in an if. The lock is needed because SetFailure may
  // change both fields from the test's thread.
  ASIOError Fails(Fail at) const {
    std::lock_guard guard(mDevice->mMutex);
    return mDevice->mConfig.failAt == at ? mDevice->mConfig.failCode : ASE_OK;
  }
  const AsioTestDriverConfig& C() const { return mDevice->mConfig; }

  ASIOError Init(ASIODriverInfo* info) override {
    ++mDevice->mInits;
    if (ASIOError e = Fails(Fail::Init)) {
      if (info) AsioCopyName(info->errorMessage, sizeof info->errorMessage, "test failure");
      return e;
    }
    if (info) {
      info->driverVersion = C().driverVersion;
      AsioCopyName(info->name, sizeof info->name, C().name);
      info->errorMessage[0] = 0;
    }
    std::lock_guard guard(mDevice->mMutex);
    // Each successful Init puts the rate back to the configured one, so a rate chosen during an
    // earlier load does not carry over.
    mDevice->mRate = C().sampleRate;
    mInitialised = true;
    return ASE_OK;
  }

  ASIOError Start() override {
    if (!mInitialised) return ASE_InvalidMode;
    if (ASIOError e = Fails(Fail::Start)) return e;
    {
      std::lock_guard guard(mDevice->mMutex);
      if (!mDevice->mBuffers) return ASE_InvalidMode;
      // Positions count from the latest Start, not from the creation of the buffers.
      mDevice->mPosition = 0;
    }
    ++mDevice->mStarts;
    // Set before the thread exists, since Switch does nothing while this is false.
    mDevice->mRunning = true;
    // A second Start while the thread is alive keeps that thread; assigning over a joinable
    // std::thread would terminate the program.
    if (C().freeRunning && !mDevice->mThread.joinable()) {
      mDevice->mThreadRun = true;
      // The thread gets a plain pointer: a shared one would make the device keep itself alive
      // through its own thread. The device's destructor joins the thread, so the pointer stays
      // valid.
      mDevice->mThread = std::thread([device = mDevice.get()] {
        auto next = std::chrono::steady_clock::now();
        while (device->mThreadRun) {
          device->Switch();
          double seconds = double(device->BufferSize()) / std::max(1.0, device->CurrentSampleRate());
          // The deadline advances by one period from the previous deadline, so time spent in the
          // callback does not stretch the period. 512 frames at 44100 Hz add 11609 microseconds.
          next += std::chrono::microseconds(static_cast<long>(seconds * 1e6));
          std::this_thread::sleep_until(next);
        }
      });
    }
    return ASE_OK;
  }

  // Can be called repeatedly, also when nothing was started. Once it returns, the driver's own
  // thread has ended and makes no more callbacks.
  ASIOError Stop() override {
    mDevice->mRunning = false;
    if (mDevice->mThread.joinable()) {
      mDevice->mThreadRun = false;
      mDevice->mThread.join();
    }
    return ASE_OK;
  }

  ASIOError GetChannels(long* inputs, long* outputs) override {
    if (!mInitialised) return ASE_NotPresent;
    if (ASIOError e = Fails(Fail::GetChannels)) return e;
    if (inputs) *inputs = C().inputs;
    if (outputs) *outputs = C().outputs;
    return ASE_OK;
  }

  ASIOError GetLatencies(long* input, long* output) override {
    if (ASIOError e = Fails(Fail::GetLatencies)) return e;
    // The size is 0 until buffers exist, so the derived latencies are too. With 512-frame buffers
    // and both settings at -1, the answers are 512 and 1024.
    long size = mDevice->BufferSize();
    if (input) *input = C().inputLatency >= 0 ? C().inputLatency : size;
    if (output) *output = C().outputLatency >= 0 ? C().outputLatency : 2 * size;
    return ASE_OK;
  }

  ASIOError GetBufferSize(long* minSize, long* maxSize, long* preferred, long* granularity) override {
    if (!mInitialised) return ASE_NotPresent;
    if (ASIOError e = Fails(Fail::GetBufferSize)) return e;
    if (minSize) *minSize = C().minSize;
    if (maxSize) *maxSize = C().maxSize;
    if (preferred) *preferred = C().preferredSize;
    if (granularity) *granularity = C().granularity;
    return ASE_OK;
  }

  ASIOError CanSampleRate(ASIOSampleRate rate) override {
    for (double r : C().sampleRates) {
      // Compared exactly, so a rate counts as supported only if the configured list holds the very
      // same double.
      if (r == rate) return ASE_OK;
    }
    return ASE_NoClock;
  }

  ASIOError GetSampleRate(ASIOSampleRate* rate) override {
    if (rate) *rate = mDevice->CurrentSampleRate();
    return ASE_OK;
  }

  // Sets the rate without calling sampleRateDidChange; that callback comes from ChangeSampleRate.
  // A configured failure wins over the check of the rate.
  ASIOError SetSampleRate(ASIOSampleRate rate) override {
    if (ASIOError e = Fails(Fail::SetSampleRate)) return e;
    if (CanSampleRate(rate) != ASE_OK) return ASE_NoClock;
    std::lock_guard guard(mDevice->mMutex);
    mDevice->mRate = rate;
    return ASE_OK;
  }

  ASIOError GetSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) override {
    std::lock_guard guard(mDevice->mMutex);
    if (!mDevice->mBuffers) return ASE_SPNotAdvancing;
    // Switch advances the position after the callback, so a host asking from inside it gets the
    // first frame of the period in hand, the same number as in the time info.
    if (position) *position = mDevice->mPosition;
    if (stamp) *stamp = AsioNanoseconds();
    return ASE_OK;
  }

  // The caller fills in channel and isInput, which choose what is described. Channel 0 is named
  // "In 1" or "Out 1".
  ASIOError GetChannelInfo(ASIOChannelInfo* info) override {
    if (!info) return ASE_InvalidParameter;
    if (ASIOError e = Fails(Fail::GetChannelInfo)) return e;
    long count = info->isInput ? C().inputs : C().outputs;
    if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
    char name[32];
    std::snprintf(name, sizeof name, "%s %ld", info->isInput ? "In" : "Out", info->channel + 1);
    AsioCopyName(info->name, sizeof info->name, name);
    info->type = C().sampleType;
    info->channelGroup = 0;
    std::lock_guard guard(mDevice->mMutex);
    auto& b = mDevice->mBuffers;
    // CreateBuffers fills both halves of a channel together, so looking at half 0 is enough.
    info->isActive = b && !(info->isInput ? b->in[0] : b->out[0]).at(std::size_t(info->channel)).empty();
    return ASE_OK;
  }

  ASIOError CreateBuffers(ASIOBufferInfo* infos, long count, long bufferSize,
                          const ASIOCallbacks* callbacks) override {
    if (!mInitialised) return ASE_InvalidMode;
    if (ASIOError e = Fails(Fail::CreateBuffers)) return e;
    if (!infos || !callbacks || count <= 0) return ASE_InvalidParameter;
    if (bufferSize < C().minSize || bufferSize > C().maxSize) return ASE_InvalidMode;
    long bytes = SampleSize(C().sampleType);
    if (bytes == 0) bytes = 8;  // unknown types still get room; the host decides what to do
    auto buffers = std::make_shared<AsioTestDevice::Buffers>();
    buffers->size = bufferSize;
    buffers->bytesPerSample = bytes;
    for (int h = 0; h < 2; ++h) {
      buffers->in[h].resize(std::size_t(C().inputs));
      buffers->out[h].resize(std::size_t(C().outputs));
    }
    // All channel numbers are checked before the first pointer is written, so a bad entry leaves
    // the host's infos and any earlier buffers untouched.
    for (long i = 0; i < count; ++i) {
      long n = infos[i].isInput ? C().inputs : C().outputs;
      if (infos[i].channelNum < 0 || infos[i].channelNum >= n) return ASE_InvalidParameter;
    }
    for (long i = 0; i < count; ++i) {
      for (int h = 0; h < 2; ++h) {
        auto& list = infos[i].isInput ? buffers->in[h] : buffers->out[h];
        auto& block = list[std::size_t(infos[i].channelNum)];
        block.assign(std::size_t(bufferSize * bytes), 0);
        // These pointers stay valid when the set moves into the device, since moving the shared
        // pointer does not move the vectors' storage.
        infos[i].buffers[h] = block.data();
      }
    }
    ASIOCallbacks copy = *callbacks;
    // The host is asked first whether it knows the time-info selector and then whether it wants
    // time info; both answers must be 1. This happens before locking because its message callback
    // may call back into the driver, and the mutex is not recursive.
    bool timeInfo = copy.asioMessage && copy.bufferSwitchTimeInfo &&
                    copy.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
                    copy.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    std::lock_guard guard(mDevice->mMutex);
    mDevice->mBuffers = std::move(buffers);
    mDevice->mCallbacks = copy;
    mDevice->mTimeInfo = timeInfo;
    // The first switch after creation hands over half 0.
    mDevice->mIndex = 0;
    return ASE_OK;
  }

  ASIOError DisposeBuffers() override {
    std::lock_guard guard(mDevice->mMutex);
    if (!mDevice->mBuffers) return ASE_InvalidMode;
    mDevice->mBuffers.reset();
    mDevice->mCallbacks = {};
    return ASE_OK;
  }

  // ASE_NotPresent tells the host that the call is not supported, and such calls are not counted.
  ASIOError OutputReady() override {
    if (!C().outputReadySupported) return ASE_NotPresent;
    ++mDevice->mOutputReadies;
    return ASE_OK;
  }

 private:
  std::shared_ptr<AsioTestDevice> mDevice;
  bool mInitialised = false;
};

}  // namespace

// A std::thread destroyed while joinable terminates the program, and the loop uses other members
// of the device, so it has to end here first.
AsioTestDevice::~AsioTestDevice() {
  mThreadRun = false;
  if (mThread.joinable()) mThread.join();
}

// Takes effect from the next driver call that checks this point; None lets everything succeed
// again. One point can fail at a time.
void AsioTestDevice::SetFailure(AsioTestFailure at, ASIOError code) {
  std::lock_guard guard(mMutex);
  mConfig.failAt = at;
  mConfig.failCode = code;
}

bool AsioTestDevice::BuffersCreated() const {
  std::lock_guard guard(mMutex);
  return mBuffers != nullptr;
}

long AsioTestDevice::BufferSize() const {
  std::lock_guard guard(mMutex);
  return mBuffers ? mBuffers->size : 0;
}

double AsioTestDevice::CurrentSampleRate() const {
  std::lock_guard guard(mMutex);
  return mRate;
}

void AsioTestDevice::SetInput(long channel, const std::vector<float>& samples) {
  std::lock_guard guard(mMutex);
  if (channel < 0) return;
  // Channels skipped by the growth get empty vectors, which Switch presents as silence.
  if (mInputs.size() <= std::size_t(channel)) mInputs.resize(std::size_t(channel) + 1);
  mInputs[std::size_t(channel)] = samples;
}

// Works in three steps: under the lock it copies what it needs and fills the inputs, then it calls
// the host unlocked, then it locks again to advance. The local shared pointer keeps the memory
// alive if the host disposes of the buffers inside the callback.
bool AsioTestDevice::Switch() {
  std::shared_ptr<Buffers> buffers;
  ASIOCallbacks callbacks;
  bool timeInfo;
  long index;
  ASIOTime time;
  {
    std::lock_guard guard(mMutex);
    if (!mRunning || !mBuffers) return false;
    buffers = mBuffers;
    callbacks = mCallbacks;
    timeInfo = mTimeInfo;
    index = mIndex;
    // Present the inputs in the half handed over by this switch.
    for (std::size_t c = 0; c < buffers->in[index].size(); ++c) {
      auto& block = buffers->in[index][c];
      if (block.empty()) continue;
      std::vector<float> samples(std::size_t(buffers->size), 0.0f);
      if (c < mInputs.size()) {
        // Input is cut or padded with silence to one period: 100 samples in a 512-frame buffer
        // leave 412 silent frames. Each switch starts again at the first sample.
        std::copy_n(mInputs[c].begin(), std::min(mInputs[c].size(), samples.size()), samples.begin());
      }
      if (!FloatToSamples(mConfig.sampleType, samples.data(), block.data(), buffers->size)) {
        // A type that cannot be converted is left unwritten, so the block is cleared to hide what
        // it held before.
        std::fill(block.begin(), block.end(), 0);
      }
    }
    time.timeInfo.samplePosition = mPosition;
    time.timeInfo.systemTime = AsioNanoseconds();
    time.timeInfo.sampleRate = mRate;
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  }
  if (timeInfo && callbacks.bufferSwitchTimeInfo) {
    callbacks.bufferSwitchTimeInfo(&time, index, ASIOTrue);
  } else if (callbacks.bufferSwitch) {
    callbacks.bufferSwitch(index, ASIOTrue);
  }
  std::lock_guard guard(mMutex);
  // Recorded after the callback so that OutputBytes reads the half the host has just filled. From
  // half 0 the next switch goes to half 1, and back.
  mLastIndex = index;
  mIndex = 1 - index;
  mPosition += buffers->size;
  ++mSwitches;
  return true;
}

std::vector<unsigned char> AsioTestDevice::OutputBytes(long channel) const {
  std::lock_guard guard(mMutex);
  if (!mBuffers || channel < 0 || std::size_t(channel) >= mBuffers->out[0].size()) return {};
  return mBuffers->out[mLastIndex][std::size_t(channel)];
}

std::vector<float> AsioTestDevice::Output(long channel) const {
  auto bytes = OutputBytes(channel);
  long size = BufferSize();
  std::vector<float> out(std::size_t(size), 0.0f);
  // The result is empty for a channel without buffers or a type that cannot be converted, and
  // otherwise one period long.
  if (bytes.empty() || !SamplesToFloat(mConfig.sampleType, bytes.data(), out.data(), size)) return {};
  return out;
}

long AsioTestDevice::SendMessage(long selector, long value) {
  ASIOCallbacks callbacks;
  {
    std::lock_guard guard(mMutex);
    callbacks = mCallbacks;
  }
  return callbacks.asioMessage ? callbacks.asioMessage(selector, value, nullptr, nullptr) : 0;
}

// Accepts rates outside the configured list, unlike SetSampleRate. The new rate is stored before
// the callback, so a host that asks for it there sees it.
void AsioTestDevice::ChangeSampleRate(double rate) {
  ASIOCallbacks callbacks;
  {
    std::lock_guard guard(mMutex);
    mRate = rate;
    callbacks = mCallbacks;
  }
  if (callbacks.sampleRateDidChange) callbacks.sampleRateDidChange(rate);
}

std::shared_ptr<AsioTestDevice> AsioRegisterTestDriver(const AsioTestDriverConfig& config) {
  auto device = std::make_shared<AsioTestDevice>(config);
  // The factory shares ownership of the device, and each load builds a new driver over that same
  // device, so load counts add up. A null driver stands for a failed load.
  AsioAddDriverEntry({config.name, [device]() -> std::unique_ptr<AsioDriver> {
                        {
                          std::lock_guard guard(device->mMutex);
                          if (device->mConfig.failAt == AsioTestFailure::Load) return nullptr;
                        }
                        return std::make_unique<AsioTestDriver>(device);
                      }});
  return device;
}

void AsioUnregisterTestDriver(const std::string& name) { AsioRemoveDriverEntry(name); }

}  // namespace quillfen::asio
