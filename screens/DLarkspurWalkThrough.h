#pragma once
// The first-run tutorial "WalkThrough": one speech bubble at a time points at the control a step
// explains, and the step ends when the user does what it asks (Continue, switching a page,
// changing tempo or length, playing, stopping, recording, picking a drum part, opening the
// effects, choosing an amplifier, sending a command). Texts come from "<language>.walkthrough.txt"
// in the resources folder (JUCE's localised-strings format); the first bubble offers the language
// and whether the tutorial runs at every start ("ShowTutorialOnLaunch").
//
// Pictures of the ASIO notice are fetched through the URL picture cache on one looper of the
// process, never on the message thread: the bubble shows at once and a picture joins it
// when it arrives, so a slow or silent server only leaves the pictures out (the HTTP layer's
// time-outs end the fetch). Clicks open only http and https addresses, through OpenURL.
//
// Threads: a node of the application, whose thread is also JUCE's message thread: messages,
// notices, button and combo-box callbacks and the bubbles all run there. It reads the geometry of
// the main window's views (the window's thread owns them) only to place the bubble.

#include <functional>
#include <memory>
#include <vector>

#include "app/DTutorialNode.h"
#include "audio/graph/DTransportWatcher.h"
#include "core/DLooper.h"
#include "screens/DJuceBubble.h"

namespace quillfen {

class DWindow;

class DLarkspurWalkThrough : public DTutorialNode,
                             public DTransportWatcher,
                             private juce::Button::Listener,
                             private juce::ComboBox::Listener {
public:
    struct Step {
        DString name;
        juce::String text;
        DString key;
        DString viewPath;
        int32_t placement;
    };
    static constexpr const char* kPreference = "ShowTutorialOnLaunch";
    static constexpr int kFadeMilliseconds = 1000;

    // resources: the folder of the translation files, ending with "/" (the program's resources
    // folder when empty).
    DLarkspurWalkThrough(bool needsAsio, DWindow* window, const DString& resources = DString());
    ~DLarkspurWalkThrough() override;

    void Load(bool asioNoticeOnly) override;
    void PositionBubble() override;
    void SetLanguage(const DString& language);
    void ShowNext();
    void Back();
    void End();

    void Handle(DMessagePtr message) override;
    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void TempoChanged(int64_t) override { Finish("TempoChanged"); }
    void LengthChanged(int64_t) override { Finish("LengthChanged"); }
    void Stopped() override { Finish("Stopped"); }
    void Playing() override { Finish("Playing"); }
    void Recording() override { Finish("Recording"); }

    // What the tests and the application look at.
    const std::vector<Step>& Steps() const { return mSteps; }
    int32_t CurrentStep() const { return mCurrent; }
    int32_t PreviousStep() const { return mPrevious; }
    DJuceBubbleMessageComponent* Bubble() const { return mBubble; }
    const std::vector<juce::String>& Languages() const { return mLanguages; }
    const DString& Language() const { return mLanguage; }
    // The current step's target in pixels of the main window's client area.
    juce::Point<int> TargetPoint() const;
    // Where a bubble placed so points at the view (a path as the node tree's lookup from the
    // node takes it), in pixels of the main window's client area; (0, 0) for no such view.
    static juce::Point<int> ViewPoint(DNode& from, const DString& viewPath, int32_t placement);
    // The picture addresses of the ASIO notice.
    static std::vector<DString> PictureUrls();
    // Where clicked pages go; OpenURL unless a test replaces it.
    std::function<bool(const DString&)> openUrl;

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

private:
    void BuildSteps();
    void BuildAsioNotice();
    void Observe(const DString& path);
    void Finish(const char* key);
    void FetchPictures();
    void PictureArrived(const DString& url, const juce::Image& image);
    void DropBubble();
    DString StepKey() const;
    DString Absolute(const DString& path) const;
    DString MainViewPath() const;

    std::vector<juce::String> mLanguages;
    std::vector<Step> mSteps;
    DWindow* mWindow;
    DString mResources;
    bool mNeedsAsio;
    bool mLoaded = false;
    int32_t mCurrent = 0;
    int32_t mPrevious = 0;
    DJuceBubbleMessageComponent* mBubble = nullptr;
    DString mLanguage = "english";
    std::vector<DNode*> mObserved;
    // Bubbles let go to fade out on their own; the tutorial deletes those still there when it
    // goes, with their fades, while the display is still up.
    std::vector<juce::Component::SafePointer<DJuceBubbleMessageComponent>> mFading;
    // Tells a picture that arrives late (fetched on the process's picture looper) whether the
    // tutorial is still there.
    std::shared_ptr<DLarkspurWalkThrough*> mToken;
};

// Installs the tutorial as the one the application makes on "walkthrough". Called once by the
// program at start-up.
void InstallLarkspurWalkThrough();

}  // namespace quillfen
