// Splitters, adders and routers: one table of module x mode x inputs -> outputs, run on a full
// slice of constant inputs through the engine registry's factory keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "engine/module/ModuleRegistry.h"
#include "engine/module/ModuleRunner.h"
#include "engine/module/Routers.h"

namespace {

using namespace AudioEngine;
using namespace AudioEngine::VL2::Application;

// NaN marks a row that never sets "Mode". Every ordinary number is needed as a possible mode, even
// -1, which has its own row. NaN compares unequal to itself, so it has to be tested with
// std::isnan.
constexpr float kNoMode = std::numeric_limits<float>::quiet_NaN();

// Looks the key up in the engine registry and wraps a newly made module in its own runner, so no
// mode or buffer carries over from one call to the next. An unknown key gives a null runner, which
// callers must check before use.
std::unique_ptr<ModuleRunner> Make(const std::string& key) {
  const ModuleRegistry::Make* make = EngineRegistry().Find(key);
  if (!make) return nullptr;
  return std::make_unique<ModuleRunner>((*make)());
}

// One row of the table. Ports are matched by name, and `outputs` has to list every output of the
// module, because the test compares the counts as well as the values.
struct Case {
  const char* key;
  float mode;
  std::map<std::string, float> inputs;
  std::map<std::string, float> outputs;
};

TEST(Routing, EachModuleAndModeGivesItsOutputs) {
  // Adders sum without scaling, so 1 + 1 gives 2, while a router's mixing state averages: mode 10
  // turns 0.2 and 0.6 into 0.4 on both outputs. The stereo adder rows use 1 and 2 on the left and
  // 10 and 20 on the right, so a crossed channel would show up as a sum such as 21 instead of 3 or
  // 30.
  const Case cases[] = {
      {"Adder", kNoMode, {{"In1", 0.3f}, {"In2", -0.3f}}, {{"Out", 0.0f}}},
      {"Adder", kNoMode, {{"In1", 1.0f}, {"In2", 1.0f}}, {{"Out", 2.0f}}},  // no limiting
      {"Splitter", kNoMode, {{"In", 0.5f}}, {{"Out1", 0.5f}, {"Out2", 0.5f}}},
      {"AddAndSplit", kNoMode, {{"In1", 0.25f}, {"In2", 0.5f}}, {{"Out1", 0.75f}, {"Out2", 0.75f}}},
      {"AdderStereo",
       kNoMode,
       {{"In1L", 1.0f}, {"In2L", 2.0f}, {"In1R", 10.0f}, {"In2R", 20.0f}},
       {{"OutL", 3.0f}, {"OutR", 30.0f}}},
      {"SplitterStereo",
       kNoMode,
       {{"InL", 0.5f}, {"InR", -0.5f}},
       {{"Out1L", 0.5f}, {"Out2L", 0.5f}, {"Out1R", -0.5f}, {"Out2R", -0.5f}}},
      {"AddAndSplitStereo",
       kNoMode,
       {{"In1L", 1.0f}, {"In2L", 2.0f}, {"In1R", 10.0f}, {"In2R", 20.0f}},
       {{"Out1L", 3.0f}, {"Out2L", 3.0f}, {"Out1R", 30.0f}, {"Out2R", 30.0f}}},
      // A fresh router, no "Mode" ever set: silent everywhere.
      {"Router2to2Mono", kNoMode, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.0f}, {"Out2", 0.0f}}},
      {"Router1to2Stereo",
       kNoMode,
       {{"InL", 0.2f}, {"InR", 0.6f}},
       {{"Out1L", 0.0f}, {"Out1R", 0.0f}, {"Out2L", 0.0f}, {"Out2R", 0.0f}}},
      {"Router2to2Mono", 10.0f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.4f}, {"Out2", 0.4f}}},
      {"Router2to2Mono", 4.0f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.4f}, {"Out2", 0.0f}}},
      {"Router2to2Mono", 5.0f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.0f}, {"Out2", 0.4f}}},
      {"Router2to2Mono", 8.0f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.0f}, {"Out2", 0.2f}}},
      {"Router2to2Mono", 9.0f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.6f}, {"Out2", 0.0f}}},
      {"Router2to2Mono", 1.0f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.2f}, {"Out2", 0.6f}}},
      {"Router2to2Mono", 10.7f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.4f}, {"Out2", 0.4f}}},
      {"Router2to2Mono", -1.0f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out1", 0.0f}, {"Out2", 0.0f}}},
      {"Router2to2Stereo",
       10.0f,
       {{"In1L", 1.0f}, {"In2L", 0.0f}, {"In1R", 0.0f}, {"In2R", -1.0f}},
       {{"Out1L", 0.5f}, {"Out2L", 0.5f}, {"Out1R", -0.5f}, {"Out2R", -0.5f}}},
      {"Router2to1Stereo",
       3.0f,
       {{"In1L", 1.0f}, {"In2L", 0.0f}, {"In1R", 0.0f}, {"In2R", -1.0f}},
       {{"OutL", 0.5f}, {"OutR", -0.5f}}},
      {"Router2to1Mono", 2.0f, {{"In1", 0.2f}, {"In2", 0.6f}}, {{"Out", 0.6f}}},
      {"Router1to2Mono", 5.0f, {{"In", 0.7f}}, {{"Out1", 0.7f}, {"Out2", 0.7f}}},  // "Split"
      {"Router1to2Mono", 2.0f, {{"In", 0.7f}}, {{"Out1", 0.0f}, {"Out2", 0.7f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " mode " + std::to_string(c.mode));
    auto runner = Make(c.key);
    ASSERT_TRUE(runner);
    // The loop over `c.outputs` only visits ports the row names, so this count is what catches an
    // output the row leaves out.
    EXPECT_EQ(runner->OutputNames().size(), c.outputs.size());
    // Rows without a mode must not touch the parameter at all, since they check the state a router
    // has straight after construction.
    if (!std::isnan(c.mode)) runner->Set("Mode", c.mode);
    for (const auto& [name, value] : c.inputs) {
      ASSERT_NE(runner->In(name), nullptr) << name;
      std::fill_n(runner->In(name), 64, value);
    }
    runner->Run(64);
    for (const auto& [name, value] : c.outputs) {
      const float* out = runner->Out(name);
      ASSERT_NE(out, nullptr) << name;
      // The comparison is exact, with no tolerance, and covers all 64 frames, so a route that
      // fills only part of the slice fails too.
      for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k], value) << name << " frame " << k;
    }
  }
}

