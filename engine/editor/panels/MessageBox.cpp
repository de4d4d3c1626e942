/*
 * Draws a modal message box with its own glyphs and widgets, runs it, and puts it in place of the
 * engine's dialog service while editors are open. EditorDialogs passes a request to RunMessageBox,
 * which hosts a MessageBox in a modal window and waits; a click or key reaches Choose, which
 * stores the answer and ends the loop. Running boxes are listed under one mutex so that
 * EndMessageBoxes can end them from another thread. The service itself is counted under a second
 * mutex, so each AcquireEditorDialogs needs one ReleaseEditorDialogs.
 */
#include "engine/editor/panels/MessageBox.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "engine/editor/graphics/Window.h"
#include "engine/framework/Mutex.h"
#include "platform/xcbview/ModalWindow.h"

namespace Vosk::VL2SPM::GUI {

namespace {

using Application::GUI::BasicPoint;
using Application::GUI::BasicRect;
using Application::GUI::Painter;
using Application::GUI::Widget;

// 3 x 5 glyphs, 15 cells row by row from the top, '#' is ink; lower case shares the capitals.
// The same shapes as the editor's resource fonts.
struct BoxGlyph {
  char c;
  const char* rows;
};
constexpr BoxGlyph kBoxGlyphs[] = {
    {'A', ".#.#.#####.##.#"}, {'B', "##.#.###.#.###."},  {'C', ".###..#..#...##"},
    {'D', "##.#.##.##.###."}, {'E', "####..##.#..###"},  {'F', "####..##.#..#.."},
    {'G', ".###..#.##.#.##"}, {'H', "#.##.#####.##.#"},  {'I', "###.#..#..#.###"},
    {'J', "..#..#..##.#.#."}, {'K', "#.##.###.#.##.#"},  {'L', "#..#..#..#..###"},
    {'M', "#.########.##.#"}, {'N', "##.#.##.##.##.#"},  {'O', ".#.#.##.##.#.#."},
    {'P', "##.#.###.#..#.."}, {'Q', ".#.#.##.###..##"},  {'R', "##.#.###.#.##.#"},
    {'S', ".###...#...###."}, {'T', "###.#..#..#..#."},  {'U', "#.##.##.##.####"},
    {'V', "#.##.##.##.#.#."}, {'W', "#.##.########.#"},  {'X', "#.##.#.#.#.##.#"},
    {'Y', "#.##.#.#..#..#."}, {'Z', "###..#.#.#..###"},  {'0', "####.##.##.####"},
    {'1', ".#.##..#..#.###"}, {'2', "##...#.#.#..###"},  {'3', "##...#.#...###."},
    {'4', "#.##.####..#..#"}, {'5', "####..##...###."},  {'6', ".###..####.####"},
    {'7', "###..#.#..#..#."}, {'8', "####.#####.####"},  {'9', "####.####..###."},
    {'.', ".............#."}, {'-', "......###......"},  {'+', "....#.###.#...."},
    {':', "....#.....#...."}, {'/', "..#..#.#.#..#.."},  {'(', ".#.#..#..#...#."},
    {')', ".#...#..#..#.#."}, {'<', "..#.#.#...#...#"},  {'>', "#...#...#.#.#.."},
    {'%', "#.#..#.#.#..#.#"}, {'\'', ".#..#.........."}, {'!', ".#..#..#.....#."},
    {'?', "##...#.#.....#."}, {',', "..........#.#.."},  {'=', "...###...###..."},
    {'_', "............###"}, {'#', "#.#####.#####.#"},  {'"', "#.##.#........."},
};

const char* BoxGlyphRows(char c) {
  // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
  // can hold.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const BoxGlyph& g : kBoxGlyphs)
    if (g.c == upper) return g.rows;
  return nullptr;
}

// Each 3 x 5 glyph gets one empty column and two empty rows, in cells of 2 pixels: 8 pixels from
// letter to letter, 14 from line to line.
constexpr int kBoxScale = 2, kBoxAdvance = 4 * kBoxScale, kBoxLineHeight = 7 * kBoxScale;
constexpr int kBoxWidth = 400, kBoxMargin = 20, kButtonW = 80, kButtonH = 24;
constexpr std::uint32_t kBoxFace = 0xFF24282E, kBoxInk = 0xFFE8E8E8, kBoxTrim = 0xFF8090A0;

void BoxText(Painter* p, const std::string& text, BasicPoint<int> at, std::uint32_t colour) {
  for (char c : text) {
    // Cell 13 is column 1 of row 4, so its ink starts 2 pixels right of and 8 below the glyph's
    // corner. A character without a glyph, the space included, draws nothing but still moves on by
    // one place.
    const char* rows = BoxGlyphRows(c);
    for (int cell = 0; rows != nullptr && cell < 15; ++cell)
      if (rows[cell] == '#')
        p->BlendRect(&colour, {at.x + (cell % 3) * kBoxScale, at.y + (cell / 3) * kBoxScale,
                               kBoxScale, kBoxScale});
    at.x += kBoxAdvance;
  }
}

// Breaks the text into lines that fit the box, at spaces where it can and at line feeds always.
std::vector<std::string> BoxWrap(const std::string& text, int width) {
  // The box's 360 pixels hold 45 characters. The minimum of 1 keeps the splitting loop below
  // moving; with 0 it would never shorten the word.
  const std::size_t perLine = static_cast<std::size_t>(std::max(1, width / kBoxAdvance));
  std::vector<std::string> lines;
  std::string line, word;
  auto flushWord = [&] {
    // A word too long for any line is cut hard: 100 characters become lines of 45 and 45, and the
    // last 10 stay in word to be placed like a normal word.
    while (word.size() > perLine) {
      if (!line.empty()) lines.push_back(line), line.clear();
      lines.push_back(word.substr(0, perLine));
      word.erase(0, perLine);
    }
    // Reached for each space in a run, so repeated spaces shrink to one.
    if (word.empty()) return;
    // The 1 is the joining space: after 40 characters a word of 4 still fits in 45, a word of 5
    // starts a new line.
    if (!line.empty() && line.size() + 1 + word.size() > perLine)
      lines.push_back(line), line.clear();
    line += (line.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      flushWord();
      // Pushed even when empty, so blank lines in the text survive: "a", two line feeds and "b"
      // give three lines.
      lines.push_back(line);
      line.clear();
    } else if (c == ' ') {
      flushWord();
    } else {
      word += c;
    }
  }
  flushWord();
  // Empty text still yields one empty line, while a line feed at the very end adds none.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

class BoxButton : public Application::Widgets::AbstractButton {
 public:
  BoxButton(Widget* parent, const BasicRect<int>& bounds, std::string label)
      : AbstractButton(parent, bounds), label_(std::move(label)) {
    ConnectButtonSignals();
  }

 protected:
  void OnPaint(Painter* p, const BasicRect<int>&) override {
    const BasicPoint<int> s = GetSize();
    const std::uint32_t face = pressed_ ? 0xFF505A66 : 0xFF6A7888;
    p->BlendRect(&kBoxTrim, {0, 0, s.x, s.y});
    p->BlendRect(&face, {1, 1, s.x - 2, s.y - 2});
    const int w = static_cast<int>(label_.size()) * kBoxAdvance;
    // The width counts the 2 empty pixels after the last letter, and the + 1 shares them out: "OK"
    // starts at 33 and its 14 pixels of ink leave 33 on the right.
    BoxText(p, label_, {(s.x - w) / 2 + 1, (s.y - 5 * kBoxScale) / 2}, kBoxInk);
  }
  void OnRelease(const BasicPoint<int>& point, int button) override {
    // Without the capture the press did not begin on this button, so the release is not a click.
    if (!HasCapture()) return;
    pressed_ = false;
    ReleaseCapture();
    Invalidate();
    // Letting go outside the button cancels the click. Clicked comes last, when the button is
    // already back in its resting state, because its handler may end the box.
    if (button == 1 && Inside(point)) Clicked(this, point);
  }

 private:
  std::string label_;
};

}  // namespace

MessageBox::MessageBox(const std::string& text, int type) {
  lines_ = BoxWrap(text, kBoxWidth - 2 * kBoxMargin);
  std::vector<std::string> labels = type == 1   ? std::vector<std::string>{"OK", "Cancel"}
                                    : type == 2 ? std::vector<std::string>{"Yes", "No"}
                                                : std::vector<std::string>{"OK"};
  const int textHeight = static_cast<int>(lines_.size()) * kBoxLineHeight;
  // One line of text makes 20 + 14 + 20 + 24 + 20 = 98 pixels; each further line adds 14.
  const int height = kBoxMargin + textHeight + kBoxMargin + kButtonH + kBoxMargin;
  root_ = std::make_unique<Application::Widgets::Root>(BasicPoint<int>{kBoxWidth, height});
  text_ = new Widget(root_.get(), {0, 0, kBoxWidth, height});
  // The height is captured by value, since this runs long after the constructor has returned. The
  // trim shows as a border one pixel wide around the inset face.
  Track(text_->GetEvents().paint, [this, height](Widget*, Painter* p, const BasicRect<int>&) {
    p->BlendRect(&kBoxTrim, {0, 0, kBoxWidth, height});
    p->BlendRect(&kBoxFace, {1, 1, kBoxWidth - 2, height - 2});
    for (std::size_t i = 0; i < lines_.size(); ++i)
      BoxText(p, lines_[i], {kBoxMargin, kBoxMargin + static_cast<int>(i) * kBoxLineHeight},
              kBoxInk);
  });
  Track(text_->GetEvents().key, [this](Widget*, Application::GUI::KeyboardButtons key, char, int) {
    if (key == Application::Graphics::kKeyReturn) Choose(1);
    // With a lone OK button Escape answers 1, the same as pressing it; with two buttons it answers
    // 0.
    if (key == Application::Graphics::kKeyEscape) Choose(buttons_.size() > 1 ? 0 : 1);
  });
  const int count = static_cast<int>(labels.size());
  // Centres the row with gaps of 12: two buttons stand at 114 and 206, a single one at 160.
  int x = (kBoxWidth - count * kButtonW - (count - 1) * 12) / 2;
  for (int i = 0; i < count; ++i, x += kButtonW + 12) {
    auto* b = new BoxButton(root_.get(), {x, height - kBoxMargin - kButtonH, kButtonW, kButtonH},
                            labels[static_cast<std::size_t>(i)]);
    const int result = i == 0 ? 1 : 0;
    Track(b->Clicked, [this, result](Application::Widgets::AbstractButton*,
                                     const BasicPoint<int>&) { Choose(result); });
    buttons_.push_back(b);
  }
}

MessageBox::~MessageBox() {
  // Handlers are cut off before the widgets go, so nothing calls into a half-destroyed box.
  UntrackAll();
  root_.reset();
}

// The first choice wins; a second click or key before the loop has ended changes nothing. The
// result is stored before the callback, which may end the loop.
void MessageBox::Choose(int result) {
  if (result_ != -1) return;
  result_ = result;
  if (chosen) chosen(result);
}

namespace {

std::mutex& OpenBoxesLock() {
  static std::mutex lock;
  return lock;
}

std::set<XcbView::ModalWindow*>& OpenBoxes() {
  static std::set<XcbView::ModalWindow*> boxes;
  return boxes;
}

// Keeps a running box where EndMessageBoxes finds it.
struct OpenBox {
  explicit OpenBox(XcbView::ModalWindow* modal) : modal_(modal) {
    std::lock_guard<std::mutex> guard(OpenBoxesLock());
    OpenBoxes().insert(modal_);
  }
  ~OpenBox() {
    // Waits for an EndMessageBoxes in progress, so a modal is never destroyed while that function
    // is calling it.
    std::lock_guard<std::mutex> guard(OpenBoxesLock());
    OpenBoxes().erase(modal_);
  }
  XcbView::ModalWindow* modal_;
};

}  // namespace

// Stores no choice in the box, so RunMessageBox finds -1 and answers as for a closed window.
void EndMessageBoxes() {
  std::lock_guard<std::mutex> guard(OpenBoxesLock());
  for (XcbView::ModalWindow* modal : OpenBoxes()) modal->end(1);
}

int RunMessageBox(const std::string& text, const std::string& caption, int type) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return -1;
  MessageBox box(text, type);
  // The calling thread may hold the document lock throughout the loop. If the canvas used that
  // lock too, its thread could not deliver the click that ends the box.
  Vosk::Mutex lock;
  XcbView::ModalWindow modal;
  std::unique_ptr<Application::Graphics::Window> window;
  // The code passed to end is not the answer: RunMessageBox only tests it for a negative value and
  // takes the answer from the box.
  box.chosen = [&modal](int) { modal.end(2); };
  const BasicPoint<int> size = box.GetSize();
  XcbView::ModalWindow::Handlers handlers;
  handlers.init = [&](std::uint32_t id) {
    const Application::Graphics::Window::NativeHandle parent = id;
    window = std::make_unique<Application::Graphics::Window>(
        box.GetRoot()->Manager(), &parent, BasicRect<int>{0, 0, size.x, size.y}, true, true, &lock);
    // Gives the box the focus at once, so Return and Escape work without a click first.
    window->Deliver(
        [&](Application::Graphics::Window::Callback&) { box.GetKeyTarget()->SetFocus(); });
    return XcbView::ModalWindow::Size{size.x, size.y};
  };
  // The canvas's thread ends before the box it draws.
  handlers.close = [&] { window.reset(); };
  // Declared after modal, so it is destroyed first and the set never holds a dead modal.
  const OpenBox open(&modal);
  const int ended = modal.run(caption.empty() ? std::string("Tubeforge") : caption, size.x, size.y,
                              100, handlers);
  // Does nothing after the close handler has run; it covers a loop that ended without it.
  window.reset();
  if (ended < 0) return -1;
  const int result = box.GetResult();
  if (result == -1) return type == 1 || type == 2 ? 0 : 1;
  return result;
}

bool EditorDialogs::ShowMessageBox(const std::string& text, const std::string& caption, int type) {
  const int result = RunMessageBox(text, caption, type);
  // A box that could not be shown is handed to the replaced service, so the message is not lost.
  if (result < 0) return previous_->ShowMessageBox(text, caption, type);
  return result == 1;
}

namespace {

std::mutex& EditorDialogsLock() {
  static std::mutex lock;
  return lock;
}
int editorDialogsUsers = 0;
Application::Dialogs* dialogsBeforeEditors = nullptr;
std::unique_ptr<EditorDialogs> editorDialogs;

}  // namespace

void AcquireEditorDialogs() {
  std::lock_guard<std::mutex> guard(EditorDialogsLock());
  // Only the step from 0 to 1 installs the service; later editors just raise the count.
  if (editorDialogsUsers++ > 0) return;
  dialogsBeforeEditors = &Application::CurrentDialogs();
  editorDialogs = std::make_unique<EditorDialogs>(dialogsBeforeEditors);
  Application::SetDialogs(editorDialogs.get());
}

void ReleaseEditorDialogs() {
  std::lock_guard<std::mutex> guard(EditorDialogsLock());
  // A release without a matching acquire is ignored, so the count cannot go below zero.
  if (editorDialogsUsers == 0 || --editorDialogsUsers > 0) return;
  // Restores the service it replaced only when nobody replaced the editor's meanwhile.
  if (&Application::CurrentDialogs() == editorDialogs.get())
    Application::SetDialogs(dialogsBeforeEditors);
  // Destroyed only after the previous service is back in place, so the current service is not left
  // pointing at a deleted object.
  editorDialogs.reset();
}

}  // namespace Vosk::VL2SPM::GUI
