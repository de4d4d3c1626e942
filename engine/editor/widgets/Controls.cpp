/*
 * Draws the knobs, sliders, pictures, draggable widgets and text fields from bitmaps and turns
 * mouse and key events into their values. Constructors connect the widget's events to its handlers
 * through Track. A drag records its start at mouse down and takes the capture, and moves are
 * measured from that start for as long as the capture is held. Value changes go out through
 * ValueChanged and mark the widget for repainting. EditText adds a caret, focus and keys on top of
 * StaticText's drawing.
 */
#include "engine/editor/widgets/Controls.h"

#include <algorithm>
#include <cmath>

namespace Vosk::Application::Widgets {

namespace {

// In the widget's own coordinates, so it starts at 0, 0 wherever the widget lies in its parent.
BasicRect<int> Area(const Widget& w) { return {0, 0, w.GetSize().x, w.GetSize().y}; }

void DrawPicture(Painter* painter, const Bitmap* image, std::uint32_t colour,
                 const BasicRect<int>& area) {
  if (image == nullptr) return;
  // This colour stands for no colouring and takes the plain drawing call; any other goes through
  // the coloured one.
  if (colour == 0xFFFFFFFFu)
    painter->DrawBitmap(image, {area.x, area.y}, area);
  else
    painter->DrawBitmapColoured(image, 1, colour, {area.x, area.y}, area);
}

}  // namespace

// ---- Knob

BasicRect<int> Knob::FrameRect(const BasicPoint<int>& p, const Bitmap* strip, unsigned frames) {
  // The frames are stacked vertically, so a strip 640 high with 64 frames gives a knob 10 high.
  // Without a strip or frames the rectangle is empty and the division is not reached.
  if (strip == nullptr || frames == 0) return {p.x, p.y, 0, 0};
  return {p.x, p.y, strip->Width(), static_cast<int>(unsigned(strip->Height()) / frames)};
}

// A new knob rests at the middle of its range, which is also its default: a range of 0 to 10
// starts at 5.
Knob::Knob(Widget* parent, const BasicRect<int>& rect, const Bitmap* strip, unsigned frames,
           float min, float max, int mouseRange)
    : Widget(parent, rect),
      frames_(frames),
      mouseRange_(static_cast<float>(mouseRange)),
      strip_(strip),
      min_(min),
      max_(max),
      default_((min + max) * 0.5f),
      value_(default_) {
  ConnectSignals();
}

Knob::Knob(Widget* parent, const BasicPoint<int>& position, const Bitmap* strip, unsigned frames,
           float min, float max, int mouseRange)
    : Knob(parent, FrameRect(position, strip, frames), strip, frames, min, max, mouseRange) {}

// The value is a position in the list here, so five entries give a range of 0 to 4 and a start at
// 2. An empty list gives the range 0 to 0.
Knob::Knob(Widget* parent, const BasicRect<int>& rect, const Bitmap* strip, unsigned frames,
           const std::vector<int>& frameList, int mouseRange)
    : Knob(parent, rect, strip, frames, 0.0f,
           static_cast<float>(frameList.empty() ? 0 : frameList.size() - 1), mouseRange) {
  frameList_ = frameList;
}

Knob::Knob(Widget* parent, const BasicPoint<int>& position, const Bitmap* strip, unsigned frames,
           const std::vector<int>& frameList, int mouseRange)
    : Knob(parent, FrameRect(position, strip, frames), strip, frames, frameList, mouseRange) {}

// The button number is not passed on, so any mouse button can turn the knob.
void Knob::ConnectSignals() {
  auto& e = GetEvents();
  Track(e.paint, [this](Widget*, Painter* p, const BasicRect<int>& r) { Paint(p, r); });
  Track(e.mouseMove, [this](Widget*, const BasicPoint<int>& p, int) { OnMouseMove(p); });
  Track(e.mouseDown,
        [this](Widget*, const BasicPoint<int>& p, int, int mods) { OnMouseDown(p, mods); });
  Track(e.mouseUp, [this](Widget*, const BasicPoint<int>&, int, int) { OnMouseUp(); });
}

// Signals even if the value is the same; callers that want silence on no change compare first, as
// SetValue does.
void Knob::Store(float v) {
  value_ = v;
  ValueChanged(this, v);
  Invalidate();
}

void Knob::SetValue(float v) {
  if (v > max_)
    v = max_;
  else if (v < min_)
    v = min_;
  // Compared after clamping, so a knob already at its end stays silent when it is pushed further.
  if (v == value_) return;
  Store(v);
}

void Knob::SetMinValue(float m) {
  // Moving an end puts the default back to the middle, so SetDefaultValue has to come after the
  // range is set. With a range of 0 to 1 and a value of 0.5, a new minimum of 0.6 makes the
  // default 0.8 and the value 0.6.
  default_ = (max_ + m) * 0.5f;
  min_ = m;
  if (m > value_) SetValue(m);
}

void Knob::SetMaxValue(float m) {
  default_ = (min_ + m) * 0.5f;
  // Stored before SetValue, which clamps against it. The value moves, and is signalled, just when
  // it lies above the new maximum.
  max_ = m;
  if (value_ > m) SetValue(m);
}

void Knob::SetDefaultValue(float v) {
  // The ends are sorted first because std::clamp needs its lower bound not to exceed the upper,
  // while a knob's range may run downwards.
  default_ = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
}

unsigned Knob::Frame() const {
  const unsigned n = frameList_.empty() ? frames_ : unsigned(frameList_.size());
  // Nothing to divide by in an empty range, so the first frame is shown, or the first list entry
  // raised to at least 0.
  if (n == 0 || max_ == min_) return frameList_.empty() ? 0 : unsigned(std::max(0, frameList_[0]));
  // Scales the value to 0 through n - 1 and cuts off the fraction. With 64 frames over 0 to 1, a
  // value of 0.5 gives 31.5 and so frame 31, and the last frame appears just at the maximum.
  const double position = double(value_ - min_) * double(n - 1) / double(max_ - min_);
  const unsigned index =
      static_cast<unsigned>(std::clamp(std::trunc(position), 0.0, double(n - 1)));
  // A list maps positions to frames: with 0, 5, 9 over the range 0 to 2, a value of 1 shows frame
  // 5. The clamp after it keeps a list entry from pointing outside the strip.
  const int frame = frameList_.empty() ? int(index) : frameList_[index];
  return static_cast<unsigned>(std::clamp(frame, 0, frames_ > 0 ? int(frames_) - 1 : 0));
}

void Knob::Paint(Painter* painter, const BasicRect<int>& area) {
  if (strip_ == nullptr || frames_ == 0) return;
  // Multiplies before dividing, which spreads the remainder of an uneven strip: 101 high with 3
  // frames, frame 2 starts at 202 / 3 = 67, not at 2 * 33.
  const unsigned offset = unsigned(strip_->Height()) * Frame() / frames_;
  // The repaint area shifted down to the frame, so a partial repaint fetches the matching part of
  // it.
  const BasicRect<int> source(area.x, area.y + int(offset), area.width, area.height);
  if (GetColour() == 0xFFFFFFFFu)
    painter->DrawBitmap(strip_, {area.x, area.y}, source);
  else
    painter->DrawBitmapColoured(strip_, 1, GetColour(), {area.x, area.y}, source);
}

void Knob::OnMouseDown(const BasicPoint<int>& point, int modifiers) {
  // A press with Control goes back to the default and takes no capture, so moving on does not turn
  // the knob.
  if (modifiers & Graphics::kModControl) {
    Store(default_);
    return;
  }
  dragStart_ = point;
  // Shift counts at the moment of the press and holds for the whole drag.
  fine_ = (modifiers & Graphics::kModShift) != 0;
  dragStartValue_ = value_;
  SetCapture();
}

void Knob::OnMouseMove(const BasicPoint<int>& point) {
  if (!HasCapture()) return;
  const float factor = fine_ ? fineFactor_ : 1.0f;
  // Screen y grows downwards, so dragging up gives a positive distance and raises the value.
  const float dy = static_cast<float>(dragStart_.y - point.y);
  if (dy == 0 || mouseRange_ == 0) return;
  // Worked out from the value at the press, so rounding does not add up from move to move. With a
  // range of 0 to 1, a mouse range of 200 and a start at 0.5, 50 pixels up gives 0.75; a fine drag
  // divides the distance by fineFactor_ as well.
  float v = (max_ - min_) * dy / (mouseRange_ * factor) + dragStartValue_;
  if (v > max_) v = max_;
  if (v < min_) v = min_;
  Store(v);
}

void Knob::OnMouseUp() {
  if (!HasCapture()) return;
  ReleaseCapture();
  fine_ = false;
}

// ---- Slider

Slider::Slider(Widget* parent, const BasicRect<int>& bounds, const Bitmap* background,
               const Bitmap* handle, float min, float max, bool vertical, bool continuous)
    : Widget(parent, bounds),
      vertical_(vertical),
      continuous_(continuous),
      background_(background),
      handle_(handle),
      min_(min),
      max_(max),
      default_((min + max) * 0.5f) {
  auto& e = GetEvents();
  Track(e.paint, [this](Widget*, Painter* p, const BasicRect<int>& r) { OnPaint(p, r); });
  Track(e.mouseMove, [this](Widget*, const BasicPoint<int>& p, int) { OnMouseMove(p); });
  Track(e.mouseDown,
        [this](Widget*, const BasicPoint<int>& p, int, int mods) { OnMouseDown(p, mods); });
  Track(e.mouseUp, [this](Widget*, const BasicPoint<int>&, int, int) {
    if (HasCapture()) ReleaseCapture();
  });
}

Slider::Slider(Widget* parent, const BasicPoint<int>& position, const Bitmap* background,
               const Bitmap* handle, float min, float max, bool vertical, bool continuous)
    : Slider(parent, BasicRect<int>(position, background ? background->Size() : BasicPoint<int>()),
             background, handle, min, max, vertical, continuous) {}

void Slider::SetMinValue(float m) {
  // Both the default and the value go to the new middle, without a signal, so the value has to be
  // set after the range. A range of 0 to 10 with its minimum moved to 2 ends up at 6, whatever the
  // value was.
  min_ = m;
  default_ = value_ = (min_ + max_) * 0.5f;
}

void Slider::SetMaxValue(float m) {
  max_ = m;
  default_ = value_ = (min_ + max_) * 0.5f;
}

// Takes the value as it is, without clamping, so callers have to keep it within the range. Drags
// clamp for themselves.
void Slider::SetValue(float v) {
  if (v == value_) return;
  value_ = v;
  ValueChanged(this, v);
  Invalidate();
}

BasicPoint<int> Slider::HandleSize() const {
  return handle_ != nullptr ? handle_->Size() : BasicPoint<int>();
}

BasicPoint<int> Slider::HandlePosition() const {
  const int w = GetSize().x, h = GetSize().y;
  const BasicPoint<int> hs = HandleSize();
  // An empty range has no handle travel: the handle rests at the track's start.
  const float range = max_ - min_;
  // The maximum is at the top of a vertical slider and at the right of a horizontal one. In a
  // widget 100 high with a handle of 20 and a range of 0 to 10, the value 7.5 gives y = 2.5 * 80 /
  // 10 = 20; lying flat it gives x = 60.
  if (vertical_) {
    const float y = range != 0 ? (max_ - value_) * float(h - hs.y) / range : 0.0f;
    return {static_cast<int>(float(w / 2) - float(hs.x) * 0.5f), static_cast<int>(y)};
  }
  const float x = range != 0 ? (value_ - min_) * float(w - hs.x) / range : 0.0f;
  return {static_cast<int>(x), h / 2 - hs.y / 2};
}

void Slider::OnPaint(Painter* painter, const BasicRect<int>& area) {
  if (background_ != nullptr) painter->DrawBitmap(background_, {area.x, area.y}, area);
  // The handle is drawn whole, over the background, whatever part is being repainted.
  if (handle_ != nullptr)
    painter->DrawBitmap(handle_, HandlePosition(), {0, 0, handle_->Width(), handle_->Height()});
}

void Slider::OnMouseDown(const BasicPoint<int>& point, int modifiers) {
  // Presses beside the handle are ignored: the slider does not jump to the pointer.
  if (!BasicRect<int>(HandlePosition(), HandleSize()).Contains(point)) return;
  if (modifiers & Graphics::kModControl) {
    value_ = default_;
    ValueChanged(this, value_);
    Invalidate();
    return;
  }
  press_ = point;
  valueAtPress_ = value_;
  SetCapture();
}

void Slider::OnMouseMove(const BasicPoint<int>& point) {
  if (!HasCapture()) return;
  const int delta = vertical_ ? press_.y - point.y : point.x - press_.x;
  if (delta == 0) return;
  const int track = vertical_ ? GetSize().y - HandleSize().y : GetSize().x - HandleSize().x;
  // A handle as long as the widget has no way to go, and the division below needs a positive
  // length.
  if (track <= 0) return;
  const float old = value_;
  // Measured from the press like the knob, but against the handle's travel, so the handle keeps
  // pace with the pointer. With 80 pixels of travel and a range of 0 to 10, a drag of 24 adds 3.
  value_ = valueAtPress_ + (max_ - min_) * float(delta) / float(track);
  // Whole steps are cut towards zero, so 4.9 becomes 4. The clamp comes after it, so the result
  // stays in the range even if an end is not a whole number.
  if (!continuous_) value_ = std::trunc(value_);
  if (value_ > max_) value_ = max_;
  if (value_ < min_) value_ = min_;
  Invalidate();
  // Unlike the knob's drag this signals just when the value really changed, which matters in whole
  // steps where many moves give the same number.
  if (value_ != old) ValueChanged(this, value_);
}

// ---- StaticImage

StaticImage::StaticImage(Widget* parent, const BasicRect<int>& bounds, const Bitmap* image,
                         bool tiled)
    : Widget(parent, bounds), image_(image), tiled_(tiled) {
  Track(GetEvents().paint, [this](Widget*, Painter* p, const BasicRect<int>& r) { OnPaint(p, r); });
}

StaticImage::StaticImage(Widget* parent, const BasicPoint<int>& position, const Bitmap* image)
    : StaticImage(parent, BasicRect<int>(position, image ? image->Size() : BasicPoint<int>()),
                  image, false) {}

StaticImage::StaticImage(Widget* parent, const Bitmap* image)
    : StaticImage(parent, BasicPoint<int>(0, 0), image) {}

void StaticImage::OnPaint(Painter* painter, const BasicRect<int>& area) {
  if (image_ == nullptr) return;
  if (!tiled_) {
    DrawPicture(painter, image_, GetColour(), area);
    return;
  }
  // A tile without width or height would keep the loops below from moving on.
  if (image_->Width() <= 0 || image_->Height() <= 0) return;
  // Tiles start at the widget's corner and are drawn whole, so the pattern does not depend on the
  // area being repainted. The widget's colour is not applied to them.
  for (int y = 0; y < GetSize().y; y += image_->Height())
    for (int x = 0; x < GetSize().x; x += image_->Width())
      painter->DrawBitmap(image_, {x, y}, {0, 0, image_->Width(), image_->Height()});
}

// ---- Drag icon and movable window

Draggable::Draggable(Widget* parent, const BasicRect<int>& bounds)
    : Widget(parent, bounds), dragArea_(0, 0, bounds.width, bounds.height) {
  // The drag area starts as the whole widget; SetDragArea narrows it, for example to a title bar.
  auto& e = GetEvents();
  Track(e.mouseMove, [this](Widget*, const BasicPoint<int>& p, int) { OnMouseMove(p); });
  Track(e.mouseDown, [this](Widget*, const BasicPoint<int>& p, int, int) { OnMouseDown(p); });
  Track(e.mouseUp, [this](Widget*, const BasicPoint<int>&, int, int) {
    if (HasCapture()) ReleaseCapture();
  });
}

void Draggable::SetDragArea(const BasicRect<int>& r) {
  dragArea_ = r.Intersect({0, 0, AreaLimit().x, AreaLimit().y});
}

void Draggable::OnMouseDown(const BasicPoint<int>& point) {
  if (!dragArea_.Contains(point)) return;
  press_ = point;
  SetCapture();
  // The widget comes to the front as soon as it is grabbed, before it moves.
  Raise();
}

void Draggable::OnMouseMove(const BasicPoint<int>& point) {
  if (!HasCapture()) return;
  // Points are relative to the widget, which moves along, so press_ stays as it is. Grabbed at x 5
  // with the pointer now at 8, the widget moves by 3 and the pointer is at 5 again.
  const int dx = point.x - press_.x, dy = point.y - press_.y;
  if (dx == 0 && dy == 0) return;
  // The widget follows the pointer; the drag area, wherever it lies in the widget, stays
  // inside the parent.
  int nx = GetPosition().x + dx, ny = GetPosition().y + dy;
  const BasicPoint<int> limit = GetParent() != nullptr ? GetParent()->GetSize() : GetSize();
  // The right and bottom limits are applied last and win if the drag area is larger than the
  // parent. A drag area from 0 to 50 in a parent 200 wide stops at x 150.
  if (nx + dragArea_.x < 0) nx = -dragArea_.x;
  if (ny + dragArea_.y < 0) ny = -dragArea_.y;
  if (nx + dragArea_.Right() > limit.x) nx = limit.x - dragArea_.Right();
  if (ny + dragArea_.Bottom() > limit.y) ny = limit.y - dragArea_.Bottom();
  SetPosition({nx, ny});
}

DragIcon::DragIcon(Widget* parent, const BasicPoint<int>& position, const Bitmap* image)
    : Draggable(parent, BasicRect<int>(position, image ? image->Size() : BasicPoint<int>())),
      image_(image) {
  Track(GetEvents().paint, [this](Widget*, Painter* p, const BasicRect<int>& r) { OnPaint(p, r); });
}

void DragIcon::OnPaint(Painter* painter, const BasicRect<int>& area) {
  DrawPicture(painter, image_, GetColour(), area);
}

// Adds nothing to dragging and draws nothing itself; what is seen comes from its children.
Window::Window(Widget* parent, const BasicPoint<int>& position, const BasicPoint<int>& size)
    : Draggable(parent, BasicRect<int>(position, size)) {}

// ---- Text

StaticText::StaticText(Widget* parent, const BasicRect<int>& rect, const Graphics::BitmapFont* font,
                       std::uint32_t colour, const int& alignment, int charWidth,
                       const std::string& text)
    : Widget(parent, rect),
      font_(font),
      colour_(colour),
      alignment_(alignment),
      charWidth_(charWidth),
      text_(text) {
  // OnPaint is virtual and looked up when the event comes, so EditText paints through this same
  // connection.
  Track(GetEvents().paint, [this](Widget*, Painter* p, const BasicRect<int>& r) { OnPaint(p, r); });
}

void StaticText::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  Invalidate();
}

