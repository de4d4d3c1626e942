// The engine host's audio-thread work (host blocks with ramps running, oversampling, selectors,
// meters) must not allocate, lock or touch a file: not while another thread sets parameters or
// holds the facade's lock, nor in the periods of a transaction and the first one after it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/framework/BuildingBlocks.h"
#include "engine/framework/EngineFacade.h"
#include "engine/framework/MultiRate.h"
#include "engine/framework/tests/HostKit.h"

namespace {

using namespace AudioEngine;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;
using Vosk::VL2SPM::Engine::EngineFacade;

// The names registered here are the ones EngineGraph uses as the first entry of each module pair,
// so the two must change together.
struct Creators : ModuleCreatorSet {
  Creators() {
    Register<HostKit::Knobs>("Knobs");
    Register<VL2::Application::ModuleOversampled<HostKit::Knobs,
                                                 MultiRate::ModuleMultiRateTraits<2, 2, 2>>>(
        "Drive");
    Register<VL2::LedMeter>("Meter");
    Register<DelayLineFiltered<DelayLineFilteredTraits>>("Echo");
  }
};

ProcessGraphRecord EngineGraph() {
  ProcessGraphRecord graph;
  graph.modules = {{"Knobs", "Pre"}, {"Drive", "Drive"}, {"Echo", "Echo"}, {"Meter", "Meter"}};
  // Pre feeds Echo twice, through Drive and straight into InDelay. Echo feeds both the meter and
  // the graph's output, so the meter runs beside the output path and not in it.
  graph.inputLinks.emplace("In", ProcessGraphRecord::PortLink{"Pre", "In"});
  graph.connections = {{"Pre", "Out", "Drive", "In"},
                       {"Drive", "Out", "Echo", "In"},
                       {"Pre", "Out", "Echo", "InDelay"},
                       {"Echo", "Out", "Meter", "In"}};
  graph.outputLinks["Out"] = {"Echo", "Out"};
  return graph;
}

// An engine with its oversampling switched on and ramps running.
struct Rig {
  // The facade owns the host. Parameters are addressed as the parameter's name, an underscore and
  // the module's name in the graph, as in Level_Pre.
  Rig() : facade(std::make_unique<ModuleHost<Creators>>(EngineGraph())) {
    facade.SetParameter("Oversample_Drive", "On");
    facade.SetParameterRaw("Level_Pre", 1.0f);
    facade.SetParameterRaw("Level_Drive", 0.5f);
    Block(64);  // the model switch rebuilds links: set-up, not counted
    // Set after the set-up block, so these changes are still to be taken up when a test counts its
    // first block.
    facade.SetParameterRaw("Level_Pre", 0.0f);
    facade.SetParameterRaw("Freq_Echo", 1000.0f);
  }
  // frames may be at most 256, the length of both buffers.
  void Block(std::uint32_t frames) {
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    facade.Process(ins, outs, frames);
  }
  // Uses EXPECT for each count, so one failure still shows the other two, with the label telling
  // which phase it was.
  void ExpectNothingCounted(const AudioThreadCounts& counts, const char* what) {
    EXPECT_EQ(counts.allocations, 0u) << what;
    EXPECT_EQ(counts.locks, 0u) << what;
    EXPECT_EQ(counts.fileCalls, 0u) << what;
  }
  EngineFacade facade;
  std::vector<float> in = std::vector<float>(256, 0.25f), out = std::vector<float>(256);
};

TEST(RealTime, HostBlocksOfAnySizeWithRampsRunning) {
  Rig rig;
  const auto counts = AudioThreadProbe::CountOnNewThread([&] {
    // Mixes single frames, odd lengths and the full 256 frames the buffers hold, so that blocks
    // end at uneven places.
    for (std::uint32_t frames : {64u, 1u, 130u, 3u, 256u, 7u}) rig.Block(frames);
  });
  rig.ExpectNothingCounted(counts, "blocks");
  // Shows that sound really reached the meter; an idle engine would also count nothing.
  EXPECT_GT(rig.facade.GetParameter("Level_Meter"), 0.0f);
}

TEST(RealTime, BlocksWhileAnotherThreadSetsParameters) {
  Rig rig;
  // The control thread waits for counting, which is raised inside the counted work, so its sets
  // cannot start before the counted thread runs.
  std::atomic<bool> counting{false}, setting{true};
  std::thread control([&] {
    while (!counting) std::this_thread::yield();
    for (int i = 0; i < 3000; ++i) {
      rig.facade.SetParameterRaw("Level_Pre", static_cast<float>(i % 100) / 100.0f);
      rig.facade.SetParameter("Mode_Pre", i % 2 ? "B" : "D");
    }
    setting = false;
  });
  int blocks = 0;
  const auto counts = AudioThreadProbe::CountOnNewThread([&] {
    counting = true;
    // Goes on until the last set is done, and for at least 8 blocks should the control thread
    // finish sooner.
    while (setting || blocks < 8) {
      rig.Block(64);
      ++blocks;
    }
  });
  control.join();
  rig.ExpectNothingCounted(counts, "blocks while parameters are set");
  EXPECT_GE(blocks, 8);
}

TEST(RealTime, ABlockWhileAnotherThreadHoldsTheLock) {
  Rig rig;
  // Held by this thread while the block runs on another. A block that waited for this lock would
  // never finish, because Unlock comes only after the count returns, so such a fault shows as a
  // hang.
  rig.facade.Lock().Lock();
  const auto counts = AudioThreadProbe::CountOnNewThread([&] { rig.Block(64); });
  rig.facade.Lock().Unlock();
  rig.ExpectNothingCounted(counts, "a block beside the held lock");
}

TEST(RealTime, ATransactionAndTheFirstPeriodAfterIt) {
  Rig rig;
  ModuleHostCore& host = rig.facade.Host();
  ASSERT_TRUE(host.BeginTransaction());
  // Twelve sets of the same parameter; the last, 0.05 * 11 = 0.55, is the value expected at the
  // end.
  for (int i = 0; i < 12; ++i) rig.facade.SetParameterRaw("Now_Pre", 0.05f * static_cast<float>(i));
  ASSERT_TRUE(host.CommitTransaction());
  int blocks = 0;
  const auto during = AudioThreadProbe::CountOnNewThread([&] {
    // The limit of 1000 blocks turns a host that never returns to normal into a failed check below
    // instead of an endless loop.
    while (host.GetState() != kHostNormal && blocks < 1000) {
      rig.Block(64);
      ++blocks;
    }
  });
  rig.ExpectNothingCounted(during, "periods of the transaction");
  ASSERT_EQ(host.GetState(), kHostNormal);
  // The transaction must spread over more than ten periods, so the count above covers its course
  // and not one block alone.
  EXPECT_GT(blocks, 10);
  const auto after = AudioThreadProbe::CountOnNewThread([&] { rig.Block(64); });
  rig.ExpectNothingCounted(after, "the first period after the transaction");
  EXPECT_FLOAT_EQ(rig.facade.GetParameter("Now_Pre"), 0.55f);
}

TEST(RealTime, TheFirstPeriodAfterARateChange) {
  Rig rig;
  // The change itself happens on the test's thread and is not counted; only the block that follows
  // is.
  rig.facade.SetSampleRate(48000.0f);
  const auto counts = AudioThreadProbe::CountOnNewThread([&] { rig.Block(64); });
  rig.ExpectNothingCounted(counts, "the first period at the new rate");
  EXPECT_EQ(rig.facade.Host().SampleRate(), 48000.0f);
  EXPECT_GT(rig.facade.GetParameter("Level_Meter"), 0.0f);
}

// Two models with different parameter names: Knobs (Level, Mode, Hold, Now) and one whose only
// parameter, "Depth", is its gain.
class DepthGain : public ModuleBasic {
 public:
  DepthGain() : ModuleBasic(ModuleInfo("DepthGain", "", 0)) {}
  // Copies the base alone. The three pointers start null in the copy, which must bind its own
  // ports before it processes.
  DepthGain(const DepthGain& other) : ModuleBasic(other) {}
  void DeclareParameters() override {
    AddParameter(Parameter("Depth", "", 0.0f, 4.0f, 2.0f), "Depth");
  }
  // Must run before ProcessScalar, which uses these pointers without checking them.
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
    depth_ = FindParameter("Depth");
  }
  void ProcessScalar() override {
    for (std::uint32_t k = 0; k < CurrentFrames(); ++k)
      out_->GetData()[k] = depth_->GetValue() * in_->GetData()[k];
  }

