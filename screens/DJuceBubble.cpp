#include "screens/DJuceBubble.h"

#include <algorithm>

namespace quillfen {

namespace {

const juce::Colour kBubbleOrange(211, 93, 0);
const juce::Colour kBubbleLight(238, 238, 238);

void BubbleWhiteButton(juce::TextButton& button) {
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::white);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
}

}  // namespace

DJuceLookAndFeel::DJuceLookAndFeel() {
    setColour(juce::TooltipWindow::backgroundColourId, kBubbleOrange);
    setColour(juce::TooltipWindow::textColourId, kBubbleLight);
    setColour(juce::TooltipWindow::outlineColourId, kBubbleLight);
}

DJuceLookAndFeel::~DJuceLookAndFeel() = default;

int DJuceLookAndFeel::ArrowSide(const juce::Point<float>& tip, const juce::Rectangle<float>& body) {
    if (tip.x < body.getX()) return 1;
    if (tip.x > body.getRight()) return 3;
    if (body.getBottom() < tip.y) return 2;
    return 0;
}

void DJuceLookAndFeel::drawBubble(juce::Graphics& g, juce::BubbleComponent&,
                                  const juce::Point<float>& tip,
                                  const juce::Rectangle<float>& body) {
    const juce::Rectangle<float> box = body.reduced(2.0f);
    juce::Path path;
    if (arrow) {
        const float arrowWidth = std::min({15.0f, 0.3f * body.getWidth(), 0.3f * body.getHeight()});
        // The arrow leaves from the side it did before the bubble was moved, at least a corner's
        // width from the ends of that side.
        juce::Point<float> at = tip - tipShift;
        const float margin = 5.0f + arrowWidth;
        if (at.y < box.getY() || at.y > box.getBottom())
            at.x = std::clamp(at.x, box.getX() + margin,
                              std::max(box.getX(), box.getRight() - margin));
        else
            at.y = std::clamp(at.y, box.getY() + margin,
                              std::max(box.getY(), box.getBottom() - margin));
        // The area the arrow may reach must hold the tip itself: an empty rectangle at the tip
        // adds nothing to a union, and a tip outside the area draws no arrow at all.
        const juce::Rectangle<float> reach =
            box.getUnion(juce::Rectangle<float>(at.x - 1.0f, at.y - 1.0f, 2.0f, 2.0f));
        path.addBubble(box, reach, at, 5.0f, arrowWidth);
    } else {
        path.addRoundedRectangle(box, 5.0f);
    }
    g.setColour(findColour(juce::TooltipWindow::backgroundColourId));
    g.fillPath(path);
    g.setColour(findColour(juce::TooltipWindow::textColourId));
    g.strokePath(path, juce::PathStrokeType(1.33f));
}

DJuceBubbleMessageComponent::DJuceBubbleMessageComponent(bool showBack, bool showContinue,
                                                         bool showAudioSetup, bool showLanguage)
    : mLook(std::make_unique<DJuceLookAndFeel>()) {
    launchBox.setName("CheckBox");
    setLookAndFeel(mLook.get());
    // Made whether asked or not; only the asked ones join the bubble.
    if (showLanguage) {
        languageBox.setColour(juce::ComboBox::outlineColourId, juce::Colours::white);
        languageBox.setColour(juce::ComboBox::buttonColourId, juce::Colours::white);
        launchBox.setColour(juce::ToggleButton::textColourId, juce::Colours::white);
        addAndMakeVisible(languageBox);
        addAndMakeVisible(launchBox);
    }
    const std::pair<juce::TextButton*, bool> buttons[] = {{&backButton, showBack},
                                                          {&continueButton, showContinue},
                                                          {&audioSetupButton, showAudioSetup},
                                                          {&exitButton, true}};
    for (const auto& [button, shown] : buttons) {
        if (!shown) continue;
        BubbleWhiteButton(*button);
        addAndMakeVisible(*button);
    }
}

DJuceBubbleMessageComponent::~DJuceBubbleMessageComponent() {
    stopTimer();
    for (auto& picture : mPictures) removeChildComponent(picture.get());
    // The children go before the look-and-feel they are drawn with.
    removeAllChildren();
    setLookAndFeel(nullptr);
}

