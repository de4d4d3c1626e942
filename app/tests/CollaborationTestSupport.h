#pragma once
// A tracker and a collaboration server of the test peer that let "ann" log in and open the
// collaboration song "Song One", and the login the program's tracker client makes with them.

#include "core/DMessage.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/DNetworkLooper.h"
#include "net/tests/TestPeer.h"

namespace quillfen::apptest {

inline void ServeSongOne(peer::Server& tracker, peer::Server& collaboration) {
    tracker.SetReply("status", peer::Frame().Set("message", "Welcome"));
    tracker.SetReply("login",
                     peer::Frame().Set("authorized", 1).Set("sessionid", "s-1").Set("premium", 30));
    collaboration.SetReply(
        "login", peer::Frame().Set("authorized", 1).Set("sessionid", "s-2").Set("premium", 30));
    tracker.SetReply("opensong", peer::Frame()
                                     .Set("server", "127.0.0.1")
                                     .Set("port", int64_t(collaboration.Port()))
                                     .Set("title", "Song One")
                                     .Set("creator", "ann"));
}

// Points the client at the tracker and asks it to log "ann" in; the caller waits for the login.
inline void LogInAsAnn(DCollaborationTrackerClient* client, const peer::Server& tracker) {
    client->SetTrackerEndpoint("127.0.0.1", tracker.Port());
    client->SetUserName("ann");
    client->SetPassword("secret");
    auto login = DMessage::Make(kCommandMessage);
    login->AddString("CommandValue", "login");
    DNetworkLooper::Deliver(client, login);
}

}  // namespace quillfen::apptest
