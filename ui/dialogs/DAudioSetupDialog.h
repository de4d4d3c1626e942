#pragma once
// The "Audio Setup" dialog of the ASIO driver bay: the drivers (and after them PortAudio's output
// devices) and the current driver's output pairs, its latencies, the file bit depth of recordings, the folder of temporary audio files and
// the drum streaming switch. Choices go to the application as posted messages; the dialog itself
// never loads a driver: a new driver is asked of the application (".app.outdevice"), whose
// looper switches the graph over, so neither the window nor the audio thread waits on a driver.
//
// Threads: the thread that runs the dialog (see DModalRun); the source is read from there.

#include "core/DNode.h"
#include "ui/dialogs/DMessageDialog.h"

namespace quillfen {

// What the dialog shows of the driver bay.
class DAudioSetupSource {
public:
    virtual ~DAudioSetupSource() = default;
    virtual DStringList DeviceNames() = 0;
    virtual int DeviceIndex() = 0;
    virtual DStringList OutputChannelNames() = 0;
    virtual int OutputChannel() = 0;
    virtual int InputLatency() = 0;
    virtual int OutputLatency() = 0;
    virtual float SampleRate() = 0;
    // The output devices PortAudio offers beside the ASIO drivers (none by default). Read on the
    // dialog's thread, never from the audio thread's own library.
    virtual DStringList PortAudioDeviceNames() { return {}; }
    // Lists the drivers again ("Refresh List").
    virtual void ListDrivers() = 0;
    virtual void SetOutputChannel(int index) = 0;
};

class DAudioSetupDialog {
public:
    enum : int {
        kDevice = 1025,
        kOutputChannel = 1026,
        kControlPanel = 1002,
        kInputLatency = 1003,
        kOutputLatency = 1004,
        kTotalLatency = 1005,
        kRecordPath = 1041,
        kBits16 = 1017,
        kBits32 = 1018,
        kDrumStreaming = 1042,
    };
    static constexpr const char* kRefreshList = "Refresh List";
    // What the device list shows before a PortAudio device, as the program's output device
    // choices name it; choosing one asks the application for the PortAudio driver on it.
    static constexpr const char* kPortAudioPrefix = "PA - ";

    // The owner receives the commands (the application node).
    DAudioSetupDialog(DNode* owner, bool useFloat, bool drumStreaming);

    // 0 after "OK", the control panel or the record path button; 1 when cancelled or closed.
    int Show(DDialogRunner& runner, DAudioSetupSource& source);
    // The application replaced the driver while the dialog is up: what the dialog shows is read
    // from the source again. On the thread that runs the dialog; nothing while it is not shown.
    void DriverReplaced();

    // "256 samples", "288 samples", "12.3356 ms".
    static DString LatencyText(int samples);
    static DString TotalLatencyText(int input, int output, float sampleRate);

private:
    void Fill(DDialogState& state, DAudioSetupSource& source, bool latencies);
    void Handle(DDialogState& state, DAudioSetupSource& source, int id);
    void PostCommand(const DString& command, const char* item, int64_t value);

    DNode* mOwner;
    bool mUseFloat;
    bool mDrumStreaming;
    DString mShownDevice;
    // While Show runs.
    DDialogState* mState = nullptr;
    DAudioSetupSource* mSource = nullptr;
};

}  // namespace quillfen
