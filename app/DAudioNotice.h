#pragma once
// What the application knows of the notice that it found no audio device and runs silently: it
// asks for the notice once the start-up has finished (and again whenever a device the user chose
// could not be opened either), and lets it go once a device plays. The notice itself is one of
// the screens (a bubble that points at the audio set-up button), which the application core
// never names: the program installs its maker.
//
// Threads: the application's thread, which is also the display's message thread.

#include <functional>
#include <memory>

#include "core/DString.h"

namespace quillfen {

class DNode;
class DWindow;

class DAudioNotice {
public:
    virtual ~DAudioNotice() = default;
    // Shows the notice unless it is up already.
    virtual void Show(const DString& caption, const DString& text) = 0;
    // The main window moved: the notice follows it.
    virtual void PositionBubble() = 0;
};

// Makes the notice for the main window (null without one); the application is where the
// notice's "Audio Setup" sends the user.
using DAudioNoticeMaker =
    std::function<std::unique_ptr<DAudioNotice>(DNode* application, DWindow* window)>;

}  // namespace quillfen
