#pragma once
// What the audio set-up dialog shows of the installed driver bay. Read on the application's
// thread, which owns the bay; switching drivers is the application's own notice handling
// (".app.outdevice"), so nothing here loads or stops a driver while the audio thread runs.

#include <functional>

#include "audio/graph/DDriverBay.h"
#include "ui/dialogs/DAudioSetupDialog.h"

namespace quillfen {

class DDriverSetupSource : public DAudioSetupSource {
public:
    // Asked for the installed bay at each read: a switch replaces it while the dialog is up. A
    // null bay (none installed) has empty lists and zero latencies.
    explicit DDriverSetupSource(std::function<DDriverBay*()> installed)
        : mInstalled(std::move(installed)) {}
    DStringList DeviceNames() override { return Bay() ? Bay()->DeviceNames() : DStringList(); }
    int DeviceIndex() override { return Bay() ? Bay()->DeviceIndex() : -1; }
    DStringList OutputChannelNames() override {
        return Bay() ? Bay()->OutputChannelNames() : DStringList();
    }
    int OutputChannel() override { return Bay() ? Bay()->OutputChannel() : -1; }
    int InputLatency() override { return Bay() ? Bay()->InputLatency() : 0; }
    int OutputLatency() override { return Bay() ? Bay()->OutputLatency() : 0; }
    float SampleRate() override { return Bay() ? Bay()->SampleRate() : 0.0f; }
    void ListDrivers() override {
        if (Bay()) Bay()->SetupDevice();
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

    std::function<DDriverBay*()> mInstalled;
};

}  // namespace quillfen
