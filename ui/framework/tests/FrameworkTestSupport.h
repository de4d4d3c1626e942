#pragma once
// Shared by the framework's tests: a headless window driven on the test's own thread, views that
// fill themselves or record their input, and a small image writer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DMessage.h"
#include "ui/framework/DBitmap.h"
#include "ui/framework/DView.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/DWindowMessages.h"

namespace quillfen::testing {

// A view that paints its background in one colour (kind 0) and logs what reaches it.
class ProbeView : public DView {
public:
    ProbeView(const DString& name, const DRect& frame, DColor color = {0, 0, 255, 255})
        : DView(name, frame) {
        paintsBackground = true;
        backgroundColor = color;
    }
    void MouseDown(const DPoint& p, int32_t buttons) override { Record("down", p); }
    void MouseUp(const DPoint& p, int32_t buttons) override { Record("up", p); }
    void MouseMoved(const DPoint& p, int32_t buttons) override { Record("move", p); }
    void MouseEntered(const DPoint& p, int32_t, DMessagePtr) override { Record("enter", p); }
    void MouseExited(const DPoint& p, int32_t, DMessagePtr) override { Record("exit", p); }
    void MouseWheel(const DPoint& p, int32_t, int32_t wheel) override {
        Record("wheel", p);
        lastWheel = wheel;
    }
    void Dropped(DMessagePtr) override { events.push_back("drop"); }
    void TimerTick() override { ++ticks; }
    void KeyDown(int32_t key) override { events.push_back("key" + std::to_string(key)); }
    void CharTyped(char c) override { events.push_back(std::string("char") + c); }
    void Draw(const DRect&) override { ++draws; }

    std::vector<std::string> events;
    std::vector<DPoint> points;
    int32_t lastWheel = 0;
    int ticks = 0;
    int draws = 0;

private:
    void Record(const char* what, const DPoint& p) {
        events.push_back(what);
        points.push_back(p);
    }
};

inline DMessagePtr Mouse(int32_t code, float x, float y, int32_t buttons = kLeftButton) {
    auto m = DMessage::Make(code);
    m->AddPoint("Position", {x, y});
    m->AddInt("MouseButtonState", buttons, kItemMouseState);
    return m;
}

// One pixel of an image (a window's back buffer, say) as it is stored.
DColor PixelOf(const DBitmap& image, int x, int y);

// Little-endian BMP bytes of straight ARGB pixels, rows top first: 32-bit with bit fields when
// any pixel is translucent, else 24-bit bottom-up with padded rows.
std::vector<uint8_t> MakeBmp(int width, int height, const std::vector<DColor>& pixels);

}  // namespace quillfen::testing
