// The audio set-up dialog answered by a script over a driver list of the test's own: what it
// lists, the latency texts, and what each choice asks of the application.

#include <gtest/gtest.h>

#include "core/DLooper.h"
#include "core/DMessage.h"
#include "ui/dialogs/DAudioSetupDialog.h"
#include "ui/dialogs/DScriptedDialogs.h"

using namespace quillfen;

namespace {

struct Drivers : DAudioSetupSource {
    DStringList names{"JACK (lutemill)", "PortAudio: default"};
    int index = 0;
    DStringList outputs{"out 1 / out 2", "out 3 / out 4"};
    int output = 0;
    int input = 256, outputLatency = 288;
    float rate = 44100.0f;
    int listed = 0;
    DStringList DeviceNames() override { return names; }
    int DeviceIndex() override { return index; }
    DStringList OutputChannelNames() override { return outputs; }
    int OutputChannel() override { return output; }
    int InputLatency() override { return input; }
    int OutputLatency() override { return outputLatency; }
    float SampleRate() override { return rate; }
    void ListDrivers() override {
        ++listed;
        names.push_back("PortAudio: hw:1");
    }
    void SetOutputChannel(int channel) override { output = channel; }
};

// The application: a looper that is not running handles posts at once, on the poster's thread.
struct Owner : DLooper {
    Owner() : DLooper("app") {}
    void Handle(DMessagePtr message) override { got.push_back(message); }
    std::vector<DMessagePtr> got;
    DString Command(size_t i) const {
        DString value;
        got.at(i)->FindString("CommandValue", value);
        return value;
    }
};

// Captures the state the dialog showed at its end.
struct Peek : DDialogRunner {
    DScriptedDialogs script;
    std::vector<DDialogControl> shown;
    int RunTemplate(DDialogState& state) override {
        const int pressed = script.RunTemplate(state);
        shown = state.Controls();
        return pressed;
    }
    const DDialogControl& Control(int id) const {
        for (const DDialogControl& c : shown)
            if (c.id == id) return c;
        throw std::runtime_error("no control");
    }
};

}  // namespace

TEST(AudioSetupDialog, ListsTheDriversOutputsAndLatencies) {
    EXPECT_EQ(DAudioSetupDialog::LatencyText(256), "256 samples");
    EXPECT_EQ(DAudioSetupDialog::TotalLatencyText(256, 288, 44100.0f), "12.3356 ms");

    Drivers drivers;
    Owner owner;
    Peek peek;
    peek.script.Press(kButtonOk);
    DAudioSetupDialog dialog(&owner, false, true);
    EXPECT_EQ(dialog.Show(peek, drivers), kResultOk);
    const DDialogControl& devices = peek.Control(DAudioSetupDialog::kDevice);
    EXPECT_EQ(devices.items,
              (DStringList{"JACK (lutemill)", "PortAudio: default", "Refresh List"}));
    EXPECT_EQ(devices.value, 0);
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kOutputChannel).items, drivers.outputs);
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kInputLatency).text, "256 samples");
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kOutputLatency).text, "288 samples");
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kTotalLatency).text, "12.3356 ms");
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kBits16).value, 1);
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kBits32).value, 0);
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kDrumStreaming).value, 1);
    EXPECT_TRUE(owner.got.empty());

    // No driver at all: only "Refresh List".
    Drivers none;
    none.names.clear();
    none.index = -1;
    Peek empty;
    empty.script.Press(kButtonCancel);  // not in the template: the dialog ends unanswered
    EXPECT_EQ(DAudioSetupDialog(&owner, false, false).Show(empty, none), kResultCancel);
    EXPECT_EQ(empty.Control(DAudioSetupDialog::kDevice).items, DStringList{"Refresh List"});
    EXPECT_EQ(empty.Control(DAudioSetupDialog::kDevice).value, -1);
}

TEST(AudioSetupDialog, ChoicesAskTheApplication) {
    Drivers drivers;
    Owner owner;
    Peek peek;
    peek.script.Choose(DAudioSetupDialog::kDevice, 0);  // the current driver: nothing asked
    peek.script.Choose(DAudioSetupDialog::kDevice, 1);
    peek.script.Choose(DAudioSetupDialog::kOutputChannel, 1);
    peek.script.Tick(DAudioSetupDialog::kBits32);
    peek.script.Tick(DAudioSetupDialog::kDrumStreaming, false);
    peek.script.Choose(DAudioSetupDialog::kDevice, 2);  // "Refresh List"
    peek.script.Press(DAudioSetupDialog::kRecordPath);  // asks, and ends the dialog with OK
    DAudioSetupDialog dialog(&owner, false, true);
    EXPECT_EQ(dialog.Show(peek, drivers), kResultOk);

    ASSERT_EQ(owner.got.size(), 4u);
    DString device;
    EXPECT_EQ(owner.got[0]->What(), kValueMessage);
    EXPECT_TRUE(owner.got[0]->FindString(".app.outdevice", device));
    EXPECT_EQ(device, "PortAudio: default");
    EXPECT_EQ(owner.Command(1), "setusefloat");
    int32_t bits = 0;
    EXPECT_TRUE(owner.got[1]->FindInt("bitdepth", bits));
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(owner.Command(2), "setshoulddrumstream");
    int32_t streaming = -1;
    EXPECT_TRUE(owner.got[2]->FindInt("shoulddrumstream", streaming));
    EXPECT_EQ(streaming, 0);
    EXPECT_EQ(owner.Command(3), "selecttemppath");
    EXPECT_EQ(drivers.output, 1);
    EXPECT_EQ(drivers.listed, 1);
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kDevice).items.size(), 4u);  // refreshed
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kBits16).value, 0);
    EXPECT_EQ(peek.script.UnknownControls(), 0);
}

// PortAudio's output devices follow the ASIO drivers, each under the name the program's output
// device choices give it; choosing one asks the application for that device by the same name.
TEST(AudioSetupDialog, ListsPortAudioDevicesAfterTheDrivers) {
    struct WithPortAudio : Drivers {
        DStringList PortAudioDeviceNames() override { return {"system", "hw:Loopback"}; }
    } drivers;
    Owner owner;
    Peek peek;
    peek.script.Choose(DAudioSetupDialog::kDevice, 3);  // "PA - hw:Loopback"
    peek.script.Press(kButtonOk);
    EXPECT_EQ(DAudioSetupDialog(&owner, false, true).Show(peek, drivers), kResultOk);
    EXPECT_EQ(peek.Control(DAudioSetupDialog::kDevice).items,
              (DStringList{"JACK (lutemill)", "PortAudio: default", "PA - system",
                           "PA - hw:Loopback", "Refresh List"}));
    ASSERT_EQ(owner.got.size(), 1u);
    DString device;
    EXPECT_TRUE(owner.got[0]->FindString(".app.outdevice", device));
    EXPECT_EQ(device, "PA - hw:Loopback");
}
