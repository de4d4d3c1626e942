// The plug-in's editor window: needs an X display (scripts/services.sh starts Xvfb and openbox).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects/tests/EffectRig.h"
#include "audio/vsthost/DVstHostBay.h"
#include "platform/xcbview/ModalWindow.h"
#include "platform/tests/support/RequireService.h"

using namespace quillfen;

namespace {

// An editor-only plug-in: it records the editor opcodes, the window it was given and the thread
// the opcodes came on.
struct EditorFixturePlugin {
    Vst::AEffect effect{};
    Vst::ERect rect{0, 0, 60, 80};  // top, left, bottom, right
    bool hasEditor = true;
    std::atomic<std::uint32_t> openedOn{0};
    std::atomic<int> opens{0}, idles{0}, closes{0};
    // Steady-clock times of the first and the latest idle, in nanoseconds.
    std::atomic<std::int64_t> firstIdle{0}, lastIdle{0};
    std::atomic<bool> onCallerThread{false};
    std::thread::id caller = std::this_thread::get_id();
    // On the heap: the thread build never learns that a lock in a stack frame has gone, and
    // would take a later test's lock at the same address for this one.
    std::unique_ptr<std::mutex> mutex = std::make_unique<std::mutex>();
    std::vector<Vst::Int32> editorAndCloseOpcodes;

    static Vst::IntPtr Dispatch(Vst::AEffect* e, Vst::Int32 op, Vst::Int32, Vst::IntPtr, void* ptr,
                                float) {
        auto& p = *static_cast<EditorFixturePlugin*>(e->object);
        const bool editorOpcode = op == Vst::effEditOpen || op == Vst::effEditGetRect ||
                                  op == Vst::effEditIdle || op == Vst::effEditClose;
        if (editorOpcode && std::this_thread::get_id() == p.caller) p.onCallerThread = true;
        if (op == Vst::effEditOpen || op == Vst::effEditClose || op == Vst::effClose) {
            std::lock_guard<std::mutex> lock(*p.mutex);
            p.editorAndCloseOpcodes.push_back(op);
        }
        switch (op) {
            case Vst::effEditOpen:
                p.openedOn = std::uint32_t(reinterpret_cast<std::uintptr_t>(ptr));
                ++p.opens;
                return 1;
            case Vst::effEditGetRect:
                *static_cast<Vst::ERect**>(ptr) = &p.rect;
                return 1;
            case Vst::effEditIdle: {
                const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count();
                std::int64_t none = 0;
                p.firstIdle.compare_exchange_strong(none, now);
                p.lastIdle = now;
                ++p.idles;
                return 0;
            }
            case Vst::effEditClose:
                ++p.closes;
                return 0;
            default:
                return 0;
        }
    }
    static void Process(Vst::AEffect*, float** in, float** out, Vst::Int32 n) {
        for (int c = 0; c < 2; ++c)
            for (Vst::Int32 i = 0; i < n; ++i) out[c][i] = in[c][i];
    }
    EditorFixturePlugin() {
        effect.magic = Vst::kEffectMagic;
        effect.dispatcher = &Dispatch;
        effect.processReplacing = &Process;
        effect.numInputs = effect.numOutputs = 2;
        effect.object = this;
    }
    std::vector<Vst::Int32> Opcodes() {
        std::lock_guard<std::mutex> lock(*mutex);
        return editorAndCloseOpcodes;
    }
};

EditorFixturePlugin* gNextEditorFixture = nullptr;
Vst::AEffect* EditorFixtureEntry(Vst::HostCallback) {
    gNextEditorFixture->effect.flags = gNextEditorFixture->hasEditor ? Vst::effFlagsHasEditor : 0;
    return &gNextEditorFixture->effect;
}

// Waits for what the editor thread makes true; false after five seconds.
bool EditorEventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool EditorShownAt(const DVstHostBay& bay, int width, int height) {
    const DVstHostBay::EditorStatus status = bay.Editor();
    return status.running && status.shown && status.window != 0 && status.width == width &&
           status.height == height;
}

// A bay in a running graph, with a state folder of its own and its message boxes recorded.
struct EditorBay {
    EditorBay() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder =
            std::filesystem::path(testing::TempDir()) / ("vsteditor_" + std::string(info->name()));
        std::filesystem::create_directories(folder);
        bay = std::make_unique<DVstHostBay>("AMP", folder.string() + "/");
        bay->SetMessageBox([this](DNode*, const DString& title, const DString& text) {
            boxes.push_back(title + "|" + text);
        });
        rig = std::make_unique<test::EffectRig>(*bay, 128, 48000.0f);
    }
    ~EditorBay() {
        rig.reset();
        bay.reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    std::unique_ptr<DVstHostBay> bay;
    std::unique_ptr<test::EffectRig> rig;
    std::vector<std::string> boxes;
    // Switches the amp and lets the switch take effect.
    void SetOff(bool off) {
        bay->SetOff(off);
        ASSERT_TRUE(rig->PeriodsUntil([&] { return bay->IsOff() == off; }));
    }
};

#define LM_NEEDS_DISPLAY() \
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY") != nullptr, "an X display (DISPLAY is unset)")

}  // namespace