// Two separate steps are checked: the stored value is clamped to the parameter's range, and the
// router then drops the fraction when it picks its mode. `Read` shows the first, `CurrentMode` the
// second.
TEST(Routing, ModeValuesAreClampedAndTruncatedAndPlainRoutesCopyNothing) {
  auto two = Make("Router2to2Mono");
  two->Set("Mode", 10.7f);
  // 10.7 lies above the top state, so the stored value becomes 10, not 10.7; the -1 below ends at
  // 0 in the same way.
  EXPECT_EQ(two->Read("Mode"), 10.0f);
  two->Set("Mode", -1.0f);
  EXPECT_EQ(two->Read("Mode"), 0.0f);

  auto one = Make("Router1to2Mono");
  one->Set("Mode", 5.0f);
  // The range depends on the router: this one stops at 3, so 5 selects the last state, "Split".
  EXPECT_EQ(one->Read("Mode"), 3.0f);
  // "Split": both outputs present the input's own buffer.
  EXPECT_EQ(one->Out("Out1"), one->In("In"));
  // These compare addresses, not samples, and no slice has run yet, so the route must take effect
  // within `Set` itself. With both outputs on the input's buffer, writing through one pointer
  // would change what all three show.
  EXPECT_EQ(one->Out("Out2"), one->In("In"));
  // A ramp that reaches the router as 0.4, 1.2, 2.7, 3 walks Off, Thru1, Thru2, Split.
  const std::pair<float, std::int32_t> walk[] = {{0.4f, 0}, {1.2f, 1}, {2.7f, 2}, {3.0f, 3}};
  // The fraction is cut off, not rounded: 2.7 stays at mode 2, where rounding would give 3.
  for (const auto& [value, mode] : walk) {
    one->Set("Mode", value);
    EXPECT_EQ(static_cast<VL2::RouterBase&>(one->Get()).CurrentMode(), mode) << value;
  }
}

