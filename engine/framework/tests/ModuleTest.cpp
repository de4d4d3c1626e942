/*
 * Builds small trees of modules and checks how a composite names, wires, runs, edits and frees its
 * children. Most trees are handed to a Host, which sets them up and feeds them blocks; a few are
 * initialised straight against a small environment so that one of its answers can be chosen. In
 * the series tests each leaf multiplies its input by its gain, so the output is the product of the
 * gains, and a log of names shows the order of the run. Output lags the input by four samples, so
 * the product shows from index 4 on.
 */
#include "engine/framework/Module.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "engine/framework/ModuleExplicit.h"
#include "engine/framework/tests/TestKit.h"

namespace {

using namespace AudioEngine;
using TestKit::Chain;
using TestKit::GainLeaf;
using TestKit::Host;

// log may be null when a test has no use for the order. Otherwise it must outlive the tree,
// because the factories and leaves work through the pointer later.
std::unique_ptr<Chain> ThreeGains(std::vector<std::string>* log) {
  auto gain = [log] { return std::make_unique<GainLeaf>(log); };
  // Names out of byte order: processing follows insertion, not names.
  return std::make_unique<Chain>(
      std::vector<std::pair<std::string, Chain::Factory>>{{"C", gain}, {"A", gain}, {"B", gain}});
}

TEST(Modules, LeavesRunInInsertionOrder) {
  std::vector<std::string> log;
  Host host(ThreeGains(&log));
  const float in[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  float out[8] = {};
  host.RunMono(in, out, 8);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(log.begin(), log.begin() + 3)),
            (std::vector<std::string>{"C", "A", "B"}));
}

TEST(Modules, SeriesWiringAndResolution) {
  Host host(ThreeGains(nullptr));
  auto& root = static_cast<Chain&>(host.Root());
  Module* c = root.FindChild("C");
  Module* a = root.FindChild("A");
  Module* b = root.FindChild("B");
  // After resolution every input points straight at the port holding its data.
  EXPECT_EQ(c->FindInput("In")->Source(), host.GetHostOutput(0));
  EXPECT_EQ(a->FindInput("In")->Source(), c->FindOutput("Out"));
  EXPECT_EQ(b->FindInput("In")->Source(), a->FindOutput("Out"));
  // A composite owns no data of its own here: its Out resolves to the Out of its last child.
  EXPECT_EQ(root.FindOutput("Out")->Source(), b->FindOutput("Out"));
  // Under the engine's environment every leaf output is buffered, one slice long.
  auto* out = dynamic_cast<OutputBuffered*>(b->FindOutput("Out"));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetBuffer()->Size(), 64u);

  root.SetParameter("Gain_C", 2.0f);
  root.SetParameter("Gain_A", 3.0f);
  root.SetParameter("Gain_B", 0.5f);
  std::vector<float> input(256, 1.0f);
  const std::vector<float> output = host.Stream(input, {256});
  EXPECT_EQ(output[3], 0.0f);  // the environment's latency
  EXPECT_EQ(output[4], 3.0f);
  EXPECT_EQ(output[255], 3.0f);
}

TEST(Modules, LinkedNamesNestWithoutDuplicates) {
  auto meter = [] { return std::make_unique<GainLeaf>(); };
  auto unit = [meter] {
    return std::make_unique<Chain>(
        std::vector<std::pair<std::string, Chain::Factory>>{{"Meter0", meter}, {"Meter1", meter}});
  };
  Host host(std::make_unique<Chain>(
      std::vector<std::pair<std::string, Chain::Factory>>{{"RackModuleA", unit}}));
  Module& root = host.Root();
  // Each level adds its child's name behind the parameter's: Gain becomes Gain_Meter0 in the unit
  // and Gain_Meter0_RackModuleA at the root.
  ASSERT_NE(root.FindParameter("Gain_Meter0_RackModuleA"), nullptr);
  ASSERT_NE(root.FindParameter("Gain_Meter1_RackModuleA"), nullptr);
  EXPECT_EQ(root.GetParameterCount(), 2);
  EXPECT_EQ(root.FindParameter("Gain_Meter0_RackModuleA")->GetDescription(), "");

  // Linking has been done during setup; a second pass must find the names in place and add
  // nothing.
  static_cast<ModuleStructured&>(root).LinkChildParameters();
  EXPECT_EQ(root.GetParameterCount(), 2);

  // A value set at the root lands in the leaf that stores it.
  root.SetParameter("Gain_Meter1_RackModuleA", 1.5f);
  auto* rack =
      static_cast<ModuleStructured*>(static_cast<ModuleStructured&>(root).FindChild("RackModuleA"));
  EXPECT_EQ(rack->FindChild("Meter1")->FindParameter("Gain")->GetValue(), 1.5f);
  EXPECT_EQ(root.FindParameter("Gain_Meter1_RackModuleA")->GetValue(), 1.5f);
  EXPECT_EQ(root.FindParameter("Gain_Meter1_RackModuleA")->GetMaximum(), 4.0f);

  // Linking one child under the parameters' own names.
  rack->LinkParameters("Meter0");
  EXPECT_NE(rack->FindParameter("Gain"), nullptr);
  rack->LinkParameters("NoSuchChild");
}

