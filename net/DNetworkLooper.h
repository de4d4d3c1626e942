#pragma once
// The client end of one TCP connection to a collaboration, tracker or broadcast server. Messages
// travel both ways as frames (net/DFrame.h). On top of its own message thread (a DLooper) the
// looper owns up to four threads: the connect thread retries opening the connection, the send
// thread writes the out queue, the receive thread reads frames and dispatches them, and the file
// thread cuts queued files into chunk messages.
//
// Procedure calls: the caller's thread posts a 1152 request and waits, up to the procedure
// time-out, for the next 1152 that arrives; one call at a time ("rpclock"). A reply that arrives
// while no call waits is dropped, so it can never answer a later call.
//
// Resource replies (1156, 1157, 1158) go to the node that their "observers" item names, but only
// when that path is a destination this looper asked a resource for: a server never picks which
// node of the program hears from it. Every other received message goes to the owner looper,
// marked as received (".app.network.message.tag"); messages whose codes are the framework's own
// commands and restores (1, 2, 5, 8, 16, 17, 18) and the connection's own notices (1136, 1137,
// 1166) are dropped on arrival, and received messages
// that reach this class's own Handle never run as commands or restores.
//
// Received messages wait in the owner's queue until the owner takes them up (the riff bridge
// writes a download at about 4 KB a millisecond). Each carries a charge of its bytes, given back
// when the owner takes it up (TakeUpIncoming) or the message goes: while the charges outstanding
// exceed kMaxQueuedIncomingBytes the receive thread reads nothing more from the socket, so TCP's
// own window holds a fast server back instead of the client's memory growing with all it sends.
//
// Failures are counted; the 102nd of a connection (or at once a procedure time-out, a procedure
// woken without a reply, and a frame beyond the reader's limits) is reported: message 1166 to the
// looper itself, whose handling closes the connection and posts 1137 to the application. One
// report per connection.
//
// Threads and shutdown: every flag shared between threads is atomic. Close shuts the socket down
// (which wakes the receive thread), releases the semaphores and wakes a waiting procedure call,
// then joins the connect, file, send and receive threads before it closes the socket; no thread
// of the connection runs once it returns, except the one that called it (a thread of the
// connection may close it), which ends by itself and is joined before the connection opens
// again or the looper goes.
//
// Which thread calls what: Connect, StartConnectThread, Close, PostNetMessage, CallProcedure,
// RequestResource, PostFile, PostLiveFile, EndFile and the accessors: any thread (a procedure
// call blocks its caller). SendMessage: the send thread. ReceiveMessage and DispatchIncoming: the
// receive thread. Handle and Fail: the looper's message thread (or the reporter's, when the
// looper's thread does not run).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "core/DLock.h"
#include "core/DLooper.h"
#include "core/DSemaphore.h"
#include "core/DStream.h"
#include "core/DStringNode.h"
#include "core/DThread.h"
#include "net/DFrame.h"
#include "platform/Socket.h"

namespace quillfen {

// The first address of a host name, looked up once per name for the life of the process (under
// one process-wide lock); failures are not kept. False for an empty name.
bool ResolveHostCached(const DString& name, platform::HostAddress& out);

class DNetworkLooper : public DLooper {
public:
    // Message codes of the connection.
    enum : int32_t {
        kConnectedMessage = 1136,
        kNetworkFailureMessage = 1137,
        kStreamBeginMessage = 1141,
        kStreamChunkMessage = 1142,
        kStreamEndMessage = 1143,
        kProcedureMessage = 1152,
        kResourceRequestMessage = 1153,
        kResourceBeginMessage = 1156,
        kResourceItemMessage = 1157,
        kResourceEndMessage = 1158,
        kReportFailureMessage = 1166,
    };
    // Failure codes.
    enum : int64_t {
        kFailConnect = 800,
        kFailFile = 801,
        kFailReceiveThread = 802,
        kFailSend = 803,
        kFailNoSocket = 804,
        kFailProbe = 805,
        kFailPeerClosed = 806,
        kFailText = 807,
        kFailTail = 808,
        kFailProcedureTimeOut = 809,
        kFailProcedureNoReply = 810,
    };
    static constexpr int64_t kProcedureTimeOutMicroseconds = 55'000'000;
    static constexpr uint32_t kFailuresBeforeReport = 100;
    static constexpr int kConnectAttempts = 40;
    static constexpr int64_t kConnectRetryMilliseconds = 100;
    static constexpr int64_t kLivePollMilliseconds = 300;
    static constexpr uint32_t kFileBufferSize = 4096;
    // Chunk messages the file thread may have waiting in the out queue.
    static constexpr int kMaxQueuedChunks = 256;
    // Received bytes the owner may have waiting before the receive thread stops reading: a few
    // seconds of a download at the bridge's pace, far more than a synchronisation's bursts of
    // small messages need, and small beside the program's own memory.
    static constexpr int64_t kMaxQueuedIncomingBytes = int64_t{8} << 20;
    // What a received message is charged beyond its strings and tail: the message, its item map
    // and its items.
    static constexpr int64_t kIncomingMessageOverhead = 512;

