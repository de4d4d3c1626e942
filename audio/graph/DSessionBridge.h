#pragma once
// The hook through which parameter nodes report a user's edit to an open collaboration session.
// The collaboration subsystem sets the bridge node when a session opens and clears it when the
// session closes; with no bridge set the nodes report the edit up their own tree instead.

#include "core/DString.h"

namespace quillfen {

class DNode;

// The bridge node of the open session, or null.
DNode* TheSessionBridge();
void SetTheSessionBridge(DNode* bridge);

// Only the riffs' own nodes (live riffs and the tape riff) travel to collaborators.
bool IsBridgedPath(const DString& path);

// Command code of a parameter change sent to the bridge.
constexpr int32_t kBridgeParameterChange = 19;

}  // namespace quillfen
