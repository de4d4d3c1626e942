/*
 * Drives a module host through its facade the way an audio thread would: set a value, process
 * blocks, read the value back. Changes wait in a queue and are taken up by later blocks, so a test
 * must run blocks before it can see an effect, and the frames per block set how far a ramp moves.
 * A transaction collects changes instead, and applies them between a fade-out and a fade-in. The
 * threaded tests hold a lock or a rate change open on one thread while a block runs on another.
 */
#include "engine/framework/ModuleHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include "engine/dsp/Kernels.h"
#include "engine/framework/EngineFacade.h"
#include "engine/framework/MultiRate.h"
#include "engine/framework/tests/HostKit.h"

namespace {

using namespace AudioEngine;
using namespace HostKit;
using Vosk::VL2SPM::Engine::EngineFacade;

// The input is all ones, so once the host runs normally each sample of lastOut equals the gain in
// Level. A new Engine per test starts with Level at 0 and an empty queue.
struct Engine {
  Engine() : facade(std::make_unique<HostKit::Host>(OneKnobGraph())) {}
  EngineFacade facade;
  ModuleHostCore& host() { return facade.Host(); }
  float Value(const char* name) { return facade.GetParameter(name); }
  void Block(std::uint32_t frames = 64) {
    std::vector<float> in(frames, 1.0f), out(frames);
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    facade.Process(ins, outs, frames);
    lastOut = out;
  }
  std::vector<float> lastOut;
};

TEST(ModuleHost, BuildsTheGraphFromItsRecord) {
  Engine engine;
  Module* root = engine.host().Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(engine.host().InputCount(), 1u);
  EXPECT_EQ(engine.host().OutputCount(), 1u);
  EXPECT_NE(root->FindParameter("Level_K"), nullptr);
  EXPECT_NE(root->FindParameter("Mode_K"), nullptr);
  EXPECT_EQ(engine.host().ParameterMaximum("Level_K"), 1.0f);
  EXPECT_EQ(engine.host().ParameterName("Mode_K"), "Mode_K");
  EXPECT_EQ(engine.host().ParameterMinimum("Nope"), 0.0f);
}

TEST(ModuleHost, EachConstructionSelectsTheGenericKernels) {
  std::string text;
  // The sink keeps a pointer to the local text, so it is taken out again below before text goes
  // away. Both engines are built and destroyed while it is in place, and the exact comparison
  // shows one message for each.
  utils::SetDebugSink(
      [](const char* t, void* context) { *static_cast<std::string*>(context) += t; }, &text);
  {
    Engine first;
    Engine second;
  }
  utils::SetDebugSink(nullptr, nullptr);
  EXPECT_EQ(text, "Blend Optimizaions\nBlend Optimizaions\n");
  EXPECT_EQ(utils::ProcessorFeatures() & utils::kFeatureSse, 0u);
  EXPECT_EQ(utils::Multiply.get(), utils::GenericKernels().multiply);
}

// A full range takes 0.1 s, which is 4410 frames at 44100 Hz. One 64-frame slice moves 64 / 4410 =
// 0.01451, so 68 slices reach 0.987 and the 69th would reach 1.001, which is cut to 1.0. The
// change leaves the queue once the target is met.
TEST(ParameterQueue, AContinuousChangeRampsAFullRangeIn69SlicesWithoutOvershoot) {
  Engine engine;
  engine.facade.SetParameterRaw("Level_K", 1.0f);
  float previous = 0.0f;
  for (int slice = 1; slice <= 69; ++slice) {
    engine.Block(64);
    const float value = engine.Value("Level_K");
    EXPECT_GT(value, previous) << slice;
    EXPECT_LE(value, 1.0f);
    if (slice < 69) {
      EXPECT_LT(value, 1.0f) << slice;
    }
    previous = value;
  }
  EXPECT_EQ(previous, 1.0f);
  EXPECT_EQ(engine.host().Changes().QueuedCount(), 0u);
}

TEST(ParameterQueue, ANewerChangeFinishesTheOlderAtOnceAndRampsItself) {
  Engine engine;
  engine.facade.SetParameterRaw("Level_K", 1.0f);
  engine.facade.SetParameterRaw("Level_K", 0.5f);
  engine.Block(64);
  const float step = 64.0f / 44100.0f / 0.1f;
  // The second change puts the first straight to its target 1.0, then starts its own ramp down
  // from there: 1.0 - 0.0145 = 0.9855 after one block. Without the jump the value would still be
  // near 0.
  EXPECT_NEAR(engine.Value("Level_K"), 1.0f - step, 1e-6f);
  EXPECT_NEAR(step, 0.0145f, 1e-4f);
  EXPECT_EQ(engine.host().Changes().QueuedCount(), 1u);
}

// A discrete value with flags 0 ramps like any other, so its module meets every state between.
TEST(ParameterQueue, DiscreteChangesRampThroughTheStatesBetween) {
  Engine engine;
  engine.facade.SetParameter("Mode_K", "D");
  engine.Block(64);
  // The step scales with the parameter's range. Mode runs from 0 to 3, so one block moves it 3 x
  // 0.01451 = 0.0435, and the whole range takes as long as Level's.
  EXPECT_NEAR(engine.Value("Mode_K"), 3.0f * 64.0f / 44100.0f / 0.1f, 1e-6f);
  std::set<int> met;
  for (int i = 0; i < 100 && engine.host().Changes().QueuedCount() > 0; ++i) {
    engine.Block(64);
    // Truncation turns the ramp's value into the state it lies in: 0.087 is A, 2.9 is C.
    met.insert(static_cast<int>(engine.Value("Mode_K")));
  }
  EXPECT_EQ(met, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(engine.Value("Mode_K"), 3.0f);
  EXPECT_EQ(engine.facade.FindParameterValue("Mode_K", "B"), 1.0f);
}

TEST(ParameterQueue, FlagsHoldOrSkipTheRamp) {
  Engine engine;
  engine.facade.SetParameterRaw("Now_K", 0.75f);
  // Four frames would move a ramp by only 4 / 4410 = 0.0009, so reaching 0.75 shows that none was
  // used.
  engine.Block(4);
  EXPECT_EQ(engine.Value("Now_K"), 0.75f);  // flag 4: no ramp

  engine.facade.SetParameterRaw("Hold_K", 1.0f);
  // Changes are taken in order. Hold_K stays at the head with flag 1, so Now_K cannot apply
  // although flag 4 would let it jump at once.
  engine.facade.SetParameterRaw("Now_K", 0.25f);
  for (int i = 0; i < 5; ++i) engine.Block(64);
  EXPECT_EQ(engine.Value("Hold_K"), 0.0f);
  EXPECT_EQ(engine.Value("Now_K"), 0.75f);  // held up behind it
  EXPECT_EQ(engine.host().Changes().QueuedCount(), 2u);
}

TEST(ParameterQueue, UnknownNamesAndNaNNeverReachTheGraph) {
  Engine engine;
  engine.facade.SetParameterRaw("NoSuchParameter", 1.0f);
  engine.facade.SetParameter("Mode_K", "NoSuchState");
  engine.facade.SetParameter("Nope", "A");
  engine.facade.SetParameterRaw("Level_K", std::numeric_limits<float>::quiet_NaN());
  // No block has run yet, so nothing can have left the queue: a count of 0 means each change was
  // refused on entry.
  EXPECT_EQ(engine.host().Changes().QueuedCount(), 0u);
  EXPECT_EQ(engine.facade.GetParameter("NoSuchParameter"), 0.0f);
  EXPECT_EQ(engine.facade.FindParameterValue("Mode_K", "Nope"), 0.0f);
  EXPECT_EQ(engine.facade.ReadPowerAmpParameter("AmpModuleA", "Volume"), 0.0f);
}

TEST(ParameterQueue, ATargetOutsideTheRangeDoesNotHoldUpTheQueue) {
  Engine engine;
  // Pushed past the facade on purpose: the queue itself must cope.
  engine.host().Changes().Push("Level_K", 5.0f);
  engine.host().Changes().Push("Now_K", 0.5f);
  // A ramp that waited for the value to equal 5.0 would never end, since Level stops at its
  // maximum 1.0, and Now_K would wait behind it. The 70 blocks leave one over the 69 a full range
  // needs.
  for (int i = 0; i < 70; ++i) engine.Block(64);
  EXPECT_EQ(engine.Value("Level_K"), 1.0f);
  EXPECT_EQ(engine.Value("Now_K"), 0.5f);
}

TEST(Transactions, BeginFailsWhileOpenOrBusy) {
  Engine engine;
  ModuleHostCore& host = engine.host();
  EXPECT_TRUE(host.BeginTransaction());
  EXPECT_TRUE(host.IsBusy());
  EXPECT_FALSE(host.BeginTransaction());
  EXPECT_TRUE(host.CommitTransaction());  // empty: nothing to fade
  EXPECT_EQ(host.GetState(), 0u);
  EXPECT_FALSE(host.IsBusy());

  // Forces a fade-in to make the host busy without a transaction. The refused call must not leave
  // one open, or later changes would be collected with no commit to follow.
  host.SetState(kHostFadingIn);
  EXPECT_FALSE(host.BeginTransaction());
  EXPECT_FALSE(host.Changes().TransactionOpen());
}

TEST(Transactions, QueuedChangesApplyAtTheirRateThenResetAndFadeIn) {
  Engine engine;
  ModuleHostCore& host = engine.host();
  engine.facade.SetParameterRaw("Level_K", 1.0f);  // dropped by the transaction
  ASSERT_TRUE(host.BeginTransaction());
  EXPECT_EQ(host.Changes().QueuedCount(), 0u);
  // While a transaction is open, changes go into its own list and not the queue, so QueuedCount
  // stays 0. Ten entries exceed the starting capacity and make the list grow.
  for (int i = 0; i < 10; ++i)
    engine.facade.SetParameterRaw("Now_K", 0.1f * static_cast<float>(i + 1));
  EXPECT_TRUE(host.Changes().TransactionGrew());
  EXPECT_GE(host.GetTransactionCapacity(), 10u);
  EXPECT_EQ(engine.host().Changes().QueuedCount(), 0u);

  const int resetsBefore = KnobsOf(host).resets;
  EXPECT_TRUE(host.CommitTransaction());
  EXPECT_EQ(host.GetState(), kHostFadingOut);
  int blocks = 0;
  // Nothing is applied until the fade-out is over. The limit of 100 blocks turns a state that
  // never changes into a failure instead of an endless loop.
  while (host.GetState() == kHostFadingOut && blocks < 100) {
    engine.Block(64);
    ++blocks;
  }
  ASSERT_EQ(host.GetState(), kHostIdle);
  // ceil(10 x 64 / 441) = 2 changes per 64-frame block.
  for (int block = 1; block <= 5; ++block) {
    EXPECT_EQ(host.GetState(), kHostIdle) << block;
    engine.Block(64);
    for (float s : engine.lastOut) ASSERT_EQ(s, 0.0f);
    // Two changes per block use up the ten in five blocks. The fifth also closes the transaction,
    // so its applied count is checked only up to block 4.
    if (block < 5) {
      EXPECT_EQ(host.Changes().TransactionApplied(), static_cast<std::uint32_t>(2 * block));
    }
  }
  EXPECT_EQ(host.GetState(), kHostSettling);
  // The graph is reset once, after the last change and not per change.
  EXPECT_EQ(KnobsOf(host).resets, resetsBefore + 1);
  EXPECT_FLOAT_EQ(engine.Value("Now_K"), 1.0f);
  EXPECT_FALSE(host.Changes().TransactionOpen());
  // Still at its start: BeginTransaction threw the waiting change away for good.
  EXPECT_EQ(engine.Value("Level_K"), 0.0f);

  blocks = 0;
  while (host.GetState() != kHostNormal && blocks < 100) {
    engine.Block(64);
    ++blocks;
  }
  EXPECT_EQ(host.GetState(), kHostNormal);
}

TEST(Transactions, CapacityGrowsByHalvesAndCancelFadesIn) {
  Engine engine;
  ModuleHostCore& host = engine.host();
  EXPECT_EQ(host.GetTransactionCapacity(), 1u);
  ASSERT_TRUE(host.BeginTransaction());
  engine.facade.SetParameterRaw("Now_K", 0.1f);
  EXPECT_FALSE(host.Changes().TransactionGrew());
  engine.facade.SetParameterRaw("Now_K", 0.2f);
  engine.facade.SetParameterRaw("Now_K", 0.3f);
  EXPECT_EQ(host.Changes().TransactionCount(), 3u);
  EXPECT_GE(host.GetTransactionCapacity(), 3u);
  EXPECT_TRUE(host.CancelTransaction());
  EXPECT_EQ(host.GetState(), kHostFadingIn);
  EXPECT_FALSE(host.Changes().TransactionOpen());
  EXPECT_EQ(engine.Value("Now_K"), 0.0f);
}

// Another thread holding the facade's lock (as SetParameter does while it looks a name up)
// must not stall the audio thread: the block is processed with what is in place, and the change
// queued before waits for the next block that gets the lock.
TEST(EngineFacade, TheAudioThreadNeverWaitsForTheLock) {
  Engine engine;
  engine.facade.SetParameterRaw("Level_K", 1.0f);
  for (int i = 0; i < 80; ++i) engine.Block(64);
  ASSERT_EQ(engine.Value("Level_K"), 1.0f);
  engine.facade.SetParameterRaw("Level_K", 0.0f);

  engine.facade.Lock().Lock();
  auto audio = std::async(std::launch::async, [&] { engine.Block(64); });
  const bool returned = audio.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Unlocked before the result is judged: if the block was waiting after all, it can now finish,
  // get returns and the test fails instead of hanging.
  engine.facade.Lock().Unlock();
  audio.get();
  ASSERT_TRUE(returned) << "the audio thread waited for the facade's lock";
  for (float s : engine.lastOut) ASSERT_EQ(s, 1.0f);
  EXPECT_EQ(engine.host().Changes().QueuedCount(), 1u);

  engine.Block(64);
  EXPECT_LT(engine.Value("Level_K"), 1.0f);
}

// Changes set from another thread while blocks run all arrive, in order: the last one wins.
TEST(EngineFacade, ChangesFromAnotherThreadArriveWhileBlocksRun) {
  Engine engine;
  std::atomic<bool> setting{true};
  std::thread control([&] {
    for (int i = 1; i <= 2000; ++i) {
      // The last pass, i = 2000, sets Now to 2000 / 2000 = 1.0 and Mode to C, state 2. Those are
      // the values expected once the queue has drained.
      engine.facade.SetParameterRaw("Now_K", static_cast<float>(i) / 2000.0f);
      engine.facade.SetParameter("Mode_K", i % 2 ? "B" : "C");
    }
    setting = false;
  });
  while (setting) engine.Block(16);
  control.join();
  for (int i = 0; i < 100 && engine.host().Changes().QueuedCount() > 0; ++i) engine.Block(64);
  EXPECT_EQ(engine.Value("Now_K"), 1.0f);
  EXPECT_EQ(engine.Value("Mode_K"), 2.0f);
  EXPECT_EQ(engine.host().Changes().QueuedCount(), 0u);
}

TEST(EngineFacade, SampleRateReachesTheGraph) {
  Engine engine;
  engine.facade.SetSampleRate(48000.0f);
  EXPECT_EQ(engine.host().SampleRate(), 48000.0f);
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
    engine.facade.SetSampleRate(bad);
    EXPECT_EQ(engine.host().SampleRate(), 48000.0f) << bad;
  }
}

}  // namespace

