// The ASIO host calls of the audio-interface driver model, provided on Linux by our own layer.
//
// The program talks to audio interfaces through a small C-style call set: list the drivers, load
// one, initialise it, ask for channels, buffer sizes, sample rates and latencies, create double
// buffers for the channels, start and stop, and receive a buffer switch per period. On Linux the
// drivers behind these calls are:
//   - one driver per JACK server ("JACK " + server name), float samples, the server's period;
//   - deterministic in-process test drivers (AsioTestDriver.h) that tests register to present
//     other channel counts, sample types, buffer-size ranges and failures.
//
// As with the original model exactly one driver is loaded at a time and the callbacks carry no
// user pointer; loading another driver releases the previous one.
//
// Threads: every call except the callbacks is made from the host's control threads; the
// callbacks arrive on the driver's audio thread (the JACK process thread, or the caller of
// AsioTestDriver::Switch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ASIOError = long;
using ASIOBool = long;
using ASIOSampleRate = double;
using ASIOSampleType = long;
using ASIOSamples = std::int64_t;    // frames since the driver started
using ASIOTimeStamp = std::int64_t;  // nanoseconds of the system's monotonic clock

enum : ASIOBool { ASIOFalse = 0, ASIOTrue = 1 };

enum : ASIOError {
  ASE_OK = 0,
  ASE_SUCCESS = 0x3f4847a0,  // the answer of a future() call that is supported
  ASE_NotPresent = -1000,    // no driver, or the function is not present
  ASE_HWMalfunction,         // the hardware (server) failed
  ASE_InvalidParameter,
  ASE_InvalidMode,           // a call at the wrong time, or a setting the driver cannot take
  ASE_SPNotAdvancing,
  ASE_NoClock,               // a sample rate the driver cannot run at
  ASE_NoMemory
};

// Sample type codes of the channel information; the little-endian forms are the ones a host on
// x86 meets.
enum : ASIOSampleType {
  ASIOSTInt16MSB = 0,
  ASIOSTInt24MSB = 1,
  ASIOSTInt32MSB = 2,
  ASIOSTFloat32MSB = 3,
  ASIOSTFloat64MSB = 4,
  ASIOSTInt16LSB = 16,
  ASIOSTInt24LSB = 17,  // packed 3 bytes, least significant first
  ASIOSTInt32LSB = 18,
  ASIOSTFloat32LSB = 19,
  ASIOSTFloat64LSB = 20,
};

// Message selectors of the host's message callback.
enum : long {
  kAsioSelectorSupported = 1,
  kAsioEngineVersion,
  kAsioResetRequest,
  kAsioBufferSizeChange,
  kAsioResyncRequest,
  kAsioLatenciesChanged,
  kAsioSupportsTimeInfo,
  kAsioSupportsTimeCode,
  kAsioMMCCommand,
  kAsioSupportsInputMonitor,
  kAsioSupportsInputGain,
  kAsioSupportsInputMeter,
  kAsioSupportsOutputGain,
  kAsioSupportsOutputMeter,
  kAsioOverload,
};

struct ASIODriverInfo {
  long asioVersion = 0;    // in: the host's version (2)
  long driverVersion = 0;  // out
  char name[32] = {};      // out
  char errorMessage[124] = {};
  void* sysRef = nullptr;  // in: a window of the host, unused on Linux
};

struct ASIOChannelInfo {
  long channel = 0;  // in: index among the inputs or among the outputs
  ASIOBool isInput = ASIOFalse;  // in
  ASIOBool isActive = ASIOFalse;  // out: buffers were created for it
  long channelGroup = 0;
  ASIOSampleType type = ASIOSTFloat32LSB;
  char name[32] = {};
};

struct ASIOBufferInfo {
  ASIOBool isInput = ASIOFalse;  // in
  long channelNum = 0;           // in
  void* buffers[2] = {nullptr, nullptr};  // out: the two halves of the double buffer
};

enum : unsigned long {
  kSystemTimeValid = 1,
  kSamplePositionValid = 1 << 1,
  kSampleRateValid = 1 << 2,
  kSpeedValid = 1 << 3,
  kSampleRateChanged = 1 << 4,
  kClockSourceChanged = 1 << 5,
};

struct AsioTimeInfo {
  double speed = 1.0;
  ASIOTimeStamp systemTime = 0;
  ASIOSamples samplePosition = 0;
  ASIOSampleRate sampleRate = 0;
  unsigned long flags = 0;
};

struct ASIOTime {
  AsioTimeInfo timeInfo;
};

struct ASIOCallbacks {
  void (*bufferSwitch)(long doubleBufferIndex, ASIOBool directProcess) = nullptr;
  void (*sampleRateDidChange)(ASIOSampleRate sampleRate) = nullptr;
  long (*asioMessage)(long selector, long value, void* message, double* opt) = nullptr;
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, long doubleBufferIndex,
                                    ASIOBool directProcess) = nullptr;
};

// The driver list, in a stable order: registered test drivers first (in registration order),
// then one JACK driver per configured server. Names are at most 31 characters.
std::vector<std::string> AsioDriverNames();

// The JACK servers offered as drivers. By default the one named by JACK_DEFAULT_SERVER, or
// "default"; a colon-separated LM_ASIO_JACK_SERVERS replaces the list; an empty list offers
// none (tests that only want their own drivers set that).
void AsioSetJackServers(const std::vector<std::string>& servers);
std::vector<std::string> AsioJackServers();
std::string AsioJackDriverName(const std::string& server);

// Loads the named driver (releasing the current one, as ASIOExit would); false when the name is
// not listed or the driver refuses to load.
bool loadAsioDriver(const char* name);
void removeCurrentAsioDriver();
bool AsioDriverLoaded();

ASIOError ASIOInit(ASIODriverInfo* info);
ASIOError ASIOExit();
ASIOError ASIOStart();
ASIOError ASIOStop();
ASIOError ASIOGetChannels(long* numInputChannels, long* numOutputChannels);
ASIOError ASIOGetLatencies(long* inputLatency, long* outputLatency);
ASIOError ASIOGetBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetSampleRate(ASIOSampleRate* currentRate);
ASIOError ASIOSetSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info);
ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                            const ASIOCallbacks* callbacks);
ASIOError ASIODisposeBuffers();
ASIOError ASIOControlPanel();
ASIOError ASIOOutputReady();
