/*
 * Takes the tree's root from the given node, casts it to the application and returns its bridge;
 * any failed step gives null.
 */
#include "screens/DScreenSession.h"

#include "app/DLarkspurApp.h"
#include "net/DCollaborationBridge.h"

namespace quillfen {

DCollaborationBridge* ConnectedCollaboration(DNode* from) {
    DNode* root = nullptr;
    if (!from || !from->FindNode(".", root)) return nullptr;
    auto* app = dynamic_cast<DLarkspurApp*>(root);
    DCollaborationBridge* bridge = app ? app->Bridge() : nullptr;
    return bridge && bridge->IsConnected() ? bridge : nullptr;
}

}  // namespace quillfen
