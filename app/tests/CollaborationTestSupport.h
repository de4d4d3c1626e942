#pragma once
// A tracker and a collaboration server of the test peer that let "ann" log in and open the
// collaboration song "Song One", and the login the program's tracker client makes with them.

#include "core/DMessage.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/DNetworkLooper.h"
#include "net/tests/TestPeer.h"

namespace quillfen::apptest {

// Replies that log anyone in (with the sessions given) and open the collaboration song `title`
// of "ann" on `collaboration`.
inline void ServeSong(peer::Server& tracker, peer::Server& collaboration, const char* title,
                      const char* trackerSession, const char* collaborationSession) {
    tracker.SetReply("status", peer::Frame().Set("message", "Welcome"));
    tracker.SetReply(
        "login",
        peer::Frame().Set("authorized", 1).Set("sessionid", trackerSession).Set("premium", 30));
    collaboration.SetReply("login", peer::Frame()
                                        .Set("authorized", 1)
                                        .Set("sessionid", collaborationSession)
                                        .Set("premium", 30));
    tracker.SetReply("opensong", peer::Frame()
                                     .Set("server", "127.0.0.1")
                                     .Set("port", int64_t(collaboration.Port()))
                                     .Set("title", title)
                                     .Set("creator", "ann"));
}

inline void ServeSongOne(peer::Server& tracker, peer::Server& collaboration) {
    ServeSong(tracker, collaboration, "Song One", "s-1", "s-2");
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
