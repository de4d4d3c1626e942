/*
 * Runs one client connection: a send thread turns queued messages into frames, and a receive
 * thread turns frames back into messages for the owner, for the view that asked for a resource or
 * for a thread blocked in a procedure call. Connect, or the connect thread with its retries,
 * stores the socket and then starts both loops. mClosing, mRunningFlag and mStopping tell the
 * loops to end, and whoever sets them also has to wake the waiting threads. Failures are counted
 * or latched, then delivered to this looper, whose Handle closes the connection and tells the
 * application.
 */
#include "net/DNetworkLooper.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <map>
#include <memory>

#include "core/DApplication.h"
#include "core/DException.h"
#include "core/DLockGuard.h"
#include "core/DLog.h"
#include "core/DTime.h"
#include "platform/Socket.h"

namespace quillfen {

namespace {

// Items added on this side of the wire. The tag marks a message as received from the server, and
// Handle below refuses whatever carries it; the charge ties the message to its share of the
// incoming byte bound.
constexpr char kTagKey[] = ".app.network.message.tag";
constexpr char kClientKey[] = ".app.network.message.client";
constexpr char kPathKey[] = ".app.network.message.path";
constexpr char kErrorKey[] = ".app.network.message.error";
constexpr char kChargeKey[] = ".app.network.message.charge";

// Codes a server must never make the program run: commands, functors, restores, enabling, and
// the connection's own notices (a forged failure or connection notice would pass for ours).
bool IsLocalOnlyCode(int32_t what) {
    switch (what) {
        case DNetworkLooper::kConnectedMessage:
        case DNetworkLooper::kNetworkFailureMessage:
        case DNetworkLooper::kReportFailureMessage:
        case kCommandMessage:
        case kRunFunctionMessage:
        case kRestoreValuesMessage:
        case kRestoreStateMessage:
        case kEditEndedMessage:
        case kEnabledMessage:
        case kDisabledMessage:
            return true;
        default:
            return false;
    }
}

// The server's codes that the program knows under its own numbers.
int32_t RenumberIncoming(int32_t what) {
    // A code outside the table passes unchanged: 9 becomes 1168, while 10 stays 10.
    switch (what) {
        case 9:
            return 1168;
        case 1154:
            return 1155;
        case 2308:
            return 1172;
        case 2309:
            return 1174;
        case 2310:
            return 1175;
        case 2311:
            return 1173;
        case 2315:
            return 1176;
        case 2560:
            return 1170;
        case 2564:
            return 1169;
        case 2569:
            return 1171;
        default:
            return what;
    }
}

// Takes the place of a server reply when a call timed out or was woken without one. It has no
// "authorized" item, so LoginCall treats it as a refused login.
DMessagePtr DisconnectedReply() {
    auto reply = DMessage::Make(DNetworkLooper::kProcedureMessage);
    reply->AddString("status", "disconnected");
    return reply;
}

// Process-wide resolver cache: one lookup per host name for the life of the process; failures
// are not kept.
std::mutex gResolverLock;
std::map<DString, platform::HostAddress, DMessage::KeyLess>& ResolverCache() {
    // Allocated once and never deleted, so a thread still resolving while the process exits does
    // not find the map destroyed.
    static auto* cache = new std::map<DString, platform::HostAddress, DMessage::KeyLess>();
    return *cache;
}

}  // namespace

// The lock is held through the lookup: two threads asking for the same new name cause one lookup,
// and a slow lookup also holds up callers asking for other names. On failure out keeps its old
// value and the next call tries again.
bool ResolveHostCached(const DString& name, platform::HostAddress& out) {
    if (name.empty()) return false;
    std::lock_guard<std::mutex> guard(gResolverLock);
    auto& cache = ResolverCache();
    auto found = cache.find(name);
    if (found != cache.end()) {
        out = found->second;
        return true;
    }
    platform::HostAddress address;
    if (!platform::ResolveHost(name, address)) return false;
    cache[name] = address;
    out = address;
    return true;
}

// Counts the bytes of received messages still charged and lets the receive thread wait for room.
// The looper and every charge share it, so a message that outlives the looper can still give its
// bytes back.
struct DNetworkLooper::IncomingGate {
    std::mutex lock;
    std::condition_variable room;
    std::atomic<int64_t> bytes{0};