void StaticText::SetAlignedText(const int& alignment, const std::string& text) {
  // Alignment and text change together for a single repaint, and none if both are the same.
  if (alignment == alignment_ && text == text_) return;
  alignment_ = alignment;
  text_ = text;
  Invalidate();
}

void StaticText::OnPaint(Painter* painter, const BasicRect<int>&) {
  // The text is laid out in the whole widget, not in the repaint area, so its alignment holds in a
  // partial repaint.
  const BasicRect<int> box = Area(*this);
  if (dotOffset_ == 0) {
    painter->DrawText(font_, colour_, text_, box, alignment_, charWidth_);
    return;
  }
  // LED-style decimal points take no cell of their own: they are drawn as a second line,
  // shifted left into the cell of the digit before them.
  std::string digits, dots;
  // Builds two strings with matching cells. For 12.5 the digits are 125 and the dots are two
  // spaces and a point: the 5 after the point adds no space, as the point already fills its cell.
  // Moved left by dotOffset_, the point lands in the cell of the 2.
  bool afterDot = false;
  for (char c : text_) {
    if (c == '.') {
      dots += '.';
      afterDot = true;
      continue;
    }
    digits += c;
    if (!afterDot) dots += ' ';
    afterDot = false;
  }
  painter->DrawText(font_, colour_, digits, box, alignment_, charWidth_);
  painter->DrawText(font_, colour_, dots, box.Moved({-dotOffset_, 0}), alignment_, charWidth_);
}

