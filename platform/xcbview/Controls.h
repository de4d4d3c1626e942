// Controls of the editor kit: a base with a rectangle, a tag and a 0..1 value reported to a
// listener, the film-strip knob and the splash area. Controls live on the editor thread: they
// are created before their frame opens and are then touched only by the frame's thread.
#pragma once

#include "platform/xcbview/Bitmap.h"

#include <memory>

namespace XcbView {

class Control;

class ControlListener {
 public:
  virtual ~ControlListener() = default;
  // A user action changed the control's value.
  virtual void valueChanged(Control* control) = 0;
};

enum Modifiers : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 2,
};

class Control {
 public:
  Control(const Rect& rect, ControlListener* listener, int tag) : rect_(rect), listener_(listener), tag_(tag) {}
  virtual ~Control() = default;

  const Rect& rect() const { return rect_; }
  int tag() const { return tag_; }
  float value() const { return value_; }
  // Sets the value without telling the listener (host-side changes).
  void setValue(float value);
  float defaultValue() const { return default_; }
  void setDefaultValue(float value) { default_ = value; }
  void setDirty(bool dirty = true) { dirty_ = dirty; }
  bool isDirty() const { return dirty_; }

  virtual void draw(Bitmap& canvas) = 0;
  // Pointer events in frame coordinates; button 1 is the left one.
  virtual void mouseDown(int x, int y, int button, unsigned modifiers) {}
  virtual void mouseMoved(int x, int y, unsigned modifiers) {}
  virtual void mouseUp(int x, int y) {}
  virtual void wheel(int steps, unsigned modifiers) {}
  // While true the control takes every click of its frame (an open splash picture).
  virtual bool takesAllClicks() const { return false; }

 protected:
  void changedByUser(float value);

  Rect rect_;
  ControlListener* listener_;
  int tag_;
  float value_ = 0.0f;
  float default_ = 0.5f;
  bool dirty_ = true;
};

// A knob drawn from a film strip of sub-pictures stacked vertically; dragging up raises it,
// Shift drags finely, a Control-click resets it to its default.
class AnimKnob : public Control {
 public:
  AnimKnob(const Rect& rect, ControlListener* listener, int tag, int subPictures, int heightOfOne,
           std::shared_ptr<const Bitmap> strip, int offsetX = 0, int offsetY = 0);
  void draw(Bitmap& canvas) override;
  void mouseDown(int x, int y, int button, unsigned modifiers) override;
  void mouseMoved(int x, int y, unsigned modifiers) override;
  void mouseUp(int x, int y) override { dragging_ = false; }
  void wheel(int steps, unsigned modifiers) override;
  int frameIndex() const;

  static constexpr float kPixelsPerRange = 200.0f;
  static constexpr float kFineFactor = 10.0f;

 private:
  int subPictures_, heightOfOne_;
  std::shared_ptr<const Bitmap> strip_;
  int offsetX_, offsetY_;
  bool dragging_ = false;
  int lastY_ = 0;
};

// A click area that shows a picture over the display rectangle until the next click.
class SplashScreen : public Control {
 public:
  SplashScreen(const Rect& clickArea, ControlListener* listener, int tag, std::shared_ptr<const Bitmap> picture,
               const Rect& display, int offsetX = 0, int offsetY = 0);
  void draw(Bitmap& canvas) override;
  void mouseDown(int x, int y, int button, unsigned modifiers) override;
  bool takesAllClicks() const override { return shown_; }
  bool shown() const { return shown_; }

 private:
  std::shared_ptr<const Bitmap> picture_;
  Rect display_;
  int offsetX_, offsetY_;
  bool shown_ = false;
};

}  // namespace XcbView
