// The driver side of the ASIO host layer: each back end implements one AsioDriver, and the
// host calls of AsioHost.h forward to the one loaded driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/asio/AsioHost.h"

namespace quillfen::asio {

class AsioDriver {
public:
    virtual ~AsioDriver() = default;
    virtual ASIOError Init(ASIODriverInfo* info) = 0;
    virtual ASIOError Start() = 0;
    virtual ASIOError Stop() = 0;
    virtual ASIOError GetChannels(long* inputs, long* outputs) = 0;
    virtual ASIOError GetLatencies(long* input, long* output) = 0;
    virtual ASIOError GetBufferSize(long* minSize, long* maxSize, long* preferred,
                                    long* granularity) = 0;
    virtual ASIOError CanSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError GetSampleRate(ASIOSampleRate* rate) = 0;
    virtual ASIOError SetSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError GetSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) = 0;
    virtual ASIOError GetChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError CreateBuffers(ASIOBufferInfo* infos, long count, long bufferSize,
                                    const ASIOCallbacks* callbacks) = 0;
    virtual ASIOError DisposeBuffers() = 0;
    virtual ASIOError ControlPanel() { return ASE_NotPresent; }
    virtual ASIOError OutputReady() = 0;
};

// A listed driver: its name and how to make it. `create` may answer null when the driver cannot
// be loaded at all.
struct AsioDriverEntry {
    std::string name;
    std::function<std::unique_ptr<AsioDriver>()> create;
};

// Test drivers register their entries here (AsioTestDriver.cpp).
void AsioAddDriverEntry(AsioDriverEntry entry);
void AsioRemoveDriverEntry(const std::string& name);

std::unique_ptr<AsioDriver> CreateJackAsioDriver(const std::string& server);
// Tests stand in for JACK's close of a client (null: JACK's own, and the library counts as
// answering again) and set how long a driver waits for a close before it gives the library up.
void AsioJackSetCloseForTest(void (*close)(void* client), int64_t waitMicroseconds);

// Monotonic clock in nanoseconds, for sample-position time stamps.
ASIOTimeStamp AsioNanoseconds();

// Copies at most size-1 bytes of text into a fixed field, always terminated.
void AsioCopyName(char* field, std::size_t size, const std::string& text);

}  // namespace quillfen::asio