EditText::EditText(Widget* parent, const BasicRect<int>& rect, const Graphics::BitmapFont* font,
                   std::uint32_t colour, const int& alignment, int charWidth,
                   const std::string& text)
    : StaticText(parent, rect, font, colour, alignment, charWidth, text) {
  auto& e = GetEvents();
  Track(e.mouseDown, [this](Widget*, const BasicPoint<int>&, int button, int) {
    if (button == 1) SetCapture();
  });
  Track(e.mouseUp, [this](Widget*, const BasicPoint<int>& p, int button, int) {
    if (!HasCapture()) return;
    // Focus is taken when a left click ends inside the field, and the caret goes to the end
    // wherever the click fell.
    if (button == 1 && Area(*this).Contains(p)) {
      CaretToEnd();
      SetFocus();
    }
    ReleaseCapture();
    Invalidate();
  });
  Track(e.key, [this](Widget*, GUI::KeyboardButtons k, char c, int) { OnKey(k, c); });
  // The caret is drawn just with the focus, so losing it needs a repaint to take the caret away.
  Track(focusLost, [this](Widget*) { Invalidate(); });
}

void EditText::SetText(const std::string& text) {
  StaticText::SetText(text);
  // The caret must not lie beyond the text, since typing and painting use it as an index. A
  // shorter text would otherwise leave it past the end.
  CaretToEnd();
}

