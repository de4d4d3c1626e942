// The built Tubeforge.so's editor on a real X server (Xvfb), through its editor table, inside a
// host window of ours, driven with xdotool as a user would: it opens on the amp, a drag on the
// volume knob changes the parameter (read back through the process table), the navigation
// buttons show every module panel in turn, and it opens and closes again cleanly. A screenshot
// of each module panel is kept in the test's output folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/editor/graphics/Window.h"
#include "engine/editor/graphics/tests/HostWindowStub.h"
#include "engine/module/plugin/tests/PluginKit.h"
#include "platform/Registry.h"
#include "platform/SharedLibrary.h"
#include "platform/tests/support/RequireService.h"

namespace {

using namespace PluginTest;
using Clock = std::chrono::steady_clock;
namespace Graphics = Vosk::Application::Graphics;

// `mustSucceed` is false where a failure is an answer to wait on, such as a dump of a window the
// server has not mapped yet (xwd's BadMatch), so the wait is not taken for a failed test.
std::string Tool(const std::string& command, bool mustSucceed = true) {
  const std::string out = ::testing::TempDir() + "tubeforge_display.out";
  const int status = std::system((command + " >" + out + " 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(out.c_str());
  if (mustSucceed) {
    EXPECT_EQ(status, 0) << command << ": " << text.str();
  }
  return status == 0 ? text.str() : std::string();
}

// A window dump of xwd, read far enough to answer pixels.
struct Shot {
  int width = 0, height = 0, bytesPerLine = 0;
  bool lsb = true;
  std::string data;
  std::uint32_t Pixel(int x, int y) const {
    const std::size_t at =
        static_cast<std::size_t>(y) * std::size_t(bytesPerLine) + std::size_t(x) * 4;
    if (at + 4 > data.size()) return 0;
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(data[at + i])); };
    const std::uint32_t v = lsb ? b(0) | b(1) << 8 | b(2) << 16 : b(3) | b(2) << 8 | b(1) << 16;
    return v & 0xFFFFFFu;
  }
};

Shot Screenshot(std::uint32_t window, const std::string& file) {
  std::filesystem::remove(file);
  Tool("xwd -silent -id " + std::to_string(window) + " -out " + file, false);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Shot shot;
  if (bytes.size() < 100) return shot;
  auto word = [&](int i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * 4;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  };
  const std::uint32_t headerSize = word(0), ncolours = word(19);
  shot.width = int(word(4));
  shot.height = int(word(5));
  shot.lsb = word(7) == 0;
  shot.bytesPerLine = int(word(12));
  if (word(11) != 32) return Shot{};
  const std::size_t pixels = headerSize + ncolours * 12u;
  if (pixels < bytes.size()) shot.data = bytes.substr(pixels);
  return shot;
}

// The module area's look, a few points of it.
std::vector<std::uint32_t> ModuleArea(const Shot& s) {
  std::vector<std::uint32_t> points;
  for (int y = 70; y < 430; y += 45)
    for (int x = 10; x < 840; x += 83) points.push_back(s.Pixel(x, y));
  return points;
}

float AmpVolume(const Proc& p) {
  // The amp section of chain A is the first element carrying the amp's own parameters.
  const std::string state = p.GetState();
  const std::size_t amp = state.find("PreAmpModel=");
  if (amp == std::string::npos) return -1.0f;
  const std::size_t start = state.rfind('<', amp);
  const std::size_t end = state.find('>', amp);
  const std::string element = state.substr(start, end - start);
  const std::size_t volume = element.find(" Volume=\"");
  if (volume == std::string::npos) return -1.0f;
  return std::strtof(element.c_str() + volume + 9, nullptr);
}

// True once the window shows something other than `before` and two shots in a row agree, so a
// frame still on its way to the screen is never taken for the new picture.
bool Settled(std::uint32_t window, const std::filesystem::path& file,
             const std::vector<std::uint32_t>& before, Shot& shot) {
  shot = Screenshot(window, file.string());
  if (shot.width != 851 || ModuleArea(shot) == before) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Shot again = Screenshot(window, file.string());
  return ModuleArea(again) == ModuleArea(shot);
}

template <typename F>
bool WaitUntil(F&& done) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

using HostWindow = Graphics::Testing::HostWindowStub;

TEST(EditorDisplay, OpensOnTheAmpTurnsAKnobAndShowsEveryPanel) {
  LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
  LM_REQUIRE_SERVICE(std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") == 0,
                     "xdotool and xwd");
  ConfigDir();
  quillfen::platform::SharedLibrary library;
  ASSERT_TRUE(library.Open(LM_TUBEFORGE)) << library.Error();
  auto acquire = reinterpret_cast<AcquireFn>(library.Symbol(kAcquireName));
  auto release = reinterpret_cast<ReleaseFn>(library.Symbol(kReleaseName));
  ASSERT_NE(acquire, nullptr);
  int version = 0;
  Table plugin = acquire(1, &version);
  ASSERT_NE(plugin, nullptr);
  Host host;
  Proc p{CreateProcess(plugin, host)};
  ASSERT_NE(p.t, nullptr);
  p.SetSampleRate(48000.0f);
  p.SetInt(kProcessSetBlockSize, 256);
  Table editor = GetGUI(plugin, p.t);
  ASSERT_NE(editor, nullptr);

  const std::filesystem::path artefacts = std::filesystem::path(LM_ARTEFACTS) / "tubeforge_editor";
  std::filesystem::create_directories(artefacts);
  Vosk::Mutex hostLock;
  HostWindow hostCallbacks;
  Graphics::Window host_window(&hostCallbacks, nullptr, {0, 0, 851, 510}, true, true, &hostLock);
  const Graphics::Window::NativeHandle parent = host_window.Handle();
  ASSERT_NE(parent, 0u);
  const std::string id = std::to_string(parent);

  // The host lets the window take mouse and keyboard, as the shell does.
  At<EditorFn::SetFlag>(editor, kEditorSetFlagA)(editor, 0);
  At<EditorFn::SetFlag>(editor, kEditorSetFlagB)(editor, 0);
  auto open = [&] {
    EXPECT_EQ(At<EditorFn::Open>(editor, kEditorOpen)(editor, const_cast<std::uint32_t*>(&parent)),
              1);
    Shot shot;
    // Drawn: the lower strip differs from the upper one.
    EXPECT_TRUE(WaitUntil([&] {
      shot = Screenshot(parent, (artefacts / "amp.xwd").string());
      return shot.width == 851 && shot.Pixel(10, 500) != shot.Pixel(10, 10);
    }));
    return shot;
  };
  // Opened and closed again and again, the editor leaves nothing behind (the sanitizer build
  // counts).
  for (int round = 0; round < 3; ++round) {
    open();
    At<EditorFn::Notify>(editor, kEditorClose)(editor);
  }
  Shot amp = open();

  // A drag up on the volume knob turns the amp's volume up.
  const float before = AmpVolume(p);
  Tool("xdotool mousemove --window " + id + " 604 154 mousedown 1 mousemove --window " + id +
       " 604 120 mousemove --window " + id + " 604 90 mouseup 1");
  EXPECT_TRUE(WaitUntil([&] { return AmpVolume(p) > before; })) << before << " -> " << AmpVolume(p);
  const std::vector<std::uint32_t> unturned = ModuleArea(amp);
  EXPECT_TRUE(WaitUntil([&] { return Settled(parent, artefacts / "amp.xwd", unturned, amp); }));

  // The right-hand navigation button sits in one place: each click shows the next module.
  std::vector<std::uint32_t> shown = ModuleArea(amp);
  for (const char* module : {"cabinet", "rack", "tuner", "stomps", "amp-again"}) {
    Tool("xdotool mousemove --window " + id + " 640 462 click 1");
    Shot shot;
    const std::filesystem::path file = artefacts / (std::string(module) + ".xwd");
    EXPECT_TRUE(WaitUntil([&] { return Settled(parent, file, shown, shot); })) << module;
    shown = ModuleArea(shot);
    if (std::string(module) == "tuner") {
      // Switched on, the tuner shows its readings.
      Tool("xdotool mousemove --window " + id + " 51 168 click 1");
      EXPECT_TRUE(
          WaitUntil([&] { return Settled(parent, artefacts / "tuner-on.xwd", shown, shot); }));
      shown = ModuleArea(shot);
    }
  }
  EXPECT_EQ(shown, ModuleArea(amp));
  At<EditorFn::Notify>(editor, kEditorClose)(editor);
  EXPECT_EQ(DestroyProcess(plugin, p.t), 0);
  EXPECT_EQ(release(), 0);
}

// The host parameter of that name, -1 when there is none.
int HostParameter(const Proc& p, const std::string& name) {
  const int count = p.Int(kProcessGetParameterCount);
  for (int i = 0; i < count; ++i) {
    const char* text = At<ProcessFn::GetIndexedText>(p.t, kProcessGetParameterName)(p.t, i);
    if (text != nullptr && name == text) return i;
  }
  return -1;
}

std::string StateValue(const Proc& p, const std::string& element, const std::string& attribute) {
  const std::string state = p.GetState();
  const std::size_t at = state.find("<" + element + " ");
  if (at == std::string::npos) return {};
  const std::size_t end = state.find('>', at);
  const std::size_t a = state.find(" " + attribute + "=\"", at);
  if (a == std::string::npos || a > end) return {};
  const std::size_t from = a + attribute.size() + 3;
  return state.substr(from, state.find('"', from) - from);
}

TEST(EditorDisplay, KnobsReachTheHostTheHostMovesKnobsAndAPresetLoadsFromTheMenu) {
  LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
  LM_REQUIRE_SERVICE(std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") == 0,
                     "xdotool and xwd");
  ConfigDir();
  // An installed preset folder holding one whole preset with the master level turned down.
  const std::filesystem::path presets = std::filesystem::path(ConfigDir()) / "presets";
  std::filesystem::create_directories(presets);
  {
    auto key = quillfen::platform::RegistryKey::Open(quillfen::platform::RegistryRoot::LocalMachine,
                                                     "Software\\Voskware\\Valvora2", true);
    ASSERT_NE(key, nullptr);
    key->SetString("PresetPath", presets.string());
    key->Flush();
  }
  quillfen::platform::SharedLibrary library;
  ASSERT_TRUE(library.Open(LM_TUBEFORGE)) << library.Error();
  auto acquire = reinterpret_cast<AcquireFn>(library.Symbol(kAcquireName));
  auto release = reinterpret_cast<ReleaseFn>(library.Symbol(kReleaseName));
  int version = 0;
  Table plugin = acquire(1, &version);
  ASSERT_NE(plugin, nullptr);
  Host host;
  Proc p{CreateProcess(plugin, host)};
  p.SetSampleRate(48000.0f);
  p.SetInt(kProcessSetBlockSize, 256);
  std::string preset = p.GetState();
  while (!preset.empty() && preset.back() == '\0') preset.pop_back();
  const std::size_t master = preset.find("Master=\"1.000000\"");
  ASSERT_NE(master, std::string::npos);
  preset.replace(master, 17, "Master=\"0.250000\"");
  std::ofstream(presets / "Quiet.vl2p", std::ios::binary) << preset;

  Table editor = GetGUI(plugin, p.t);
  ASSERT_NE(editor, nullptr);
  Vosk::Mutex hostLock;
  HostWindow hostCallbacks;
  Graphics::Window host_window(&hostCallbacks, nullptr, {0, 0, 851, 510}, true, true, &hostLock);
  const Graphics::Window::NativeHandle parent = host_window.Handle();
  ASSERT_NE(parent, 0u);
  const std::string id = std::to_string(parent);
  const std::filesystem::path artefacts = std::filesystem::path(LM_ARTEFACTS) / "tubeforge_editor";
  std::filesystem::create_directories(artefacts);
  At<EditorFn::SetFlag>(editor, kEditorSetFlagA)(editor, 0);
  At<EditorFn::SetFlag>(editor, kEditorSetFlagB)(editor, 0);
  ASSERT_EQ(At<EditorFn::Open>(editor, kEditorOpen)(editor, const_cast<std::uint32_t*>(&parent)),
            1);
  Shot shot;
  ASSERT_TRUE(WaitUntil([&] {
    shot = Screenshot(parent, (artefacts / "host.xwd").string());
    return shot.width == 851 && shot.Pixel(10, 500) != shot.Pixel(10, 10);
  }));

  // A drag on the amp's volume knob reaches the host as automation (dragged again should a
  // busy display have lost the first).
  const int before = host.automations;
  for (int attempt = 0; attempt < 5 && host.automations == before; ++attempt) {
    Tool("xdotool mousemove --window " + id + " 604 154 mousedown 1 mousemove --window " + id +
         " 604 120 mousemove --window " + id + " 604 90 mouseup 1");
    WaitUntil([&] { return host.automations > before; });
  }
  EXPECT_GT(host.automations.load(), before);

  // The host turns the volume down: the knob follows on the screen.
  const int volume = HostParameter(p, "Amp A: Volume");
  ASSERT_GE(volume, 0);
  EXPECT_TRUE(WaitUntil([&] { return Settled(parent, artefacts / "host.xwd", {}, shot); }));
  const std::vector<std::uint32_t> turned = ModuleArea(shot);
  At<ProcessFn::SetIndexedFloat>(p.t, kProcessSetParameterNormalized)(p.t, volume, 0.0f);
  EXPECT_TRUE(WaitUntil([&] { return Settled(parent, artefacts / "host.xwd", turned, shot); }));

  // The preset field opens the menu of the preset folder; its first item loads the preset.
  for (int attempt = 0; attempt < 5 && StateValue(p, "Output", "Master") != "0.250000"; ++attempt) {
    Tool("xdotool mousemove --window " + id + " 240 17 click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot(parent, (artefacts / "preset-menu.xwd").string());
    Tool("xdotool mousemove --window " + id + " 175 34 click 1");
    WaitUntil([&] { return StateValue(p, "Output", "Master") == "0.250000"; });
  }
  EXPECT_EQ(StateValue(p, "Output", "Master"), "0.250000");
  EXPECT_NE(p.GetState().find("PresetName=\"Quiet\""), std::string::npos);

  At<EditorFn::Notify>(editor, kEditorClose)(editor);
  EXPECT_EQ(DestroyProcess(plugin, p.t), 0);
  EXPECT_EQ(release(), 0);
}

}  // namespace
