// Deterministic in-process drivers for tests of the ASIO host and of the bays over it.
//
// A test registers a driver by name with the channel counts, sample type, buffer sizes, rates
// and failures it wants; the driver then appears in AsioDriverNames() before the JACK drivers.
// Periods run only when the test calls Switch() (on the test's thread, so everything is
// reproducible), or, with `freeRunning`, on the driver's own thread between ASIOStart and
// ASIOStop at the period's real duration.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/asio/AsioHost.h"

namespace quillfen::asio {

enum class AsioTestFailure {
  None,
  Load,           // loadAsioDriver answers false
  Init,           // ASIOInit
  GetChannels,
  GetBufferSize,
  SetSampleRate,
  CreateBuffers,
  GetLatencies,
  GetChannelInfo,
  Start,
};

struct AsioTestDriverConfig {
  std::string name = "Test Driver";
  long inputs = 2;
  long outputs = 2;
  ASIOSampleType sampleType = ASIOSTFloat32LSB;  // of every channel
  long minSize = 64;
  long maxSize = 4096;
  long preferredSize = 512;
  long granularity = -1;  // powers of two
  std::vector<double> sampleRates = {44100.0, 48000.0};
  double sampleRate = 44100.0;
  long inputLatency = -1;   // -1: the buffer size
  long outputLatency = -1;  // -1: twice the buffer size
  long driverVersion = 1;
  bool outputReadySupported = true;
  bool freeRunning = false;
  AsioTestFailure failAt = AsioTestFailure::None;
  ASIOError failCode = ASE_HWMalfunction;
};

class AsioTestDevice {
 public:
  explicit AsioTestDevice(AsioTestDriverConfig config) : mConfig(std::move(config)) {}
  ~AsioTestDevice();

  const AsioTestDriverConfig& Config() const { return mConfig; }
  void SetFailure(AsioTestFailure at, ASIOError code = ASE_HWMalfunction);

  // What the host did with the driver.
  int LoadCount() const { return mLoads; }
  int InitCount() const { return mInits; }
  int StartCount() const { return mStarts; }
  int OutputReadyCount() const { return mOutputReadies; }
  bool Loaded() const { return mLoaded; }
  bool Running() const { return mRunning; }
  bool BuffersCreated() const;
  long BufferSize() const;
  double CurrentSampleRate() const;
  long SwitchCount() const { return mSwitches; }

  // One buffer switch on the calling thread; false (and nothing done) when the driver is not
  // started. Inputs set with SetInput are presented in the half that the switch hands over.
  bool Switch();
  // Samples for an input channel (as floats, converted to the driver's type); kept for every
  // following switch until set again.
  void SetInput(long channel, const std::vector<float>& samples);
  // The raw bytes, and the floats, that the host left in an output channel at the last switch.
  std::vector<unsigned char> OutputBytes(long channel) const;
  std::vector<float> Output(long channel) const;

  // Calls the host's message and sample-rate callbacks as the hardware would.
  long SendMessage(long selector, long value);
  void ChangeSampleRate(double rate);

  // Driver side (AsioTestDriver.cpp).
  struct Buffers;
  AsioTestDriverConfig mConfig;
  mutable std::mutex mMutex;
  std::atomic<int> mLoads{0}, mInits{0}, mStarts{0}, mOutputReadies{0};
  std::atomic<bool> mLoaded{false}, mRunning{false};
  std::atomic<long> mSwitches{0};
  std::shared_ptr<Buffers> mBuffers;
  std::vector<std::vector<float>> mInputs;
  ASIOCallbacks mCallbacks;
  bool mTimeInfo = false;
  double mRate = 0;
  long mIndex = 0;
  long mLastIndex = 0;
  ASIOSamples mPosition = 0;
  std::thread mThread;
  std::atomic<bool> mThreadRun{false};
};

std::shared_ptr<AsioTestDevice> AsioRegisterTestDriver(const AsioTestDriverConfig& config);
void AsioUnregisterTestDriver(const std::string& name);

}  // namespace quillfen::asio