    // With a bound of B and B + 100 bytes charged, giving 50 leaves B + 50 and wakes nobody;
    // giving 300 leaves B - 200 and wakes the receive thread, because this give crossed the bound.
    // A later give starts below B and skips the lock.
    void Give(int64_t n) {
        const int64_t left = bytes.fetch_sub(n) - n;
        // Only a give that brings the charges back within the bound can free the receive thread.
        if (left <= kMaxQueuedIncomingBytes && left + n > kMaxQueuedIncomingBytes) {
            // Notifying under the lock closes the gap between the waiter's check of the count and
            // its sleep: the waiter either sees the lowered count or is already waiting when the
            // notice comes.
            std::lock_guard<std::mutex> guard(lock);
            room.notify_all();
        }
    }
    void WakeAll() {
        std::lock_guard<std::mutex> guard(lock);
        room.notify_all();
    }
};

// A received message's bytes, given back to the gate when the last copy of the charge goes.
struct DNetworkLooper::IncomingCharge {
    IncomingCharge(std::shared_ptr<IncomingGate> gate, int64_t bytes)
        : gate(std::move(gate)), bytes(bytes) {}
    ~IncomingCharge() { gate->Give(bytes); }
    // A copied charge would give the same bytes back twice and drive the count below what is
    // really queued; copies of a message share one charge through a shared_ptr instead.
    IncomingCharge(const IncomingCharge&) = delete;
    IncomingCharge& operator=(const IncomingCharge&) = delete;
    std::shared_ptr<IncomingGate> gate;
    int64_t bytes;
};

namespace {

// An estimate of the memory a message holds, not its size on the wire. A "bytes" item with a
// 1000-byte tail adds 5 for the key, 64 for the item and 1000 for the tail, 1069 in all, on top of
// the fixed overhead. Items other than strings and byte buffers count only their key and the 64.
int64_t IncomingCost(const DMessage& message) {
    int64_t cost = DNetworkLooper::kIncomingMessageOverhead;
    for (const auto& [key, item] : message.Items()) {
        cost += int64_t(key.size()) + 64;
        if (auto* text = dynamic_cast<const DMsgTemplateItem<DString>*>(item.get()))
            cost += int64_t(text->Value().size());
        else if (auto* tail = dynamic_cast<const DMsgTemplateItem<DByteBuffer>*>(item.get()))
            cost += tail->Value() ? int64_t(tail->Value()->size()) : 0;
    }
    return cost;
}

}  // namespace

// Without an owner the looper is its own target for received messages, and Handle below passes
// over them because of their tag.
DNetworkLooper::DNetworkLooper(const DString& name, DLooper* owner)
    : DLooper(name),
      mSocket(platform::kNoSocket),
      mOwner(owner ? owner : this),
      mConnectedNode(nullptr),
      mIncomingGate(std::make_shared<IncomingGate>()) {
    mConnectedNode = new DStringNode("connected", "none");
    AddChild(mConnectedNode);
}

DNetworkLooper::~DNetworkLooper() {
    // The message thread calls our Handle: it ends before this part of the object goes.
    if (!IsLooperThread()) {
        Quit(true);
        WaitForThread(INT64_MAX);
    }
    // Returns at once if the connection is already closed, so the joins that follow are still
    // needed for threads that an earlier Close left in their slots because they were calling it.
    Close(false);
    StopThread(mConnectThread);
    JoinLeftoverThreads();
    {
        // A joined slot does not prove that every thread is done with this object; the live count
        // does, since each thread lowers it as its last step.
        std::unique_lock<std::mutex> lock(mLiveLock);
        mLiveWake.wait(lock, [this] { return mLiveThreads == 0; });
    }
    // Close has usually taken the socket already, and the exchange then yields kNoSocket, so the
    // descriptor is not closed twice.
    const int socket = mSocket.exchange(platform::kNoSocket);
    if (socket != platform::kNoSocket) {
        platform::ShutdownSocket(socket, platform::kShutdownBoth);
        platform::CloseSocket(socket);
    }
    mConnectedNode->Condemn(false);
    RemoveChild(mConnectedNode);
    delete mConnectedNode;
}

// ---------------------------------------------------------------------------------------------
// Connection

DString DNetworkLooper::HostName() const {
    std::lock_guard<std::mutex> guard(mHostLock);
    return mHost;
}

// Stays true after Disconnect, which keeps the socket; whether the send and receive loops are
// meant to run is told by mRunningFlag.
bool DNetworkLooper::IsConnected() const {
    return !mClosing.load() && mSocket.load() != platform::kNoSocket;
}

DNode* DNetworkLooper::ApplicationNode() {
    if (DNode* application = mApplication.load()) return application;
    DNode* found = nullptr;
    FindNode(".app", found);
    return found;
}

// A target with a looper gets the message posted there; one without has its Handle run right here,
// on the calling thread, which may be the receive thread.
void DNetworkLooper::Deliver(DNode* target, DMessagePtr message) {
    if (!target || !message) return;
    if (DLooper* looper = target->Looper()) {
        looper->Post(target, std::move(message));
    } else {
        target->Handle(std::move(message));
    }
}

// The procedure channel opens before the socket is handed back, so it is ready before any loop
// runs and a call made right after connecting is not refused.
int DNetworkLooper::OpenSocket(const DString& host, uint16_t port) {
    platform::HostAddress address;
    if (!ResolveHostCached(host, address)) return platform::kNoSocket;
    const int socket = platform::ConnectSocket(address, port);
    if (socket != platform::kNoSocket) OpenProcedureChannel();
    return socket;
}

// Returns 0 when connected and 1 on failure. It blocks for the name lookup and the connect, and
// makes a single attempt; the retries belong to the connect thread.
int DNetworkLooper::Connect(const DString& host, uint16_t port) {
    // One connection at a time: a second needs a Close first.
    if (mRunningFlag.load()) return IsConnected() ? 0 : 1;
    JoinLeftoverThreads();
    // A socket kept by Disconnect no longer receives: it makes way for the new one.
    const int kept = mSocket.exchange(platform::kNoSocket);
    if (kept != platform::kNoSocket) {
        platform::ShutdownSocket(kept, platform::kShutdownBoth);
        platform::CloseSocket(kept);
    }
    mErrorReported.store(false);
    // Has to be cleared before the threads start: the loops return at once and PostNetMessage
    // drops its message while it is set.
    mClosing.store(false);
    const int socket = OpenSocket(host, port);
    if (socket == platform::kNoSocket) {
        {
            std::lock_guard<std::mutex> guard(mHostLock);
            mHost.Clear();
        }
        mPort.store(0);
        return 1;
    }
    // Stored before StartThreads, because both loops end immediately when they find no socket.
    mSocket.store(socket);
    {
        std::lock_guard<std::mutex> guard(mHostLock);
        mHost = host;
    }
    mPort.store(port);
    StartThreads();
    mConnectedNode->SetValue("true");
    return 0;
}

void DNetworkLooper::StartConnectThread(const DString& host, uint16_t port) {
    if (mRunningFlag.load()) return;
    JoinLeftoverThreads();
    {
        std::lock_guard<std::mutex> guard(mHostLock);
        mHost = host;
    }
    mPort.store(port);
    mErrorReported.store(false);
    mClosing.store(false);
    std::lock_guard<std::mutex> guard(mThreadLock);
    // A second attempt on the same looper needs a Close first, which removes the thread object.
    if (mConnectThread) return;
    StartThread(mConnectThread, "connect thread", &DNetworkLooper::ConnectThreadMain, 0);
}

// The callers hold mThreadLock, which guards the slot. If the thread cannot be made or started,
// the slot is null again and the caller gets no error.
void DNetworkLooper::StartThread(DThread*& slot, const char* name, DThreadProcedure procedure,
                                 int priority) {
    {
        // Counted before the thread can run, since the thread itself lowers the count when it
        // ends; the failure path below lowers it in its place.
        std::lock_guard<std::mutex> guard(mLiveLock);
        ++mLiveThreads;
    }
    try {
        slot = new DThread(name, procedure, this);
        slot->SetPriority(priority);
        slot->Resume();
    } catch (const DException& e) {
        e.Log();
        delete slot;
        slot = nullptr;
        ThreadEnded();
    }
}

// The last thing a connection thread does; it touches nothing of the looper afterwards.
void DNetworkLooper::ThreadEnded() {
    // The lock is held through the notice, so the destructor cannot see zero and destroy the
    // condition variable while it is still being notified.
    std::lock_guard<std::mutex> guard(mLiveLock);
    --mLiveThreads;
    mLiveWake.notify_all();
}

void DNetworkLooper::StopThread(DThread*& slot) {
    DThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> guard(mThreadLock);
        // A connection thread that closes its own connection stays in its slot: it returns to
        // its loop, finds the connection stopped and ends; whoever next starts the connection
        // or destroys the looper joins it, before any of its state is used again.
        if (!slot || slot->IsCurrent()) return;
        thread = slot;
        slot = nullptr;
    }
    // Waits with mThreadLock released: a connect thread that has just succeeded takes that lock in
    // StartThreads, and holding it here would leave both waiting for each other.
    thread->Wait(INT64_MAX);
    delete thread;
}

