/*
 * Hands the icon buttons a set of callbacks and registers the builder of the link view.
 * RegisterCollaborationScreens does both, connecting the buttons first.
 */
#include "screens/DCollaborationHooks.h"

#include "net/DCollaborationTrackerClient.h"
#include "net/DWebLinks.h"
#include "ui/controls/DIconButton.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "screens/DCollaborationView.h"
#include "screens/DLinkView.h"

namespace quillfen {

void ConnectControlsToCollaboration() {
    DIconButton::Collaboration collaboration;
    // The callbacks ask again at each call, so a button sees the present state and not the one at
    // registration.
    collaboration.loggedIn = [] { return TheTrackerClient()->IsLoggedIn(); };
    collaboration.connected = [] { return CollaborationBridgeConnected(); };
    collaboration.iconURL = &UserIconURLFrom;
    collaboration.userName = &IconReferenceUserName;
    collaboration.trackerClient = [] { return static_cast<DNode*>(TheTrackerClient()); };
    DIconButton::SetCollaboration(std::move(collaboration));
}

void RegisterCollaborationScreens() {
    ConnectControlsToCollaboration();
    DLarkspurPanelFactory::RegisterBuilder(
        DLarkspurPanelFactory::kLinkView,
        [](DLarkspurPanelFactory& factory, bool) -> std::unique_ptr<DView> {
            // The builder runs when the factory is asked for this view, so the resource path is
            // read then and not at registration.
            return std::make_unique<DLinkView>(DLarkspurPanelFactory::kLinkView,
                                               DRect{0, 0, 80, 400}, factory.ResourcePath());
        });
}

}  // namespace quillfen
