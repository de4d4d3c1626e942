#pragma once
// Hands the recording surface's builders and custom controls to the panel factory's registry:
// the riff recorder, riff list, song, song layers and layer panels, and the controls "LayerView",
// "TimeLine", "RiffList" and "songtimeline". The builders check the skin folder the factory was
// made with on first use (DSurfacePanels::Create) and throw DException with the file named when
// a panel or the colour grid is missing, so the program stops at start-up with that message.
//
// Threads: once, on the start-up path, before the main window is built.

namespace quillfen {

void RegisterSurfacePanels();

}  // namespace quillfen