TEST(Modules, ResetParametersGoesThroughSetParameter) {
  Host host(std::make_unique<GainLeaf>());
  auto& leaf = static_cast<GainLeaf&>(host.Root());
  leaf.SetParameter("Gain", 3.0f);
  // Taken after the test's own call, so the difference counts only what the reset does: one call
  // for the one parameter. A leaf that overrides SetParameter therefore also sees its values being
  // reset.
  const int calls = leaf.setCalls;
  leaf.ResetParameters();
  EXPECT_EQ(leaf.FindParameter("Gain")->GetValue(), 1.0f);
  EXPECT_EQ(leaf.setCalls, calls + 1);
}

TEST(Modules, KindBitsChooseTheProcessRoutine) {
  struct Case {
    std::int32_t flags;
    const char* routine;
  };
  // With both bits set the optimised routine wins over the SSE one, and with neither the scalar
  // one runs.
  for (const Case& c : {Case{0, "scalar"}, Case{kKindSse, "sse"}, Case{kKindOptimised, "optimised"},
                        Case{kKindSse | kKindOptimised, "optimised"}}) {
    Host host(std::make_unique<GainLeaf>(nullptr, c.flags));
    float in[4] = {}, out[4] = {};
    host.RunMono(in, out, 4);
    EXPECT_EQ(static_cast<GainLeaf&>(host.Root()).lastRoutine, c.routine) << c.flags;
  }
}

// Process does more than run the routine: the composite must still call Process.
class WrappingLeaf : public GainLeaf {
 public:
  // Counts the call and then hands on to the leaf. A composite that called the routine directly
  // would leave the count at 0 although the sound was right.
  void Process() override {
    ++wrapped;
    GainLeaf::Process();
  }
  int wrapped = 0;
};

// The leaf part lies after another base, so its routine needs a shifted `this`.
struct Ballast {
  virtual ~Ballast() = default;
  // Known values that lie outside the leaf part: a routine entered with an unadjusted this pointer
  // could overwrite them.
  double weight[3] = {1, 2, 3};
};
class OffsetLeaf : public Ballast, public GainLeaf {
 public:
  explicit OffsetLeaf(std::int32_t flags) : GainLeaf(nullptr, flags) {}
  // Overridden here, so the call goes through a this-adjusting entry.
  void ProcessOptimised() override {
    ++own;
    GainLeaf::ProcessOptimised();
  }
  int own = 0;
};