TEST(VstEditor, OpensAtTheEditorsSizeNoSmallerThanTheMinimumIdlesAndCloses) {
    LM_NEEDS_DISPLAY();
    struct Case {
        Vst::ERect rect;
        int width, height;
    } cases[] = {
        {{0, 0, 60, 80}, 100, 100},      // 80 × 60 is raised to the minimum
        {{10, 20, 210, 340}, 320, 200},  // offsets do not count
        {{0, 0, 300, 50}, 100, 300},     // each side on its own
    };
    for (const Case& c : cases) {
        EditorFixturePlugin plugin;
        plugin.rect = c.rect;
        EditorBay rig;
        DVstHostBay& bay = *rig.bay;
        gNextEditorFixture = &plugin;
        ASSERT_TRUE(bay.LoadVstEntry(&EditorFixtureEntry, "Editor"));
        rig.SetOff(false);
        bay.Display(nullptr);
        ASSERT_TRUE(EditorEventually([&] {
            return EditorShownAt(bay, c.width, c.height) && plugin.idles.load() >= 3;
        })) << c.width
            << " x " << c.height << ": " << bay.Editor().width << " x " << bay.Editor().height;
        EXPECT_EQ(plugin.openedOn.load(), bay.Editor().window) << "the editor gets our window";
        // The idle timer ticks every 75 ms: a busy machine makes ticks late, never early.
        const int ticks = plugin.idles.load();
        const double meanTickMs =
            double(plugin.lastIdle.load() - plugin.firstIdle.load()) / 1e6 / double(ticks - 1);
        EXPECT_GE(meanTickMs, 70.0) << ticks << " idles";
        EXPECT_FALSE(plugin.onCallerThread.load()) << "editor opcodes run on the editor thread";

        // Shown already: brought to the front, never a second window.
        bay.Display(nullptr);
        EXPECT_EQ(plugin.opens.load(), 1);
        EXPECT_TRUE(rig.boxes.empty());

        // The user closes it: effEditClose once, and it can be opened again.
        ASSERT_TRUE(XcbView::ModalWindow::askToClose(bay.Editor().window));
        ASSERT_TRUE(EditorEventually([&] { return !bay.Editor().running; }));
        EXPECT_EQ(plugin.closes.load(), 1);
        EXPECT_EQ(bay.Editor().window, 0u);
        bay.Display(nullptr);
        ASSERT_TRUE(EditorEventually([&] { return EditorShownAt(bay, c.width, c.height); }));
        EXPECT_EQ(plugin.opens.load(), 2);

        // Unloading closes the editor before the plug-in.
        bay.UnloadVstPlugin();
        EXPECT_FALSE(bay.Editor().running);
        EXPECT_EQ(plugin.Opcodes(),
                  (std::vector<Vst::Int32>{Vst::effEditOpen, Vst::effEditClose, Vst::effEditOpen,
                                           Vst::effEditClose, Vst::effClose}));
    }
}

TEST(VstEditor, DisplayTellsWhyNothingOpens) {
    // Declared before the bay, which closes the last one it loaded.
    EditorFixturePlugin noEditor, plugin;
    noEditor.hasEditor = false;
    EditorBay rig;
    DVstHostBay& bay = *rig.bay;
    bay.Display(nullptr);
    gNextEditorFixture = &noEditor;
    ASSERT_TRUE(bay.LoadVstEntry(&EditorFixtureEntry, "Editor"));
    rig.SetOff(false);
    bay.Display(nullptr);
    EXPECT_EQ(rig.boxes,
              (std::vector<std::string>{
                  "No Amp Selected|Please select an amp from the popup menu first.",
                  "No Editor|This plugin does not have an editor.  Please select a different "
                  "plugin."}));

    // Switched off: nothing opens and nothing is said.
    gNextEditorFixture = &plugin;
    ASSERT_TRUE(bay.LoadVstEntry(&EditorFixtureEntry, "Editor"));
    rig.SetOff(true);
    bay.Display(nullptr);
    EXPECT_FALSE(bay.Editor().running);
    EXPECT_EQ(plugin.opens.load(), 0);
    EXPECT_EQ(rig.boxes.size(), 2u);
}

#ifdef EMBERAMP_SO
// Run under the sanitizer build as well: twenty openings leak nothing.
TEST(VstEditor, OurAmpsEditorOpensAtItsSizeTwentyTimes) {
    LM_NEEDS_DISPLAY();
    EditorBay rig;
    DVstHostBay& bay = *rig.bay;
    ASSERT_TRUE(bay.LoadVstPlugin(EMBERAMP_SO));
    Vst::AEffect* effect = bay.Effect();
    ASSERT_TRUE(effect->flags & Vst::effFlagsHasEditor);
    Vst::ERect* rect = nullptr;
    Vst::dispatch(effect, Vst::effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    const int width = std::max(100, rect->right - rect->left);
    const int height = std::max(100, rect->bottom - rect->top);
    rig.SetOff(false);
    for (int i = 0; i < 20; ++i) {
        bay.Display(nullptr);
        ASSERT_TRUE(EditorEventually([&] { return EditorShownAt(bay, width, height); }))
            << "opening " << i << ": " << bay.Editor().width << " x " << bay.Editor().height;
        // Both ways out: the user's close and the program's.
        if (i % 2 == 0) {
            ASSERT_TRUE(XcbView::ModalWindow::askToClose(bay.Editor().window));
            ASSERT_TRUE(EditorEventually([&] { return !bay.Editor().running; }));
        } else {
            bay.CloseEditor();
            EXPECT_FALSE(bay.Editor().running);
        }
    }
    EXPECT_TRUE(rig.boxes.empty());
}
#endif
