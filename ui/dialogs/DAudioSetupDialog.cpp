/*
 * Lets the user pick the audio driver, output pair, recording bit depth and drum streaming. Show
 * copies the template into a state, fills it from the source and hands it to the runner; changes
 * come back through onChange into Handle. Handle posts driver, bit depth, streaming and record
 * path choices to the owner, but sets the output channel and lists the drivers on the source
 * directly. While the runner works, mState and mSource point at the live dialog so that
 * DriverReplaced can fill it again.
 */
#include "ui/dialogs/DAudioSetupDialog.h"

#include <cstdio>

#include "core/DMessage.h"

namespace quillfen {

DAudioSetupDialog::DAudioSetupDialog(DNode* owner, bool useFloat, bool drumStreaming)
    : mOwner(owner), mUseFloat(useFloat), mDrumStreaming(drumStreaming) {}

DString DAudioSetupDialog::LatencyText(int samples) {
    return DString(std::to_string(samples)) + " samples";
}

// Both latencies are added before the conversion, and %g keeps six significant digits: 256 + 288 =
// 544 samples at 44100 Hz give "12.3356 ms". A rate of zero or less returns early, so the division
// never sees zero.
DString DAudioSetupDialog::TotalLatencyText(int input, int output, float sampleRate) {
    if (sampleRate <= 0) return "0 ms";
    char text[64];
    std::snprintf(text, sizeof text, "%g", double(float(input + output) * 1000.0f / sampleRate));
    return DString(text) + " ms";
}

void DAudioSetupDialog::Fill(DDialogState& state, DAudioSetupSource& source, bool latencies) {
    if (DDialogControl* devices = state.Find(kDevice)) {
        devices->items = source.DeviceNames();
        for (const DString& name : source.PortAudioDeviceNames())
            devices->items.push_back(kPortAudioPrefix + name);
        devices->items.push_back(kRefreshList);
        const int index = source.DeviceIndex();
        // The refresh entry comes last and is no device, so the bound stops one short of the list
        // size: with three devices the list has four entries, 0 to 2 are accepted and 3 becomes
        // -1, nothing chosen.
        devices->value = index >= 0 && index + 1 < int(devices->items.size()) ? index : -1;
        // Handle compares the next choice with this name, so it has to follow each rebuild of the
        // list.
        mShownDevice = devices->value >= 0 ? devices->items[size_t(devices->value)] : DString();
    }
    if (DDialogControl* outputs = state.Find(kOutputChannel)) {
        outputs->items = source.OutputChannelNames();
        const int index = source.OutputChannel();
        outputs->value = index >= 0 && index < int(outputs->items.size()) ? index : -1;
    }
    if (latencies) {
        const int input = source.InputLatency(), output = source.OutputLatency();
        state.SetText(kInputLatency, LatencyText(input));
        state.SetText(kOutputLatency, LatencyText(output));
        state.SetText(kTotalLatency, TotalLatencyText(input, output, source.SampleRate()));
    }
}

// Without an owner the command is dropped. A null item sends the command name alone, as the record
// path does.
void DAudioSetupDialog::PostCommand(const DString& command, const char* item, int64_t value) {
    if (!mOwner) return;
    auto message = DMessage::Make(kCommandMessage);
    message->AddString("CommandValue", command);
    if (item) message->AddInt(item, int32_t(value));
    mOwner->PostMessage(mOwner, message);
}

void DAudioSetupDialog::Handle(DDialogState& state, DAudioSetupSource& source, int id) {
    switch (id) {
        case kDevice: {
            const DDialogControl* devices = state.Find(kDevice);
            if (!devices || devices->value < 0) return;
            const DString chosen = devices->items[size_t(devices->value)];
            if (chosen == kRefreshList) {
                source.ListDrivers();
                // Filling again also puts the source's current driver back as the choice, so the
                // refresh entry does not stay selected.
                Fill(state, source, false);
                return;
            }
            // The application switches the driver on its own looper; the same driver again is
            // not reloaded.
            if (chosen != mShownDevice && mOwner) {
                auto message = DMessage::Make(kValueMessage);
                message->AddString(".app.outdevice", chosen);
                mOwner->PostMessage(mOwner, message);
            }
            // The switch was only posted, so this shows what the source reports right now;
            // DriverReplaced fills the controls again later.
            Fill(state, source, true);
            return;
        }
        case kOutputChannel:
            source.SetOutputChannel(state.Chosen(kOutputChannel));
            return;
        case kBits16:
        case kBits32:
            // Only the button that became ticked posts a command; a change reported for the
            // unticked one would otherwise send the wrong depth.
            if (!state.IsTicked(id)) return;
            mUseFloat = id == kBits32;
            PostCommand("setusefloat", "bitdepth", mUseFloat ? 32 : 16);
            return;
        case kDrumStreaming:
            mDrumStreaming = state.IsTicked(kDrumStreaming);
            PostCommand("setshoulddrumstream", "shoulddrumstream", mDrumStreaming ? 1 : 0);
            return;
        case kRecordPath:
            PostCommand("selecttemppath", nullptr, 0);
            state.EndWith(kButtonOk);
            return;
        case kControlPanel:
            // The JACK-backed drivers have no control panel of their own: the dialog just ends.
            state.EndWith(kButtonOk);
            return;
        default:
            return;
    }
}

int DAudioSetupDialog::Show(DDialogRunner& runner, DAudioSetupSource& source) {
    const DDialogTemplate* dialogTemplate = FindDialogTemplate(kTemplateAudioSetup);
    if (!dialogTemplate) return kResultCancel;
    DDialogState state(*dialogTemplate);
    Fill(state, source, true);
    state.SetTicked(mUseFloat ? kBits32 : kBits16, true);
    state.SetTicked(kDrumStreaming, mDrumStreaming);
    state.onChange = [this, &source](DDialogState& changed, int id) {
        Handle(changed, source, id);
    };
    mState = &state;
    mSource = &source;
    int button = -1;
    try {
        button = runner.RunTemplate(state);
    } catch (...) {
        // The state is local to Show, so an exception must clear these pointers too, or
        // DriverReplaced would use a destroyed dialog.
        mState = nullptr;
        mSource = nullptr;
        throw;
    }
    mState = nullptr;
    mSource = nullptr;
    // Anything that does not map to OK, including an unknown button's -1, counts as cancelled.
    return ResultForButton(button) == kResultOk ? kResultOk : kResultCancel;
}

void DAudioSetupDialog::DriverReplaced() {
    if (!mState || !mSource) return;
    Fill(*mState, *mSource, true);
    mState->Refresh();
}

}  // namespace quillfen
