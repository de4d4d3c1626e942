#pragma once
// Two threads on one process, as a host drives it: an audio thread running blocks until told to
// stop, and the caller's thread changing everything a user, a host and an editor change meanwhile
// (settings under the document lock, host parameters, states saved and loaded, the cabinet's
// length, the editor opened and clicked). Each step waits for a few blocks to run after it, on an
// explicit count, never on time.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "engine/document/Document.h"
#include "engine/editor/panels/Presets.h"
#include "engine/module/plugin/PlugIn.h"
#include "engine/module/plugin/tests/PluginKit.h"
#include "engine/module/units/EngineMain.h"

namespace PluginTest {

class AudioLoop {
 public:
  // `wrap` runs around the whole loop on the audio thread (a probe's scope, say).
  AudioLoop(Proc process, std::function<void(const std::function<void()>&)> wrap)
      : process_(process) {
    thread_ = std::thread([this, wrap] { wrap([this] { Loop(); }); });
  }
  ~AudioLoop() { Stop(); }

  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // Returns once `count` more blocks have run.
  void WaitBlocks(std::uint64_t count) {
    const std::uint64_t until = blocks_.load() + count;
    while (blocks_.load() < until) std::this_thread::yield();
  }

 private:
  void Loop() {
    std::vector<float>& in = in_;
    std::vector<float>& l = left_;
    std::vector<float>& r = right_;
    std::uint64_t n = 0;
    while (!stop_.load()) {
      for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = 0.4f * std::sin(0.03f * static_cast<float>(n * 128 + k));
      float* ins[2] = {in.data(), in.data()};
      float* outs[2] = {l.data(), r.data()};
      process_.Block(ins, outs, 128);
      ++n;
      blocks_.store(n);
    }
  }