// Leaving an averaging state stops the computation at once: the own buffer is no longer
// presented, and a 4-frame slice writes exactly 4 samples of each output.
TEST(Routing, ShortSlicesWriteOnlyTheirFramesAndAveragingStopsAtOnce) {
  for (const char* key : {"Adder", "Splitter", "AddAndSplit", "Router2to1Mono"}) {
    SCOPED_TRACE(key);
    auto runner = Make(key);
    runner->Set("Mode", 3.0f);  // "Add" on the router; the others have no "Mode"
    for (const std::string& name : runner->InputNames()) std::fill_n(runner->In(name), 64, 1.0f);
    runner->Run(64);
    // All 64 input frames change although only 4 will be run, so a module that processes too many
    // frames writes the new value past frame 3 and is caught.
    for (const std::string& name : runner->InputNames()) std::fill_n(runner->In(name), 64, 0.25f);
    runner->Run(4);
    for (const std::string& name : runner->OutputNames()) {
      const float* out = runner->Out(name);
      const float fresh = out[0];
      // out[4] is the first frame the short slice must leave alone. For the adder, frames 0 to 3
      // hold 0.25 + 0.25 = 0.5 and frames 4 to 63 still hold 2 from the full slice.
      EXPECT_NE(fresh, out[4]) << name;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], fresh) << name;
      for (int k = 4; k < 64; ++k) EXPECT_EQ(out[k], out[4]) << name << " frame " << k;
    }
  }
  auto router = Make("Router2to1Mono");
  // Mode 3 averages both inputs, which needs a buffer of the router's own; mode 1 below passes In1
  // straight through, so the output pointer must move back to the input's buffer.
  router->Set("Mode", 3.0f);
  std::fill_n(router->In("In1"), 64, 1.0f);
  router->Run(64);
  router->Set("Mode", 1.0f);
  std::fill_n(router->In("In1"), 64, 0.5f);
  router->Run(64);
  EXPECT_EQ(router->Out("Out"), router->In("In1"));
}

}  // namespace

namespace {

// Building a composite's children again replaces them: the same names in the same order, none
// added beside the old ones. A splitter's two outputs are two buffers.
TEST(Composites, BuildingChildrenAgainReplacesThemAndSplitOutputsStayApart) {
  for (const char* key : {"SplitterStereo", "AdderStereo", "AddAndSplit", "AddAndSplitStereo",
                          "GainStereo", "PanVolume", "Stomps", "PostFx"}) {
    SCOPED_TRACE(key);
    auto runner = Make(key);
    ASSERT_TRUE(runner);
    // The cast to a reference throws if a key names a module that is not a composite, which fails
    // the test.
    auto& composite = dynamic_cast<ModuleStructured&>(runner->Get());
    // Copies the names into strings, so the list taken before the rebuild does not depend on child
    // entries that the rebuild replaces. Comparing the vectors checks order and count together.
    auto names = [&] {
      std::vector<std::string> children;
      for (const auto& entry : composite.GetChildren()) children.push_back(entry.name);
      return children;
    };
    const std::vector<std::string> before = names();
    // Without this, a composite with no children would pass by comparing two empty lists.
    EXPECT_FALSE(before.empty());
    composite.BuildChildren();
    EXPECT_EQ(names(), before);
  }
  auto splitter = Make("Splitter");
  std::fill_n(splitter->In("In"), 64, 0.5f);
  splitter->Run(64);
  // Unlike a router in "Split", whose outputs share the input's buffer, the splitter must keep its
  // outputs at different addresses.
  EXPECT_NE(splitter->Out("Out1"), splitter->Out("Out2"));
  EXPECT_EQ(splitter->Out("Out2")[0], 0.5f);
}

}  // namespace