TEST(Modules, ACompositeRunsEveryChildsChosenRoutineOncePerSlice) {
  auto make = [](auto factory) { return Chain::Factory(factory); };
  Host host(std::make_unique<Chain>(std::vector<std::pair<std::string, Chain::Factory>>{
      {"Scalar", make([] { return std::make_unique<GainLeaf>(nullptr, 0); })},
      {"Sse", make([] { return std::make_unique<GainLeaf>(nullptr, kKindSse); })},
      {"Wrapped", make([] { return std::make_unique<WrappingLeaf>(); })},
      {"Offset", make([] { return std::make_unique<OffsetLeaf>(kKindOptimised); })},
      {"Optimised", make([] { return std::make_unique<GainLeaf>(nullptr, kKindOptimised); })}}));
  auto& root = static_cast<Chain&>(host.Root());
  auto& offset = dynamic_cast<OffsetLeaf&>(*root.FindChild("Offset"));
  auto& wrapped = dynamic_cast<WrappingLeaf&>(*root.FindChild("Wrapped"));
  root.SetParameter("Gain_Scalar", 2.0f);
  root.SetParameter("Gain_Sse", 3.0f);
  root.SetParameter("Gain_Wrapped", 0.5f);
  root.SetParameter("Gain_Offset", 4.0f);
  root.SetParameter("Gain_Optimised", 0.25f);

  const std::vector<float> output = host.Stream(std::vector<float>(256, 1.0f), {256});
  // Four 64-frame slices; every gain applied once: 2 x 3 x 0.5 x 4 x 0.25.
  EXPECT_EQ(output[4], 3.0f);
  EXPECT_EQ(output[255], 3.0f);
  EXPECT_EQ(wrapped.wrapped, 4);
  const std::map<std::string, std::string> routines = {{"Scalar", "scalar"},
                                                       {"Sse", "sse"},
                                                       {"Wrapped", "scalar"},
                                                       {"Offset", "optimised"},
                                                       {"Optimised", "optimised"}};
  for (const auto& [name, routine] : routines)
    EXPECT_EQ(dynamic_cast<GainLeaf&>(*root.FindChild(name)).lastRoutine, routine) << name;
  EXPECT_EQ(offset.own, 4);
  EXPECT_EQ(offset.weight[2], 3.0);  // the routine wrote nothing through a wrong `this`

  // Only kinds that keep the leaf's own Process are called past it.
  EXPECT_EQ(DirectLeaf(&wrapped), nullptr);
  EXPECT_EQ(DirectLeaf(&root), nullptr);
#if defined(__GNUC__) && !defined(__clang__)
  // The result points at the leaf's ModuleBasic part, which sits behind Ballast and so differs
  // from the object's own address. Clang defines __GNUC__ too, hence the second half of the
  // condition.
  EXPECT_EQ(DirectLeaf(&offset), static_cast<ModuleBasic*>(&offset));
  EXPECT_NE(DirectLeaf(root.FindChild("Scalar")), nullptr);
#endif
}

// An environment with a chosen output-policy answer.
class PolicyEnvironment : public EnvironmentLocal {
 public:
  // Gives one fixed answer for every module asked about, and a slice size that buffered outputs
  // can be sized by.
  explicit PolicyEnvironment(std::int32_t answer) : answer_(answer) {}
  std::uint32_t MaxSliceSize() override { return 64; }
  std::int32_t OutputPolicy(Module*) override { return answer_; }

 private:
  std::int32_t answer_;
};

TEST(Modules, OutputPolicyDecidesBufferedOrInPlace) {
  struct Case {
    std::int32_t answer;
    std::int32_t flags;
    bool buffered;
  };
  // Answer 0 buffers even with both flags set. Answer 1 allows in-place output only with the
  // strict flag as well, 2 and 3 need just kKindInPlace, and an answer outside that set, such as
  // 7, falls back to a buffer.
  const Case cases[] = {
      {0, kKindInPlace | kKindInPlaceStrict, true},
      {1, kKindInPlace, true},
      {1, kKindInPlace | kKindInPlaceStrict, false},
      {2, kKindInPlace, false},
      {3, kKindInPlace, false},
      {2, 0, true},
      {7, kKindInPlace, true},
  };
  for (const Case& c : cases) {
    PolicyEnvironment environment(c.answer);
    GainLeaf leaf(nullptr, c.flags);
    leaf.Initialise(&environment);
    Output* out = leaf.FindOutput("Out");
    ASSERT_NE(out, nullptr);
    const bool buffered = dynamic_cast<OutputBuffered*>(out) != nullptr;
    EXPECT_EQ(buffered, c.buffered) << c.answer << " " << c.flags;
    if (!buffered) {
      EXPECT_NE(dynamic_cast<OutputInPlace*>(out), nullptr);
      // An in-place output has no storage of its own and stands for the input, so a leaf writes
      // over the samples it reads.
      EXPECT_EQ(out->Source(), leaf.FindInput("In"));
    }
  }
}