int64_t DJuceBubbleMessageComponent::Now() {
    return int64_t(juce::Time::getMillisecondCounterHiRes());
}

void DJuceBubbleMessageComponent::SetAllowedPlacement(int placement) {
    mPlacement = placement;
    setAllowedPlacement(placement);
}

void DJuceBubbleMessageComponent::SetFadeTime(int64_t milliseconds) {
    mExpiryTime = milliseconds > 0 ? Now() + milliseconds : 0;
}

void DJuceBubbleMessageComponent::LayOutText(int width, bool balanced) {
    if (balanced)
        mLayout.createLayoutWithBalancedLineLengths(mText, float(width));
    else
        mLayout.createLayout(mText, float(width));
}

void DJuceBubbleMessageComponent::AddToWindow(void* nativeParent) {
    mParent = nativeParent;
    if (nativeParent) {
        // Inside a window the margin around the shape and the arrow shows the window's own
        // picture (paint): a transparent margin shows black on a display without a compositor.
        // A shadow under that opaque picture would never show.
        setComponentEffect(nullptr);
        setOpaque(true);
    }
    addToDesktop(juce::ComponentPeer::windowIsTemporary, nativeParent);
}

juce::Component* DJuceBubbleMessageComponent::ParentWindow() const {
    if (!mParent) return nullptr;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;) {
        juce::ComponentPeer* peer = juce::ComponentPeer::getPeer(i);
        if (peer && peer->getNativeHandle() == mParent) return &peer->getComponent();
    }
    return nullptr;
}

void DJuceBubbleMessageComponent::paint(juce::Graphics& g) {
    if (mParent) {
        if (juce::Component* window = ParentWindow())
            g.drawImageAt(window->createComponentSnapshot(getBounds(), false), 0, 0);
        else
            g.fillAll(findColour(juce::TooltipWindow::backgroundColourId));
    }
    juce::BubbleComponent::paint(g);
}

void DJuceBubbleMessageComponent::PointAt(juce::Point<int> tip) {
    setPosition(tip, kContentInset);
    mLook->tipShift = {};
    if (mArea.isEmpty()) return;
    const juce::Rectangle<int> placed = getBounds();
    const juce::Rectangle<int> kept = placed.constrainedWithin(mArea);
    setTopLeftPosition(kept.getPosition());
    mLook->tipShift = (kept.getPosition() - placed.getPosition()).toFloat();
}

void DJuceBubbleMessageComponent::ShowAt(int x, int y, const juce::String& text,
                                         const juce::String& typeface, int delayMilliseconds,
                                         int durationMilliseconds, bool removeWhenClicked,
                                         bool deleteAfterUse, bool arrow) {
    juce::Font font(16.0f, juce::Font::plain);
    if (typeface.isNotEmpty()) font.setTypefaceName(typeface);
    mText = juce::AttributedString();
    mText.append(text, font, findColour(juce::TooltipWindow::textColourId));
    mText.setJustification(juce::Justification::centredLeft);
    LayOutText(256, true);

    PointAt({x, y});
    if (mPlacement == kNone) PointAt({x, y + getHeight() / 2});
    mLook->arrow = arrow;

    const int64_t now = Now();
    if (delayMilliseconds <= 0) {
        mShowTime = 0;
        setVisible(true);
    } else {
        mShowTime = now + delayMilliseconds;
    }
    mDeleteAfterUse = deleteAfterUse;
    mExpiryTime =
        durationMilliseconds <= 0 ? 0 : now + std::max(delayMilliseconds, 0) + durationMilliseconds;
    startTimer(kTimerMilliseconds);
    mClickCount = juce::Desktop::getInstance().getMouseButtonClickCounter();
    // No click ever removes a bubble that is not meant to go by clicks.
    if (removeWhenClicked) {
        setInterceptsMouseClicks(false, false);
        if (!isShowing()) mClickCount += 0xFFFFF;
    } else {
        setInterceptsMouseClicks(true, true);
        mClickCount += 0xFFFFF;
    }
    repaint();
}

