/*
 * Gives DIconButton the callbacks through which it learns login state, bridge connection, user
 * icons and names, and the tracker client; the lambdas look up the client or bridge on each call,
 * so no pointer is held here.
 */
#include "ui/screens/DCollaborationHooks.h"

#include "net/DCollaborationTrackerClient.h"
#include "net/DWebLinks.h"
#include "ui/controls/DIconButton.h"
#include "ui/screens/DCollaborationView.h"

namespace quillfen {

void ConnectControlsToCollaboration() {
    DIconButton::Collaboration collaboration;
    collaboration.loggedIn = [] { return TheTrackerClient()->IsLoggedIn(); };
    collaboration.connected = [] { return ConnectedCollaborationBridge() != nullptr; };
    collaboration.iconURL = &UserIconURLFrom;
    collaboration.userName = &IconReferenceUserName;
    collaboration.trackerClient = [] { return static_cast<DNode*>(TheTrackerClient()); };
    DIconButton::SetCollaboration(std::move(collaboration));
}

}  // namespace quillfen
