/*
 * Turns an XML element tree into live widgets, depth first. The constructor hands each child of
 * the root element to CreateWidget, which asks Make for the object the tag calls for, applies the
 * attributes common to all tags, records the name and then recurses with the new widget as parent.
 * Reader wraps one element and supplies defaults for absent attributes, with LayoutInt and
 * LayoutReal doing the number parsing. GetImage and GetFont log what they acquire, so the
 * destructor can hand back the same set once it has destroyed the widgets.
 */
#include "engine/editor/widgets/LayoutManager.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace Vosk::Application::Widgets {

namespace {

const char* SkipSpace(const char* t) {
  while (*t == ' ' || (*t >= '\t' && *t <= '\r')) ++t;
  return t;
}

}  // namespace

// Reads leading digits and ignores what follows, so "12px" gives 12 and text with no digits gives
// 0. Results outside the int range are clamped to its nearest end.
int LayoutInt(const char* text) {
  if (text == nullptr) return 0;
  const char* t = SkipSpace(text);
  bool negative = false;
  if (*t == '+' || *t == '-') negative = *t++ == '-';
  long long value = 0;
  // The cap is one above INT_MAX, so the magnitude of INT_MIN still fits: "-2147483648" comes out
  // exact, while "2147483648" is clamped to 2147483647 below. Capping at every digit also keeps a
  // very long number from overflowing the accumulator.
  for (; *t >= '0' && *t <= '9'; ++t)
    value = std::min<long long>(value * 10 + (*t - '0'), INT_MAX + 1LL);
  value = negative ? -value : value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

double LayoutReal(const char* text) {
  if (text == nullptr) return 0;
  const char* t = SkipSpace(text);
  // from_chars rejects a leading plus sign, so it is skipped by hand.
  if (*t == '+') ++t;
  double value = 0;
  // from_chars never looks at the locale, unlike atof.
  const auto result = std::from_chars(t, t + std::strlen(t), value);
  // from_chars also accepts "inf" and "nan"; these become 0, as do unparsable and out-of-range
  // numbers, so no non-finite value leaves here. Trailing text is ignored: "0.5x" gives 0.5.
  return result.ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

namespace {

// Borrows the element, which must outlive the reader. A fallback applies only when the attribute
// is absent; one that is present but not numeric reads as 0.
struct Reader {
  const TiXmlElement* e;
  bool Has(const char* name) const { return e->Attribute(name) != nullptr; }
  int Int(const char* name, int fallback = 0) const {
    const char* t = e->Attribute(name);
    return t != nullptr ? LayoutInt(t) : fallback;
  }
  float Real(const char* name, double fallback) const {
    const char* t = e->Attribute(name);
    return static_cast<float>(t != nullptr ? LayoutReal(t) : fallback);
  }
  std::string Text(const char* name, const char* fallback = "") const {
    const char* t = e->Attribute(name);
    return t != nullptr ? t : fallback;
  }
  // Packs the channels as 0xAARRGGBB, opaque unless ColorA says otherwise. Only the low 8 bits of
  // each channel count, so 256 becomes 0 and -1 becomes 255; without the mask a large value would
  // spill into its neighbour.
  std::uint32_t Colour(int red, int green, int blue) const {
    auto channel = [&](const char* name, int fallback) {
      return static_cast<std::uint32_t>(Int(name, fallback)) & 0xFFu;
    };
    return channel("ColorA", 255) << 24 | channel("ColorR", red) << 16 |
           channel("ColorG", green) << 8 | channel("ColorB", blue);
  }
  BasicPoint<int> Position() const { return {Int("PositionX"), Int("PositionY")}; }
  BasicRect<int> Rect() const {
    return {Int("PositionX"), Int("PositionY"), Int("SizeW"), Int("SizeH")};
  }
  BasicRect<int> ActiveArea() const {
    return {Int("ActivePosX"), Int("ActivePosY"), Int("ActiveSizeW"), Int("ActiveSizeH")};
  }
};

bool IsRoot(Widget* w) { return dynamic_cast<Root*>(w) != nullptr; }

}  // namespace

// Without a document or with another root element the manager stays empty, and each GetWidget call
// then throws.
LayoutManager::LayoutManager(const TiXmlDocument* document, Widget* parent, Res::ImageCache* images,
                             Res::FontCache* fonts)
    : parent_(parent), images_(images), fonts_(fonts) {
  const TiXmlElement* root = document != nullptr ? document->RootElement() : nullptr;
  if (root == nullptr || std::strcmp(root->Value(), "Layout") != 0) return;
  for (const TiXmlElement* child = root->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    // Only direct children of the root element are listed here; nested widgets are reached through
    // their parents.
    if (Widget* w = CreateWidget(child, parent_)) topLevel_.push_back(w);
  }
}

// Widgets hold plain pointers to the bitmaps and fonts, so the caches get these back only after
// the Destroy calls.
LayoutManager::~LayoutManager() {
  for (Widget* w : topLevel_) w->Destroy();
  for (Menu* m : menus_) m->Destroy();
  for (auto& [name, group] : radioGroups_) delete group;
  if (images_ != nullptr)
    for (const Bitmap* b : acquiredImages_) images_->Release(b);
  if (fonts_ != nullptr)
    for (const Graphics::BitmapFont* f : acquiredFonts_) fonts_->Release(f);
}

Widget* LayoutManager::GetWidget(const std::string& name) const {
  const auto found = names_.find(name);
  if (found == names_.end()) throw std::runtime_error("Widget not found");
  return found->second;
}

// Returns null for an unknown group, whereas GetWidget throws for an unknown name.
RadioGroup* LayoutManager::GetRadioGroup(const std::string& name) const {
  const auto found = radioGroups_.find(name);
  return found != radioGroups_.end() ? found->second : nullptr;
}

const Bitmap* LayoutManager::GetImage(const char* name) {
  if (name == nullptr || images_ == nullptr) return nullptr;
  const Bitmap* b = images_->Acquire(name);
  // Logged once per successful acquire, so an image named by two elements appears twice and is
  // released twice.
  if (b != nullptr) acquiredImages_.push_back(b);
  return b;
}

const Graphics::BitmapFont* LayoutManager::GetFont(const char* name) {
  if (name == nullptr || fonts_ == nullptr) return nullptr;
  const Graphics::BitmapFont* f = fonts_->Acquire(name);
  if (f != nullptr) acquiredFonts_.push_back(f);
  return f;
}

// Returns null when Make builds nothing, and the element's children are then skipped too, since
// they would have no parent.
Widget* LayoutManager::CreateWidget(const TiXmlElement* element, Widget* parent) {
  const char* tag = element->Value();
  if (tag == nullptr || *tag == '\0') return nullptr;
  Widget* w = Make(element, tag, parent);
  if (w == nullptr) return nullptr;
  const Reader r{element};
  // Only an attribute that is present and reads as 0 hides the widget; leaving it out changes
  // nothing. Enabled works the same way, while TopMost needs exactly 1.
  if (r.Has("Visible") && r.Int("Visible") == 0) w->Hide();
  if (r.Has("Enabled") && r.Int("Enabled") == 0) w->Disable();
  if (r.Has("TopMost") && r.Int("TopMost") == 1) w->SetTopMost(true);
  const std::string activeImage = r.Text("ActiveAreaImage");
  if (!activeImage.empty()) w->SetActiveImage(GetImage(activeImage.c_str()));
  w->SetActiveThreshold(std::clamp(r.Int("ActiveThreshold", 255), 0, 255));
  const std::string name = r.Text("Name");
  // A repeated name replaces the earlier entry. Children are created after this line, so a child
  // sharing its parent's name wins the lookup.
  if (!name.empty()) names_[name] = w;
  for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement())
    CreateWidget(child, w);
  return w;
}

// PositionX stands for the whole position: many tags yield no widget without it, even if PositionY
// is given. Likewise SizeW alone decides between an explicit rectangle and the constructor that
// takes only a position.
Widget* LayoutManager::Make(const TiXmlElement* e, const std::string& tag, Widget* parent) {
  const Reader r{e};
  const bool hasX = r.Has("PositionX");
  if (tag == "Group") return new Widget(parent, r.Rect());
  if (tag == "Window") {
    auto* w = new Window(parent, r.Position(), {r.Int("SizeW"), r.Int("SizeH")});
    if (r.Has("ActivePosX")) w->SetDragArea(r.ActiveArea());
    return w;
  }
  if (tag == "StaticImage") {
    const Bitmap* image = GetImage(e->Attribute("Image"));
    // With no PositionX, the image is the only thing passed on, and any size attributes are
    // ignored.
    StaticImage* w = !hasX            ? new StaticImage(parent, image)
                     : r.Has("SizeW") ? new StaticImage(parent, r.Rect(), image, false)
                                      : new StaticImage(parent, r.Position(), image);
    w->SetColour(r.Colour(255, 255, 255));
    return w;
  }
  if (tag == "StaticText" || tag == "EditText") {
    const Graphics::BitmapFont* font = GetFont(e->Attribute("Font"));
    const int alignment = r.Int("Alignment");
    const std::string text = r.Text("Text");
    StaticText* w = tag == "StaticText" ? new StaticText(parent, r.Rect(), font, r.Colour(0, 0, 0),
                                                         alignment, r.Int("CharWidth"), text)
                                        : new EditText(parent, r.Rect(), font, r.Colour(0, 0, 0),
                                                       alignment, r.Int("CharWidth"), text);
    w->SetDotOffset(r.Int("DotOffset"));
    return w;
  }
  if (tag == "PushButton") {
    const Bitmap* normal = GetImage(e->Attribute("Released"));
    const Bitmap* pressed = GetImage(e->Attribute("Pressed"));
    const Bitmap* hover = GetImage(e->Attribute("Highlight"));
    // The images are already acquired at this point; if the element is dropped they stay logged
    // and go back in the destructor.
    if (!hasX) return nullptr;
    if (r.Has("SizeW")) return new PushButton(parent, r.Rect(), normal, pressed, hover);
    return new PushButton(parent, r.Position(), normal, pressed, hover);
  }
  if (tag == "CheckBox" || tag == "RadioButton") {
    const Bitmap* off = GetImage(e->Attribute("Unchecked"));
    const Bitmap* on = GetImage(e->Attribute("Checked"));
    const Bitmap* offPressed = GetImage(e->Attribute("UncheckedPressed"));
    const Bitmap* onPressed = GetImage(e->Attribute("CheckedPressed"));
    RadioGroup* group = nullptr;
    if (tag == "RadioButton") {
      // The reference points into the map, so filling the slot registers the group. Buttons with
      // the same Group text share one object, and those without the attribute share "Default". The
      // group exists even if this button is dropped below.
      RadioGroup*& slot = radioGroups_[r.Text("Group", "Default")];
      if (slot == nullptr) slot = new RadioGroup;
      group = slot;
    }
    if (!hasX) return nullptr;
    if (group == nullptr) {
      if (r.Has("SizeW")) return new CheckBox(parent, r.Rect(), off, on, offPressed, onPressed);
      return new CheckBox(parent, r.Position(), off, on, offPressed, onPressed);
    }
    if (r.Has("SizeW"))
      return new RadioButton(parent, r.Rect(), off, on, offPressed, onPressed, group,
                             r.Int("Index"));
    return new RadioButton(parent, r.Position(), off, on, offPressed, onPressed, group,
                           r.Int("Index"));
  }
  if (tag == "Knob") {
    const Bitmap* strip = GetImage(e->Attribute("Strip"));
    const int frames = r.Int("Frames");
    const float min = r.Real("MinValue", 0.0), max = r.Real("MaxValue", 1.0);
    // Without MouseRange, the drag range in use is the frame count.
    const int mouseRange = r.Int("MouseRange", frames);
    std::vector<int> frameList;
    // Numbering starts at Frame0 and ends at the first gap: with Frame0, Frame1 and Frame3, the
    // list holds two entries.
    for (int i = 0; r.Has(("Frame" + std::to_string(i)).c_str()); ++i)
      frameList.push_back(r.Int(("Frame" + std::to_string(i)).c_str()));
    if (!hasX) return nullptr;
    // A knob without frames, or with an empty range, has no frame to show.
    if (frames <= 0 || (frameList.empty() && min == max)) return nullptr;
    // Frame numbers past the strip are kept inside it.
    for (int& f : frameList) f = std::clamp(f, 0, frames - 1);
    // A frame list takes precedence, and MinValue and MaxValue are then not used.
    Knob* w;
    if (!frameList.empty())
      w = r.Has("SizeW")
              ? new Knob(parent, r.Rect(), strip, unsigned(frames), frameList, mouseRange)
              : new Knob(parent, r.Position(), strip, unsigned(frames), frameList, mouseRange);
    else
      w = r.Has("SizeW")
              ? new Knob(parent, r.Rect(), strip, unsigned(frames), min, max, mouseRange)
              : new Knob(parent, r.Position(), strip, unsigned(frames), min, max, mouseRange);
    w->SetColour(r.Colour(255, 255, 255));
    return w;
  }
  if (tag == "Slider") {
    const Bitmap* back = GetImage(e->Attribute("Back"));
    const Bitmap* handle = GetImage(e->Attribute("Handle"));
    const float min = r.Real("MinValue", 0.0), max = r.Real("MaxValue", 1.0);
    const bool vertical = r.Has("Vertical") && r.Int("Vertical") != 0;
    const bool smooth = r.Int("Smooth", 1) != 0;
    // Only an empty range is refused here; a minimum above the maximum passes.
    if (!hasX || min == max || handle == nullptr) return nullptr;
    const BasicRect<int> rect =
        r.Has("SizeW") ? r.Rect()
                       : BasicRect<int>(r.Position(), back ? back->Size() : BasicPoint<int>());
    // A handle as long as the track has no travel to divide the range over.
    const int track = vertical ? rect.height - handle->Height() : rect.width - handle->Width();
    // A 200 wide track with a 20 wide handle leaves 180 to travel. With neither SizeW nor a
    // background image the rectangle is empty, so the element is dropped here.
    if (track <= 0) return nullptr;
    return new Slider(parent, rect, back, handle, min, max, vertical, smooth);
  }
  if (tag == "MultiStateButton") {
    std::vector<const Bitmap*> images;
    for (int i = 0;; ++i) {
      const std::string key = "Image" + std::to_string(i);
      if (!r.Has(key.c_str())) break;
      // An image that can't be fetched is still pushed as null, which keeps each position in the
      // list equal to its attribute number.
      images.push_back(GetImage(e->Attribute(key.c_str())));
    }
    if (!hasX) return nullptr;
    if (r.Has("SizeW")) return new MultiStateButton(parent, r.Rect(), images);
    return new MultiStateButton(parent, r.Position(), images);
  }
  if (tag == "Menu") {
    const Graphics::BitmapFont* font = GetFont(e->Attribute("Font"));
    Widget* root = parent != nullptr ? parent->GetRoot() : nullptr;
    if (root == nullptr || !IsRoot(root)) return nullptr;
    // The menu hangs from the root rather than from the parent, so its position is converted: with
    // the parent at (100, 50), a menu at (10, 5) is placed at (110, 55).
    const BasicPoint<int> at = GUI::WidgetManager::AbsolutePosition(parent) + r.Position();
    auto* menu = new Menu(root, at, font, r.Colour(0, 0, 0));
    menus_.push_back(menu);
    return menu;
  }
  if (tag == "DragIcon") {
    const Bitmap* image = GetImage(e->Attribute("Image"));
    if (image == nullptr) return nullptr;
    auto* w = new DragIcon(parent, r.Position(), image);
    // Changes the widget's size only; DragIcon limits its drag area by the image's size.
    if (r.Has("SizeW")) w->SetSize({r.Int("SizeW"), r.Int("SizeH")});
    if (r.Has("ActivePosX")) w->SetDragArea(r.ActiveArea());
    w->SetColour(r.Colour(255, 255, 255));
    return w;
  }
  // Unknown tags end up here, and CreateWidget skips their whole subtree.
  return nullptr;
}

}  // namespace Vosk::Application::Widgets