 private:
  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* depth_ = nullptr;
};

// The order of registration matters: the test picks Knobs with Fx_Rack = 0 and DepthGain with 1.
struct SwitchedFxSet : ModuleCreatorSet {
  SwitchedFxSet() : ModuleCreatorSet("Fx") {
    Register<HostKit::Knobs>("Knobs");
    Register<DepthGain>("Depth");
  }
};

struct SwitchedCreators : ModuleCreatorSet {
  SwitchedCreators() {
    Register<HostKit::Knobs>("Knobs");
    Register<ModuleSelectorNotUniform<SwitchedFxSet>>("Fx");
  }
};

// Pre (Knobs) -> Rack (non-uniform selector) -> Out.
struct SwitchedRig {
  SwitchedRig() : facade(std::make_unique<ModuleHost<SwitchedCreators>>(Graph())) {
    facade.SetParameterRaw("Level_Pre", 1.0f);
    facade.SetParameterRaw("Level_Rack", 0.5f);
    // 200 blocks of 64 frames make 12800 samples, after which the output rests at 0.25 * 1 * 0.5 =
    // 0.125.
    for (int k = 0; k < 200; ++k) Block();  // past the ramps
  }
  // Static because the constructor calls it while facade is still being built.
  static ProcessGraphRecord Graph() {
    ProcessGraphRecord graph;
    graph.modules = {{"Knobs", "Pre"}, {"Fx", "Rack"}};
    graph.inputLinks.emplace("In", ProcessGraphRecord::PortLink{"Pre", "In"});
    graph.connections = {{"Pre", "Out", "Rack", "In"}};
    graph.outputLinks["Out"] = {"Rack", "Out"};
    return graph;
  }
  void Block() {
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    facade.Process(ins, outs, 64);
  }
  // The cast holds only while the constructor gives the facade a ModuleHost of the same creator
  // set; change both together.
  ModuleSet<SwitchedCreators>& Root() {
    return static_cast<ModuleHost<SwitchedCreators>&>(facade.Host()).RootSet();
  }
  EngineFacade facade;
  std::vector<float> in = std::vector<float>(64, 0.25f), out = std::vector<float>(64);
};