void DNetworkLooper::JoinLeftoverThreads() {
    StopThread(mFileThread);
    StopThread(mSendThread);
    StopThread(mReceiveThread);
}

// Exceptions are caught here so that ThreadEnded is still reached; without it the live count would
// never return to zero and the destructor would wait forever. The send and receive thread
// procedures follow the same pattern.
void DNetworkLooper::ConnectThreadMain(void* self) {
    auto* looper = static_cast<DNetworkLooper*>(self);
    try {
        looper->ConnectLoop();
    } catch (const std::exception&) {
        looper->ReportError(kFailConnect);
    }
    looper->ThreadEnded();
}

void DNetworkLooper::ConnectLoop() {
    const int64_t start = MicrosecondClock();
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        if (!mClosing.load() && mSocket.load() != platform::kNoSocket) {
            ConnectSucceeded(start);
            return;
        }
        const int socket = OpenSocket(HostName(), mPort.load());
        if (socket != platform::kNoSocket) {
            // Close came while the socket was being opened. It is not in mSocket yet, so Close
            // cannot see it and this thread has to close it.
            if (mClosing.load()) {
                platform::CloseSocket(socket);
                return;
            }
            mSocket.store(socket);
            ConnectSucceeded(start);
            return;
        }
        mConnectFailed.store(true);
        mConnectedNode->SetValue("none");
        mConnectedNode->SetValue("false");
        // Close wakes this wait, so a closing looper never waits out the retry pause.
        mConnectWake.Wait(mConnectRetryPause.load() * 1000);
        if (mClosing.load()) return;
    }
    if (mErrorReported.load()) return;
    ReportError(kFailConnect);
}

