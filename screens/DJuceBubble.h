#pragma once
// The tutorial's speech bubble and the look-and-feel that paints it: an orange rounded shape
// with a light outline and, optionally, an arrow towards the control being explained. The bubble
// holds its text, a row of buttons (Back, Continue, Audio Setup, Exit), on the first step a
// language box and a "Show Tutorial On Launch" check box, and clickable pictures.
//
// Geometry: getContentSize lays the controls out in content pixels; the bubble's content starts
// kContentInset pixels into the component (the arrow's length on each side), which the layout
// adds to every child's place.
//
// Threads: JUCE's message thread only (the application's thread in the program).

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quillfen {

class DJuceLookAndFeel : public juce::LookAndFeel_V4 {
public:
    DJuceLookAndFeel();
    ~DJuceLookAndFeel() override;

    // The side of the body the arrow leaves from: 0 top, 1 left, 2 bottom, 3 right.
    static int ArrowSide(const juce::Point<float>& tip, const juce::Rectangle<float>& body);
    void drawBubble(juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                    const juce::Rectangle<float>& body) override;

    bool arrow = false;
    // How far the bubble was moved to stay inside its window: the arrow still points at the
    // control, which now lies this much further back in the bubble's own pixels.
    juce::Point<float> tipShift;
};

class DJuceBubbleMessageComponent : public juce::BubbleComponent, private juce::Timer {
public:
    enum Placement : int { kNone = 0, kAbove = 1, kBelow = 2, kLeft = 4, kRight = 8 };
    static constexpr int kContentInset = 10;
    static constexpr int kTimerMilliseconds = 77;
    static constexpr int kFadeOutMilliseconds = 150;

    DJuceBubbleMessageComponent(bool showBack, bool showContinue, bool showAudioSetup,
                                bool showLanguage);
    ~DJuceBubbleMessageComponent() override;

    void SetAllowedPlacement(int placement);
    int AllowedPlacement() const { return mPlacement; }
    // A positive time sets the expiry to now + milliseconds; zero or less clears it.
    void SetFadeTime(int64_t milliseconds);
    // Shows the bubble as a window of its own, inside the native window given (its position is
    // then in that window's pixels), or on the desktop for none.
    void AddToWindow(void* nativeParent);
    // Keeps the bubble inside the area (in the pixels its position is given in): a bubble for a
    // control near the window's edge would otherwise hang off the window, even off the screen.
    void KeepWithin(const juce::Rectangle<int>& area) { mArea = area; }
    // Places the bubble's arrow tip at the point, the bubble kept within its area.
    void PointAt(juce::Point<int> tip);
    void ShowAt(int x, int y, const juce::String& text, const juce::String& typeface,
                int delayMilliseconds, int durationMilliseconds, bool removeWhenClicked,
                bool deleteAfterUse, bool arrow);
    // A picture named by its address, shown as a clickable button; null for an empty image.
    juce::DrawableButton* AddImageButton(const juce::String& url, const juce::Image& image);

    void paint(juce::Graphics& g) override;
    void getContentSize(int& width, int& height) override;
    void paintContent(juce::Graphics& g, int width, int height) override;

    bool IsShowPending() const { return mShowTime != 0; }
    int64_t ExpiryTime() const { return mExpiryTime; }
    const std::vector<std::unique_ptr<juce::DrawableButton>>& Pictures() const { return mPictures; }
    DJuceLookAndFeel& Look() { return *mLook; }
    // The system's millisecond tick count, widened.
    static int64_t Now();

    juce::ComboBox languageBox{"ComboBox"};
    juce::ToggleButton launchBox;
    juce::TextButton backButton{"Back"};
    juce::TextButton continueButton{"Continue"};
    juce::TextButton audioSetupButton{"Audio Setup", "Audio Setup Help"};
    juce::TextButton exitButton{"Exit"};

private:
    void timerCallback() override;
    void LayOutText(int width, bool balanced);
    void Place(juce::Component& child, int x, int y, int width, int height);
    void Finish();
    void Hide();
    // The component of the native window the bubble lives in; null on the desktop or when that
    // window is not one of JUCE's.
    juce::Component* ParentWindow() const;

    std::unique_ptr<DJuceLookAndFeel> mLook;
    std::vector<std::unique_ptr<juce::DrawableButton>> mPictures;
    juce::AttributedString mText;
    juce::TextLayout mLayout;
    int mFadeTime = kFadeOutMilliseconds;
    int mClickCount = 0;
    int mPlacement = kNone;
    juce::Rectangle<int> mArea;
    // The native window the bubble lives in; null on the desktop.
    void* mParent = nullptr;
    int64_t mShowTime = 0;
    int64_t mExpiryTime = 0;
    bool mDeleteAfterUse = false;
};

}  // namespace quillfen