TEST(RealTime, NonUniformSwitchesInsideARootRelinkWithoutAllocating) {
  SwitchedRig rig;
  ASSERT_FLOAT_EQ(rig.out.back(), 0.125f);
  ParameterHandler& root = rig.Root();
  // Switched by the change queue in a block, and directly on the root, both ways, twice.
  AudioThreadCounts counts;
  // Adds up the counts of several separate threads, so one check at the end covers every switch.
  auto count = [&counts](const std::function<void()>& work) {
    const AudioThreadCounts more = AudioThreadProbe::CountOnNewThread(work);
    counts.allocations += more.allocations;
    counts.locks += more.locks;
    counts.fileCalls += more.fileCalls;
  };
  for (int round = 0; round < 2; ++round) {
    // Only queued here; the switch takes effect inside the counted block. Afterwards Level_Rack is
    // gone and Depth_Rack has its default of 2, so the output is 0.25 * 2 = 0.5.
    rig.facade.SetParameterRaw("Fx_Rack", 1.0f);
    count([&] { rig.Block(); });
    EXPECT_EQ(root.FindParameter("Level_Rack"), nullptr) << round;
    // An ASSERT, because the next lines use the pointer.
    ASSERT_NE(root.FindParameter("Depth_Rack"), nullptr) << round;
    EXPECT_EQ(root.FindParameter("Depth_Rack")->GetMaximum(), 4.0f) << round;
    EXPECT_EQ(root.FindParameter("Depth_Rack")->GetValue(), 2.0f) << round;
    EXPECT_FLOAT_EQ(rig.out.back(), 0.5f) << round;

    count([&] {
      // Must come before the Level_Rack set: that name exists only once Knobs is back, and it has
      // to be there at once, with no block between. The output is then 0.25 * 0.75 = 0.1875.
      root.SetParameter("Fx_Rack", 0.0f);
      root.SetParameter("Level_Rack", 0.75f);
      rig.Block();
    });
    EXPECT_EQ(root.FindParameter("Depth_Rack"), nullptr) << round;
    EXPECT_EQ(root.FindParameter("Level_Rack")->GetValue(), 0.75f) << round;
    EXPECT_FLOAT_EQ(rig.out.back(), 0.1875f) << round;
  }
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  EXPECT_EQ(root.FindParameter("Fx_Rack")->GetValue(), 0.0f);
  // Relinking the rack's names must leave those of the other modules in place.
  EXPECT_NE(root.FindParameter("Mode_Pre"), nullptr);
}

}  // namespace