  Proc process_;
  // Made here, not on the audio thread.
  std::vector<float> in_ = std::vector<float>(128), left_ = std::vector<float>(128),
                     right_ = std::vector<float>(128);
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> blocks_{0};
  std::thread thread_;
};

// Everything another thread changes while blocks run.
inline void Traffic(Table plugin, Proc p, AudioLoop& audio) {
  auto* process =
      static_cast<Vosk::VL2SPM::Process*>(Vosk::VL2SPM::PlugIn::Existing()->FindProcess(p.t));
  Vosk::VL2SPM::Document::Main& document = process->GetDocument();
  auto set = [&](Vosk::Application::DocView::Parameter& parameter, float value) {
    Vosk::MutexGuard guard(*document.GetMutex());
    parameter.SetValue(value, true);
  };
  const std::vector<std::function<void()>> steps = {
      [&] { set(document.ampA.Volume, 2.0f); },
      [&] { set(document.chain.Preset, 1.0f); },
      [&] { set(document.ampB.PreAmpModel, 6.0f); },
      [&] { set(document.stompA.Stomp[1], 16.0f); },
      [&] { set(document.stompB.Stomp[3], 10.0f); },
      [&] { set(document.cabA.Mute, 1.0f); },
      [&] { set(document.cabA.Mute, 0.0f); },
      [&] { set(document.ampA.Bypass, 1.0f); },
      [&] { set(document.tuner.Bypass, 0.0f); },
      [&] { set(document.chain.Preset, 6.0f); },
      [&] {  // the host automates
        At<ProcessFn::SetIndexedFloat>(p.t, kProcessSetParameterNormalized)(p.t, 0, 0.5f);
        At<ProcessFn::SetIndexedFloat>(p.t, kProcessSetParameterValue)(p.t, 1, 0.25f);
      },
      [&] {  // save, change, load back
        const std::string state = p.GetState();
        set(document.output.Master, 2.0f);
        p.SetState(state.data(), static_cast<int>(state.size()));
        p.Notify(kProcessReleaseState);
      },
      [&] {  // the host writes and saves at once, then writes and loads at once
        p.SetNormalized(2, 0.5f);
        const std::string state = p.GetState();
        p.SetNormalized(2, 0.75f);
        p.SetState(state);
        EXPECT_FLOAT_EQ(p.Normalized(2), 0.5f);
        EXPECT_STREQ(p.Display(2), "300.00 ms");
      },
      [&] { process->GetEngine().GetFacade().SetParameterRaw("Points_CabModuleA", 2048.0f); },
      [&] { process->GetEngine().GetFacade().SetParameterRaw("Points_CabModuleB", 700.0f); },
      [&] {  // the editor opens and is clicked
        Table editor = GetGUI(plugin, p.t);
        At<EditorFn::SetFlag>(editor, kEditorSetFlagA)(editor, 1);
        At<EditorFn::Open>(editor, kEditorOpen)(editor, nullptr);
        At<EditorFn::Mouse>(editor, kEditorMouseDown)(editor, 10, 10, 1, 0);
        At<EditorFn::Mouse>(editor, kEditorMouseUp)(editor, 10, 10, 1, 0);
        At<EditorFn::Notify>(editor, kEditorClose)(editor);
      },
      [&] {  // the editor stays open on the amp and the rack while their meters move
        Table editor = GetGUI(plugin, p.t);
        At<EditorFn::Open>(editor, kEditorOpen)(editor, nullptr);
        auto& gui =
            static_cast<Vosk::VL2SPM::PlugGUI*>(Vosk::VL2SPM::PlugIn::Existing()->GetGUI(process))
                ->Editor();
        float loudest = -100.0f;
        for (int module : {3, 5, 3}) {
          document.GetMutex()->Lock();
          gui.SelectModule(1, module);
          document.GetMutex()->Unlock();
          for (int tick = 0; tick < 4; ++tick) {
            audio.WaitBlocks(2);
            // What the window's timer does every 40 ms, on the editor's thread.
            document.GetMutex()->Lock();
            gui.GetManager()->tick();
            if (auto* amp = dynamic_cast<Vosk::VL2SPM::GUI::AmpModule*>(gui.GetModulePanel()))
              loudest = std::max(loudest, amp->GetMeter()->GetValue());
            document.GetMutex()->Unlock();
          }
        }
        EXPECT_GT(loudest, -25.0f);
        At<EditorFn::Notify>(editor, kEditorClose)(editor);
      },
      [&] {  // the tuner shown while it moves, then a preset loaded from the preset strip
        const std::string preset = (std::filesystem::path(ConfigDir()) / "Traffic.vl2p").string();
        {
          std::ofstream file(preset, std::ios::binary);
          document.Save(file);
        }
        set(document.output.Master, 0.5f);
        Table editor = GetGUI(plugin, p.t);
        At<EditorFn::Open>(editor, kEditorOpen)(editor, nullptr);
        auto& gui =
            static_cast<Vosk::VL2SPM::PlugGUI*>(Vosk::VL2SPM::PlugIn::Existing()->GetGUI(process))
                ->Editor();
        document.GetMutex()->Lock();
        gui.SelectModule(0, 1);
        document.GetMutex()->Unlock();
        float lowest = 0.0f, highest = 0.0f;
        for (int tick = 0; tick < 8; ++tick) {
          audio.WaitBlocks(2);
          document.GetMutex()->Lock();
          gui.GetManager()->tick();
          const float cents = document.tuner.Cents.GetValue();
          lowest = std::min(lowest, cents);
          highest = std::max(highest, cents);
          document.GetMutex()->Unlock();
        }
        Vosk::VL2SPM::GUI::UpperPanel* upper = gui.GetUpperPanel();
        bool loaded = false;
        if (upper != nullptr && upper->GetPreset() != nullptr) {
          document.GetMutex()->Lock();
          loaded = upper->GetPreset()->GetCurrentList().LoadFrom(preset);
          document.GetMutex()->Unlock();
        }
        EXPECT_TRUE(loaded) << "no preset strip: are the editor's resources beside the module?";
        audio.WaitBlocks(8);
        EXPECT_FLOAT_EQ(document.output.Master.GetValue(), 1.0f);
        EXPECT_NE(lowest, highest) << "the tuner did not move";
        At<EditorFn::Notify>(editor, kEditorClose)(editor);
      },
      [&] { set(document.stompA.Stomp[1], 0.0f); },
      [&] { set(document.chain.Preset, 0.0f); },
  };
  for (const auto& step : steps) {
    step();
    audio.WaitBlocks(4);
  }
}

}  // namespace PluginTest
