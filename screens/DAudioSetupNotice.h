#pragma once
// The notice that no audio device could be opened: a bubble over the main window that points at
// the input panel's audio set-up button, with an "Audio Setup" button that opens the set-up (as
// the panel's button does) and a "Close" button. The bubble is a window of its own named by the
// notice's caption. It stays until the user closes it or goes to the set-up, or until the
// application lets the notice go (a device plays).
//
// Threads: the application's thread, which is also JUCE's message thread.

#include <memory>

#include "app/DAudioNotice.h"
#include "screens/DJuceBubble.h"

namespace quillfen {

class DNode;
class DWindow;

class DAudioSetupNotice : public DAudioNotice, private juce::Button::Listener {
public:
    // The view the bubble points at, below the main window's main view.
    static constexpr const char* kTarget = "inputpanel.AudioSetup";

    DAudioSetupNotice(DNode* application, DWindow* window);
    ~DAudioSetupNotice() override;

    void Show(const DString& caption, const DString& text) override;
    void PositionBubble() override;

    DJuceBubbleMessageComponent* Bubble() const { return mBubble.get(); }

private:
    void buttonClicked(juce::Button* button) override;
    juce::Point<int> TargetPoint() const;
    // Lets the bubble go after the button's callback has returned.
    void Dismiss();

    DNode* mApplication;
    DWindow* mWindow;
    std::unique_ptr<DJuceBubbleMessageComponent> mBubble;
};

// Has the program's application show this notice.
void InstallAudioSetupNotice();

}  // namespace quillfen
