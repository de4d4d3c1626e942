// Two engine graphs of the registry's modules, each built and run on a thread of its own, share
// nothing mutable but the cabinets' bank worker, which they reach only through their lock-free
// exchanges (the silence, the pan table and the registry are read only): clean under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/module/Cabinet.h"
#include "engine/module/tests/EngineGraph.h"

namespace {

using Vosk::VL2SPM::Engine::EngineFacade;

float RunOneEngine(float drive) {
  EngineFacade facade(EngineGraph::MakeHost());
  facade.SetParameter("Mode_Split", "Split");
  facade.SetParameter("Mode_Join", "Add");
  facade.SetParameter("Model_Sel", "C");
  std::vector<float> in(64, 0.25f), out(64);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  // The choice ramps through "B", which has no "Drive": set it once "C" is in place.
  for (int k = 0; k < 100; ++k) facade.Process(ins, outs, 64);
  facade.SetParameterRaw("Drive_Sel", drive);
  // Both engines' cabinets hand their new banks over through the library's one worker.
  facade.SetParameterRaw("Points_Cab", 1024);
  for (int k = 0; k < 200; ++k) facade.Process(ins, outs, 64);
  auto* root = dynamic_cast<AudioEngine::ModuleStructured*>(facade.Host().Root());
  auto* cabinet =
      root ? dynamic_cast<AudioEngine::VL2::CabinetConvolverModule*>(root->FindChild("Cab"))
           : nullptr;
  if (!cabinet) return 0.0f;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (cabinet->SwapPending() && std::chrono::steady_clock::now() < deadline) {
    facade.Process(ins, outs, 64);
    std::this_thread::yield();
  }
  EXPECT_EQ(cabinet->Convolver().Taps(), 1024);
  return out.back();
}

TEST(Engines, TwoGraphsOnTwoThreads) {
  float first = 0.0f, second = 0.0f;
  std::thread a([&] { first = RunOneEngine(1.0f); });
  std::thread b([&] { second = RunOneEngine(2.0f); });
  a.join();
  b.join();
  // Stomps pass 0.25, the selector's model "C" gives 3 x Drive x 0.25; "Add" averages them.
  EXPECT_NEAR(first, (0.25f + 0.75f) * 0.5f, 1e-5f);
  EXPECT_NEAR(second, (0.25f + 1.5f) * 0.5f, 1e-5f);
}

}  // namespace