void DNetworkLooper::ConnectSucceeded(int64_t startMicroseconds) {
    // Taken before the threads start, so "connecttime" covers the attempts and their pauses but
    // not the thread start-up.
    const int64_t now = MicrosecondClock();
    StartThreads();
    auto message = DMessage::Make(kConnectedMessage);
    message->AddInt64("connecttime", std::max<int64_t>(0, now - startMicroseconds));
    message->AddString("path", Path());
    message->AddNode("client", this);
    mConnectedNode->SetValue("true");
    // Sent after StartThreads, which empties the outgoing queue: a target that answers this notice
    // by posting a message would otherwise lose it.
    SendToTargets(message);
}

void DNetworkLooper::StartThreads() {
    if (mRunningFlag.load()) return;
    // StopThread takes mThreadLock itself, and the mutex is not recursive, so both joins have to
    // come before the guard below. The flag is tested again under the lock in case another caller
    // started the threads meanwhile.
    StopThread(mSendThread);
    StopThread(mReceiveThread);
    std::lock_guard<std::mutex> guard(mThreadLock);
    if (mRunningFlag.load()) return;
    {
        DLockGuard out(&mOutLock);
        // Whatever was queued before this point belongs to no connection and is dropped, along
        // with its chunk count.
        mOutQueue.clear();
        mQueuedChunks.store(0);
    }
    // Threads of an earlier connection have been joined by its Close.
    mReader = DFrameReader(mFrameLimits);
    mPeerClosed = false;
    // Both flags are set before the threads exist, because SendLoop checks them on entry and after
    // its wait and would end at once on old values.
    mStopping.store(false);
    mRunningFlag.store(true);
    StartThread(mSendThread, "SendThread", &DNetworkLooper::SendThreadMain, 1);
    StartThread(mReceiveThread, "RecvThread", &DNetworkLooper::ReceiveThreadMain, 1);
}

// The queue shares the message with the caller, and the send thread later changes it while
// building the frame: "what" is added and "bytes" taken out. A posted message must therefore not
// be touched or posted again.
void DNetworkLooper::PostNetMessage(DMessagePtr message) {
    if (mClosing.load() || !message) return;
    if (message->What() == 0) {
        DebugPrint("DNetworkLooper::PostNetMessage ANYTHING MESSAGE bug");
        return;
    }
    {
        DLockGuard guard(&mOutLock);
        // Raised under the queue's lock together with the push, so the send thread cannot lower
        // the count for a chunk before it was added.
        if (message->What() == kStreamChunkMessage) ++mQueuedChunks;
        mOutQueue.push_back(std::move(message));
    }
    mSendWake.Release(1);
}

void DNetworkLooper::SendThreadMain(void* self) {
    auto* looper = static_cast<DNetworkLooper*>(self);
    try {
        looper->SendLoop();
    } catch (const std::exception&) {
        looper->ReportError(kFailSend);
    }
    looper->ThreadEnded();
}

