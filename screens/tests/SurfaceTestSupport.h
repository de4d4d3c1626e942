#pragma once
// Shared by the recording surface's tests: a node tree with the application (which keeps what it
// is posted), the root bay "lb", a riff of 24 layer slots, the surface's panel builders over the
// shipped skin, a scripted user and a headless window at the program's scale of 10.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "core/DAppUser.h"
#include "core/DLooper.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/tests/FrameworkTestSupport.h"
#include "screens/DSurfacePanels.h"

namespace quillfen::testing {

// Scratch folders live in the build tree: other tests of this program point TMPDIR at folders
// of their own that are gone once they end.
inline std::filesystem::path SurfaceScratch(const std::string& name) {
    return std::filesystem::path(LM_BINARY_DIR) / "ui" / "screens" / "scratch" / name;
}

inline std::string SurfaceSkinFolder(int width = 1024) {
    return std::string(LM_BINARY_DIR) + "/app/resources/" + std::to_string(width) + "/";
}

// The application: a looper without a thread (posts run at once) that keeps every message.
class SurfaceApp : public DLooper {
public:
    SurfaceApp() : DLooper("app") {}
    void Handle(DMessagePtr message) override {
        messages.push_back(message);
        DLooper::Handle(message);
    }
    // The command messages (code 1) posted with the command text.
    std::vector<DMessagePtr> Commands(const DString& command) const {
        std::vector<DMessagePtr> out;
        for (const DMessagePtr& m : messages) {
            DString text;
            if (m->What() == 1 && m->FindString("CommandValue", text) && text == command)
                out.push_back(m);
        }
        return out;
    }
    std::vector<DMessagePtr> messages;
};

struct SurfaceDesk {
    SurfaceApp app;
    DNode lb{"lb"};
    DLooper worker{"worker"};
    DWindow window;
    DRecordingUser user;
    std::filesystem::path folder;
    std::unique_ptr<DSurfacePanels> panels;

    // The skin of the width given, in a window of the pixel size given.
    explicit SurfaceDesk(int skin = 1024, int widthPixels = 1200, int heightPixels = 900)
        : window("desk", {0, 0, float(widthPixels), float(heightPixels)}) {
        folder = SurfaceScratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "layers");
        app.AddChild(&lb);
        app.AddChild(&window);
        window.SetScale({10, 10});
        window.Open();
        DString error;
        panels = DSurfacePanels::Create(SurfaceSkinFolder(skin),
                                        std::string(LM_BINARY_DIR) + "/app/resources/", error);
        EXPECT_TRUE(panels) << error;
        SetSurfacePanels(panels.get());
        SetCurrentAppUser(&user);
    }
    ~SurfaceDesk() {
        SetCurrentAppUser(nullptr);
        SetSurfacePanels(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // A riff of 24 slots under "lb".
    std::unique_ptr<DRiffBay> MakeRiff(const DString& name) {
        auto riff = std::make_unique<DRiffBay>(name, &worker, folder.string() + "/",
                                               (folder / "layers").string() + "/", nullptr,
                                               DRiffBay::kMaxLayers, false, false);
        lb.AddChild(riff.get());
        return riff;
    }
    void Send(DMessagePtr m) { window.Handle(std::move(m)); }
    void MouseAt(const DView& view, int32_t code, const DPoint& local, int32_t buttons = 1) {
        const DPoint p = view.ToWindow(local);
        Send(Mouse(code, p.x * 10, p.y * 10, buttons));
    }
};

// A riff's layer notice, as the riff sends it.
inline DMessagePtr LayerNotice(int32_t code, DRiffBay& riff, int32_t slot) {
    auto m = DMessage::Make(code);
    m->AddRiffBay("riff", &riff);
    m->AddNode("rifflayer", riff.Layer(slot));
    m->AddInt64("layerid", slot);
    return m;
}

}  // namespace quillfen::testing
