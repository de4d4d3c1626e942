/*
 * Checks pixel packing and clipping on in-memory bitmaps, then drives a knob and a splash picture
 * by direct mouse calls, without an event loop. A Listener keeps the reported values in order,
 * which shows which actions reach the owner and which stay silent. The last test changes DISPLAY
 * for the whole process and puts it back before it ends.
 */
#include "platform/xcbview/Bitmap.h"
#include "platform/xcbview/Controls.h"
#include "platform/xcbview/Frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace XcbView;

TEST(Bitmap, FromRgbPacksOpaquePixels) {
  const std::uint8_t rgb[] = {0x12, 0x34, 0x56, 0xFF, 0x00, 0x80};
  Bitmap b = Bitmap::fromRgb(2, 1, rgb);
  EXPECT_EQ(b.pixel(0, 0), 0xFF123456u);
  EXPECT_EQ(b.pixel(1, 0), 0xFFFF0080u);
}

TEST(Bitmap, BlitClipsAgainstBothImages) {
  Bitmap source(4, 4, 0xFF0000FFu);
  struct Case {
    int sx, sy;
    Rect destination;
    int expectedCount;
  };
  // The source is 4 by 4 and the canvas 8 by 8. A destination starting at -2 keeps only its 2 by 2
  // corner on the canvas, 4 pixels; one from 5 to 9 is cut at 8, leaving 3 by 3, 9 pixels. Reading
  // from source column -1 loses one of four pixels, and reading from row 3 leaves a single row of
  // 4.
  const Case cases[] = {
      {0, 0, {0, 0, 4, 4}, 16},   {0, 0, {-2, -2, 2, 2}, 4},  {2, 2, {0, 0, 4, 4}, 4},
      {0, 0, {5, 5, 9, 9}, 9},    {0, 0, {8, 8, 12, 12}, 0},  {-1, 0, {0, 0, 4, 1}, 3},
      {0, 3, {0, 0, 4, 4}, 4},    {0, 0, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    Bitmap canvas(8, 8, 0xFF000000u);
    canvas.blit(source, c.sx, c.sy, c.destination);
    int count = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) count += canvas.pixel(x, y) == 0xFF0000FFu;
    EXPECT_EQ(count, c.expectedCount) << c.destination.left << "," << c.destination.top;
  }
}

struct Listener : ControlListener {
  void valueChanged(Control* control) override { values.push_back(control->value()); }
  std::vector<float> values;
};

TEST(AnimKnob, DragsScrollsResetsAndPicksItsFrame) {
  // Five 2 by 2 frames stacked downwards, each with its frame number in the low byte, so a drawn
  // pixel tells which frame was used.
  auto strip = std::make_shared<Bitmap>(2, 2 * 5);
  for (int f = 0; f < 5; ++f)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) strip->row(f * 2 + y)[x] = 0xFF000000u | static_cast<std::uint32_t>(f);
  Listener listener;
  AnimKnob knob({10, 10, 12, 12}, &listener, 3, 5, 2, strip);
  knob.setDefaultValue(1.0f);
  knob.setValue(0.5f);
  EXPECT_TRUE(listener.values.empty());  // host-side values are not reported back

  knob.mouseDown(11, 11, 1, 0);
  knob.mouseMoved(11, 11 - 40, 0);  // up by 40 px: +0.2
  EXPECT_NEAR(knob.value(), 0.7f, 1e-6f);
  // 100 px further up at 0.005 a pixel would add 0.5; with Shift it adds 0.05, from 0.7 to 0.75.
  knob.mouseMoved(11, 11 - 40 - 100, kShift);  // fine: a tenth
  EXPECT_NEAR(knob.value(), 0.75f, 1e-6f);
  knob.mouseMoved(11, 500, 0);  // far down: clamped
  EXPECT_EQ(knob.value(), 0.0f);
  knob.mouseUp(11, 500);
  knob.mouseMoved(11, 0, 0);  // released: no effect
  EXPECT_EQ(knob.value(), 0.0f);
  knob.mouseDown(11, 11, 1, kControl);
  EXPECT_EQ(knob.value(), 1.0f);
  knob.wheel(-3, 0);
  EXPECT_NEAR(knob.value(), 0.97f, 1e-6f);
  // The five are three drag moves, the reset click and the wheel; the plain press, the release and
  // the move after it add none.
  EXPECT_EQ(listener.values.size(), 5u);
  knob.mouseDown(11, 11, 3, kControl);  // other buttons do nothing
  EXPECT_EQ(listener.values.size(), 5u);

  struct Case {
    float value;
    int frame;
  };
  // The expected frames are the value times 4, rounded: 0.12 gives 0.48 and frame 0, 0.13 gives
  // 0.52 and frame 1.
  for (const Case& c : {Case{0.0f, 0}, Case{0.12f, 0}, Case{0.13f, 1}, Case{0.5f, 2}, Case{1.0f, 4}}) {
    knob.setValue(c.value);
    EXPECT_EQ(knob.frameIndex(), c.frame) << c.value;
    Bitmap canvas(20, 20, 0);
    knob.draw(canvas);
    EXPECT_EQ(canvas.pixel(10, 10) & 0xFF, static_cast<std::uint32_t>(c.frame));
    EXPECT_EQ(canvas.pixel(12, 12), 0u);  // nothing outside its rectangle
  }
  knob.setValue(NAN);
  EXPECT_EQ(knob.value(), 1.0f);
}

TEST(SplashScreen, ClickShowsAndHidesThePicture) {
  auto picture = std::make_shared<Bitmap>(4, 4, 0xFFABCDEFu);
  Listener listener;
  // The control is 2 wide but the picture 4, so pixel (3, 3) changes only through the picture, and
  // the second click there lands outside the control's own rectangle.
  SplashScreen splash({0, 0, 2, 4}, &listener, 6, picture, {0, 0, 4, 4});
  Bitmap canvas(4, 4, 0xFF000000u);
  splash.draw(canvas);
  EXPECT_EQ(canvas.pixel(3, 3), 0xFF000000u);
  EXPECT_FALSE(splash.takesAllClicks());
  splash.mouseDown(1, 1, 1, 0);
  EXPECT_TRUE(splash.shown());
  EXPECT_TRUE(splash.takesAllClicks());
  splash.draw(canvas);
  EXPECT_EQ(canvas.pixel(3, 3), 0xFFABCDEFu);
  splash.mouseDown(3, 3, 1, 0);
  EXPECT_FALSE(splash.shown());
  EXPECT_EQ(listener.values, (std::vector<float>{1.0f, 0.0f}));
}

TEST(Frame, OpenFailsCleanlyWithoutAUsableParent) {
  Frame frame(10, 10, nullptr);
  if (std::getenv("DISPLAY") != nullptr) {
    EXPECT_FALSE(frame.open(0x7ffffe));  // no such window
    EXPECT_FALSE(frame.error().empty());
  }
  const char* display = std::getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards that pointer is
  // only tested for null.
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":9999", 1);  // nothing listens there
  Frame lonely(10, 10, nullptr);
  EXPECT_FALSE(lonely.open(1));
  EXPECT_EQ(lonely.error(), "cannot connect to the X display");
  EXPECT_FALSE(lonely.isOpen());
  lonely.close();  // closing a frame that never opened is harmless
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace
