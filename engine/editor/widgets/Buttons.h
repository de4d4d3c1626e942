// Clickable image widgets: push buttons, check boxes, radio buttons in their groups, and buttons
// that step through a list of states. Only the left button presses them; while a button holds
// the capture, leaving and re-entering it shows it released and pressed again.
#pragma once

#include <map>
#include <vector>

#include "engine/editor/widgets/Root.h"

namespace Vosk::Application::Widgets {

// Base of the image buttons. Its constructor connects no events; a class that implements painting
// and release has to call ConnectButtonSignals itself.
class AbstractButton : public Widget {
 public:
  AbstractButton(Widget* parent, const BasicRect<int>& bounds) : Widget(parent, bounds) {}

  // Sent when a left click ends inside the button, with the point in the widget's own coordinates.
  GUI::Signal<void(AbstractButton*, const BasicPoint<int>&)> Clicked;
  GUI::Signal<void(AbstractButton*)> Pressed;
  // Also sent when the pointer is dragged off a held button, so it does not mean that a click was
  // completed.
  GUI::Signal<void(AbstractButton*)> Released;

 protected:
  // Connects the handlers every button has to its own events.
  void ConnectButtonSignals();
  void DrawImage(Painter* painter, const Bitmap* image, const BasicRect<int>& area);
  bool Inside(const BasicPoint<int>& p) const;
  virtual void OnPaint(Painter* painter, const BasicRect<int>& area) = 0;
  virtual void OnPress(const BasicPoint<int>& point, int button);
  virtual void OnRelease(const BasicPoint<int>& point, int button) = 0;
  virtual void OnEnter();
  virtual void OnLeave();

  // Whether the button looks pressed. It differs from holding the capture: dragged off, a held
  // button has the capture and is not pressed.
  bool pressed_ = false;
};

// Size of the largest images.
BasicPoint<int> LargestSize(const std::vector<const Bitmap*>& images);

// A button without lasting state, with an optional image for the pointer resting on it.
class PushButton : public AbstractButton {
 public:
  PushButton(Widget* parent, const BasicRect<int>& bounds, const Bitmap* normal,
             const Bitmap* pressed, const Bitmap* hover);
  // Takes its size from the images, large enough for the widest and the tallest.
  PushButton(Widget* parent, const BasicPoint<int>& position, const Bitmap* normal,
             const Bitmap* pressed, const Bitmap* hover);

 protected:
  void OnPaint(Painter* painter, const BasicRect<int>& area) override;
  void OnRelease(const BasicPoint<int>& point, int button) override;
  void OnEnter() override;
  void OnLeave() override;

 private:
  // Held as plain pointers and not deleted here, so the bitmaps have to outlive the button.
  const Bitmap *normal_, *pressedImage_, *hover_;
  bool hovered_ = false;
};

// A two-state button with a separate pressed image for either state.
class CheckBox : public AbstractButton {
 public:
  CheckBox(Widget* parent, const BasicRect<int>& bounds, const Bitmap* off, const Bitmap* on,
           const Bitmap* offPressed, const Bitmap* onPressed);
  CheckBox(Widget* parent, const BasicPoint<int>& position, const Bitmap* off, const Bitmap* on,
           const Bitmap* offPressed, const Bitmap* onPressed);

  virtual void SetChecked(bool checked);
  bool IsChecked() const { return checked_; }

  // Sent after the state has changed, by click or by SetChecked, and not when the state stays the
  // same.
  GUI::Signal<void(CheckBox*, bool)> Toggled;

 protected:
  void OnPaint(Painter* painter, const BasicRect<int>& area) override;
  void OnRelease(const BasicPoint<int>& point, int button) override;

  bool checked_ = false;

 private:
  const Bitmap *off_, *on_, *offPressed_, *onPressed_;
};

class RadioGroup;

// A check box that a click can check but not uncheck. A null group is allowed and leaves it
// independent of other buttons.
class RadioButton : public CheckBox {
 public:
  RadioButton(Widget* parent, const BasicRect<int>& bounds, const Bitmap* off, const Bitmap* on,
              const Bitmap* offPressed, const Bitmap* onPressed, RadioGroup* group, int value);
  RadioButton(Widget* parent, const BasicPoint<int>& position, const Bitmap* off, const Bitmap* on,
              const Bitmap* offPressed, const Bitmap* onPressed, RadioGroup* group, int value);
  ~RadioButton() override;

  // Just forgets the pointer and does not touch the group's own records; it is what runs when the
  // group is being destroyed.
  void DetachGroup() { group_ = nullptr; }
  int GetValue() const { return value_; }
  RadioGroup* GetGroup() const { return group_; }

 protected:
  void OnRelease(const BasicPoint<int>& point, int button) override;

 private:
  void Join();

  // Kept for the owner to tell the buttons apart; the widgets do not act on it.
  int value_;
  RadioGroup* group_;
};

// Keeps at most one of its buttons selected. It does not own them, and they add and remove
// themselves.
class RadioGroup : public DocView::Trackable {
 public:
  RadioGroup() = default;
  ~RadioGroup() override;

  void Add(RadioButton* button);
  void Remove(RadioButton* button);
  void OnButtonToggled(CheckBox* box, bool checked);
  RadioButton* GetSelected() const { return selected_; }

  GUI::Signal<void(RadioGroup*)> Destroyed;
  // Sent once the old button is unchecked and the new one is stored, so GetSelected already
  // returns the new button.
  GUI::Signal<void(RadioGroup*, RadioButton*)> SelectionChanged;

 private:
  RadioButton* selected_ = nullptr;
  // One connection per button, which doubles as the record of membership.
  std::map<RadioButton*, DocView::Connection> connections_;
};

// The number of states is the number of images, and the state is an index into them. With an empty
// list it stays 0 and nothing is drawn.
class MultiStateButton : public AbstractButton {
 public:
  MultiStateButton(Widget* parent, const BasicRect<int>& bounds,
                   const std::vector<const Bitmap*>& images);
  MultiStateButton(Widget* parent, const BasicPoint<int>& position,
                   const std::vector<const Bitmap*>& images);

  void SetState(unsigned state);
  unsigned GetState() const { return state_; }
  unsigned GetStateCount() const { return static_cast<unsigned>(images_.size()); }

  // Carries the new state as an int. A click sends it and so does SetState when the state differs.
  GUI::Signal<void(MultiStateButton*, int)> StateChanged;

 protected:
  void OnPaint(Painter* painter, const BasicRect<int>& area) override;
  void OnRelease(const BasicPoint<int>& point, int button) override;

 private:
  unsigned Next() const;

  std::vector<const Bitmap*> images_;
  unsigned state_ = 0;
};

}  // namespace Vosk::Application::Widgets