juce::DrawableButton* DJuceBubbleMessageComponent::AddImageButton(const juce::String& url,
                                                                  const juce::Image& image) {
    if (!image.isValid()) return nullptr;
    auto button = std::make_unique<juce::DrawableButton>(url, juce::DrawableButton::ImageRaw);
    juce::DrawableImage drawable;
    drawable.setImage(image);
    button->setImages(&drawable);
    button->setSize(image.getWidth(), image.getHeight());
    button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible(*button);
    mPictures.push_back(std::move(button));
    return mPictures.back().get();
}

void DJuceBubbleMessageComponent::Place(juce::Component& child, int x, int y, int width,
                                        int height) {
    child.setBounds(x + kContentInset, y + kContentInset, width, height);
}

void DJuceBubbleMessageComponent::getContentSize(int& width, int& height) {
    // From the text's own layout each time: a picture's wider layout never carries over.
    LayOutText(256, true);
    const int textWidth = int(std::ceil(mLayout.getWidth()));
    height = int(std::ceil(mLayout.getHeight())) + 16;
    width = textWidth < 240 ? 256 : textWidth + 16;
    for (auto& picture : mPictures) {
        if (width < picture->getWidth() + 52) {
            width = picture->getWidth() + 52;
            LayOutText(width, false);
            height = int(std::ceil(mLayout.getHeight())) + 16;
        }
        Place(*picture, 36, height + 16, picture->getWidth(), picture->getHeight());
        height += picture->getHeight() + 16;
    }
    height += 32;
    const bool wideInset = mPlacement == kBelow || mPlacement == kLeft || mPlacement == kRight;
    const int inset = wideInset ? 16 : 8;
    if (mPlacement == kBelow) height += 16;
    if (languageBox.getParentComponent() == this) {
        Place(languageBox, 36, height + 28, 200, 20);
        height += 60;
    }
    if (launchBox.getParentComponent() == this) {
        Place(launchBox, 36, height - 2, 200, 20);
        height += 30;
    }
    if (audioSetupButton.getParentComponent() == this) {
        Place(audioSetupButton, (width - 100) / 2 + 8, height - 10, 100, 20);
        height += 30;
    }
    const int row = height - inset;
    Place(exitButton, width - 48, row, 40, 20);
    if (continueButton.getParentComponent() == this)
        Place(continueButton, (width - 100) / 2 + 8, row, 100, 20);
    if (backButton.getParentComponent() == this) Place(backButton, 36, row, 40, 20);
    // The row's buttons are 20 high: the content grows to hold them with a small margin, so
    // they never hang over the bubble's outline.
    height = std::max(height, row + 24);
}

void DJuceBubbleMessageComponent::paintContent(juce::Graphics& g, int width, int height) {
    g.setColour(findColour(juce::TooltipWindow::textColourId));
    const juce::Rectangle<float> area(0.0f, 0.0f, float(width), mLayout.getHeight() + 16.0f);
    mLayout.draw(g, area.withSizeKeepingCentre(mLayout.getWidth(), mLayout.getHeight()));
}

void DJuceBubbleMessageComponent::Hide() {
    const juce::Rectangle<int> area = getBounds();
    setVisible(false);
    // The window under the bubble draws the place again: without a compositor the bubble's
    // picture would stay on it until something there changed.
    if (juce::Component* window = ParentWindow()) window->repaint(area);
}

void DJuceBubbleMessageComponent::Finish() {
    stopTimer();
    if (mDeleteAfterUse) delete this;
}

void DJuceBubbleMessageComponent::timerCallback() {
    const int64_t now = Now();
    if (juce::Desktop::getInstance().getMouseButtonClickCounter() > mClickCount) {
        Hide();
        Finish();
        return;
    }
    if (mShowTime != 0 && now >= mShowTime) {
        mShowTime = 0;
        setVisible(true);
        repaint();
        return;
    }
    // The window's picture in the margin follows what the window shows beneath (a page opened,
    // a meter moving).
    if (mParent && isVisible()) repaint();
    if (mExpiryTime != 0 && now >= mExpiryTime) {
        // Inside a window the animator's fading stand-in would open as a window of the desktop
        // at the bubble's place in the window, away from the bubble, and leave its picture on
        // the main window where no compositor clears it: there the bubble just goes.
        if (mParent)
            Hide();
        else
            juce::Desktop::getInstance().getAnimator().fadeOut(this, mFadeTime);
        Finish();
    }
}

}  // namespace quillfen
