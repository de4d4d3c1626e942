/*
 * Runs the root bay once per device period and reports how well the periods keep up. ProcessBuffer
 * leaves timing figures in atomics, the meter thread takes and resets them in UpdateMeters, and a
 * posted kMeterUpdate brings the results to Handle, which sets the two nodes. SanitizeInput cleans
 * the device's samples before they are used. DInputBay mirrors another bay's exports through
 * pirate ports and meters the first two, while DTestDriverBay drives the same ProcessBuffer from a
 * timer thread in place of a device.
 */
#include "audio/graph/DDriverBay.h"

#include <algorithm>
#include <chrono>

#include "audio/graph/DLooperBay.h"
#include "core/DLog.h"
#include "dsp/TFinite.h"
#include "platform/Thread.h"

namespace quillfen {

// ---------------------------------------------------------------------------------------------
// DDriverBay

DDriverBay::DDriverBay(const DString& name, const DString& className)
    : DBay(name, className),
      // Pooled: the values are set, and their notices sent, on the audio thread.
      mLoad(std::make_unique<DControlFloatNode>("load", 0.0f, 1.0f, 0.0f, "%", true)),
      mJitter(std::make_unique<DControlFloatNode>("jitter", 0.0f, 1.0f, 0.0f, "%", true)) {
    AddChild(mLoad.get());
    AddChild(mJitter.get());
}

DDriverBay::~DDriverBay() {
    // The meter thread works on this bay, so it is joined before anything is taken apart.
    StopMeter();
    if (mLooperBay) mLooperBay->ForgetDriverBay(this);
    RemoveChild(mJitter.get());
    RemoveChild(mLoad.get());
}

void DDriverBay::Handle(DMessagePtr message) {
    if (message && message->What() == kMeterUpdate) {
        // The figures are read when the message is handled, not when it was posted, so updates
        // that piled up in the queue all apply the latest pair.
        mLoad->SetValue(mLoadFigure.load(std::memory_order_relaxed));
        mJitter->SetValue(mJitterFigure.load(std::memory_order_relaxed));
        return;
    }
    DBay::Handle(std::move(message));
}

void DDriverBay::SanitizeInput() {
    DBay* input = InputBay();
    if (!input) return;
    uint64_t replaced = 0;
    TDSP::TBuffer* previous = nullptr;
    for (size_t i = 0; i < input->ExportCount(); ++i) {
        auto* port = dynamic_cast<DAudioPort*>(input->ExportAt(i));
        TDSP::TBuffer* buffer = port ? port->Buffer() : nullptr;
        // A mono input publishes one buffer on both exports.
        if (!buffer || buffer == previous) continue;
        previous = buffer;
        // The port's frame count may differ from the buffer's size; the smaller one keeps the scan
        // inside the buffer.
        const int frames = std::min<int>(port->FrameCount(), int(buffer->Size()));
        if (frames > 0) replaced += TDSP::ZeroNonFinite(buffer->Data(), uint32_t(frames));
    }
    if (replaced == 0) return;
    mNonFinite.fetch_add(replaced, std::memory_order_relaxed);
    // The exchange lets only the first bad period through to the post. When there is no
    // application to take the note, the flag is cleared again below, so a later bad period
    // retries.
    if (mNonFiniteNoted.exchange(true)) return;
    DLooperBay* root = LooperBay();
    auto* application = root ? dynamic_cast<DLooper*>(root->ApplicationNode()) : nullptr;
    // The looper's real-time handoff takes the post without a lock or an allocation.
    if (application)
        application->Enqueue(&mInputNote, mInputNoteMessage);
    else
        mNonFiniteNoted = false;
}

void DDriverBay::InputNote::Handle(DMessagePtr) {
    Log("Audio input: samples that are not numbers or are infinite came from %s; they are "
        "replaced by silence\n",
        mDriver->DeviceName().c_str());
}

// Of these defaults, the ones that throw must be overridden by a driver on which they are called.
// The ones that return zero or null or do nothing can be left alone: a null InputBay, for
// instance, makes SanitizeInput return at once.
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

namespace {

// Raises the stored value without a lock although the meter may reset it at the same moment. A
// failed exchange reloads 'seen' and the test runs again: with 5 stored and 7 to store, a reset to
// 0 in between makes the exchange fail, 7 is compared with 0, and the next try stores it.
void StoreMax(std::atomic<int64_t>& into, int64_t value) {
    int64_t seen = into.load(std::memory_order_relaxed);
    while (value > seen && !into.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}

// The counterpart of StoreMax. It relies on the empty state being INT64_MAX, which the first
// interval undercuts; a reset to 0 would hide every positive interval.
void StoreMin(std::atomic<int64_t>& into, int64_t value) {
    int64_t seen = into.load(std::memory_order_relaxed);
    while (value < seen && !into.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}

}  // namespace

int64_t DDriverBay::PeriodClock() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DDriverBay::ProcessBuffer() {
    DLooperBay* root = LooperBay();
    // Without a root bay the period counts as a success, so the driver's loop keeps going.
    if (!root) return true;
    const int64_t start = PeriodClock();
    // mLastStart belongs to the audio thread, so StartMeter raises a flag instead of writing it.
    // The first period afterwards only notes its start: starts at 10, 20 and 35 ms give two
    // intervals, 10 and 15.
    if (mForgetLastStart.exchange(false, std::memory_order_relaxed)) mLastStart = 0;
    if (mLastStart > 0) {
        const int64_t interval = start - mLastStart;
        mIntervalSum.fetch_add(interval, std::memory_order_relaxed);
        StoreMin(mIntervalMin, interval);
        StoreMax(mIntervalMax, interval);
        mIntervals.fetch_add(1, std::memory_order_relaxed);
    }
    mLastStart = start;
    bool ok = true;
    try {
        root->Process();
    } catch (...) {
        // The root bay has stopped itself and posted the error to the application.
        ok = false;
    }
    // Also reached after a failed period, whose time counts towards the load like any other.
    StoreMax(mBusyMax, PeriodClock() - start);
    return ok;
}

// Takes the figures gathered since the last call and leaves them empty for the next. For intervals
// of 10, 10 and 13 ms the mean is 11; a longest processing time of 5.5 ms gives a load of 0.5, and
// the largest distance from the mean, 13 - 11 = 2, gives a jitter of about 0.18. When no interval
// was recorded both figures are 0, so a stalled device does not keep showing its last load.
void DDriverBay::UpdateMeters() {
    const int64_t intervals = mIntervals.exchange(0, std::memory_order_relaxed);
    const int64_t sum = mIntervalSum.exchange(0, std::memory_order_relaxed);
    const int64_t shortest = mIntervalMin.exchange(INT64_MAX, std::memory_order_relaxed);
    const int64_t longest = mIntervalMax.exchange(0, std::memory_order_relaxed);
    const int64_t busy = mBusyMax.exchange(0, std::memory_order_relaxed);
    float load = 0.0f, jitter = 0.0f;
    if (intervals > 0 && sum > 0) {
        const double mean = double(sum) / double(intervals);
        load = float(std::min(1.0, double(busy) / mean));
        jitter =
            float(std::min(1.0, std::max(double(longest) - mean, mean - double(shortest)) / mean));
    }
    mLoadFigure.store(load, std::memory_order_relaxed);
    mJitterFigure.store(jitter, std::memory_order_relaxed);
    PostMessage(this, DMessage::Make(kMeterUpdate));
}

void DDriverBay::RequestAudioReset(const DString& deviceName) {
    DLooperBay* root = LooperBay();
    DNode* app = root ? root->ApplicationNode() : nullptr;
    // With no root bay or application node there is nobody to ask, and the request is dropped.
    if (!app) return;
    auto message = DMessage::Make(kAudioResetRequest);
    message->AddString("devicename", deviceName);
    // Straight to the application's own looper: the graph's looper is drained by periods, and a
    // device that went away delivers none.
    if (DLooper* looper = app->Looper())
        looper->Post(app, message);
    else
        PostMessage(app, message);
}

void DDriverBay::StartMeter() {
    // A second start replaces the running thread; assigning to a std::thread that is still
    // joinable would end the program.
    StopMeter();
    // The gap since the driver last ran is no period.
    mForgetLastStart = true;
    std::lock_guard guard(mMeterLock);
    mMeterRunning = true;
    mMeter = std::thread([this] {
        platform::Thread::SetCurrentName("drivermeter");
        std::unique_lock lock(mMeterLock);
        // True means a stop was asked for and ends the loop; false means the interval passed and a
        // step is due.
        while (!mMeterWake.wait_for(lock, std::chrono::milliseconds(kMeterMilliseconds),
                                    [this] { return !mMeterRunning; })) {
            // The step runs unlocked so that StopMeter can set its flag meanwhile. The wait tests
            // the flag before sleeping, so a stop made during the step ends the thread without
            // another interval.
            lock.unlock();
            UpdateMeters();
            CheckDevice();
            lock.lock();
        }
    });
}

// The thread is moved out under the lock but joined after its release, because it needs the lock
// to wake and leave. A second call finds nothing to join. It must not be called on the meter
// thread, for instance from CheckDevice, as that thread would join itself.
void DDriverBay::StopMeter() {
    std::thread meter;
    {
        std::lock_guard guard(mMeterLock);
        mMeterRunning = false;
        meter = std::move(mMeter);
    }
    mMeterWake.notify_all();
    if (meter.joinable()) meter.join();
}

// The kind check is what makes the cast to DAudioPort valid; an import without an audio feeder is
// ignored.
void DDriverBay::RequestFramesOn(DPort* import, int frames) {
    if (!import || !import->IsConnected() || !import->Peer() ||
        import->Peer()->Kind() != DPort::kAudio)
        return;
    static_cast<DAudioPort*>(import->Peer())->RequestFrames(frames);
}

// ---------------------------------------------------------------------------------------------
// DInputBay

DInputBay::DInputBay(const DString& name, int inputs)
    : DBay(name),
      mMeterLeft(std::make_unique<DControlFloatNode>("meterLeft", 0.0f, 1000000.0f, 0.0f, "level",
                                                     true, true)),
      mMeterRight(std::make_unique<DControlFloatNode>("meterRight", 0.0f, 1000000.0f, 0.0f, "level",
                                                      true, true)) {
    AddChild(mMeterLeft.get());
    AddChild(mMeterRight.get());
    for (int i = 0; i < inputs; ++i) AddInput();
}

DInputBay::~DInputBay() {
    // The ports were allocated by AddInput and are deleted here, each one after it has left the
    // bay and its connections.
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
    // Names count from one: with two exports present, the next is "input3".
    AddPort(new DPiratePort("input" + DString(long(mExports.size() + 1)), DPort::kExport));
}

// Pairs export i of the source with the twin of export i here. The previous source's exports are
// still read to undo its connections, so it must be alive until this call; null detaches it.
// Exports are added when the source has more but never removed, so consumers keep their ports when
// a smaller source follows. Passing the current source again changes nothing, even if it has
// gained exports.
void DInputBay::SetSourceBay(DBay* source) {
    if (mSourceBay && mSourceBay != source) {
        for (size_t i = 0; i < mSourceBay->ExportCount() && i < mExports.size(); ++i)
            static_cast<DPiratePort*>(mExports[i])
                ->Twin()
                ->RequestDisconnect(mSourceBay->ExportAt(i));
    }
    if (source == mSourceBay) return;
    mSourceBay = source;
    if (!source) return;
    while (mExports.size() < source->ExportCount()) AddInput();
    for (size_t i = 0; i < source->ExportCount(); ++i)
        static_cast<DPiratePort*>(mExports[i])->Twin()->RequestConnect(source->ExportAt(i));
}

// The largest absolute sample, or 0 when nothing feeds the port. The index is not checked and must
// be below the export count.
float DInputBay::Level(size_t index) const {
    auto* port = static_cast<DPiratePort*>(mExports[index]);
    // The pirate's Buffer and FrameCount already follow the twin to whatever feeds it.
    TDSP::TBuffer* buffer = port->Buffer();
    int frames = port->FrameCount();
    return buffer && frames > 0 ? buffer->MaxAbs() : 0.0f;
}

void DInputBay::Process() {
    // Both meters are set together, so a bay with a single export leaves them untouched.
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
    // The timer thread may still be running a period that pulls from the ports, so it ends before
    // they are removed.
    Stop();
    RemovePort(mRight.get());
    RemovePort(mLeft.get());
    mLeft->DisconnectAll();
    mRight->DisconnectAll();
}

// Copies the settings and the position only: the copy has its own ports and no running thread, and
// belongs to the caller.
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
    // Counts frames, not periods: with 512 frames, three calls advance the position by 1536.
    mPosition += uint64_t(mFrameCount);
}

void DTestDriverBay::Run() {
    if (mRunning) return;
    if (mThread.joinable()) mThread.join();  // a thread that ended after RequestStop
    // Set before the thread starts, since its loop tests the flag at once.
    mRunning = true;
    mThread = std::thread([this] {
        platform::Thread::SetCurrentName("testdriverbay");
        while (mRunning) {
            if (!ProcessBuffer()) break;
            // A stop ends the interval at once: whoever stops the device (a mix-down, a song
            // load) would otherwise wait out the rest of it.
            std::unique_lock<std::mutex> lock(mWakeLock);
            // RequestStop sets the flag without waking the thread; when it is called during the
            // period, this test sees the flag before any sleep.
            mWake.wait_for(lock, std::chrono::milliseconds(mSleep), [this] { return !mRunning; });
        }
        // A failed period leaves the loop with the flag still set; clearing it lets Run start the
        // driver again.
        mRunning = false;
    });
}

void DTestDriverBay::Stop() {
    {
        // Changing the flag under the lock keeps it from falling between the thread's test and its
        // sleep, where the wake-up would be lost and the whole interval waited out.
        std::lock_guard<std::mutex> guard(mWakeLock);
        mRunning = false;
    }
    mWake.notify_all();
    // A stop from the timer thread itself cannot join; the ended thread is then collected by the
    // next Run or by a Stop from elsewhere.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

}  // namespace quillfen