// One wake may drain several messages, so later wakes can find the queue empty and simply wait
// again. The result of SendMessage is not needed here: chunk and end messages do their accounting
// even when sending failed, or the file thread would wait for room that never comes.
void DNetworkLooper::SendLoop() {
    if (mClosing.load() || mSocket.load() == platform::kNoSocket || !mRunningFlag.load()) return;
    while (mRunningFlag.load()) {
        mSendWake.WaitForever();
        if (mStopping.load()) return;
        for (;;) {
            DMessagePtr message;
            {
                DLockGuard guard(&mOutLock);
                if (mOutQueue.empty()) break;
                message = std::move(mOutQueue.front());
                mOutQueue.pop_front();
            }
            SendMessage(message);
            if (message->What() == kStreamChunkMessage) {
                --mQueuedChunks;
                // The exchange makes sure one wait for room is answered by one release, however
                // many chunks leave meanwhile.
                if (mFileWaitsForRoom.exchange(false)) mFileWake.Release(1);
            }
            // The file's entry is freed only when its end message has gone through here.
            // SendOneFile reads through a raw pointer into mCurrent until it posts that message,
            // and FileLoop starts the next file only once mHasCurrent is false.
            if (message->What() == kStreamEndMessage) {
                {
                    // Back to 0 before the file stops counting as sent: a poller that sees no
                    // file being sent then never reads the last file's 100 %.
                    DLockGuard guard(&mStreamLock);
                    mProgress.store(0.0f);
                    mCurrent = StreamEntry();
                    mHasCurrent = false;
                }
                mFileWake.Release(1);
            }
            if (!mRunningFlag.load()) return;
        }
    }
}

void DNetworkLooper::ReceiveThreadMain(void* self) {
    auto* looper = static_cast<DNetworkLooper*>(self);
    try {
        looper->ReceiveLoop();
    } catch (const std::exception&) {
        // Counted without an immediate report, as the other thread failures are.
        looper->ReportError(kFailReceiveThread);
    }
    looper->ThreadEnded();
}

// A null message does not end the loop. After the peer has closed, each further pass fails again
// and raises the failure count, until the report goes out and the test below lets the thread
// return.
void DNetworkLooper::ReceiveLoop() {
    if (mClosing.load() || mSocket.load() == platform::kNoSocket) return;
    while (mRunningFlag.load()) {
        DMessagePtr message = ReceiveMessage();
        if (message) {
            DispatchIncoming(std::move(message));
        } else if ((mPeerClosed || mReader.Stopped()) && mErrorReported.load()) {
            // Nothing more can arrive on this connection and its failure has been reported.
            return;
        }
    }
}

// Stops the threads but keeps the socket, shut down for receiving only. A later Connect or Close
// is what closes it.
void DNetworkLooper::Disconnect() {
    if (!mRunningFlag.load()) return;
    mStopping.store(true);
    mRunningFlag.store(false);
    mSendWake.Release(1);
    mFileWake.Release(1);
    CloseProcedureChannel();
    const int socket = mSocket.load();
    if (socket != platform::kNoSocket) platform::ShutdownSocket(socket, platform::kShutdownReceive);
    mFileThreadFlag.store(false);
    mIncomingGate->WakeAll();
    JoinLeftoverThreads();
}

// Only the first call does the work; a second one returns at once, perhaps before the first has
// finished. mClosing stays set until the next Connect or StartConnectThread, so posts and calls
// are refused in between.
void DNetworkLooper::Close(bool stopFiles) {
    if (mClosing.exchange(true)) return;
    try {
        mRunningFlag.store(false);
        mStopping.store(true);
        // Wakes a thread blocked in CallProcedure, which would otherwise sit out its time-out on a
        // dead connection.
        CloseProcedureChannel();
        mConnectWake.Release(1);
        StopThread(mConnectThread);
        // A connect thread that succeeded just as the close began has started the send and
        // receive threads, which set these flags for their connection: this close ends it too.
        mRunningFlag.store(false);
        mStopping.store(true);
        if (stopFiles && IsSendingFiles()) {
            mFileThreadFlag.store(false);
            EndFile(CurrentFileName(), true);
        }
        // Every thread of the connection is woken: the socket shut down ends a receive, the
        // semaphores end the send and file waits.
        mFileThreadFlag.store(false);
        const int socket = mSocket.load();
        if (socket != platform::kNoSocket)
            platform::ShutdownSocket(socket, platform::kShutdownBoth);
        mSendWake.Release(1);
        mFileWake.Release(1);
        mIncomingGate->WakeAll();
        StopThread(mFileThread);
        StopThread(mSendThread);
        StopThread(mReceiveThread);
        // Every other thread of the connection has ended; one that is closing it from inside reads
        // the socket afresh before any further call and finds none.
        const int held = mSocket.exchange(platform::kNoSocket);
        if (held != platform::kNoSocket) platform::CloseSocket(held);
    } catch (const std::exception&) {
        mSocket.store(platform::kNoSocket);
    }
    {
        DLockGuard guard(&mOutLock);
        mOutQueue.clear();
        mQueuedChunks.store(0);
    }
    // Comes after the file thread has been joined, as that thread reads the current stream without
    // holding the stream lock.
    ClearStreams();
    mConnectedNode->SetValue("false");
}