namespace {

using namespace AudioEngine;

// A pass-through whose rate change stops half-way until the test lets it go on.
class SlowRateChange : public HostKit::Knobs {
 public:
  SlowRateChange() = default;
  SlowRateChange(const SlowRateChange& other) : HostKit::Knobs(other) {}
  void SampleRateChanged() override {
    // Does nothing until the test sets both pointers, so building the graph passes straight
    // through. After that it may run only once, since a promise can be set a single time.
    if (!entered) return;
    entered->set_value();
    proceed->wait();
  }
  // Static because the host makes the module itself, which leaves the test no instance to hand the
  // promises to beforehand.
  static inline std::promise<void>* entered = nullptr;
  static inline std::shared_future<void>* proceed = nullptr;
};
struct SlowCreators : ModuleCreatorSet {
  SlowCreators() { Register<SlowRateChange>("Knobs"); }
};

// While another thread changes the rate, a block neither waits nor touches the graph: it comes out
// silent, and the graph's sound returns once the change is done.
TEST(EngineFacade, ABlockDuringARateChangeIsSilentAndDoesNotWait) {
  EngineFacade facade(std::make_unique<ModuleHost<SlowCreators>>(HostKit::OneKnobGraph()));
  facade.SetParameterRaw("Level_K", 1.0f);
  std::vector<float> in(64, 1.0f), out(64, 7.0f);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  for (int i = 0; i < 80; ++i) facade.Process(ins, outs, 64);
  ASSERT_EQ(out[10], 1.0f);

  std::promise<void> entered, proceed;
  std::shared_future<void> go = proceed.get_future().share();
  SlowRateChange::entered = &entered;
  SlowRateChange::proceed = &go;
  std::thread control([&] { facade.SetSampleRate(48000.0f); });
  // Waits until the rate change is truly under way; otherwise the block could be processed before
  // the change begins.
  entered.get_future().wait();
  auto audio = std::async(std::launch::async, [&] { facade.Process(ins, outs, 64); });
  const bool returned = audio.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  proceed.set_value();
  control.join();
  audio.get();
  // Cleared before an assertion can leave the test, because the pointers refer to locals of this
  // function.
  SlowRateChange::entered = nullptr;
  SlowRateChange::proceed = nullptr;
  ASSERT_TRUE(returned) << "the block waited for the rate change";
  // The buffer held ones from the block before, so zeros mean the silence was written and not
  // merely left out.
  for (float s : out) ASSERT_EQ(s, 0.0f);
  facade.Process(ins, outs, 64);
  EXPECT_EQ(out[10], 1.0f);
  EXPECT_EQ(facade.Host().SampleRate(), 48000.0f);
}

}  // namespace