void EditText::SetAlignedText(const int& alignment, const std::string& text) {
  StaticText::SetAlignedText(alignment, text);
  CaretToEnd();
}

void EditText::OnPaint(Painter* painter, const BasicRect<int>& area) {
  StaticText::OnPaint(painter, area);
  if (!HasFocus() || font_ == nullptr) return;
  // The width of the text before the caret gives the caret's place, where an underscore is drawn
  // over the text.
  const int x = text_.empty() ? 0 : font_->MeasureText(text_.substr(0, caret_), charWidth_).x;
  painter->DrawText(font_, colour_, "_", {x, 0, GetSize().x, GetSize().y}, alignment_, 0);
}

// Edits text_ directly, because SetText would send the caret to the end. Typing sends no signal of
// its own; listeners learn of the end of an entry from Return, Escape or the loss of focus.
void EditText::OnKey(GUI::KeyboardButtons key, char character) {
  using namespace Graphics;
  switch (key) {
    case kKeyCharacter:
      // A maximum of 0 means no limit, and an empty set of allowed characters lets all of them
      // through. A refused character returns without a repaint.
      if (maxLength_ != 0 && caret_ >= maxLength_) return;
      if (!allowedChars_.empty() && allowedChars_.find(character) == std::string::npos) return;
      text_.insert(text_.begin() + caret_, character);
      ++caret_;
      break;
    case kKeyBackspace:
      // Steps back first and then erases there: in abc with the caret at 2 the b goes and the
      // caret is at 1. At 0 nothing happens.
      if (caret_ > 0) text_.erase(--caret_, 1);
      break;
    case kKeyDelete:
      if (caret_ < text_.size()) text_.erase(caret_, 1);
      break;
    case kKeyLeft:
      CaretLeft();
      break;
    case kKeyRight:
      CaretRight();
      break;
    case kKeyHome:
      caret_ = 0;
      break;
    case kKeyEnd:
      CaretToEnd();
      break;
    case kKeyReturn:
      // The focus goes first here, so focus-out listeners run before those of Return, the reverse
      // of the order for Escape.
      KillFocus();
      Return(this);
      break;
    case kKeyEscape:
      // The listener restores its text before the focus goes, so a focus-out listener that
      // takes the text sees what was restored, never the abandoned entry.
      Escape(this);
      KillFocus();
      break;
    default:
      break;
  }
  Invalidate();
}

}  // namespace Vosk::Application::Widgets
