/*
 * Turns presses, drags and wheel steps into a control's 0..1 value and draws the picture that goes
 * with it. User input goes through changedByUser(), which stores the value by way of setValue()
 * and then tells the listener. A changed value sets the dirty flag, and draw() clears it.
 */
#include "platform/xcbview/Controls.h"

#include <algorithm>
#include <cmath>

namespace XcbView {

void Control::setValue(float value) {
  // std::clamp would let a NaN through, and frameIndex() could not round it to a picture.
  if (std::isnan(value)) return;
  value = std::clamp(value, 0.0f, 1.0f);
  if (value != value_) dirty_ = true;
  value_ = value;
}

void Control::changedByUser(float value) {
  setValue(value);
  if (listener_ != nullptr) listener_->valueChanged(this);
}

AnimKnob::AnimKnob(const Rect& rect, ControlListener* listener, int tag, int subPictures, int heightOfOne,
                   std::shared_ptr<const Bitmap> strip, int offsetX, int offsetY)
    : Control(rect, listener, tag), subPictures_(std::max(subPictures, 1)), heightOfOne_(heightOfOne),
      strip_(std::move(strip)), offsetX_(offsetX), offsetY_(offsetY) {}

int AnimKnob::frameIndex() const {
  // With 101 sub-pictures a value of 0.5 gives 0.5 * 100 = picture 50, and 1 gives the last one,
  // 100.
  return std::clamp(static_cast<int>(std::lround(value_ * static_cast<float>(subPictures_ - 1))), 0,
                    subPictures_ - 1);
}

void AnimKnob::draw(Bitmap& canvas) {
  if (strip_) canvas.blit(*strip_, offsetX_, offsetY_ + frameIndex() * heightOfOne_, rect_);
  dirty_ = false;
}

void AnimKnob::mouseDown(int x, int y, int button, unsigned modifiers) {
  if (button != 1) return;
  if (modifiers & kControl) {
    changedByUser(default_);
    return;
  }
  dragging_ = true;
  lastY_ = y;
}

void AnimKnob::mouseMoved(int x, int y, unsigned modifiers) {
  if (!dragging_ || y == lastY_) return;
  // Screen y grows downwards, so 20 pixels up gives 20 / 200 = +0.1, or +0.01 with Shift.
  float step = static_cast<float>(lastY_ - y) / kPixelsPerRange;
  if (modifiers & kShift) step /= kFineFactor;
  lastY_ = y;
  changedByUser(value_ + step);
}

void AnimKnob::wheel(int steps, unsigned modifiers) {
  const float step = (modifiers & kShift) ? 0.001f : 0.01f;
  changedByUser(value_ + step * static_cast<float>(steps));
}

SplashScreen::SplashScreen(const Rect& clickArea, ControlListener* listener, int tag,
                           std::shared_ptr<const Bitmap> picture, const Rect& display, int offsetX, int offsetY)
    : Control(clickArea, listener, tag), picture_(std::move(picture)), display_(display), offsetX_(offsetX),
      offsetY_(offsetY) {}

void SplashScreen::draw(Bitmap& canvas) {
  if (shown_ && picture_) canvas.blit(*picture_, offsetX_, offsetY_, display_);
  dirty_ = false;
}

void SplashScreen::mouseDown(int x, int y, int button, unsigned modifiers) {
  if (button != 1) return;
  // takesAllClicks() follows this flag, so the next click anywhere in the frame hides the picture.
  shown_ = !shown_;
  dirty_ = true;
  changedByUser(shown_ ? 1.0f : 0.0f);
}

}  // namespace XcbView