namespace {

using namespace AudioEngine;

// A power-amp model with a table of named values, and the amp that holds it as "Power".
class PowerModel : public HostKit::Knobs, public NamedValueTable {
 public:
  PowerModel() { values_["PlateCurrent"] = 0.75f; }
  PowerModel(const PowerModel& other)
      : HostKit::Knobs(other), NamedValueTable(), values_(other.values_) {}
  const std::map<std::string, float, std::less<>>& NamedValues() const override { return values_; }

 private:
  std::map<std::string, float, std::less<>> values_;
};
using PowerSelector =
    VL2::Application::ModuleOversampled<PowerModel, MultiRate::ModuleMultiRateTraits<2, 1, 2>>;
struct Amp : ModuleStructured {
  Amp() : ModuleStructured(ModuleInfo("Amp", "", 0)) {}
  void BuildChildren() override { children_.Add("Power", std::make_unique<PowerSelector>()); }
};
struct AmpCreators : ModuleCreatorSet {
  AmpCreators() { Register<Amp>("Amp"); }
};

TEST(EngineFacade, ReadsPowerAmpValuesWithOversamplingOffAndOn) {
  ProcessGraphRecord graph;
  graph.modules = {{"Amp", "AmpModuleA"}};
  graph.inputLinks.emplace("In", ProcessGraphRecord::PortLink{"AmpModuleA", "In"});
  graph.outputLinks["Out"] = {"AmpModuleA", "Out"};
  Vosk::VL2SPM::Engine::EngineFacade facade(std::make_unique<ModuleHost<AmpCreators>>(graph));
  EXPECT_EQ(facade.ReadPowerAmpParameter("AmpModuleA", "PlateCurrent"), 0.75f);
  EXPECT_EQ(facade.ReadPowerAmpParameter("AmpModuleA", "Missing"), 0.0f);
  // The name runs from the inside out: parameter Oversample, child Power, module AmpModuleA. On is
  // state 1.
  facade.SetParameter("Oversample_Power_AmpModuleA", "On");
  std::vector<float> in(64, 1.0f), out(64);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  // The choice has flags 0, so it ramps to "On" over the ramp time.
  for (int i = 0; i < 100 && facade.Host().Changes().QueuedCount() > 0; ++i)
    facade.Process(ins, outs, 64);
  EXPECT_EQ(facade.GetParameter("Oversample_Power_AmpModuleA"), 1.0f);
  EXPECT_EQ(facade.ReadPowerAmpParameter("AmpModuleA", "PlateCurrent"), 0.75f);
  EXPECT_EQ(facade.ReadPowerAmpParameter("AmpModuleB", "PlateCurrent"), 0.0f);
}

// A queued change reaches a leaf through a chain of links (root, amp, selector, model): the ramp
// reads the leaf's live value and flags, so it paces, holds and skips as it does one link deep.
TEST(ParameterQueue, ChangesThroughNestedLinksRampHoldAndSkipLikeDirectOnes) {
  ProcessGraphRecord graph;
  graph.modules = {{"Amp", "A"}};
  graph.inputLinks.emplace("In", ProcessGraphRecord::PortLink{"A", "In"});
  graph.outputLinks["Out"] = {"A", "Out"};
  EngineFacade facade(std::make_unique<ModuleHost<AmpCreators>>(graph));
  std::vector<float> in(64, 1.0f), out(64);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  auto block = [&] { facade.Process(ins, outs, 64); };

  facade.SetParameterRaw("Level_Power_A", 1.0f);
  float previous = 0.0f;
  for (int slice = 1; slice <= 69; ++slice) {
    block();
    const float value = facade.GetParameter("Level_Power_A");
    ASSERT_GT(value, previous) << slice;
    // One comparison for both halves of the rule: below 1 in slices 1 to 68, at 1 in slice 69.
    ASSERT_EQ(value < 1.0f, slice < 69) << slice;
    previous = value;
  }
  block();
  EXPECT_EQ(facade.Host().Changes().QueuedCount(), 0u);
  EXPECT_NEAR(out[32], 1.0f, 1e-6f);  // the model's gain is the ramp's end value

  facade.SetParameterRaw("Now_Power_A", 0.75f);
  block();
  EXPECT_EQ(facade.GetParameter("Now_Power_A"), 0.75f);
  facade.SetParameterRaw("Hold_Power_A", 1.0f);
  facade.SetParameterRaw("Now_Power_A", 0.25f);
  for (int i = 0; i < 5; ++i) block();
  EXPECT_EQ(facade.GetParameter("Hold_Power_A"), 0.0f);
  EXPECT_EQ(facade.GetParameter("Now_Power_A"), 0.75f);
  EXPECT_EQ(facade.Host().Changes().QueuedCount(), 2u);
}

}  // namespace