// The application is told only after Close, so its handler finds the connection down and can start
// a new one.
void DNetworkLooper::Fail(int64_t code) {
    mRunningFlag.store(false);
    Close(false);
    CloseProcedureChannel();
    auto message = DMessage::Make(kNetworkFailureMessage);
    message->AddInt(kTagKey, 0, kItemInt64);
    message->AddNode(kClientKey, this);
    message->AddString(kPathKey, Path());
    message->AddInt64(kErrorKey, code);
    Deliver(ApplicationNode(), message);
}

void DNetworkLooper::Handle(DMessagePtr message) {
    if (mClosing.load() || !message) return;
    // What the server sent is data for the owner: it never runs as a command or a restore here,
    // and never closes the connection as if this looper had failed.
    if (message->HasItem(kTagKey)) return;
    if (message->What() == kReportFailureMessage) {
        int64_t code = 0;
        message->FindInt64Item(kErrorKey, code);
        Fail(code);
        return;
    }
    DLooper::Handle(std::move(message));
}

// The procedure failures are reported on their first occurrence. Others are only counted while the
// count is at most kFailuresBeforeReport: starting from 0 with a limit of 3, four calls are
// counted and the fifth reports.
void DNetworkLooper::ReportError(int64_t code) {
    const bool immediate = code == kFailProcedureTimeOut || code == kFailProcedureNoReply;
    if (!immediate) {
        if (mFailureCount.load() <= kFailuresBeforeReport) {
            ++mFailureCount;
            return;
        }
    }
    ReportNow(code);
}

void DNetworkLooper::ReportNow(int64_t code) {
    // A latch for the connection: the first report wins, and later ones are ignored until the next
    // connection attempt clears it.
    if (mErrorReported.exchange(true)) return;
    mFailureCount.store(0);
    auto message = DMessage::Make(kReportFailureMessage);
    message->AddInt64(kErrorKey, code);
    // Goes through this looper's queue when it has one, so that Close runs on the message thread
    // and can join the thread that failed.
    Deliver(this, message);
}

// ---------------------------------------------------------------------------------------------
// Frames

