#pragma once
// Gives the controls that show the collaboration's state (the layer icon buttons) the program's
// view of it: whether the user is logged in, whether the riff bridge is connected, the pictures
// of user icons, and the tracker client that opens a member's page. The main view calls it once
// before it builds its panels.
//
// Threads: any; the answers are read on the window threads.

namespace quillfen {

void ConnectControlsToCollaboration();

// Registers the link view ("jamtether", with its collaboration and chat views) with the panel
// factory, and connects the controls as above. Called once, before the main view is built.
void RegisterCollaborationScreens();

}  // namespace quillfen
