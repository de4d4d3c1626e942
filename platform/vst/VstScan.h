// The plug-in check a host runs in a child process before it lets a plug-in file into its own:
// load the library, call the entry, open the effect, run a few blocks, close it and unload. Any
// of these may crash, hang, abort or exit; in the child that ends only the child. The blocks
// have guard zones around them: a plug-in that writes outside a block is refused. A plug-in that
// starts a process of its own (a fork in its entry makes a second copy of the host) is refused
// too, and every such process is ended: the checker leaves no process behind (the scanner
// program is a subreaper, so even a process that left its parent comes back to it).
//
// The child reports on its standard output, one line each, as it gets there:
//   "stage <step>" before each step (the steps below, in order),
//   then "usable <effect name>" or "refused <reason a user can read>".
// The host reads the last stage line to tell where a child that ended otherwise stopped.
#pragma once

#include <string>

namespace Vst::Scan {

inline constexpr const char* kStages[] = {"load", "entry", "open", "process", "close", "unload"};
// Frames and count of the blocks run; every host block this size or smaller is covered.
inline constexpr int kBlockFrames = 512;
inline constexpr int kBlocks = 8;
// The channels a host hands the plug-in (the amp slot's two).
inline constexpr int kChannels = 2;

// Runs the check on the plug-in file in this process, writing the lines above to outputFd;
// answers the scanner program's exit status: 0 usable, 1 refused.
int checkHere(const std::string& path, int outputFd);

}  // namespace Vst::Scan
