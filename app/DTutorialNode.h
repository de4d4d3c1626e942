#pragma once
// What the application knows of the first-run tutorial: a node it makes on the "walkthrough"
// command through the maker the program installs (the tutorial itself is one of the screens,
// which the application core never names), starts, moves with the main window, hands the user's
// commands to, and deletes on "endwalkthrough".
//
// Threads: the application's thread, which is also the display's message thread.

#include <functional>

#include "core/DNode.h"

namespace quillfen {

class DWindow;

class DTutorialNode : public DNode {
public:
    using DNode::DNode;
    // From the first step; with asioNoticeOnly the single notice that an ASIO driver is needed.
    virtual void Load(bool asioNoticeOnly) = 0;
    // The main window moved: the bubble follows it.
    virtual void PositionBubble() = 0;
};

// Makes the tutorial for the main window; needsAsio when the program runs on the PortAudio
// driver. None installed: the program has no tutorial.
using DTutorialMaker = std::function<DTutorialNode*(bool needsAsio, DWindow* window)>;

}  // namespace quillfen
