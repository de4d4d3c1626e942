#pragma once
// What the audio set-up dialog shows of the installed driver bay. Read on the application's
// thread, which owns the bay; switching drivers is the application's own notice handling
// (".app.outdevice"), so nothing here loads or stops a driver while the audio thread runs.

#include <functional>

#include "audio/graph/DDriverBay.h"
#include "platform/asio/AsioHost.h"
#include "platform/portaudio/PortAudio.h"
#include "ui/dialogs/DAudioSetupDialog.h"

namespace quillfen {

// PortAudio's output devices, listed on the calling thread: the library is taken up for the
// listing and let go after it (its own count keeps a running PortAudio driver's hold).
inline DStringList ListPortAudioOutputs() {
    std::string error;
    if (!platform::portaudio::Initialize(error)) return {};
    DStringList names;
    for (const auto& device : platform::portaudio::OutputDevices()) names.push_back(device.name);
    platform::portaudio::Terminate();
    return names;
}

// The drivers the ASIO layer offers (one per JACK server), whether their servers run or not.
inline DStringList ListAsioDriverNames() {
    DStringList names;
    for (const std::string& name : AsioDriverNames()) names.push_back(name);
    return names;
}

class DDriverSetupSource : public DAudioSetupSource {
public:
    // Asked for the installed bay at each read: a switch replaces it while the dialog is up. A
    // null bay (none installed) has empty lists and zero latencies.
    // The PortAudio list is asked for once, and again at each "Refresh List" (none: no
    // PortAudio devices are offered). A bay that lists no devices of its own (the silent
    // driver) shows the drivers instead, none of them chosen, listed anew at each read.
    explicit DDriverSetupSource(std::function<DDriverBay*()> installed,
                                std::function<DStringList()> portAudio = nullptr,
                                std::function<DStringList()> drivers = nullptr)
        : mInstalled(std::move(installed)),
          mPortAudio(std::move(portAudio)),
          mDrivers(std::move(drivers)) {}
    DStringList DeviceNames() override {
        if (HasDevices()) return Bay()->DeviceNames();
        return mDrivers ? mDrivers() : DStringList();
    }
    int DeviceIndex() override { return HasDevices() ? Bay()->DeviceIndex() : -1; }
    DStringList OutputChannelNames() override {
        return Bay() ? Bay()->OutputChannelNames() : DStringList();
    }
    int OutputChannel() override { return Bay() ? Bay()->OutputChannel() : -1; }
    int InputLatency() override { return Bay() ? Bay()->InputLatency() : 0; }
    int OutputLatency() override { return Bay() ? Bay()->OutputLatency() : 0; }
    float SampleRate() override { return Bay() ? Bay()->SampleRate() : 0.0f; }
    DStringList PortAudioDeviceNames() override {
        if (!mPortAudioListed && mPortAudio) mPortAudioNames = mPortAudio();
        mPortAudioListed = true;
        return mPortAudioNames;
    }
    void ListDrivers() override {
        if (Bay()) Bay()->SetupDevice();
        mPortAudioListed = false;
    }
    void SetOutputChannel(int index) override {
        if (Bay() && index >= 0) Bay()->SetOutputChannel(index);
    }

private:
    struct Current {
        DDriverBay* bay;
        DDriverBay* operator->() const { return bay; }
        explicit operator bool() const { return bay != nullptr; }
    };
    Current Bay() const { return {mInstalled ? mInstalled() : nullptr}; }
    bool HasDevices() const { return Bay() && !Bay()->DeviceNames().empty(); }

    std::function<DDriverBay*()> mInstalled;
    std::function<DStringList()> mPortAudio;
    std::function<DStringList()> mDrivers;
    DStringList mPortAudioNames;
    bool mPortAudioListed = false;
};

}  // namespace quillfen
