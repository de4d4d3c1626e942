#include "screens/DAudioSetupNotice.h"

#include "app/DLarkspurApp.h"
#include "core/DMessage.h"
#include "ui/framework/DMainViewBase.h"
#include "ui/framework/DWindow.h"
#include "screens/DLarkspurWalkThrough.h"

namespace quillfen {

DAudioSetupNotice::DAudioSetupNotice(DNode* application, DWindow* window)
    : mApplication(application), mWindow(window) {}

DAudioSetupNotice::~DAudioSetupNotice() {
    if (mBubble) {
        mBubble->audioSetupButton.removeListener(this);
        mBubble->exitButton.removeListener(this);
    }
}

juce::Point<int> DAudioSetupNotice::TargetPoint() const {
    if (!mApplication || !mWindow) return {};
    const DString path =
        mWindow->Path() + ".winvu." + DMainViewBase::kName + "." + DString(kTarget);
    return DLarkspurWalkThrough::ViewPoint(*mApplication, path,
                                           DJuceBubbleMessageComponent::kAbove);
}

void DAudioSetupNotice::Show(const DString& caption, const DString& text) {
    if (mBubble && mBubble->isVisible()) return;
    mBubble = std::make_unique<DJuceBubbleMessageComponent>(false, false, true, false);
    mBubble->setName(juce::String::fromUTF8(caption.CStr()));
    // Here the button opens the set-up itself, not its help page; and the notice closes, where
    // the tutorial's bubble exits the tutorial.
    mBubble->audioSetupButton.setTooltip("Choose the audio device");
    mBubble->exitButton.setButtonText("Close");
    mBubble->audioSetupButton.addListener(this);
    mBubble->exitButton.addListener(this);
    mBubble->SetAllowedPlacement(DJuceBubbleMessageComponent::kAbove);
    void* native = mWindow ? reinterpret_cast<void*>(uintptr_t(mWindow->NativeHandle())) : nullptr;
    if (mWindow)
        mBubble->KeepWithin({0, 0, int(mWindow->Frame().width), int(mWindow->Frame().height)});
    mBubble->AddToWindow(native);
    const juce::Point<int> at = TargetPoint();
    mBubble->ShowAt(at.x, at.y, juce::String::fromUTF8(text.CStr()), "", 0, 0, false, false, true);
    mBubble->toFront(false);
}

void DAudioSetupNotice::PositionBubble() {
    if (!mBubble) return;
    mBubble->PointAt(TargetPoint());
    mBubble->repaint();
}

void DAudioSetupNotice::Dismiss() {
    if (!mBubble) return;
    mBubble->audioSetupButton.removeListener(this);
    mBubble->exitButton.removeListener(this);
    mBubble->setVisible(false);
    // Deleting the bubble inside its own button's callback would pull the button away under
    // JUCE: it goes once the callback has returned.
    juce::MessageManager::callAsync([gone = juce::Component::SafePointer<juce::Component>(
                                         mBubble.release())] { delete gone.getComponent(); });
}

void DAudioSetupNotice::buttonClicked(juce::Button* button) {
    if (!mBubble) return;
    if (button == &mBubble->audioSetupButton && mApplication) {
        // As the input panel's button sends it: the set-up runs from the application's loop,
        // after this callback.
        auto command = DMessage::Make(kCommandMessage);
        command->AddString("CommandValue", "audio setup");
        mApplication->PostMessage(mApplication, command);
    }
    Dismiss();
}

void InstallAudioSetupNotice() {
    DLarkspurApp::SetAudioNoticeMaker(
        [](DNode* application, DWindow* window) -> std::unique_ptr<DAudioNotice> {
            if (!window) return nullptr;
            return std::make_unique<DAudioSetupNotice>(application, window);
        });
}

}  // namespace quillfen
