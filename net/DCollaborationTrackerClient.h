#pragma once
// The program's one client of the collaboration tracker: it holds the tracker connection
// ("tracserv"), logs the user in and out, keeps the login status and the status text that the
// link view shows, the list of collaboration channels and the current channel, and turns the
// collaboration panels' commands into procedure calls, web pages and application messages.
//
// The password is a secret of this object alone: it is never logged, never written to
// preferences or meta text, and its node "password" only shows a mask of the same length, so
// the tree's stored state and notices never carry it. A panel sets it with the command
// "setpassword" (item "password") or SetPassword.
//
// Messages that arrived from the network never run here as commands or restores.
//
// Threads: the client's own looper ("tracker") runs Notify, CommandReceived, Login,
// RefreshCurrentChannel and the resource handling. IsLoggedIn, LinkState, IsDisconnecting,
// SetDisconnecting, OpenSong, UserName, Password and the path accessors may be called from any
// thread; the six flags are atomics. An OpenSong in flight keeps its connection alive: a
// Disconnect wakes it and deletes the connection only after it has returned.

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

#include "audio/graph/DControlStringNode.h"
#include "core/DLooper.h"
#include "core/DStringNode.h"
#include "net/DNetworkLooper.h"

namespace quillfen {

// Collects a resource that arrives as a begin message (1156, with "resource"), item messages
// (1157) and an end message (1158).
class DNetworkResourceParser {
public:
    virtual ~DNetworkResourceParser() = default;
    virtual void ResourceReceived(const DString& name, DMessagePtr header,
                                  const std::list<DMessagePtr>& items) {}
    void HandleResourceMessage(DMessagePtr message);

private:
    DString mResourceName;
    DMessagePtr mHeader;
    std::list<DMessagePtr> mItems;
};

class DCollaborationTrackerClient : public DLooper, public DNetworkResourceParser {
public:
    // Codes posted to the application.
    enum : int32_t {
        kOpenSongMessage = 1291,
        kPushStatusMessage = 1293,
        kPopStatusMessage = 1294,
        kBusyMessage = 1296,
        kBusyEndsMessage = 1297,
    };

    explicit DCollaborationTrackerClient(const DString& clientName);
    ~DCollaborationTrackerClient() override;

    void Handle(DMessagePtr message) override;
    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void ResourceReceived(const DString& name, DMessagePtr header,
                          const std::list<DMessagePtr>& items) override;

    void CreateLooper();
    void Login();
    void Logout();
    void Disconnect();
    DMessagePtr OpenSong(DMessagePtr request);
    void RefreshCurrentChannel(DMessagePtr message);
    void AddChatChannel();
    void SelectChoice(int index);

    bool IsLoggedIn() const;
    bool LinkState() const { return mLinked.load(); }
    void SetDisconnecting(bool on) { mDisconnecting.store(on); }
    bool IsDisconnecting() const { return mDisconnecting.load(); }
    bool IsNotCreator() const { return mNotCreator.load(); }
    bool ConnectionLost() const { return mConnectionLost.load(); }
    bool LoginPending() const { return mLoginPending.load(); }

    DString UserName() const { return mUserName->Value(); }
    // Also kept in the preference "trackerusername" for the next run.
    void SetUserName(const DString& name);
    DString Password() const;
    void SetPassword(const DString& password);
    DString SessionId() const;
    DString StatusText() const { return mAbout->Value(); }
    DString ChannelNamePath() const { return mChannelName->Path(); }
    DString SearchPath() const { return mSearch->Path(); }
    DString AuthenticatedPath() const { return mAuthenticated->Path(); }
    DString ConnectedNodePath() const;
    DControlStringNode* ChannelName() const { return mChannelName; }
    DControlStringNode* ChannelURL() const { return mChannelURL; }
    DStringNode* SearchNode() const { return mSearch; }
    DStringNode* PasswordNode() const { return mPassword; }
    DStringNode* AuthenticatedNode() const { return mAuthenticated; }
    // The tracker connection while there is one (owned by the client).
    DNetworkLooper* NetworkLooper() const;

    // Where the client posts 1291..1297 and the logout command: by default ".app".
    void SetApplicationNode(DNode* application) { mApplication.store(application); }
    // The tracker endpoint, by default TrackerHost and TrackerPort.
    void SetTrackerEndpoint(const DString& host, uint16_t port);
    // The procedure time-out given to each new tracker connection.
    void SetProcedureTimeOut(int64_t microseconds) { mProcedureTimeOut.store(microseconds); }

private:
    DNode* ApplicationNode();
    void PostToApplication(DMessagePtr message);
    void PostStatus(const DString& status);
    void PostSimple(int32_t what, const char* key = nullptr, const DString& value = DString());
    void SetStatusText(const DString& text) { mAbout->SetValue(text); }
    DString ClientName();
    void SetSessionId(const DString& id);
    void EmptyChannelLists();

    // A call made on another thread than the client's (OpenSong) holds the connection while it
    // runs. Disconnect takes the connection away, closes it, which wakes the call, and deletes
    // it only once every hold has ended: the woken caller still reports the call's failure on
    // it. Connections are made and let go on the client's thread alone, so while Disconnect
    // waits no other connection can be held: it waits only for calls its own Close woke.
    class ConnectionHold {
    public:
        explicit ConnectionHold(const DCollaborationTrackerClient& client);
        ~ConnectionHold();
        ConnectionHold(const ConnectionHold&) = delete;
        ConnectionHold& operator=(const ConnectionHold&) = delete;
        DNetworkLooper* Network() const { return mNetwork; }

    private:
        const DCollaborationTrackerClient& mClient;
        DNetworkLooper* mNetwork;
    };

    // The pointer and the holds; the looper itself is used on this client's thread, or held.
    mutable std::mutex mLooperLock;
    DNetworkLooper* mNetwork = nullptr;
    mutable int mHolds = 0;
    mutable std::condition_variable mHoldsEnded;
    DStringNode* mUserName;
    DStringNode* mPassword;
    mutable std::mutex mSecretLock;
    DString mSecret;
    DString mSessionId;
    DStringNode* mAuthenticated;
    std::atomic<bool> mLinked{false};
    std::atomic<bool> mNotCreator{false};
    std::atomic<bool> mDisconnecting{false};
    std::atomic<bool> mConnectionLost{false};
    std::atomic<bool> mLoggedOut{false};
    std::atomic<bool> mLoginPending{false};
    DStringNode* mAbout;
    DString mClientName;
    DControlStringNode* mChannelName;
    DControlStringNode* mChannelURL;
    DStringNode* mSearch;
    std::atomic<DNode*> mApplication{nullptr};
    DString mTrackerHost;
    uint16_t mTrackerPort = 0;
    bool mEndpointSet = false;
    std::atomic<int64_t> mProcedureTimeOut{DNetworkLooper::kProcedureTimeOutMicroseconds};
};

// The process-wide client, made on first use; it lives until the program ends.
DCollaborationTrackerClient* TheTrackerClient();
// "<name>_<version>_<build>" of the application object, or of the program's defaults.
DString UserAgentText(DNode* application);

}  // namespace quillfen