TEST(Modules, CopyTakesTheKindRecordOnly) {
  Host host(std::make_unique<GainLeaf>(nullptr, kKindSse));
  auto& original = static_cast<GainLeaf&>(host.Root());
  original.SetName("Named");
  GainLeaf copy(original);
  EXPECT_EQ(copy.Info().name, "Gain");
  EXPECT_EQ(copy.Info().flags, kKindSse);
  EXPECT_EQ(copy.GetName(), "");
  // Parameters and ports are absent because the copy has not been initialised; it has to go
  // through Initialise like a new leaf before it can run.
  EXPECT_EQ(copy.GetParameterCount(), 0);
  EXPECT_TRUE(copy.GetInputs().Empty());
  EXPECT_TRUE(copy.GetOutputs().Empty());
  EXPECT_EQ(copy.BlockSize(), 0);
  EXPECT_EQ(copy.GetProcessRoutine(), nullptr);
  copy.Process();  // not initialised: nothing to run
}

// Counts living leaves, so a leaf that is not freed leaves the count above 0.
struct Counted : GainLeaf {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() override { --alive; }
};

TEST(Modules, ReplacingAChildMovesItLastAndDestructionFreesEverything) {
  {
    Chain::Factory counted = [] { return std::make_unique<Counted>(); };
    auto inner = [counted] {
      return std::make_unique<Chain>(
          std::vector<std::pair<std::string, Chain::Factory>>{{"X", counted}, {"Y", counted}});
    };
    Host host(std::make_unique<Chain>(std::vector<std::pair<std::string, Chain::Factory>>{
        {"P", counted}, {"Inner", inner}, {"Q", counted}}));
    // P, Q and the X and Y inside Inner.
    EXPECT_EQ(Counted::alive, 4);

    ModuleStructured::Children children;
    children.Add("A", std::make_unique<Counted>());
    children.Add("B", std::make_unique<Counted>());
    Module* replacement = children.Add("A", std::make_unique<Counted>());
    // Four in the host plus three added make seven, and the second A frees the first: 6. The list
    // then runs B, A.
    EXPECT_EQ(Counted::alive, 6);
    EXPECT_EQ(children.Count(), 2u);
    EXPECT_EQ(children.Back(), replacement);
    EXPECT_EQ(replacement->GetName(), "A");
    EXPECT_EQ(children.Find("Missing"), nullptr);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(Modules, DumpListsPortsDepthFirst) {
  Host host(ThreeGains(nullptr));
  std::ostringstream text;
  host.Root().Dump(text, "Root");
  const std::string dump = text.str();
  // Lines contain an address that varies from run to run, so only the part before it is searched
  // for.
  const auto at = [&](const char* line) { return dump.find(line); };
  ASSERT_NE(at("Root_In,0x"), std::string::npos);
  ASSERT_NE(at("Root_C_In,0x"), std::string::npos);
  ASSERT_NE(at("Root_B_Out,0x"), std::string::npos);
  // A composite lists its own inputs first, then each child in run order, then its outputs.
  EXPECT_LT(at("Root_In,0x"), at("Root_C_In,0x"));
  EXPECT_LT(at("Root_C_Out"), at("Root_A_In"));
  EXPECT_LT(at("Root_B_Out"), at("Root_Out,0x"));
}

// Counts what the framework and its owner ask of it; touches no sample.
class CountingLeaf : public ModuleBasic {
 public:
  CountingLeaf() : ModuleBasic(ModuleInfo("Counting", "", 0)) {}
  // Binds nothing, so the leaf can run even where its input has no source, as inside ExplicitPair
  // below.
  void BindPorts() override {}
  void ProcessScalar() override { ++processed; }
  void Reset() override { ++resets; }
  int processed = 0, resets = 0;
};

// An explicitly run composite that steps only its first child, as a switch steps only the
// solver its control selects.
class ExplicitPair : public ModuleExplicit {
 public:
  ExplicitPair() : ModuleExplicit(ModuleInfo("ExplicitPair", "", 0)) {}
  void BuildChildren() override {
    children_.Add("First", std::make_unique<CountingLeaf>());
    children_.Add("Second", std::make_unique<CountingLeaf>());
  }
  void Process() override { FindChild("First")->Process(); }
  // name must be First or Second: the result of FindChild is dereferenced, and it is null for
  // other names.
  CountingLeaf& Child(const char* name) { return static_cast<CountingLeaf&>(*FindChild(name)); }
};

TEST(Modules, ExplicitCompositeRunsAndWiresNoChildButResetsEvery) {
  Host host(std::make_unique<ExplicitPair>());
  auto& pair = static_cast<ExplicitPair&>(host.Root());
  // No series wiring: the children's inputs have no source.
  EXPECT_EQ(pair.Child("First").FindInput("In")->Source(), nullptr);
  EXPECT_EQ(pair.Child("Second").FindInput("In")->Source(), nullptr);
  const float in[16] = {};
  float out[16] = {};
  host.RunMono(in, out, 16);
  // How many slices the host runs is left open, so this asks only for more than none.
  EXPECT_GT(pair.Child("First").processed, 0);
  EXPECT_EQ(pair.Child("Second").processed, 0);  // a plain composite would have run it too
  const int resetsBefore = pair.Child("Second").resets;
  pair.Reset();
  // Second's count serves as the base for both, as the two have been reset equally often so far.
  EXPECT_EQ(pair.Child("First").resets, resetsBefore + 1);
  EXPECT_EQ(pair.Child("Second").resets, resetsBefore + 1);

  std::ostringstream text;
  pair.Dump(text, "Pair");
  const std::string dump = text.str();
  EXPECT_EQ(dump.find("Pair_In,0x"), 0u);
  EXPECT_NE(dump.find("Pair_Out,0x"), std::string::npos);
  EXPECT_EQ(dump.find("First"), std::string::npos);  // its children carry no graph signal
}

TEST(Modules, UndeclaredNamesAreAnsweredQuietly) {
  Host host(ThreeGains(nullptr));
  auto& root = static_cast<ModuleStructured&>(host.Root());
  EXPECT_EQ(root.FindChild("Z"), nullptr);
  EXPECT_EQ(root.FindInput("Nope"), nullptr);
  root.ConnectInput("Nope", nullptr);
  root.ExposeChildInputs("Nope");
  root.SetParameter("Gain_Z", 1.0f);
  // The calls above must return without creating anything: the one input is the composite's own
  // In.
  EXPECT_EQ(root.GetInputs().Count(), 1u);
}

TEST(Modules, ExposeChildInputsCopiesNamesWithoutSources) {
  auto gain = [] { return std::make_unique<GainLeaf>(); };
  Chain chain({{"First", gain}});
  PolicyEnvironment environment(0);
  chain.Initialise(&environment);
  Chain outer({});
  outer.Initialise(&environment);
  EXPECT_EQ(outer.FindOutput("Out")->Source(), nullptr);  // no child to stand for
  chain.ExposeChildInputs("First");
  ASSERT_NE(chain.FindInput("In"), nullptr);
  // The composite already had an In, so exposing the child's input of that name does not add a
  // second.
  EXPECT_EQ(chain.GetInputs().Count(), 1u);
}

// A composite edited between slices runs what it holds now, in its order now: the same run order
// and output as a composite built that way from the start.
TEST(Modules, AChildAddedOrRemovedBetweenSlicesRunsLikeAFreshGraph) {
  struct Editable : Chain {
    using Chain::Chain;
    Children& Edit() { return children_; }
  };
  auto gains = [](std::vector<std::string>* log, std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, Chain::Factory>> children;
    for (const char* name : names)
      children.emplace_back(name, [log] { return std::make_unique<GainLeaf>(log); });
    return children;
  };
  const std::map<std::string, float> gainOf = {{"A", 2.0f}, {"B", 3.0f}, {"C", 1.5f}, {"D", 0.5f}};
  // Sets each gain through the child's own parameter and not a linked name at the root, so it also
  // works for children added later without linking again.
  auto setGains = [&gainOf](ModuleStructured& root) {
    for (const auto& entry : root.GetChildren())
      entry.object->SetParameter("Gain", gainOf.at(entry.name));
  };
  const float in[8] = {1, 1, 1, 1, 1, 1, 1, 1};

  std::vector<std::string> editedLog;
  auto editedRoot = std::make_unique<Editable>(gains(&editedLog, {"A", "B", "C"}));
  // Taken before the Host takes over ownership; the object itself stays where it is.
  Editable& edited = *editedRoot;
  Host editedHost(std::move(editedRoot));
  setGains(edited);
  float before[8] = {};
  editedHost.RunMono(in, before, 8);
  EXPECT_EQ(before[7], 2.0f * 3.0f * 1.5f);
  // From A, B, C the edits go to A, C, then A, C, D, then C, D, A, since adding a name that exists
  // replaces that child and puts the new one last. Each new leaf is initialised with the composite
  // as its environment before it is wired.
  edited.Edit().Remove("B");
  edited.Edit().Add("D", std::make_unique<GainLeaf>(&editedLog))->Initialise(&edited);
  edited.Edit()
      .Add("A", std::make_unique<GainLeaf>(&editedLog))
      ->Initialise(&edited);  // moves last
  // Wiring is redone for the new order: connect neighbours, resolve each input to the port that
  // holds its data, then bind. Binding comes last because it picks up what the other two have
  // settled.
  edited.Connect();
  edited.ResolvePorts();
  edited.BindPorts();
  // The added A and D still have their default gain.
  setGains(edited);
  editedLog.clear();

  std::vector<std::string> freshLog;
  auto freshRoot = std::make_unique<Chain>(gains(&freshLog, {"C", "D", "A"}));
  Chain& fresh = *freshRoot;
  Host freshHost(std::move(freshRoot));
  setGains(fresh);
  freshHost.RunMono(in, before, 8);  // the same history: one block already run
  freshLog.clear();

  float editedOut[8] = {}, freshOut[8] = {};
  for (int block = 0; block < 3; ++block) {
    editedHost.RunMono(in, editedOut, 8);
    freshHost.RunMono(in, freshOut, 8);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(editedOut[k], freshOut[k]) << block << " " << k;
  }
  EXPECT_EQ(editedOut[7], 2.0f * 1.5f * 0.5f);
  // Equal logs also mean equally many slices, with no leftover call to the removed B.
  EXPECT_EQ(editedLog, freshLog);
  ASSERT_GE(editedLog.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(editedLog.begin(), editedLog.begin() + 3)),
            (std::vector<std::string>{"C", "D", "A"}));
}

// Leaves read the slice length their composite publishes while it runs them, its own rule
// (here halving) included, and ask their environment again once the slice is over.
TEST(Modules, LeavesReadThePublishedSliceLengthOnlyWhileTheirCompositeRuns) {
  struct Frames : EnvironmentLocal {
    std::uint32_t MaxSliceSize() override { return 64; }
    std::uint32_t CurrentFrames() override { return frames; }
    float SampleRate() override { return 48000.0f; }
    std::uint32_t frames = 64;
  };
  struct Probe : ModuleBasic {
    Probe() : ModuleBasic(ModuleInfo("Probe", "", 0)) {}
    void BindPorts() override {}
    void ProcessScalar() override { seen.push_back(CurrentFrames()); }
    std::vector<std::uint32_t> seen;
  };
  struct Halving : Chain {
    using Chain::Chain;
    // Asks the base class for the length first, so 64, 32 and 12 become 32, 16 and 6 for the
    // leaves.
    std::uint32_t CurrentFrames() override { return ModuleStructured::CurrentFrames() / 2; }
  };
  auto probe = [] { return std::make_unique<Probe>(); };
  const std::vector<std::pair<std::string, Chain::Factory>> children = {{"P", probe}};
  for (const std::uint32_t divisor : {1u, 2u}) {
    Frames environment;
    std::unique_ptr<Chain> root =
        divisor == 1 ? std::make_unique<Chain>(children) : std::make_unique<Halving>(children);
    root->Initialise(&environment);
    auto& leaf = static_cast<Probe&>(*root->FindChild("P"));
    for (const std::uint32_t frames : {64u, 32u, 12u}) {
      environment.frames = frames;
      root->Process();
      ASSERT_FALSE(leaf.seen.empty());
      EXPECT_EQ(leaf.seen.back(), frames / divisor) << divisor;
    }
    environment.frames = 8;
    // No slice is running. A length kept from the last one would give 12 or 6; asking again gives
    // 8 or 4.
    EXPECT_EQ(leaf.CurrentFrames(), 8u / divisor) << divisor;
  }
}

}  // namespace