    DNetworkLooper(const DString& name, DLooper* owner = nullptr);
    ~DNetworkLooper() override;

    // Overridable operations beyond DLooper's, in this order.
    virtual void Fail(int64_t code);
    virtual void Close(bool stopFiles);
    virtual void PostNetMessage(DMessagePtr message);
    virtual void FileStreamPosted() {}
    virtual void DispatchIncoming(DMessagePtr message);

    void Handle(DMessagePtr message) override;

    // Connection.
    // 0 when connected (send and receive threads started), 1 when the host did not resolve or
    // refused; nothing is reported for a failure.
    int Connect(const DString& host, uint16_t port);
    void StartConnectThread(const DString& host, uint16_t port);
    // Stops the send, receive and file threads and wakes a waiting procedure call, but keeps the
    // socket and does not mark the looper closing (Close still ends the connection). The socket
    // is shut down for receiving, which is what lets the receive thread end.
    void Disconnect();
    bool IsConnected() const;
    bool ConnectFailed() const { return mConnectFailed.load(); }
    DString HostName() const;
    uint16_t Port() const { return mPort.load(); }
    DStringNode* ConnectedNode() const { return mConnectedNode; }
    void ReportError(int64_t code);
    uint32_t FailureCount() const { return mFailureCount.load(); }
    bool ErrorReported() const { return mErrorReported.load(); }

    // Frames (one thread each, see the file comment).
    bool SendMessage(DMessagePtr message);
    DMessagePtr ReceiveMessage();

    // Procedure calls, login and resources.
    DMessagePtr CallProcedure(const DString& name, DMessagePtr request);
    // The password goes to the server in the request and is kept nowhere.
    bool LoginCall(const DString& user, const DString& password, const DString& clientName,
                   DMessagePtr& reply);
    bool Login(const DString& user, const DString& password, const DString& clientName);
    bool Logout();
    void RequestResource(const DString& resource, const DString& destination, DMessagePtr message);
    void RequestResourceSimple(const DString& resource, const DString& destination);
    DString UserName() const;
    DString SessionId() const;
    int64_t Premium() const { return mPremium.load(); }
    bool IsPremium() const { return mPremium.load() > 0; }
    void SetProcedureTimeOut(int64_t microseconds) { mProcedureTimeOut.store(microseconds); }
    // The pause between two connect attempts of the connect thread (tests shorten it).
    void SetConnectRetryPause(int64_t milliseconds) { mConnectRetryPause.store(milliseconds); }

    // File streaming.
    // Queues a whole file; raises DException when it cannot be opened (a missing file included).
    void PostFile(const DString& path, DMessagePtr message);
    void PostLiveFile(const DString& path, DMessagePtr message);
    void EndFile(const DString& name, bool finish);
    bool IsSendingFiles() const;
    DString CurrentFileName() const;
    float FileProgress() const { return mProgress.load(); }
    float StreamProgress(DStream& stream) const;
    void SetBasePath(const DString& path);
    DString BasePath() const;
    DString RelativePath(const DString& path) const;
    void SetBufferSize(uint32_t size);

    // Where 1137 and the tracker's notices go: by default the node ".app" of this tree.
    void SetApplicationNode(DNode* application) { mApplication.store(application); }
    DNode* ApplicationNode();
    DLooper* OwnerLooper() const { return mOwner; }
    void SetFrameLimits(const DFrameReader::Limits& limits) { mFrameLimits = limits; }

    // The owner has taken up a received message: its charge no longer holds the receive thread
    // back (nothing for any other message). Any thread.
    static void TakeUpIncoming(DMessage& message);
    // The charges of received messages not yet taken up. Any thread.
    int64_t QueuedIncomingBytes() const;

    // Posts to a node on the looper that owns it (the poster's own looper plays no part).
    static void Deliver(DNode* target, DMessagePtr message);

private:
    struct StreamEntry {
        std::unique_ptr<DStream> stream;
        DString path;
        bool live = false;
        bool stop = false;
        DMessagePtr message;
    };

