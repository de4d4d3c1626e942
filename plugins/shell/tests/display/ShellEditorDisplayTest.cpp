// The built Wrapfold.so in a host of ours on a real X server (Xvfb), bound to the built
// Tubeforge.so: the engine's editor opens in the host's window and closes out of it again, a knob
// dragged with xdotool reaches the host as automation, and a preset chosen in the preset strip
// changes the sound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/editor/graphics/Window.h"
#include "engine/editor/graphics/tests/HostWindowStub.h"
#include "platform/Registry.h"
#include "platform/tests/support/RequireService.h"
#include "plugins/shell/tests/ShellTestKit.h"

namespace {

using namespace ShellTest;
namespace Graphics = Vosk::Application::Graphics;

std::atomic<int> shellAutomations{0};

Vst::IntPtr AutomationHost(Vst::AEffect* effect, Vst::Int32 opcode, Vst::Int32 index,
                           Vst::IntPtr value, void* ptr, float opt) {
    // The editor's thread reports here while the test's thread reads the count.
    if (opcode == Vst::audioMasterAutomate) {
        ++shellAutomations;
        return 0;
    }
    return Host::Callback(effect, opcode, index, value, ptr, opt);
}

bool ShellRun(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

template <typename F>
bool ShellWaitFor(F&& done, int tries, const std::function<void()>& between = {}) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        if (between) between();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// What xwininfo says of the windows directly inside `parent`: a count line ("1 child:",
// "0 children.") and one line with its geometry per child.
std::string ShellChildrenOf(unsigned long parent) {
    std::string listing;
    if (FILE* pipe = ::popen(("xwininfo -children -id " + std::to_string(parent)).c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) listing += line;
        ::pclose(pipe);
    }
    return listing;
}

using ShellHostWindow = Graphics::Testing::HostWindowStub;

TEST(ShellEditorDisplay, KnobReachesTheHostAndAPresetFromTheStripChangesTheSound) {
    LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
    LM_REQUIRE_SERVICE(std::system("command -v xdotool >/dev/null") == 0, "xdotool");
    LM_REQUIRE_SERVICE(std::system("command -v xwininfo >/dev/null") == 0, "xwininfo (x11-utils)");
    const std::string engine = Place(TUBEFORGE_SO, "Tubeforge.so");
    fs::copy_file(fs::path(TUBEFORGE_SO).parent_path() / "Editor.pak",
                  Root() / "lib" / "Editor.pak", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Install(engine, "Wrapfold"));
    const fs::path presets = Root() / "presets";
    fs::create_directories(presets);
    {
        auto key = quillfen::platform::RegistryKey::Open(
            quillfen::platform::RegistryRoot::LocalMachine, "Software\\Voskware\\Valvora2", true);
        ASSERT_NE(key, nullptr);
        key->SetString("PresetPath", presets.string());
        key->Flush();
    }

    Vst::PluginLibrary library;
    Vst::AEffect* effect = OpenShell(library, Place(WRAPFOLD_SO, "Wrapfold.so"), &AutomationHost);
    ASSERT_NE(effect, nullptr);
    // The preset: this instance's own state with the master level a quarter.
    void* chunk = nullptr;
    const auto size = Vst::dispatch(effect, Vst::effGetChunk, 1, 0, &chunk);
    ASSERT_GT(size, 4);
    std::string preset(static_cast<const char*>(chunk), static_cast<std::size_t>(size));
    while (!preset.empty() && preset.back() == '\0') preset.pop_back();
    const std::size_t master = preset.find("Master=\"1.000000\"");
    ASSERT_NE(master, std::string::npos);
    preset.replace(master, 17, "Master=\"0.250000\"");
    std::ofstream(presets / "Quiet.vl2p", std::ios::binary) << preset;
    const double before = ToneLevel(effect, 40);
    ASSERT_GT(before, 1e-3);

    Vosk::Mutex hostLock;
    ShellHostWindow hostCallbacks;
    Graphics::Window hostWindow(&hostCallbacks, nullptr, {0, 0, 851, 510}, true, true, &hostLock);
    const Graphics::Window::NativeHandle parent = hostWindow.Handle();
    ASSERT_NE(parent, 0u);
    const std::string id = std::to_string(parent);
    void* const parentHandle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent));
    // Waits until xwininfo's listing of the host's window holds `text`; the last listing.
    const auto insideHost = [&](const char* text) {
        std::string inside;
        EXPECT_TRUE(ShellWaitFor(
            [&] {
                inside = ShellChildrenOf(parent);
                return inside.find(text) != std::string::npos;
            },
            50))
            << inside;
        return inside;
    };
    ASSERT_EQ(Vst::dispatch(effect, Vst::effEditOpen, 0, 0, parentHandle), 1);
    // The editor is one window inside the host's, of the engine's size, at its corner.
    EXPECT_NE(insideHost("851x510+0+0").find(" 1 child:"), std::string::npos);

    // A drag up on the amp's volume knob; repeated until the editor is on the screen to take it.
    EXPECT_TRUE(ShellWaitFor([] { return shellAutomations.load() > 0; }, 50,
                             [&] {
                                 ShellRun("xdotool mousemove --window " + id +
                                          " 604 154 mousedown 1 mousemove --window " + id +
                                          " 604 120 mousemove --window " + id +
                                          " 604 90 mouseup 1");
                             }));

    // The preset strip's field opens the folder's menu; its one item loads the quiet preset.
    ShellRun("xdotool mousemove --window " + id + " 240 17 click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ShellRun("xdotool mousemove --window " + id + " 175 34 click 1");
    double after = 0.0;
    EXPECT_TRUE(ShellWaitFor(
        [&] {
            after = ToneLevel(effect, 20);
            return after > 0.0 && after < before * 0.5;
        },
        50))
        << before << " -> " << after;
    // A quarter of the master level: -12 dB, within the fade of the load.
    EXPECT_NEAR(20.0 * std::log10(after / before), -12.0, 1.5);

    // Closing takes the editor's window out of the host's, which stays.
    Vst::dispatch(effect, Vst::effEditClose);
    insideHost(" 0 children.");
    // The host may open the editor again after a close.
    ASSERT_EQ(Vst::dispatch(effect, Vst::effEditOpen, 0, 0, parentHandle), 1);
    insideHost("851x510+0+0");
    Vst::dispatch(effect, Vst::effEditClose);
    Vst::dispatch(effect, Vst::effMainsChanged, 0, 0);
    Vst::dispatch(effect, Vst::effClose);
}

}  // namespace