bool DNetworkLooper::SendMessage(DMessagePtr message) {
    if (mClosing.load() || !message) return false;
    std::string frame;
    // A message that gives no valid frame is skipped without a failure report, and the connection
    // goes on.
    if (!BuildFrame(*message, frame)) return false;
    const int socket = mSocket.load();
    size_t sent = 0;
    // A send may take only part of the frame: of 1000 bytes with 600 accepted, the next turn
    // offers the remaining 400. Stopping halfway counts as success, because the connection is
    // ending anyway.
    while (sent < frame.size()) {
        if (!mRunningFlag.load()) return true;
        const long n = platform::SendSocket(socket, frame.data() + sent, frame.size() - sent);
        if (n <= 0) {
            ReportError(kFailSend);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

DMessagePtr DNetworkLooper::ReceiveMessage() {
    if (mClosing.load()) return nullptr;
    char block[65536];
    for (;;) {
        if (!mRunningFlag.load()) return nullptr;
        DMessagePtr message;
        // The reader is asked before the socket, since one receive can bring several frames; those
        // already buffered are handed out first, one per call.
        switch (mReader.Next(message)) {
            case DFrameReader::kMessage:
                return message;
            case DFrameReader::kDropped:
                return nullptr;
            case DFrameReader::kTooLarge:
                // The stream cannot be followed past a frame beyond the limits.
                Log("DNetworkLooper - %s: frame beyond the size limits, connection dropped\n",
                    Name().CStr());
                ReportNow(mReader.StoppedOnTail() ? kFailTail : kFailText);
                return nullptr;
            case DFrameReader::kNeedMore:
                break;
        }
        const int socket = mSocket.load();
        if (socket == platform::kNoSocket) {
            ReportError(kFailNoSocket);
            return nullptr;
        }
        // Not reading while too much is queued lets the socket's buffers fill and slows the server
        // down. Frames already in the reader still go out, so the bound can be passed by that
        // much.
        if (!WaitForIncomingRoom()) return nullptr;
        // Noted before the receive, so that a failure can be told apart as a broken tail or a
        // connection lost while waiting for a text.
        const bool inTail = mReader.InTail();
        const long n = platform::ReceiveSocket(socket, block, sizeof block);
        if (n <= 0) {
            if (n == 0) mPeerClosed = true;
            ReportError(inTail ? kFailTail : kFailPeerClosed);
            return nullptr;
        }
        mReader.Append(block, static_cast<size_t>(n));
    }
}

// False means the connection is stopping, not that there is no room.
bool DNetworkLooper::WaitForIncomingRoom() {
    IncomingGate& gate = *mIncomingGate;
    if (gate.bytes.load() <= kMaxQueuedIncomingBytes) return mRunningFlag.load();
    std::unique_lock<std::mutex> lock(gate.lock);
    // Woken by every charge given back below the bound and by a close; the time-out only guards
    // against a wake-up lost to a flag set without the lock.
    while (mRunningFlag.load() && gate.bytes.load() > kMaxQueuedIncomingBytes)
        gate.room.wait_for(lock, std::chrono::milliseconds(100));
    return mRunningFlag.load();
}

void DNetworkLooper::ChargeIncoming(DMessage& message) {
    const int64_t cost = IncomingCost(message);
    // Added before the charge object exists, so the charge never gives back bytes that were not
    // counted.
    mIncomingGate->bytes += cost;
    message.AddItem<std::shared_ptr<IncomingCharge>>(
        kChargeKey, std::make_shared<IncomingCharge>(mIncomingGate, cost), kItemObject);
}

// For the receiver to call once it takes the message up. Dropping the item releases the charge,
// and the bytes return when no copy of the message still holds it; a message that is simply
// destroyed gives them back the same way.
void DNetworkLooper::TakeUpIncoming(DMessage& message) { message.RemoveItem(kChargeKey); }

int64_t DNetworkLooper::QueuedIncomingBytes() const { return mIncomingGate->bytes.load(); }

// ---------------------------------------------------------------------------------------------
// Procedure calls

void DNetworkLooper::OpenProcedureChannel() {
    std::lock_guard<std::mutex> guard(mReplyLock);
    mChannelOpen = true;
    mWakeWithoutReply = false;
    mReply.reset();
}

void DNetworkLooper::CloseProcedureChannel() {
    std::lock_guard<std::mutex> guard(mReplyLock);
    mChannelOpen = false;
    mWakeWithoutReply = true;
    mReply.reset();
    mReplyWake.notify_all();
}

// Returns the reply; a "disconnected" message after a time-out or a wake without a reply; or null
// when the call could not start or a failure was already reported. It blocks, and the receive
// thread brings the reply, so a call made on that thread could only time out.
DMessagePtr DNetworkLooper::CallProcedure(const DString& name, DMessagePtr request) {
    if (mClosing.load() || !request) return nullptr;
    {
        std::lock_guard<std::mutex> guard(mReplyLock);
        if (!mChannelOpen) return nullptr;
    }
    DLockGuard call(&mProcedureLock);
    {
        // Checked again because the wait for mProcedureLock can last as long as another caller's
        // whole call, and the channel may have closed meanwhile.
        std::lock_guard<std::mutex> guard(mReplyLock);
        if (!mChannelOpen) return nullptr;
        mReply.reset();
        mWakeWithoutReply = false;
        // Set before the request is posted: DispatchIncoming drops a reply while nobody waits, and
        // a quick server could answer before the wait below begins.
        mCallWaiting = true;
    }
    request->AddString("_procedure_name_", name);
    PostNetMessage(request);
    DMessagePtr reply;
    bool timedOut = false;
    {
        std::unique_lock<std::mutex> lock(mReplyLock);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(mProcedureTimeOut.load());
        // The predicate decides the result, so a reply that arrives right at the deadline still
        // counts as received.
        timedOut =
            !mReplyWake.wait_until(lock, deadline, [this] { return mReply || mWakeWithoutReply; });
        reply = std::move(mReply);
        mReply.reset();
        mCallWaiting = false;
    }
    if (timedOut) {
        ReportNow(kFailProcedureTimeOut);
        return DisconnectedReply();
    }
    if (reply) return reply;
    if (mErrorReported.load()) return nullptr;
    ReportError(kFailProcedureNoReply);
    return DisconnectedReply();
}

// True only if the server both authorizes the user and sends a nonzero "premium". The reply is
// handed out so that the caller can tell an authorized user without it from a refused one.
bool DNetworkLooper::LoginCall(const DString& user, const DString& password,
                               const DString& clientName, DMessagePtr& reply) {
    auto request = DMessage::Make(kProcedureMessage);
    request->AddString("username", user);
    request->AddString("password", password);
    DNode* application = ApplicationNode();
    auto* app = dynamic_cast<DApplication*>(application);
    request->AddString("clientversion", app ? app->BuildNumber() : DString("0"));
    request->AddString("clientname", clientName);
    {
        // The name is kept even when the login then fails; the session id changes only after
        // authorization.
        std::lock_guard<std::mutex> guard(mAccountLock);
        mUserName = user;
    }
    reply = CallProcedure("login", request);
    if (!reply) return false;
    int64_t authorized = 0;
    if (!reply->FindInt64Item("authorized", authorized) || authorized == 0) return false;
    DString session;
    if (!reply->FindStringItem("sessionid", session)) session = "None";
    {
        std::lock_guard<std::mutex> guard(mAccountLock);
        mSessionId = session;
    }
    int64_t premium = 0;
    if (!reply->FindInt64Item("premium", premium)) {
        mPremium.store(0);
        return false;
    }
    mPremium.store(premium);
    return premium != 0;
}

bool DNetworkLooper::Login(const DString& user, const DString& password,
                           const DString& clientName) {
    DMessagePtr reply;
    return LoginCall(user, password, clientName, reply);
}

bool DNetworkLooper::Logout() {
    return CallProcedure("logout", DMessage::Make(kProcedureMessage)) != nullptr;
}

void DNetworkLooper::RequestResource(const DString& resource, const DString& destination,
                                     DMessagePtr message) {
    auto request = DMessage::Make(kResourceRequestMessage);
    if (message) request->CopyItems(*message);
    request->AddString("resource", resource);
    request->AddString("destination", destination);
    request->AddString("_procedure_name_", "refresh");
    {
        // Recorded before the request leaves, so that the answer's begin message finds its
        // destination already listed.
        std::lock_guard<std::mutex> guard(mDestinationLock);
        mDestinations.insert(destination);
    }
    PostNetMessage(request);
}

void DNetworkLooper::RequestResourceSimple(const DString& resource, const DString& destination) {
    RequestResource(resource, destination, DMessage::Make(0));
}

DString DNetworkLooper::UserName() const {
    std::lock_guard<std::mutex> guard(mAccountLock);
    return mUserName;
}

DString DNetworkLooper::SessionId() const {
    std::lock_guard<std::mutex> guard(mAccountLock);
    return mSessionId;
}

// Runs on the receive thread. Procedure replies go to the waiting caller, resource messages to the
// observing view, and the remaining codes to the owner unless they are reserved for local use.
void DNetworkLooper::DispatchIncoming(DMessagePtr message) {
    if (mClosing.load() || mErrorReported.load() || !message) return;
    message->AddInt(kTagKey, 0, kItemInt64);
    message->AddNode(kClientKey, this);
    message->AddString(kPathKey, Path());
    const int32_t what = message->What();
    // The observer is kept by path and found again for every message, so a view that goes away
    // between the begin and the end of its resource is never posted to.
    auto observer = [this]() -> DNode* {
        DNode* node = nullptr;
        if (mObserverPath.empty() || !FindNode(mObserverPath, node)) return nullptr;
        return node;
    };
    // The server can name only a path this program has requested; any other leaves the current
    // observer as it was.
    auto choose = [this](const DString& path) {
        std::lock_guard<std::mutex> guard(mDestinationLock);
        if (mDestinations.count(path) != 0) mObserverPath = path;
    };
    DString path;
    switch (what) {
        case kProcedureMessage: {
            std::lock_guard<std::mutex> guard(mReplyLock);
            // A second reply arriving before the caller has picked up the first is dropped too, so
            // the first one stands.
            if (!mCallWaiting || mReply) {
                Log("DNetworkLooper - %s: a procedure reply nobody waits for was dropped\n",
                    Name().CStr());
                return;
            }
            mReply = std::move(message);
            mReplyWake.notify_all();
            return;
        }
        case kResourceBeginMessage:
            // Cleared first, so a resource that names no requested path has no observer and is
            // dropped instead of reaching the previous resource's view.
            mObserverPath.Clear();
            if (message->FindStringItem("observers", path)) choose(path);
            if (DNode* node = observer()) Deliver(node, std::move(message));
            return;
        case kResourceItemMessage:
            // An item may move the rest of the resource to another requested path; without a path
            // it goes to the observer already chosen.
            if (message->FindStringItem("observers", path) && mObserverPath != path) choose(path);
            if (DNode* node = observer()) Deliver(node, std::move(message));
            return;
        case kResourceEndMessage:
            if (DNode* node = observer()) Deliver(node, std::move(message));
            mObserverPath.Clear();
            return;
        default:
            break;
    }
    if (IsLocalOnlyCode(what)) {
        Log("DNetworkLooper - %s: dropped a received message with the local code %d\n",
            Name().CStr(), static_cast<int>(what));
        return;
    }
    message->SetWhat(RenumberIncoming(what));
    // Charged before delivery, because the owner may take the message up on its own thread as soon
    // as it is posted. The cost includes the items added above.
    ChargeIncoming(*message);
    Deliver(mOwner, std::move(message));
}

}  // namespace quillfen