    static void ConnectThreadMain(void* self);
    static void SendThreadMain(void* self);
    static void ReceiveThreadMain(void* self);
    static void FileThreadMain(void* self);
    void ConnectLoop();
    void SendLoop();
    void ReceiveLoop();
    void FileLoop();
    void QueueFile(const DString& path, DMessagePtr message, bool live);
    void SendOneFile();
    int64_t SendFileChunk(const DString& name, DStream& stream);

    int OpenSocket(const DString& host, uint16_t port);
    void StartThreads();
    void ConnectSucceeded(int64_t startMicroseconds);
    void StartThread(DThread*& slot, const char* name, DThreadProcedure procedure, int priority);
    void StopThread(DThread*& slot);
    void JoinLeftoverThreads();
    void ThreadEnded();
    void ReportNow(int64_t code);
    void OpenProcedureChannel();
    void CloseProcedureChannel();
    void ClearStreams();
    bool IsClosing() const { return mClosing.load(); }
    bool IsNetRunning() const { return mRunningFlag.load(); }

    // Connection state.
    mutable std::mutex mHostLock;
    DString mHost = "localhost";
    std::atomic<uint16_t> mPort{0};
    std::atomic<bool> mConnectFailed{false};
    std::atomic<int> mSocket;
    DLooper* mOwner;
    std::atomic<DNode*> mApplication{nullptr};
    DStringNode* mConnectedNode;
    std::atomic<uint32_t> mFailureCount{0};
    std::atomic<bool> mRunningFlag{false};
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mClosing{false};
    std::atomic<bool> mErrorReported{false};

    // Login.
    mutable std::mutex mAccountLock;
    DString mSessionId = "None";
    DString mUserName;
    std::atomic<int64_t> mPremium{0};

    // Procedure calls: the reply channel lives as long as the looper, so no waiter can outlive it.
    DLock mProcedureLock{"rpclock"};
    std::mutex mReplyLock;
    std::condition_variable mReplyWake;
    bool mChannelOpen = false;
    bool mCallWaiting = false;
    bool mWakeWithoutReply = false;
    DMessagePtr mReply;
    std::atomic<int64_t> mProcedureTimeOut{kProcedureTimeOutMicroseconds};
    std::atomic<int64_t> mConnectRetryPause{kConnectRetryMilliseconds};

    // Resources: the destinations ever asked for (a few view paths; receive thread and callers,
    // under the lock), and the current observer's path (receive thread only).
    std::mutex mDestinationLock;
    std::set<DString, DMessage::KeyLess> mDestinations;
    DString mObserverPath;

    // Out queue.
    DLock mOutLock{"netmsgqlock"};
    std::deque<DMessagePtr> mOutQueue;
    DSemaphore mSendWake{"sssend", 0};

    // Files.
    mutable DLock mStreamLock{"sendstreamqlock"};
    std::deque<StreamEntry> mSendStreams;
    StreamEntry mCurrent;
    bool mHasCurrent = false;
    std::atomic<bool> mCurrentLive{false};
    std::atomic<bool> mCurrentStop{true};
    std::atomic<int64_t> mBufferSize{kFileBufferSize};
    std::atomic<int> mQueuedChunks{0};
    std::atomic<bool> mFileWaitsForRoom{false};
    std::atomic<bool> mFileThreadFlag{false};
    DSemaphore mFileWake{"file", 0};
    mutable std::mutex mBaseLock;
    DString mBasePath;
    std::atomic<float> mProgress{0.0f};

    // Threads.
    DThread* mConnectThread = nullptr;
    DThread* mSendThread = nullptr;
    DThread* mReceiveThread = nullptr;
    DThread* mFileThread = nullptr;
    std::mutex mThreadLock;  // the four slots
    DSemaphore mConnectWake{"connectwake", 0};
    std::mutex mLiveLock;
    std::condition_variable mLiveWake;
    int mLiveThreads = 0;

    // The receive thread's hold on what the owner has not taken up; shared with the charges,
    // which may outlive the looper.
    struct IncomingGate;
    struct IncomingCharge;
    std::shared_ptr<IncomingGate> mIncomingGate;
    void ChargeIncoming(DMessage& message);
    // False when the connection stopped while waiting.
    bool WaitForIncomingRoom();

    // Receive thread only.
    DFrameReader::Limits mFrameLimits;
    DFrameReader mReader;
    bool mPeerClosed = false;
};

}  // namespace quillfen
