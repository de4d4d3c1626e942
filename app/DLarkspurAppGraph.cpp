// The main audio graph and the driver that runs it.
//
// The live input passes "input" -> "AMP" -> "mlyr" -> "rs" -> "limiter" -> "output"; "input1"
// also feeds the tempo detector "pelk", the master gain feeds "rs" as a control signal and the
// mix-down driver "wave out" waits, suspended, under "output". The live layer is a layer bay of
// no riff: it sounds on the song player's solo-safe mixer channel "mlyr", beside the riffs. The driver bay hangs under "output" (its input bay under "input"), so installing
// another driver only re-targets those two bays: the rest of the graph is built once.

#include <chrono>
#include <thread>

#include "app/DLarkspurApp.h"
#include "audio/effects/DControlBay.h"
#include "audio/effects/DLimiterBay.h"
#include "audio/graph/DAsioBay.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DOutputBay.h"
#include "audio/graph/DPortAudioBay.h"
#include "audio/riffs/DPelkBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "audio/vsthost/DVstHostBay.h"
#include "core/DLog.h"
#include "core/DPath.h"

namespace quillfen {

namespace {

constexpr int kGraphSilentFrames = 256;
constexpr int kGraphDefaultBufferSize = 256;

struct GraphConnection {
    const char* from;
    const char* exportName;
    const char* to;
    const char* importName;
};

constexpr GraphConnection kGraphPelkConnections[] = {
    {"input", "input1", "pelk", "input"},
};
constexpr GraphConnection kGraphAmpConnections[] = {
    {"input", "input1", "AMP", "channel1"},
    {"input", "input2", "AMP", "channel2"},
    {"AMP", "channel1", "mlyr", "inputLeft"},
    {"AMP", "channel2", "mlyr", "inputRight"},
};
constexpr GraphConnection kGraphSongConnections[] = {
    {"mlyr", "outputLeft", "rs", "mlyrLeft"},
    {"mlyr", "outputRight", "rs", "mlyrRight"},
    {"mlyr", "gainout", "rs", "mlyrGain"},
};
constexpr GraphConnection kGraphMasterConnections[] = {
    {"mastergain", "export", "rs", "mastergain"},
};
constexpr GraphConnection kGraphLimiterConnections[] = {
    {"rs", "MixLeft", "limiter", "left"},
    {"rs", "MixRight", "limiter", "right"},
    {"limiter", "left", "output", "output1"},
    {"limiter", "right", "output", "output2"},
};

template <size_t N>
void ConnectGraph(DLooperBay& root, const GraphConnection (&connections)[N]) {
    for (const GraphConnection& c : connections)
        root.Connect(c.from, c.exportName, c.to, c.importName);
}

template <class Bay>
void DeleteGraphBay(Bay*& bay) {
    if (!bay) return;
    if (DBay* parent = bay->ParentBay()) parent->RemoveBay(bay);
    bay->Condemn(false);
    delete bay;
    bay = nullptr;
}

}  // namespace

void DLarkspurApp::ConfigureBays() {
    mRoot = new DLooperBay("lb");
    mRoot->SetApplicationNode(this);
    AddChild(mRoot);
    mInput = new DInputBay("input", 2);
    mOutput = new DOutputBay("output", 2);
    mRoot->AddBay(mInput);
    mRoot->AddBay(mOutput);

    // The device is opened and tried before the rest of the graph exists.
    InstallDriverBay(false);
    RunAudio();
    mRoot->Stop();

    int64_t tail = 44100;
    if (Preferences()->FindInt64("TailLength", tail) && tail > 0) mTailLength = tail;
    auto* waveOut = new DAudioFileDriverBay("wave out");
    waveOut->Suspend();
    mOutput->AddBay(waveOut);

    mSongPlayer = new DRiffSwitcher("rs");
    mSongPlayer->AddTarget(this);
    mSongPlayer->SetStartOffset(mTailLength);
    // The application asks for message 1290 by clearing this when it wants it.
    mSongPlayer->SetRecordingEnabled(true);
    mRoot->AddBay(mSongPlayer);

    mPelk = new DPelkBay("pelk");
    mRoot->AddBay(mPelk);
    ConnectGraph(*mRoot, kGraphPelkConnections);

    mLiveLayer = new DRiffLayerBay("mlyr", -1, false);
    mRoot->AddBay(mLiveLayer);
    mLiveLayer->SetChangeTracking(true);
    mLiveLayer->ObserveEffects();
    mLiveLayer->AddTarget(this);
    mLiveLayer->SetSolo(false);
    mLiveLayer->SetFxEditable(false);
    mLiveLayer->Suspend();

    DNode* node = nullptr;
    mLayerGain =
        mLiveLayer->FindNode("gain.gain", node) ? dynamic_cast<DControlFloatNode*>(node) : nullptr;
    if (!mLayerGain) DTHROW("The master layer gain node couldnt be found.");
    node = nullptr;
    mLayerPan = mLiveLayer->FindNode("Panner.pan.pan", node)
                    ? dynamic_cast<DControlFloatNode*>(node)
                    : nullptr;
    if (!mLayerPan) DTHROW("The master layer pan node couldnt be found.");
    mLayerGain->SetValue(1.0f);
    // The control nodes' SetEnabled takes the disabled state: under hardware monitoring the
    // live layer's gain and pan stay untouchable until monitoring runs through the program.
    mLayerGain->SetEnabled(true);
    mLayerPan->SetEnabled(true);

    mAmp = new DVstHostBay("AMP");
    mRoot->AddBay(mAmp);
    mAmp->SetOff(true);
    mAmp->AddTarget(this);
    ConnectGraph(*mRoot, kGraphAmpConnections);

    const int channel = mSongPlayer->AddChannel("mlyr", true);
    mSongPlayer->SetChannelSoloSafe(channel, true);
    mLiveLayer->SetMute(false);
    mLiveLayer->SetMixerChannel(mSongPlayer, mSongPlayer->Channel(channel));
    mLiveLayer->SetTransportNode(&mSongPlayer->LoopTransport());
    ConnectGraph(*mRoot, kGraphSongConnections);
    mMasterGain = new DControlBay("mastergain", 1.0f);
    mRoot->AddBay(mMasterGain);
    ConnectGraph(*mRoot, kGraphMasterConnections);
    mMasterGain->SetChangeTracking(true);

    mLimiter = new DLimiterBay("limiter");
    mRoot->AddBay(mLimiter);
    mLimiter->SetOff(false);
    ConnectGraph(*mRoot, kGraphLimiterConnections);

    // Until a song starts the audio, the graph's messages run on the root looper's own thread.
    mRoot->RunMessageLoop();
}

void DLarkspurApp::DeleteBays() {
    if (!mRoot) return;
    StopMixDownForQuit();
    mRoot->Stop();
    // The song goes with the graph; a clean end leaves no riff files behind to recover.
    try {
        CloseSong(false);
    } catch (const DException& e) {
        e.Log();
    }
    if (mSongPlayer) mSongPlayer->StopAll();
    StopLoaders();
    DetachDriver();
    DeleteGraphBay(mAsio);
    DeleteGraphBay(mPortAudio);
    DeleteGraphBay(mAmp);
    DeleteGraphBay(mSilent);
    // "wave out", and whatever else a job hung there.
    while (mOutput->ChildCount() > 0) {
        DBay* child = mOutput->ChildAt(0);
        DeleteGraphBay(child);
    }
    DeleteGraphBay(mInput);
    DeleteGraphBay(mOutput);
    // The riffs belong to the song, not to the graph: they leave the song player before it goes.
    if (mSongPlayer) {
        mSongPlayer->ClearSong();
        mSongPlayer->DetachFromControlLooper();
        ChildRemoved(mSongPlayer);
    }
    DeleteGraphBay(mLiveLayer);
    DeleteGraphBay(mSongPlayer);
    DeleteGraphBay(mPelk);
    DeleteGraphBay(mMasterGain);
    DeleteGraphBay(mLimiter);
    mLayerGain = mLayerPan = nullptr;
    RemoveChild(mRoot);
    mRoot->Condemn(false);
    delete mRoot;
    mRoot = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Drivers

std::unique_ptr<DTestDriverBay> DLarkspurApp::CreateSilentDriverBay() {
    return std::make_unique<DTestDriverBay>("testdriverbay");
}

std::unique_ptr<DPortAudioBay> DLarkspurApp::CreatePortAudioBay() {
    return std::make_unique<DPortAudioBay>("portaudiobay");
}

void DLarkspurApp::WireDriver(DDriverBay* driver) {
    mDriver = driver;
    mNoAudioDevice = driver == mSilent && !mSilentRequest;
    mRoot->SetDriverBay(driver);
    if (!driver->ParentBay()) mOutput->AddBay(driver);
    mOutput->SetTargetBay(driver);
    if (DBay* input = driver->InputBay()) {
        if (!input->ParentBay()) mInput->AddBay(input);
        mInput->SetSourceBay(input);
    }
}

void DLarkspurApp::InstallDriverBay(bool run) {
    Log("DLarkspurApp::InstallDriverBay\n");
    // However the installation ends, the no-device notice follows what plays now.
    struct NoticeAfterInstall {
        DLarkspurApp* app;
        ~NoticeAfterInstall() {
            try {
                app->UpdateAudioNotice();
            } catch (const DException& e) {
                e.Log();
            }
        }
    } noticeAfterInstall{this};
    if (mSilentRequest) {
        UseSilentDriver(run);
        return;
    }
    DMessagePtr preferences = Preferences();
    int64_t bufferSize = kGraphDefaultBufferSize, outputChannel = 0, inputChannel = 0;
    DString model = "ASIO", deviceName, stereo = "on";
    preferences->FindInt64("BufferSize", bufferSize);
    if (bufferSize <= 0) bufferSize = kGraphDefaultBufferSize;
    preferences->FindString("DriverModel", model);
    if (model.empty()) model = "ASIO";
    preferences->FindString("DeviceName", deviceName);
    preferences->FindInt64("OutputChannel", outputChannel);
    preferences->FindInt64("InputChannel", inputChannel);
    preferences->FindString("InputStereo", stereo);
    if (stereo != "off") stereo = "on";
    DStringList choices;
    try {
        if (model == "ASIO") {
            if (!mAsio) {
                mAsio = new DAsioBay("asiobay");
                mAsio->SetupDevice();
            }
            if (!mAsio->SetDeviceByName(deviceName) && !mAsio->SetDevice(0))
                DTHROW("No ASIO Device found");
            if (mAsio->DeviceName() != deviceName) {
                inputChannel = outputChannel = 0;
                stereo = "on";
            }
            if (mAsio->DeviceNames().empty()) DTHROW("No ASIO Device found");
            WireDriver(mAsio);
            choices = mAsio->DeviceNames();
            mAsio->SetInputStereo(stereo == "on");
            mInChannel->SetChoices(mAsio->InputChannelNames());
            mOutChannel->SetChoices(mAsio->OutputChannelNames());
        } else if (model == "PA") {
            mPortAudio = CreatePortAudioBay().release();  // DeleteGraphBay takes it back
            mPortAudio->SetFrameCount(int(bufferSize));
            mPortAudio->SetupDevice();
            // The device chosen last, when it is still there; else the first one stays.
            if (!deviceName.empty() && deviceName != mPortAudio->DeviceName())
                mPortAudio->SetDeviceByName(deviceName);
            WireDriver(mPortAudio);
            for (const DString& name : mPortAudio->DeviceNames()) choices.push_back("PA - " + name);
        } else {
            DTHROW("Unknown driver model " + model);
        }
        choices.push_back("Silence");
        if (run) RunAudio();
        // What the installation itself shows in the nodes is no user's choice: their notices
        // must not store preferences or install the driver again.
        mPublishingChoices = true;
        mOutDevice->SetChoices(choices);
        mOutDevice->SelectIndex(mDriver ? mDriver->DeviceIndex() : 0);
        mInstalledOutDevice = mOutDevice->Value();
        mInChannel->SelectIndex(int32_t(inputChannel));
        mOutChannel->SelectIndex(int32_t(outputChannel));
        mStereo->SetValue(stereo);
        mPublishingChoices = false;
        return;
    } catch (const DException& e) {
        e.Log();
    }
    // The fallback: PortAudio at its default size, not started here; then silence.
    try {
        if (mDriver) RemoveDriverBay();
        // A PortAudio bay that failed above is not the driver: it goes before its replacement.
        DeleteGraphBay(mPortAudio);
        mPortAudio = CreatePortAudioBay().release();
        mPortAudio->SetFrameCount(kGraphDefaultBufferSize);
        mPortAudio->SetupDevice();
        WireDriver(mPortAudio);
        return;
    } catch (const DException& e) {
        e.Log();
        if (mPortAudio && mDriver != mPortAudio) DeleteGraphBay(mPortAudio);
    }
    if (mDriver) RemoveDriverBay();
    UseSilentDriver(run);
}

void DLarkspurApp::UseSilentDriver(bool run) {
    Log("DLarkspurApp::UseSilentDriver\n");
    mSilent = CreateSilentDriverBay().release();  // DeleteGraphBay takes it back
    mSilent->SetFrameCount(kGraphSilentFrames);
    mSilent->SetTiming(10, 0);
    WireDriver(mSilent);
    if (run) RunAudio();
}

void DLarkspurApp::GraphHold::StopGraph() {
    std::lock_guard<std::mutex> guard(mApp.mAudioStartLock);
    if (!mHeld) ++mApp.mGraphHolds;
    mHeld = true;
    if (mApp.mRoot) mApp.mRoot->Stop();
}

DLarkspurApp::GraphHold::~GraphHold() {
    if (!mHeld) return;
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(mApp.mAudioStartLock);
        start = --mApp.mGraphHolds == 0 && mApp.mAudioStartDeferred;
        if (start) mApp.mAudioStartDeferred = false;
    }
    if (start) mApp.PostRunFunction(&mApp, &DLarkspurApp::RunAudioJob, DMessage::Make());
}

void DLarkspurApp::RunAudio() {
    Log("DLarkspurApp::RunAudio\n");
    if (!mRoot) return;
    DString caption, text;
    try {
        std::lock_guard<std::mutex> guard(mAudioStartLock);
        if (mGraphHolds > 0) {
            Log("DLarkspurApp::RunAudio waits for a song job\n");
            mAudioStartDeferred = true;
            return;
        }
        mRoot->Run();
        return;
    } catch (const DAsioException& e) {
        Log("catch DAsioException\n");
        e.Log();
        const long code = long(e.Result());
        if (code == long(0xBAADF00D) || code == -997) {
            caption = "Audio Device In Use";
            text =
                "The audio device is in an unsupported mode or may be being used by another "
                "application.\nPlease quit any applications that may be using the device and "
                "press Yes to attempt to connect again.\nOr press No to use Lutemill in silent "
                "mode.";
        } else if (code == -1000) {
            caption = "Audio Device Not Connected";
            text =
                "The audio device has become disconnected.\nPlease reconnect the device and "
                "press Yes to attempt to connect again.\nOr press No to use Lutemill in silent "
                "mode.";
        } else {
            caption = "Audio Device Error";
            text =
                "The audio device had a an error while starting up.\nPress Yes to try again, or "
                "press No to use Lutemill in silent mode.";
        }
    } catch (const DException& e) {
        e.Log();
        caption = "Audio Device Error";
        text =
            "The audio device had a an error while starting up.\n Press Yes to try again, or "
            "press No to use Lutemill in silent mode.";
    }
    if (mUser->Ask(kDialogYesNo, caption, text) != kAnswerYes) mSilentRequest = true;
    ReinstallDriver();
}

void DLarkspurApp::ReinstallDriver() {
    RemoveDriverBay();
    InstallDriverBay(true);
    mSilentRequest = false;
}

// Takes the current driver out of the graph; the caller has stopped the root.
void DLarkspurApp::DetachDriver() {
    DDriverBay* driver = mDriver;
    if (!driver) return;
    driver->Suspend();
    mRoot->SetDriverBay(nullptr);
    mOutput->SetTargetBay(nullptr);
    if (driver->ParentBay()) driver->ParentBay()->RemoveBay(driver);
    if (DBay* input = driver->InputBay()) {
        input->Suspend();
        mInput->SetSourceBay(nullptr);
        if (input->ParentBay()) input->ParentBay()->RemoveBay(input);
    }
    mDriver = nullptr;
}

void DLarkspurApp::RemoveDriverBay() {
    Log("DLarkspurApp::RemoveDriverBay\n");
    if (!mDriver || !mRoot) return;
    mRoot->Stop();
    for (int polls = 0; polls < 101 && mRoot->IsRunning(); ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (mSongPlayer) mSongPlayer->StopAll();
    DetachDriver();
    if (mOptions.driverClosePauseMilliseconds > 0)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(mOptions.driverClosePauseMilliseconds));
    DeleteGraphBay(mAsio);
    DeleteGraphBay(mPortAudio);
    DeleteGraphBay(mSilent);
}

}  // namespace quillfen
