#pragma once
// What the screens ask of an open collaboration: whether its connection is up, and as whom.
// Threads: the caller's (a window's thread); the bridge answers from atomics and its own locks.

#include "core/DString.h"

namespace quillfen {

class DCollaborationBridge;
class DNode;

// The application's collaboration bridge while its connection is up, else null; found from any
// node of the application's tree.
DCollaborationBridge* ConnectedCollaboration(DNode* from);

}  // namespace quillfen
