// Value and picture widgets: the film-strip knob, the slider, static images, the drag icon, the
// movable window, and the text widgets.
#pragma once

#include <string>
#include <vector>

#include "engine/editor/graphics/Bitmap.h"
#include "engine/editor/widgets/Root.h"

namespace Vosk::Application::Widgets {

// Shows one frame of a vertical film strip chosen by its value; vertical drags change the value,
// Shift at the press drags at half speed, Ctrl-click restores the default.
class Knob : public Widget {
 public:
  Knob(Widget* parent, const BasicRect<int>& rect, const Bitmap* strip, unsigned frames, float min,
       float max, int mouseRange);
  Knob(Widget* parent, const BasicPoint<int>& position, const Bitmap* strip, unsigned frames,
       float min, float max, int mouseRange);
  Knob(Widget* parent, const BasicRect<int>& rect, const Bitmap* strip, unsigned frames,
       const std::vector<int>& frameList, int mouseRange);
  Knob(Widget* parent, const BasicPoint<int>& position, const Bitmap* strip, unsigned frames,
       const std::vector<int>& frameList, int mouseRange);

  void SetValue(float v);
  float GetValue() const { return value_; }
  void SetMinValue(float m);
  void SetMaxValue(float m);
  // Kept inside the range, so a reset never shows a frame the strip lacks.
  void SetDefaultValue(float v);
  float GetMinValue() const { return min_; }
  float GetMaxValue() const { return max_; }
  float GetDefaultValue() const { return default_; }
  // The strip frame the value shows.
  unsigned Frame() const;

  GUI::Signal<void(Knob*, float)> ValueChanged;

 private:
  static BasicRect<int> FrameRect(const BasicPoint<int>& p, const Bitmap* strip, unsigned frames);
  void ConnectSignals();
  void Paint(Painter* painter, const BasicRect<int>& area);
  void OnMouseMove(const BasicPoint<int>& point);
  void OnMouseDown(const BasicPoint<int>& point, int modifiers);
  void OnMouseUp();
  void Store(float v);

  unsigned frames_;
  std::vector<int> frameList_;
  float mouseRange_;
  const Bitmap* strip_;
  float min_, max_, fineFactor_ = 2.0f, default_, value_;
  BasicPoint<int> dragStart_;
  float dragStartValue_ = 0;
  bool fine_ = false;
};

class Slider : public Widget {
 public:
  Slider(Widget* parent, const BasicRect<int>& bounds, const Bitmap* background,
         const Bitmap* handle, float min, float max, bool vertical, bool continuous);
  Slider(Widget* parent, const BasicPoint<int>& position, const Bitmap* background,
         const Bitmap* handle, float min, float max, bool vertical, bool continuous);

  void SetMinValue(float m);
  void SetMaxValue(float m);
  void SetDefaultValue(float d) { default_ = d; }
  void SetValue(float v);
  float GetValue() const { return value_; }
  BasicPoint<int> HandlePosition() const;

  GUI::Signal<void(Slider*, float)> ValueChanged;

 private:
  void OnPaint(Painter* painter, const BasicRect<int>& area);
  void OnMouseMove(const BasicPoint<int>& point);
  void OnMouseDown(const BasicPoint<int>& point, int modifiers);
  BasicPoint<int> HandleSize() const;

  bool vertical_, continuous_;
  const Bitmap *background_, *handle_;
  float min_, max_, default_, value_ = 0;
  BasicPoint<int> press_;
  float valueAtPress_ = 0;
};

class StaticImage : public Widget {
 public:
  StaticImage(Widget* parent, const BasicRect<int>& bounds, const Bitmap* image, bool tiled);
  StaticImage(Widget* parent, const BasicPoint<int>& position, const Bitmap* image);
  StaticImage(Widget* parent, const Bitmap* image);

 private:
  void OnPaint(Painter* painter, const BasicRect<int>& area);
  const Bitmap* image_;
  bool tiled_;
};

// Shared by the drag icon and the movable window: a press in the drag area starts a drag that
// keeps the press point under the pointer and the drag area inside the parent.
class Draggable : public Widget {
 public:
  Draggable(Widget* parent, const BasicRect<int>& bounds);
  void SetDragArea(const BasicRect<int>& r);
  const BasicRect<int>& GetDragArea() const { return dragArea_; }

 protected:
  // The rectangle the drag area must stay within: the image's or the widget's own.
  virtual BasicPoint<int> AreaLimit() const { return GetSize(); }

 private:
  void OnMouseMove(const BasicPoint<int>& point);
  void OnMouseDown(const BasicPoint<int>& point);

  BasicRect<int> dragArea_;
  BasicPoint<int> press_;
};

class DragIcon : public Draggable {
 public:
  DragIcon(Widget* parent, const BasicPoint<int>& position, const Bitmap* image);

 private:
  BasicPoint<int> AreaLimit() const override { return image_ ? image_->Size() : BasicPoint<int>(); }
  void OnPaint(Painter* painter, const BasicRect<int>& area);
  const Bitmap* image_;
};

class Window : public Draggable {
 public:
  Window(Widget* parent, const BasicPoint<int>& position, const BasicPoint<int>& size);
};

class StaticText : public Widget {
 public:
  StaticText(Widget* parent, const BasicRect<int>& rect, const Graphics::BitmapFont* font,
             std::uint32_t colour, const int& alignment, int charWidth, const std::string& text);

  virtual void SetText(const std::string& text);
  virtual void SetAlignedText(const int& alignment, const std::string& text);
  virtual const std::string& GetText() const { return text_; }
  void SetDotOffset(int offset) { dotOffset_ = offset; }

 protected:
  virtual void OnPaint(Painter* painter, const BasicRect<int>& area);

  const Graphics::BitmapFont* font_;
  std::uint32_t colour_;
  int alignment_, charWidth_;
  std::string text_;
  int dotOffset_ = 0;
};

class EditText : public StaticText {
 public:
  EditText(Widget* parent, const BasicRect<int>& rect, const Graphics::BitmapFont* font,
           std::uint32_t colour, const int& alignment, int charWidth, const std::string& text);

  void SetText(const std::string& text) override;
  void SetAlignedText(const int& alignment, const std::string& text) override;
  void SetMaxLength(unsigned length) { maxLength_ = length; }
  void SetAllowedChars(const std::string& chars) { allowedChars_ = chars; }
  void CaretLeft() { caret_ = caret_ > 0 ? caret_ - 1 : 0; }
  void CaretRight() { caret_ = std::min<unsigned>(caret_ + 1, unsigned(text_.size())); }
  void CaretToEnd() { caret_ = unsigned(text_.size()); }
  unsigned GetCaret() const { return caret_; }

  GUI::Signal<void(EditText*)> Return;
  GUI::Signal<void(EditText*)> Escape;

 protected:
  void OnPaint(Painter* painter, const BasicRect<int>& area) override;

 private:
  void OnKey(GUI::KeyboardButtons key, char character);

  unsigned caret_ = 0, maxLength_ = 0;
  std::string allowedChars_;
};

}  // namespace Vosk::Application::Widgets
