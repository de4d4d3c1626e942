// The cabinet's and tuner's audio-thread work, "Points" changes with their bank hand-over and
// response choices included, allocates nothing, takes no lock and touches no file.
#include <gtest/gtest.h>

#include <chrono>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/module/Cabinet.h"
#include "engine/module/Tuner.h"
#include "engine/module/tests/CabinetRig.h"

namespace {

using AudioEngine::VL2::CabinetBankWorker;
using AudioEngine::VL2::CabinetConvolverModule;
using AudioEngine::VL2::Tuner;
using quillfen::test::AudioThreadProbe;

TEST(CabinetRealTime, PointsChangesDuringPlaybackCostTheAudioThreadNothing) {
  CabinetBankWorker worker;
  auto module = std::make_unique<CabinetConvolverModule>();
  module->SetBankWorker(&worker);
  CabinetRig::Rig<CabinetConvolverModule> cabinet(48000.0f, std::move(module));
  CabinetRig::Rig<Tuner> tuner(48000.0f);
  for (auto& source : cabinet.sources) std::fill(source->GetData(), source->GetData() + 64, 0.25f);
  for (auto& source : tuner.sources) std::fill(source->GetData(), source->GetData() + 64, 0.25f);

  bool allSwapped = true;
  const auto counts = AudioThreadProbe::CountOnNewThread([&] {
    CabinetConvolverModule& cab = *cabinet.module;
    int impulse = 1;
    for (float points : {1024.0f, 2048.0f, 700.0f, 1.0f}) {
      cab.SetParameter("Points", points);
      // Slices flow on while the worker builds; the new bank comes in at a slice boundary.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (cab.SwapPending() && std::chrono::steady_clock::now() < deadline) {
        cab.Process();
        tuner.module->Process();
        cab.SetParameter("Impulse1", static_cast<float>(impulse++ % 64 + 1));
        cab.SetParameter("Impulse0", static_cast<float>(65 + impulse % 6));
        tuner.module->SetParameter("Mute", static_cast<float>(impulse % 2));
      }
      allSwapped = allSwapped && !cab.SwapPending();
      cab.SetParameter("Depth", 0.0f);
      cab.Process();
      cab.SetParameter("Depth", 1.0f);
      cab.Process();
    }
  });
  EXPECT_TRUE(allSwapped);
  EXPECT_EQ(cabinet.module->Bank()->Length(), 1);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
}

}  // namespace
