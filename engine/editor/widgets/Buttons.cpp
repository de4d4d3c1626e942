/*
 * Implements the press and release cycle shared by the image buttons and what a finished click
 * does to each kind. A left press takes the capture, and leave, enter and release change the
 * pressed look just while it is held. A release inside the widget completes the click; one outside
 * ends it quietly. State changes go out as signals, and a RadioGroup keeps its buttons exclusive
 * by listening to their Toggled signals.
 */
#include "engine/editor/widgets/Buttons.h"

#include <algorithm>

namespace Vosk::Application::Widgets {

// Width and height are maximised separately, so images of 10x30 and 20x5 give 20x30. Null entries
// are skipped, which lets a button leave out optional images.
BasicPoint<int> LargestSize(const std::vector<const Bitmap*>& images) {
  BasicPoint<int> size;
  for (const Bitmap* b : images) {
    if (b == nullptr) continue;
    size.x = std::max(size.x, b->Width());
    size.y = std::max(size.y, b->Height());
  }
  return size;
}

// The concrete classes call this from their constructors. The lambdas call virtual handlers when
// an event arrives, so a class derived further, such as RadioButton, gets its own override without
// connecting again.
void AbstractButton::ConnectButtonSignals() {
  auto& e = GetEvents();
  Track(e.paint, [this](Widget*, Painter* p, const BasicRect<int>& r) { OnPaint(p, r); });
  Track(e.mouseDown,
        [this](Widget*, const BasicPoint<int>& p, int button, int) { OnPress(p, button); });
  Track(e.mouseUp,
        [this](Widget*, const BasicPoint<int>& p, int button, int) { OnRelease(p, button); });
  Track(e.mouseEnter, [this](Widget*) { OnEnter(); });
  Track(e.mouseLeave, [this](Widget*) { OnLeave(); });
}

// Image and widget share an origin, so the area serves as both target position and source and just
// the part to repaint is copied.
void AbstractButton::DrawImage(Painter* painter, const Bitmap* image, const BasicRect<int>& area) {
  if (image != nullptr) painter->DrawBitmap(image, {area.x, area.y}, area);
}

bool AbstractButton::Inside(const BasicPoint<int>& p) const {
  return BasicRect<int>(0, 0, GetSize().x, GetSize().y).Contains(p);
}

// The capture makes the later leave, enter and release reach this button as part of the same
// click.
void AbstractButton::OnPress(const BasicPoint<int>&, int button) {
  if (button != 1) return;
  pressed_ = true;
  SetCapture();
  Pressed(this);
  Invalidate();
}

// Without the capture the pointer is merely passing over. With it, a drag back onto the button
// presses it again, so Pressed and Released can be sent several times in one click.
void AbstractButton::OnEnter() {
  if (!HasCapture()) return;
  pressed_ = true;
  Pressed(this);
  Invalidate();
}

void AbstractButton::OnLeave() {
  if (!HasCapture()) return;
  pressed_ = false;
  Released(this);
  Invalidate();
}

PushButton::PushButton(Widget* parent, const BasicRect<int>& bounds, const Bitmap* normal,
                       const Bitmap* pressed, const Bitmap* hover)
    : AbstractButton(parent, bounds), normal_(normal), pressedImage_(pressed), hover_(hover) {
  ConnectButtonSignals();
}

PushButton::PushButton(Widget* parent, const BasicPoint<int>& position, const Bitmap* normal,
                       const Bitmap* pressed, const Bitmap* hover)
    : PushButton(parent, BasicRect<int>(position, LargestSize({normal, pressed, hover})), normal,
                 pressed, hover) {}

// Pressed wins over hover, and a missing hover image falls back to the normal one. A missing
// pressed image has no fallback and draws nothing while the button is down.
void PushButton::OnPaint(Painter* painter, const BasicRect<int>& area) {
  DrawImage(painter,
            pressed_                        ? pressedImage_
            : hovered_ && hover_ != nullptr ? hover_
                                            : normal_,
            area);
}

void PushButton::OnRelease(const BasicPoint<int>& point, int button) {
  // A release that belongs to a press made elsewhere is ignored.
  if (!HasCapture()) return;
  if (button == 1 && Inside(point)) {
    // Cleared before the signals, so listeners find the button already up. It is used again after
    // they return, so a listener must not destroy it.
    pressed_ = false;
    Released(this);
    Clicked(this, point);
    Invalidate();
  }
  ReleaseCapture();
}

void PushButton::OnEnter() {
  AbstractButton::OnEnter();
  // Without a hover image the look cannot change, so neither the flag nor a repaint is needed.
  if (hover_ == nullptr) return;
  hovered_ = true;
  Invalidate();
}

void PushButton::OnLeave() {
  AbstractButton::OnLeave();
  if (hover_ == nullptr) return;
  hovered_ = false;
  Invalidate();
}

CheckBox::CheckBox(Widget* parent, const BasicRect<int>& bounds, const Bitmap* off,
                   const Bitmap* on, const Bitmap* offPressed, const Bitmap* onPressed)
    : AbstractButton(parent, bounds),
      off_(off),
      on_(on),
      offPressed_(offPressed),
      onPressed_(onPressed) {
  ConnectButtonSignals();
}

CheckBox::CheckBox(Widget* parent, const BasicPoint<int>& position, const Bitmap* off,
                   const Bitmap* on, const Bitmap* offPressed, const Bitmap* onPressed)
    : CheckBox(parent, BasicRect<int>(position, LargestSize({off, on, offPressed, onPressed})), off,
               on, offPressed, onPressed) {}

void CheckBox::SetChecked(bool checked) {
  // Setting the present state sends nothing. This ends the loop when a Toggled listener writes a
  // document that sets the box again.
  if (checked == checked_) return;
  checked_ = checked;
  Toggled(this, checked);
  Invalidate();
}

void CheckBox::OnPaint(Painter* painter, const BasicRect<int>& area) {
  DrawImage(painter, pressed_ ? (checked_ ? onPressed_ : offPressed_) : (checked_ ? on_ : off_),
            area);
}

void CheckBox::OnRelease(const BasicPoint<int>& point, int button) {
  if (!HasCapture()) return;
  if (button == 1 && Inside(point)) {
    pressed_ = false;
    // Flipped before any signal, so Released and Clicked listeners already read the new state.
    checked_ = !checked_;
    Released(this);
    Clicked(this, point);
    Toggled(this, checked_);
    Invalidate();
  }
  ReleaseCapture();
}

RadioButton::RadioButton(Widget* parent, const BasicRect<int>& bounds, const Bitmap* off,
                         const Bitmap* on, const Bitmap* offPressed, const Bitmap* onPressed,
                         RadioGroup* group, int value)
    : CheckBox(parent, bounds, off, on, offPressed, onPressed), value_(value), group_(group) {
  Join();
}

RadioButton::RadioButton(Widget* parent, const BasicPoint<int>& position, const Bitmap* off,
                         const Bitmap* on, const Bitmap* offPressed, const Bitmap* onPressed,
                         RadioGroup* group, int value)
    : CheckBox(parent, position, off, on, offPressed, onPressed), value_(value), group_(group) {
  Join();
}

void RadioButton::Join() {
  if (group_ == nullptr) return;
  // Button and group may be destroyed in either order. If the group goes first, this clears the
  // pointer, so the button's destructor does not call into a dead group.
  Track(group_->Destroyed, [this](RadioGroup*) { DetachGroup(); });
  group_->Add(this);
}

RadioButton::~RadioButton() {
  if (group_ != nullptr) group_->Remove(this);
}

void RadioButton::OnRelease(const BasicPoint<int>& point, int button) {
  if (!HasCapture()) return;
  if (button == 1 && Inside(point)) {
    pressed_ = false;
    // Clicking the checked button leaves it checked and sends no signal; it is just repainted as
    // released. A radio button is unchecked through its group or by code.
    if (!checked_) {
      Released(this);
      Clicked(this, point);
      // SetChecked sends Toggled, which makes the group uncheck the old button. Unlike in
      // CheckBox, Released and Clicked listeners still see the old state.
      SetChecked(true);
    } else {
      Invalidate();
    }
  }
  ReleaseCapture();
}

RadioGroup::~RadioGroup() {
  // Sent first, so the buttons forget the group while it is still whole.
  Destroyed(this);
  for (auto& [button, connection] : connections_) connection.disconnect();
}

void RadioGroup::Add(RadioButton* button) {
  // A second connection would handle one toggle twice.
  if (connections_.count(button) != 0) return;
  connections_[button] = Track(
      button->Toggled, [this](CheckBox* box, bool checked) { OnButtonToggled(box, checked); });
}

void RadioGroup::Remove(RadioButton* button) {
  // Dropping the selected button leaves nothing selected, without SelectionChanged.
  if (selected_ == button) selected_ = nullptr;
  auto found = connections_.find(button);
  if (found == connections_.end()) return;
  found->second.disconnect();
  connections_.erase(found);
}

void RadioGroup::OnButtonToggled(CheckBox* box, bool checked) {
  auto* button = dynamic_cast<RadioButton*>(box);
  if (checked && button != selected_) {
    RadioButton* old = selected_;
    // Cleared before the old button is unchecked, because that call comes back into this method.
    // With A selected and B checked, A's uncheck finds no selection and matches neither branch;
    // then B is stored and SelectionChanged is sent once.
    selected_ = nullptr;
    if (old != nullptr) old->SetChecked(false);
    selected_ = button;
    SelectionChanged(this, button);
  } else if (!checked && button == selected_) {
    // Unchecking the selected button by code is allowed and leaves the group with no selection and
    // no signal.
    selected_ = nullptr;
  }
}

MultiStateButton::MultiStateButton(Widget* parent, const BasicRect<int>& bounds,
                                   const std::vector<const Bitmap*>& images)
    : AbstractButton(parent, bounds), images_(images) {
  ConnectButtonSignals();
}

MultiStateButton::MultiStateButton(Widget* parent, const BasicPoint<int>& position,
                                   const std::vector<const Bitmap*>& images)
    : MultiStateButton(parent, BasicRect<int>(position, LargestSize(images)), images) {}

// Wraps after the last image: with three images 0, 1, 2 is followed by 0. With no images it stays
// at 0.
unsigned MultiStateButton::Next() const {
  return images_.empty() || state_ + 1 >= images_.size() ? 0 : state_ + 1;
}

void MultiStateButton::SetState(unsigned state) {
  // Rejects states that have no image, so with an empty list no state can be set.
  if (state >= images_.size() || state == state_) return;
  state_ = state;
  StateChanged(this, static_cast<int>(state));
  Invalidate();
}

void MultiStateButton::OnPaint(Painter* painter, const BasicRect<int>& area) {
  if (images_.empty()) return;
  // While held, the button previews the state that a release would give.
  const unsigned index = pressed_ ? Next() : state_;
  if (index < images_.size()) DrawImage(painter, images_[index], area);
}

void MultiStateButton::OnRelease(const BasicPoint<int>& point, int button) {
  if (!HasCapture()) return;
  if (button == 1 && Inside(point)) {
    pressed_ = false;
    // Stepped before the signals, so Clicked listeners read the new state. With a single image the
    // state stays 0 and StateChanged is sent all the same.
    state_ = Next();
    Released(this);
    Clicked(this, point);
    StateChanged(this, static_cast<int>(state_));
    Invalidate();
  }
  ReleaseCapture();
}

}  // namespace Vosk::Application::Widgets
