/*
 * Runs one login session with the tracker, mostly on the client's own looper thread. A "login"
 * command opens a connection if there is none, and the change of its connected node comes back to
 * Notify, which asks the server's status and then finishes the pending login. The "authenticated"
 * node drives what follows: "true" requests the channel lists, whose messages are collected and
 * become the choices, while "false" empties them and disconnects. Disconnect is the one place
 * where a connection is taken down, and it waits there for calls still running on other threads.
 * mLooperLock guards the connection pointer and mSecretLock the password and session id.
 */
#include "net/DCollaborationTrackerClient.h"

#include "core/DApplication.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "core/DOpenURL.h"
#include "core/DPreferences.h"
#include "net/DWebLinks.h"

namespace quillfen {

namespace {

constexpr char kStatusOnline[] = "Jamtether server is online.";
constexpr char kStatusNoConnection[] = "Could not connect to server. Please try again.";
constexpr char kStatusBadPassword[] = "Incorrect Password. Jamtether server is online.";
constexpr char kStatusNotCreator[] =
    "You must have a creator account to connect. Jamtether server is online.";
// Serves both as the name requested in Notify and as the name ResourceReceived compares with, so
// the two must stay the same text.
constexpr char kCollaborationLists[] = "collaboration lists";
constexpr char kUserNameSetting[] = "trackerusername";

// Codes a message from the network must never run as on this client.
bool RunsAsLocalAction(int32_t what) {
    // Handle uses this list twice: to drop such codes when they carry the network tag, and to send
    // local ones to DLooper::Handle instead of Notify. A code added here changes both.
    return what == kCommandMessage || what == kRunFunctionMessage ||
           what == kRestoreValuesMessage || what == kRestoreStateMessage ||
           what == kRestoreDisabledMessage;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void DNetworkResourceParser::HandleResourceMessage(DMessagePtr message) {
    // Gathers one resource at a time. An empty mResourceName means that none is being collected,
    // and a new named begin discards whatever an unfinished one had gathered.
    if (!message) return;
    try {
        switch (message->What()) {
            case DNetworkLooper::kResourceBeginMessage: {
                DString name;
                // A begin without a name changes nothing, so a collection already under way goes
                // on.
                if (message->FindStringItem("resource", name)) {
                    mResourceName = name;
                    mHeader = message;
                    mItems.clear();
                }
                break;
            }
            case DNetworkLooper::kResourceItemMessage:
                // Items that come before a named begin belong to no resource and are dropped.
                if (!mResourceName.empty()) mItems.push_back(message);
                break;
            case DNetworkLooper::kResourceEndMessage: {
                // The state is copied out and cleared before the callback, so the parser is
                // already empty if ResourceReceived throws or leads to another begin. An end
                // without a begin still makes the call, with an empty name and a null header, so
                // an override has to check the name.
                const DString name = mResourceName;
                const DMessagePtr header = mHeader;
                const std::list<DMessagePtr> items = mItems;
                mResourceName.Clear();
                mItems.clear();
                mHeader.reset();
                ResourceReceived(name, header, items);
                break;
            }
            default:
                break;
        }
    } catch (const std::exception&) {
        // A broken resource stays partial until the next begin or end.
    }
}

// ---------------------------------------------------------------------------------------------

DString UserAgentText(DNode* application) {
    // The cast also yields null for a null node, so both a missing application and a node of
    // another type get the default text below.
    if (auto* app = dynamic_cast<DApplication*>(application))
        return app->ApplicationName() + "_" + app->Version() + "_" + app->BuildNumber();
    return "Lutemill_0.0.0_0";
}

DCollaborationTrackerClient* TheTrackerClient() {
    // The static is initialised once even if several threads arrive together. The object is never
    // deleted, so its destructor does not run at program exit.
    static DCollaborationTrackerClient* client = new DCollaborationTrackerClient(DString());
    return client;
}

DCollaborationTrackerClient::DCollaborationTrackerClient(const DString& clientName)
    : DLooper("tracker"), mClientName(clientName) {
    // These start values are compared elsewhere as text: only "true" in mAuthenticated counts as
    // logged in.
    mChannelName = new DControlStringNode("channelname", "loading");
    mChannelURL = new DControlStringNode("channelurl", "none");
    mUserName = new DStringNode("username", "");
    mPassword = new DStringNode("password", "");
    mAbout = new DStringNode("about", "Contacting Jamtether server...");
    mAuthenticated = new DStringNode("authenticated", "false");
    mSearch = new DStringNode("search", "");
    // A choice list cannot be empty: the placeholder values stand for "no channels yet".
    mChannelName->SetChoices({"loading"});
    mChannelURL->SetChoices({"none"});
    // The destructor goes through the same seven nodes; a node added to one list has to be added
    // to the other.
    for (DNode* child : std::initializer_list<DNode*>{mChannelName, mChannelURL, mUserName,
                                                      mPassword, mAbout, mAuthenticated, mSearch})
        AddChild(child);
    // The account name is kept between runs (the login panel shows it but cannot edit it); the
    // password never is.
    if (DPreferences* preferences = DPreferences::Get()) {
        DString user;
        DMessagePtr settings = preferences->GetMessage();
        // A missing setting leaves the user name as the empty string set above.
        if (settings && settings->FindStringItem(kUserNameSetting, user)) {
            mUserName->SetValue(user);
            SetLinkUserName(user);
        }
    }
    // The client listens to its own nodes, so a write to one of these four comes back through
    // Notify. Password and authenticated changes are acted on there; channel name and search
    // changes are only passed on to the client's targets. Registering comes last, after the start
    // values are in place.
    mChannelName->AddTarget(this);
    mPassword->AddTarget(this);
    mAuthenticated->AddTarget(this);
    mSearch->AddTarget(this);
}

DCollaborationTrackerClient::~DCollaborationTrackerClient() {
    // The looper thread must have ended before the nodes it uses are deleted. On the looper thread
    // itself the wait is left out, because a thread that waits for its own end never returns.
    if (!IsLooperThread()) {
        Quit(true);
        WaitForThread(INT64_MAX);
    }
    // Comes before the nodes are deleted, since Disconnect may still write the status text.
    Disconnect();
    for (DNode* child : std::initializer_list<DNode*>{mChannelName, mChannelURL, mUserName,
                                                      mPassword, mAbout, mAuthenticated, mSearch}) {
        child->Condemn(false);
        RemoveChild(child);
        delete child;
    }
    std::lock_guard<std::mutex> guard(mSecretLock);
    std::fill(mSecret.begin(), mSecret.end(), '\0');
}

DCollaborationTrackerClient::ConnectionHold::ConnectionHold(
    const DCollaborationTrackerClient& client)
    : mClient(client) {
    // Reading the pointer and raising the count under one lock leaves two outcomes: either
    // Disconnect has already taken the pointer and the hold is empty, or the hold is counted and
    // Disconnect waits for it.
    std::lock_guard<std::mutex> guard(mClient.mLooperLock);
    mNetwork = mClient.mNetwork;
    if (mNetwork) ++mClient.mHolds;
}

DCollaborationTrackerClient::ConnectionHold::~ConnectionHold() {
    // An empty hold was never counted, so it must not lower the count.
    if (!mNetwork) return;
    std::lock_guard<std::mutex> guard(mClient.mLooperLock);
    // Notifying with the lock still held keeps Disconnect from returning, and the client from
    // being destroyed, before notify_all is done with the condition variable.
    if (--mClient.mHolds == 0) mClient.mHoldsEnded.notify_all();
}

DNetworkLooper* DCollaborationTrackerClient::NetworkLooper() const {
    // The lock covers the read of the pointer, not the use of it afterwards. On another thread
    // than the client's, a ConnectionHold is needed to keep the looper alive.
    std::lock_guard<std::mutex> guard(mLooperLock);
    return mNetwork;
}

DString DCollaborationTrackerClient::ConnectedNodePath() const {
    std::lock_guard<std::mutex> guard(mLooperLock);
    // Without a connection the path is put together from "tracserv", the name CreateLooper gives
    // the looper, so callers get a path before the first connect too.
    return mNetwork ? mNetwork->ConnectedNode()->Path() : Path() + ".tracserv.connected";
}

bool DCollaborationTrackerClient::IsLoggedIn() const { return mAuthenticated->Value() == "true"; }

void DCollaborationTrackerClient::SetUserName(const DString& name) {
    mUserName->SetValue(name);
    SetLinkUserName(name);
    if (DPreferences* preferences = DPreferences::Get()) {
        DMessage setting;
        setting.AddString(kUserNameSetting, name);
        preferences->Save(setting);
    }
}

DString DCollaborationTrackerClient::Password() const {
    std::lock_guard<std::mutex> guard(mSecretLock);
    return mSecret;
}

void DCollaborationTrackerClient::SetPassword(const DString& password) {
    {
        std::lock_guard<std::mutex> guard(mSecretLock);
        // The old characters are overwritten first, because the assignment may release their
        // buffer or reuse only part of it.
        std::fill(mSecret.begin(), mSecret.end(), '\0');
        mSecret = password;
    }
    // The secret is stored before the mask is written, because Notify compares the mask with the
    // secret's length: "abc" gives "***", which matches three characters and is ignored. The write
    // is outside the lock since Notify calls Password, which takes the same non-recursive mutex.
    mPassword->SetValue(DString(password.size(), '*'));
}

DString DCollaborationTrackerClient::SessionId() const {
    std::lock_guard<std::mutex> guard(mSecretLock);
    return mSessionId;
}

void DCollaborationTrackerClient::SetSessionId(const DString& id) {
    std::lock_guard<std::mutex> guard(mSecretLock);
    mSessionId = id;
}

void DCollaborationTrackerClient::SetTrackerEndpoint(const DString& host, uint16_t port) {
    // Takes effect at the next CreateLooper; a connection that already exists keeps its endpoint.
    mTrackerHost = host;
    mTrackerPort = port;
    mEndpointSet = true;
}

DNode* DCollaborationTrackerClient::ApplicationNode() {
    // A node set with SetApplicationNode wins. Otherwise ".app" is looked up on each call and not
    // remembered, so an application that appears later is still found.
    if (DNode* application = mApplication.load()) return application;
    DNode* found = nullptr;
    FindNode(".app", found);
    return found;
}

void DCollaborationTrackerClient::PostToApplication(DMessagePtr message) {
    DNetworkLooper::Deliver(ApplicationNode(), std::move(message));
}

void DCollaborationTrackerClient::PostSimple(int32_t what, const char* key, const DString& value) {
    auto message = DMessage::Make(what);
    // Without a key the message carries its code alone, as kPopStatusMessage does.
    if (key) message->AddString(key, value);
    PostToApplication(message);
}

void DCollaborationTrackerClient::PostStatus(const DString& status) {
    PostSimple(kPushStatusMessage, "status", status);
}

DString DCollaborationTrackerClient::ClientName() {
    // Built at the first login that needs it and then kept, so a later change of the application
    // node does not alter the name.
    if (mClientName.empty()) mClientName = UserAgentText(ApplicationNode());
    return mClientName;
}

// Moves the name list only; RefreshCurrentChannel brings the URL list to the same index before it
// reads the URL.
void DCollaborationTrackerClient::SelectChoice(int index) { mChannelName->SelectIndex(index); }

// ---------------------------------------------------------------------------------------------

void DCollaborationTrackerClient::CreateLooper() {
    DNetworkLooper* network;
    {
        std::lock_guard<std::mutex> guard(mLooperLock);
        // A second "connect" or login while a connection exists, even one still being set up,
        // starts nothing new.
        if (mNetwork) return;
        mNetwork = new DNetworkLooper("tracserv");
        network = mNetwork;
    }
    // The looper is fully set up, and this client made a target of its connected node, before it
    // runs and starts to connect. Otherwise the first change to "true" could be missed and a
    // pending login would never go on.
    network->SetApplicationNode(ApplicationNode());
    network->SetProcedureTimeOut(mProcedureTimeOut.load());
    network->ConnectedNode()->AddTarget(this);
    AddChild(network);
    network->Run();
    if (mEndpointSet) {
        network->StartConnectThread(mTrackerHost, mTrackerPort);
    } else {
        network->StartConnectThread(TrackerHost(), TrackerPort());
    }
    mLoggedOut.store(false);
    mDisconnecting.store(false);
    // Covers a connection that is already up at this point; otherwise Notify sets mLinked when the
    // connected node turns "true".
    if (network->IsConnected()) {
        SetSessionId(network->SessionId());
        mLinked.store(true);
    }
}

// Makes the login call and waits for its result. With no connection or an empty password no call
// is made, reply stays null and the failure path runs.
void DCollaborationTrackerClient::Login() {
    Log("Tracker::Login\n");
    mLoginPending.store(true);
    PostStatus("LOGGING IN...");
    DMessagePtr reply;
    bool success = false;
    DNetworkLooper* network = NetworkLooper();
    const DString password = Password();
    if (network && !password.empty())
        success = network->LoginCall(mUserName->Value(), password, ClientName(), reply);
    if (success) {
        mNotCreator.store(false);
        // The session id is stored before the node says "true", so whoever reacts to that change
        // finds the id in place.
        SetSessionId(network->SessionId());
        mAuthenticated->SetValue("true");
        mConnectionLost.store(false);
        Log("Tracker::Login - premium days = %d\n", static_cast<int>(network->Premium()));
        SetStatusText(kStatusOnline);
    } else {
        if (reply) {
            // A reply without "authorized" keeps the 0 and counts as not authorized.
            int64_t authorized = 0;
            reply->FindInt64Item("authorized", authorized);
            if (authorized == 0) {
                SetStatusText(kStatusBadPassword);
                Log("Tracker::Login - NOT authorized\n");
            } else if (network->Premium() <= 0) {
                // Stays set until a login succeeds. Meanwhile the checks in Notify and Disconnect
                // keep their texts from replacing the creator message.
                mNotCreator.store(true);
                SetStatusText(kStatusNotCreator);
                auto notice = DMessage::Make(kValueMessage);
                notice->AddString("IsNotPremium", "");
                SendToTargets(notice);
                Log("Tracker::Login - NOT premium\n");
            } else {
                SetStatusText(kStatusOnline);
                Log("Tracker::Login - Unknown failure\n");
            }
        }
        DString status;
        if (!mNotCreator.load()) {
            // Can replace the text chosen above. A reply with no "authorized" and the status
            // "disconnected" first sets the wrong password text, then ends with the no connection
            // text and mConnectionLost set.
            if (reply && reply->FindStringItem("status", status)) {
                if (status == "disconnected") {
                    mConnectionLost.store(true);
                    SetStatusText(kStatusNoConnection);
                    Log("Tracker::Login - disconnected\n");
                } else {
                    SetStatusText(kStatusBadPassword);
                    Log("Tracker::Login - incorrect password\n");
                }
            } else {
                SetStatusText(kStatusOnline);
            }
        }
        // Logout does nothing unless a login was in force, so Disconnect is called as well. It
        // clears mLinked, and the next "login" command therefore starts with a new connection.
        Logout();
        Disconnect();
    }
    PostSimple(kPopStatusMessage);
    PostSimple(kBusyEndsMessage, "source", "login");
    // Matters after a success; on failure Disconnect has already cleared the flag.
    mLoginPending.store(false);
}

void DCollaborationTrackerClient::Logout() {
    // Makes repeated calls harmless, and also means that nothing below happens for a user who is
    // not logged in.
    if (!IsLoggedIn()) return;
    Log("Tracker::Logout\n");
    mLoginPending.store(false);
    mLoggedOut.store(true);
    // This change comes back to Notify, which empties the channel lists and disconnects. Until the
    // connection is gone, mLoggedOut makes OpenSong turn requests away.
    mAuthenticated->SetValue("false");
    SetSessionId("None");
}

void DCollaborationTrackerClient::Disconnect() {
    // Read first because the flag is cleared at the end. If SetDisconnecting announced the loss,
    // the status text says so, unless the creator message is to stay.
    const bool disconnecting = mDisconnecting.load();
    mLinked.store(false);
    if (disconnecting && !mNotCreator.load()) SetStatusText(kStatusNoConnection);
    DNetworkLooper* network;
    {
        std::lock_guard<std::mutex> guard(mLooperLock);
        network = mNetwork;
        // From here new holds come out empty and NetworkLooper returns null, so the count can only
        // fall while Disconnect waits.
        mNetwork = nullptr;
    }
    if (network) {
        // Deaf to the connection before it closes: its closing "not connected" would reach this
        // thread after a login that is already waiting for the next connection, and end it.
        network->ConnectedNode()->RemoveTarget(this);
        network->Close(false);
        {
            // Close has woken every call in flight; none waits for this thread, so they end.
            std::unique_lock<std::mutex> lock(mLooperLock);
            // The wait releases mLooperLock, which a hold's destructor needs to lower the count.
            // With no holds it returns at once.
            mHoldsEnded.wait(lock, [this] { return mHolds == 0; });
        }
        RemoveChild(network);
        // The looper's thread must have ended before the object is deleted.
        network->Quit(true);
        network->WaitForThread(INT64_MAX);
        network->Condemn(false);
        delete network;
    }
    // This part runs even without a connection, so each call resets the session and flags and
    // posts kPopStatusMessage.
    SetSessionId(DString());
    mLoggedOut.store(false);
    mDisconnecting.store(false);
    mLoginPending.store(false);
    PostSimple(kPopStatusMessage);
}

DMessagePtr DCollaborationTrackerClient::OpenSong(DMessagePtr request) {
    // Failure is reported by handing back the caller's own request, here and also when there is no
    // connection or no reply. A caller can compare the pointers to tell it from an answer.
    if (mLoggedOut.load() || !IsLoggedIn() || mDisconnecting.load()) return request;
    // The hold spans the call alone, so a Disconnect waiting for it waits for nothing else.
    const ConnectionHold hold(*this);
    if (!hold.Network()) return request;
    DMessagePtr reply = hold.Network()->CallProcedure("opensong", request);
    return reply ? reply : request;
}

void DCollaborationTrackerClient::EmptyChannelLists() {
    // The URLs change before the names, here and wherever both lists are filled. This client is a
    // target of mChannelName only, so when a name change is reported the URLs already match.
    mChannelURL->SetChoices({"none"});
    mChannelURL->SetValue("none");
    mChannelName->SetChoices({"loading"});
    mChannelName->SetValue("loading");
}

void DCollaborationTrackerClient::AddChatChannel() {
    DStringList titles, urls;
    mChannelName->Choices(titles);
    mChannelURL->Choices(urls);
    // The new entry goes to the end of both lists to keep the indexes paired: with two channels
    // loaded, "Chat" becomes index 2 in each.
    titles.push_back("Chat");
    urls.push_back("Chat");
    mChannelURL->SetChoices(urls);
    mChannelName->SetChoices(titles);
    mChannelName->SetValue("Chat");
}

// ---------------------------------------------------------------------------------------------

void DCollaborationTrackerClient::Handle(DMessagePtr message) {
    if (!message) return;
    // Received from the network: data to look at, never an action to run here.
    if (message->HasItem(".app.network.message.tag") && RunsAsLocalAction(message->What())) return;
    // Each message that gets this far is offered to the parser, and resource messages then still
    // go on to Notify and the targets.
    HandleResourceMessage(message);
    const int32_t what = message->What();
    DString command;
    // Caught before DLooper::Handle and Notify, so the message with the plain password reaches
    // neither CommandReceived nor the targets.
    if (what == kCommandMessage && message->FindStringItem("CommandValue", command) &&
        command == "setpassword") {
        {
            DString password;
            message->FindStringItem("password", password);
            SetPassword(password);
            return;
        }
    }
    if (RunsAsLocalAction(what) || what == kSourceGoneMessage) {
        DLooper::Handle(message);
    } else {
        Notify(message);
    }
}

void DCollaborationTrackerClient::Notify(DMessagePtr message) {
    if (!message) return;
    DNetworkLooper* network = NetworkLooper();
    DString value;
    // With the secret "abc", a typed "abcd" differs from "***" and becomes the secret. The node is
    // then set to "****", which comes back here, equals four stars and is ignored.
    if (message->FindString(mPassword->Path(), value)) {
        // The login face's password field writes what was typed into the node: it becomes the
        // secret and the node keeps only as many stars (which come back here, and are not a new
        // password). Neither goes on to the targets.
        if (value != DString(Password().size(), '*')) SetPassword(value);
        return;
    }
    // Handled only while logged out; during a login session the change is just passed on to the
    // targets.
    if (network && message->FindString(network->ConnectedNode()->Path(), value) && !IsLoggedIn()) {
        if (value == "true") {
            mLinked.store(true);
            auto request = DMessage::Make(DNetworkLooper::kProcedureMessage);
            auto* app = dynamic_cast<DApplication*>(ApplicationNode());
            request->AddString("edition", app ? app->ApplicationName() : DString("Lutemill"));
            request->AddString("version", app ? app->Version() : DString("0.0.0"));
            request->AddString("build", app ? app->BuildNumber() : DString("0"));
            DMessagePtr reply = network->CallProcedure("status", request);
            DString text, status;
            // A text from the server is preferred over its status code, and none of these branches
            // replaces the creator message.
            if (reply && reply->FindStringItem("message", text) && !mNotCreator.load()) {
                SetStatusText(text);
            } else if (reply && reply->FindStringItem("status", status) &&
                       status == "disconnected" && !mNotCreator.load()) {
                SetStatusText(kStatusNoConnection);
                Logout();
                Disconnect();
                mConnectionLost.store(true);
            } else if (!mNotCreator.load()) {
                SetStatusText(kStatusOnline);
            }
            // If the status call found the connection lost, Disconnect has cleared the flag, so no
            // login is tried on a deleted connection.
            if (mLoginPending.load()) Login();
        } else {
            // Testing and clearing in one step posts the end of the busy state once for each
            // pending login.
            if (mLoginPending.exchange(false)) PostSimple(kBusyEndsMessage, "source", "login");
            if (network->ConnectFailed()) {
                SetStatusText(kStatusNoConnection);
                // Logout returns at once unless the node reads "true", so the node is set first to
                // let Logout run through and leave it at "false".
                mAuthenticated->SetValue("true");
                Logout();
                Disconnect();
            } else {
                SetStatusText(kStatusOnline);
            }
        }
    } else if (network && message->FindString(mAuthenticated->Path(), value)) {
        if (value == "true") {
            // The answer arrives as begin, item and end messages in Handle and finishes in
            // ResourceReceived.
            network->RequestResourceSimple(kCollaborationLists, Path());
        } else {
            EmptyChannelLists();
            Disconnect();
        }
    } else if (message->HasItem("connect")) {
        CreateLooper();
    } else if (message->HasItem("disconnect")) {
        Disconnect();
    }
    SendToTargets(message);
}

void DCollaborationTrackerClient::CommandReceived(const DString& command, DMessagePtr message) {
    DNetworkLooper* network = NetworkLooper();
    // Taken from the live connection, so it is empty when there is none.
    const DString slug = network ? network->SessionId() : DString();
    DString text;
    if (command == "create") {
        NetServicesURL("collab.create", mUserName->Value(), slug);
    } else if (command == "account") {
        NetServicesURL("user.profile", mUserName->Value(), slug);
    } else if (command == "launchlinkurl") {
        if (message->FindStringItem("url", text)) NetServicesURL("collab.page", text, slug);
    } else if (command == "launchlinkmember") {
        if (message->FindStringItem("creator", text)) NetServicesURL("user.profile", text, slug);
    } else if (command == "open") {
        message->FindStringItem("url", text);
        PostSimple(kOpenSongMessage, "url", text);
    } else if (command == "login") {
        if (IsLoggedIn()) return;
        // With a link the login runs right here. Without one it is only marked as pending, and
        // Notify carries it out when the connected node turns "true".
        if (mLinked.load()) {
            PostSimple(kBusyMessage, "source", "DCollaborationTrackerClient login");
            Login();
        } else {
            SetStatusText(mNotCreator.load() ? "You must have a creator account to use Jamtether. "
                                               "Connecting to Jamtether server."
                                             : "Connecting to Jamtether server.");
            PostSimple(kBusyMessage, "source", "DCollaborationTrackerClient login");
            // Set before CreateLooper so that the flag is in place whenever the connection reports
            // itself.
            mLoginPending.store(true);
            CreateLooper();
        }
    } else if (command == "forgotpassword") {
        OpenURL(PasswordResetURL());
    } else if (command == "buynow") {
        OpenURL(CreatorURL());
    } else if (command == "logout") {
        PostSimple(kBusyMessage, "source", "DCollaborationTrackerClient logout");
        PostStatus("LOGGING OUT...");
        Logout();
        mChannelURL->SelectIndex(0);
        mChannelName->SelectIndex(0);
        auto logout = DMessage::Make(kCommandMessage);
        logout->AddString("CommandValue", "logout");
        PostToApplication(logout);
    }
}

void DCollaborationTrackerClient::RefreshCurrentChannel(DMessagePtr message) {
    DString destination;
    // "collabviewpath" names where the channel's content is to be delivered; without it there is
    // nothing to request.
    if (!message || !message->FindStringItem("collabviewpath", destination)) return;
    const int32_t index = mChannelName->SelectedIndex();
    if (index < 0) return;
    // The selected name decides the URL: index 1 in the names picks entry 1 of the URLs.
    mChannelURL->SelectIndex(index);
    const DString url = mChannelURL->Value();
    if (url.empty()) return;
    auto request = DMessage::Make(0);
    const DString search = mSearch->Value();
    // An empty search sends no "SearchableText" at all, so the request is for the plain channel.
    if (!search.empty()) request->AddString("SearchableText", search);
    DNetworkLooper* network = NetworkLooper();
    if (network && network->IsConnected()) {
        if (mLoginPending.exchange(false))
            PostSimple(kBusyEndsMessage, "source", "RefreshCurrentChannel");
        network->RequestResource(url, destination, request);
    } else {
        // Without a live connection the login cannot continue, so the user is logged out instead
        // of being shown a stale channel.
        Logout();
    }
}

void DCollaborationTrackerClient::ResourceReceived(const DString& name, DMessagePtr header,
                                                   const std::list<DMessagePtr>& items) {
    // Drops lists that arrive after a logout, as well as other resources and an end that had no
    // begin.
    if (!IsLoggedIn() || name != kCollaborationLists) return;
    DStringList titles, urls;
    for (const DMessagePtr& item : items) {
        DString text;
        if (item->FindStringItem("title", text)) titles.push_back(text);
        if (item->FindStringItem("url", text)) urls.push_back(text);
    }
    mChannelURL->SetChoices(urls);
    mChannelName->SetChoices(titles);
    // Selects the first channel in both lists, again the URL before the name.
    mChannelURL->SelectIndex(0);
    mChannelName->SelectIndex(0);
}

}  // namespace quillfen
