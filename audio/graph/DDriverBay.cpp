#include "audio/graph/DDriverBay.h"

#include <chrono>

#include "audio/graph/DLooperBay.h"

namespace quillfen {

// ---------------------------------------------------------------------------------------------
// DDriverBay

DDriverBay::DDriverBay(const DString& name, const DString& className)
    : DBay(name, className),
      mLoad(std::make_unique<DControlFloatNode>("load", 0.0f, 1.0f, 0.0f, "%", false)),
      mJitter(std::make_unique<DControlFloatNode>("jitter", 0.0f, 1.0f, 0.0f, "%", false)) {
    AddChild(mLoad.get());
    AddChild(mJitter.get());
}

DDriverBay::~DDriverBay() {
    if (mLooperBay) mLooperBay->ForgetDriverBay(this);
    RemoveChild(mJitter.get());
    RemoveChild(mLoad.get());
}

void DDriverBay::Handle(DMessagePtr message) { DBay::Handle(std::move(message)); }

void DDriverBay::SetupDevice() { DTHROW("DDriverBay::Setup not implemented"); }
DBay* DDriverBay::InputBay() { return nullptr; }
int DDriverBay::FrameCount(int*, int*) { DTHROW("DDriverBay::FrameCount not implemented"); }
void DDriverBay::SetFrameCount(int) { DTHROW("DDriverBay::SetFrameCount not implemented"); }
float DDriverBay::SampleRate() { DTHROW("DDriverBay::SampleRate not implemented"); }
void DDriverBay::SetSampleRate(float) { DTHROW("DDriverBay::SetSampleRate not implemented"); }
int DDriverBay::InputLatency() { return 0; }
int DDriverBay::OutputLatency() { return 0; }
void DDriverBay::SetInputStereo(bool) {}
void DDriverBay::SetInputChannel(int) {}
void DDriverBay::SetOutputChannel(int) {}
void DDriverBay::Run() { DTHROW("DDriverBay::Run not implemented"); }
void DDriverBay::Stop() { DTHROW("DDriverBay::Stop not implemented"); }
void DDriverBay::RequestStop() {}
void DDriverBay::ProcessInput() {}

bool DDriverBay::ProcessBuffer() {
    DLooperBay* root = LooperBay();
    if (!root) return true;
    try {
        root->Process();
        return true;
    } catch (...) {
        // The root bay has stopped itself and posted the error to the application.
        return false;
    }
}

void DDriverBay::RequestFramesOn(DPort* import, int frames) {
    if (!import || !import->IsConnected() || !import->Peer() || import->Peer()->Kind() != DPort::kAudio) return;
    static_cast<DAudioPort*>(import->Peer())->RequestFrames(frames);
}

// ---------------------------------------------------------------------------------------------
// DInputBay

DInputBay::DInputBay(const DString& name, int inputs)
    : DBay(name),
      mMeterLeft(std::make_unique<DControlFloatNode>("meterLeft", 0.0f, 1000000.0f, 0.0f, "level", true, true)),
      mMeterRight(std::make_unique<DControlFloatNode>("meterRight", 0.0f, 1000000.0f, 0.0f, "level", true, true)) {
    AddChild(mMeterLeft.get());
    AddChild(mMeterRight.get());
    for (int i = 0; i < inputs; ++i) AddInput();
}

DInputBay::~DInputBay() {
    while (!mExports.empty()) {
        DPort* port = mExports.back();
        RemovePort(port);
        port->DisconnectAll();
        delete port;
    }
    RemoveChild(mMeterRight.get());
    RemoveChild(mMeterLeft.get());
}

void DInputBay::AddInput() {
    AddPort(new DPiratePort("input" + DString(long(mExports.size() + 1)), DPort::kExport));
}

void DInputBay::SetSourceBay(DBay* source) {
    if (mSourceBay && mSourceBay != source) {
        for (size_t i = 0; i < mSourceBay->ExportCount() && i < mExports.size(); ++i)
            static_cast<DPiratePort*>(mExports[i])->Twin()->RequestDisconnect(mSourceBay->ExportAt(i));
    }
    if (source == mSourceBay) return;
    mSourceBay = source;
    if (!source) return;
    while (mExports.size() < source->ExportCount()) AddInput();
    for (size_t i = 0; i < source->ExportCount(); ++i)
        static_cast<DPiratePort*>(mExports[i])->Twin()->RequestConnect(source->ExportAt(i));
}

float DInputBay::Level(size_t index) const {
    auto* port = static_cast<DPiratePort*>(mExports[index]);
    // The pirate's Buffer and FrameCount already follow the twin to whatever feeds it.
    TDSP::TBuffer* buffer = port->Buffer();
    int frames = port->FrameCount();
    return buffer && frames > 0 ? buffer->MaxAbs() : 0.0f;
}

void DInputBay::Process() {
    if (!mSourceBay || mExports.size() < 2) return;
    mMeterLeft->SetValue(Level(0));
    mMeterRight->SetValue(Level(1));
}

// ---------------------------------------------------------------------------------------------
// DTestDriverBay

DTestDriverBay::DTestDriverBay(const DString& name)
    : DDriverBay(name),
      mLeft(std::make_unique<DAudioPort>("left", DPort::kImport)),
      mRight(std::make_unique<DAudioPort>("right", DPort::kImport)) {
    AddPort(mLeft.get());
    AddPort(mRight.get());
}

DTestDriverBay::~DTestDriverBay() {
    Stop();
    RemovePort(mRight.get());
    RemovePort(mLeft.get());
    mLeft->DisconnectAll();
    mRight->DisconnectAll();
}

DBay* DTestDriverBay::Clone() const {
    auto* copy = new DTestDriverBay(Name());
    copy->mSampleRate = mSampleRate;
    copy->mSleep = mSleep;
    copy->mSecond = mSecond;
    copy->mPosition = mPosition.load();
    copy->mFrameCount = mFrameCount;
    return copy;
}

int DTestDriverBay::FrameCount(int* minimum, int* maximum) {
    if (minimum) *minimum = 64;
    if (maximum) *maximum = 4096;
    return mFrameCount;
}

void DTestDriverBay::SetTiming(int sleepMilliseconds, int second) {
    mSleep = sleepMilliseconds;
    mSecond = second;
}

void DTestDriverBay::PropagateFrameCount() {
    RequestFramesOn(mLeft.get(), mFrameCount);
    RequestFramesOn(mRight.get(), mFrameCount);
}

void DTestDriverBay::Process() {
    // Pull the buffers as a device would; the timer driver plays nothing.
    (void)mLeft->InputBuffer();
    (void)mRight->InputBuffer();
    mPosition += uint64_t(mFrameCount);
}

void DTestDriverBay::Run() {
    if (mRunning) return;
    if (mThread.joinable()) mThread.join();  // a thread that ended after RequestStop
    mRunning = true;
    mThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "testdriverbay");
        while (mRunning) {
            if (!ProcessBuffer()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(mSleep));
        }
        mRunning = false;
    });
}

void DTestDriverBay::Stop() {
    mRunning = false;
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

}  // namespace quillfen
