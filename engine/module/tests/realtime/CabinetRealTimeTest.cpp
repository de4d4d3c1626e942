// The cabinet's, tuner's and ambience's audio-thread work, "Points" changes with their bank
// hand-over, response choices and the reverberator's controller changes included, allocates
// nothing, takes no lock and touches no file.
#include <gtest/gtest.h>

#include <chrono>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/module/Ambience.h"
#include "engine/module/Cabinet.h"
#include "engine/module/Tuner.h"
#include "engine/module/tests/CabinetRig.h"

namespace {

using AudioEngine::VL2::CabinetBankWorker;
using AudioEngine::VL2::CabinetConvolverModule;
using AudioEngine::VL2::ReverbAmbience;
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

TEST(CabinetRealTime, AmbienceGlidesCostTheAudioThreadNothing) {
  CabinetRig::Rig<ReverbAmbience> ambience(48000.0f);
  for (auto& source : ambience.sources) std::fill(source->GetData(), source->GetData() + 64, 0.25f);
  ambience.module->SetParameter("Level", 64);
  ambience.module->Process();  // awake before counting
  // Each change glides over the slices that follow; those slices are what is counted.
  for (float value : {0.0f, 127.0f, 40.0f}) {
    ambience.module->SetParameter("Time", value);
    ambience.module->SetParameter("Color", 127.0f - value);
    const auto counts = AudioThreadProbe::CountOnNewThread([&] {
      for (int k = 0; k < 100; ++k) ambience.module->Process();
    });
    EXPECT_EQ(counts.allocations, 0u) << value;
    EXPECT_EQ(counts.locks, 0u) << value;
    EXPECT_EQ(counts.fileCalls, 0u) << value;
  }
}

}  // namespace
