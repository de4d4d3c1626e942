#pragma once
// Shared by the controls' tests: the skin panels the build makes, a node tree with a headless
// window in it, value nodes that log what reaches them, and a writer of panel archives.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DControlIntNode.h"
#include "audio/graph/DControlStringNode.h"
#include "core/DLooper.h"
#include "ui/controls/DPanelView.h"
#include "ui/framework/tests/FrameworkTestSupport.h"

namespace quillfen::testing {

// The folder of the generated skin panels of a window width.
inline std::string SkinFolder(int width) {
    return std::string(LM_BINARY_DIR) + "/app/resources/" + std::to_string(width) + "/";
}

// A node that logs the code of every message it gets (and the message) before handling it.
template <class Base>
class Spy : public Base {
public:
    using Base::Base;
    void Handle(DMessagePtr message) override {
        codes.push_back(message->What());
        messages.push_back(message);
        Base::Handle(message);
    }
    void Clear() {
        codes.clear();
        messages.clear();
    }
    std::vector<int32_t> codes;
    std::vector<DMessagePtr> messages;
};
using FloatSpy = Spy<DControlFloatNode>;
using StringSpy = Spy<DControlStringNode>;
using IntSpy = Spy<DControlIntNode>;

// ".app" (a looper that handles posts at once) holding ".app.lb" and a headless window (1200 x 700
// pixels unless given) at the program's scale of 10, opened on the test's thread.
struct Desk {
    DLooper app{"app"};
    DNode lb{"lb"};
    DWindow window;
    explicit Desk(const DRect& frame = {0, 0, 1200, 700}) : window("desk", frame) {
        app.AddChild(&lb);
        app.AddChild(&window);
        window.SetScale({10, 10});
        window.Open();
    }
    void Send(DMessagePtr m) { window.Handle(std::move(m)); }
    // A mouse message at a point of a view (its bounds coordinates), in window pixels.
    void MouseAt(const DView& view, int32_t code, const DPoint& local, int32_t buttons = 1) {
        const DPoint p = view.ToWindow(local);
        Send(Mouse(code, p.x * 10, p.y * 10, buttons));
    }
    void Click(const DView& view, const DPoint& local, int32_t buttons = 1) {
        MouseAt(view, kMouseDownMessage, local, buttons);
        MouseAt(view, kMouseUpMessage, local, buttons);
    }
};

// A panel archive written entry by entry, in order.
class ZipWriter {
public:
    explicit ZipWriter(std::string name);
    ~ZipWriter();
    ZipWriter& Add(const std::string& entry, const std::string& bytes);
    // Writes the archive and answers its path.
    std::string Close();

private:
    std::string mPath;
    std::vector<std::pair<std::string, std::string>> mEntries;
};

// BMP bytes of a one-colour image.
std::string Picture(int width, int height, DColor color = {255, 255, 255, 255});

// The red byte of the top-left pixel of a generated visual frame: its frame number.
int FrameStamp(const DBitmap& frame);

}  // namespace quillfen::testing
