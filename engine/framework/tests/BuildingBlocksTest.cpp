/*
 * Runs composite modules on small constant or single-peak signals whose results can be worked out
 * by hand. Modules with "InL" and "InR" are wired by StereoRig; the delay line and the LED meter
 * run inside a TestKit::Host. Parameters are set between Process calls to switch states and
 * models, and the outputs, child modules and parameter lists are then inspected. Reading a meter's
 * Level clears its held peak, so the order of reads and Process calls matters.
 */
#include "engine/framework/BuildingBlocks.h"

#include <gtest/gtest.h>

#include "engine/framework/ModuleHost.h"
#include "engine/framework/StaticTables.h"
#include "engine/framework/tests/TestKit.h"

namespace {

using namespace AudioEngine;

// A stereo source for composites with "InL" and "InR".
struct StereoRig {
  // Wires a module by hand, in the order environment, inputs, Connect, ResolvePorts, BindPorts.
  // The module is given the addresses of the rig's own members, so the tests declare the rig first
  // and it is destroyed last.
  template <class M>
  void Attach(M& module, float left, float right) {
    // One Process call covers this many samples. The sources hold 64, so a larger count would run
    // past their ends.
    environment.frames = 64;
    module.Initialise(&environment);
    module.ConnectInput("InL", &sourceL);
    module.ConnectInput("InR", &sourceR);
    module.Connect();
    module.ResolvePorts();
    module.BindPorts();
    Fill(left, right);
  }
  void Fill(float left, float right) {
    std::fill(sourceL.GetData(), sourceL.GetData() + 64, left);
    std::fill(sourceR.GetData(), sourceR.GetData() + 64, right);
  }
  struct Environment64 : EnvironmentLocal {
    std::uint32_t MaxSliceSize() override { return 64; }
    std::uint32_t CurrentFrames() override { return frames; }
    float SampleRate() override { return 44100.0f; }
    std::uint32_t frames = 64;
  } environment;
  OutputBuffered sourceL{64, "L", ""};
  OutputBuffered sourceR{64, "R", ""};
};

TEST(StereoMeter, MetersTheMonoSum) {
  StereoRig rig;
  MeterStereoToMono meter;
  rig.Attach(meter, 1.0f, 0.0f);
  meter.Process();
  ASSERT_NE(meter.FindParameter("Level"), nullptr);  // the meter's own names
  EXPECT_NE(meter.FindParameter("AttackTime"), nullptr);
  // The level is (1 + 0) / 2 = 0.5: the mono signal is the mean of the channels, not their plain
  // sum.
  EXPECT_EQ(meter.FindParameter("Level")->GetValue(), 0.5f);
  EXPECT_TRUE(meter.GetOutputs().Empty());
}

TEST(StereoMeter, ProcessStatesOfTheElement) {
  StereoRig rig;
  MeterStereoToMonoElement element;
  rig.Attach(element, 1.0f, 1.0f);
  element.Process();
  EXPECT_EQ(element.FindParameter("Level")->GetValue(), 1.0f);  // reading clears the hold

  // 1.7 selects state 1, Bypass, so the fraction is dropped rather than rounded up to 2.
  element.SetParameter("Process", 1.7f);
  EXPECT_EQ(element.GetRoutine(), ProcessState::kBypass);
  EXPECT_TRUE(ParameterBase::IsState(element.FindParameter("Process"), "Bypass"));

  element.SetParameter("Process", 4.0f);  // Stop: the meter keeps its last reading
  rig.Fill(0.25f, 0.25f);
  element.Process();
  auto* meter = static_cast<VL2::LedMeter*>(element.FindChild("Meter"));
  // The envelope is read from the child directly, as reading Level would clear the hold. It still
  // shows the 1.0 of the first block although the inputs are now 0.25, so the meter did not run.
  EXPECT_EQ(meter->Envelope(), 1.0f);

  element.SetParameter("Process", 3.0f);  // MuteIn: the buffers the inputs read from go silent
  element.Process();
  // The source held 0.25 from the Fill above, so these zeros were written into the rig's own
  // buffer by Process.
  for (int k = 0; k < 64; ++k) ASSERT_EQ(rig.sourceL.GetData()[k], 0.0f);
  EXPECT_EQ(element.GetRoutine(), ProcessState::kMuteIn);

  element.SetParameter("Process", 0.0f);
  EXPECT_EQ(element.GetRoutine(), ProcessState::kNormal);
}

TEST(StereoMeter, BypassResetsTheChildrenOnce) {
  struct Counting : VL2::LedMeter {
    // Only counts; the meter's own reset is left out.
    void Reset() override { ++resets; }
    int resets = 0;
  };
  struct Element : MeterStereoToMonoElement {
    // Keeps the child names "Adder" and "Meter" but puts the counting meter in place, which is
    // what makes the static_cast below valid.
    void BuildChildren() override {
      children_.AddCopy("Adder", Mixer2());
      children_.Add("Meter", std::make_unique<Counting>());
    }
  };
  StereoRig rig;
  Element element;
  rig.Attach(element, 0.0f, 0.0f);
  auto* meter = static_cast<Counting*>(element.FindChild("Meter"));
  element.SetParameter("Process", 1.0f);
  // The reset comes with the change of state, before any Process call; the two bypassed blocks
  // that follow must not add to it.
  EXPECT_EQ(meter->resets, 1);
  element.Process();
  element.Process();
  EXPECT_EQ(meter->resets, 1);
}

TEST(DualMono, BothChannelsPassAndShareParameters) {
  StereoRig rig;
  EmptyDualMono empty;
  // Different values with opposite signs would reveal swapped or mixed channels.
  rig.Attach(empty, 0.25f, -0.5f);
  empty.Process();
  EXPECT_EQ(empty.FindOutput("OutL")->GetData()[63], 0.25f);
  EXPECT_EQ(empty.FindOutput("OutR")->GetData()[63], -0.5f);

  DualMono<TestKit::GainLeaf> gains;
  rig.Attach(gains, 1.0f, 1.0f);
  gains.SetParameter("Gain", 3.0f);
  gains.Process();
  EXPECT_EQ(gains.FindOutput("OutL")->GetData()[0], 3.0f);
  EXPECT_EQ(gains.FindOutput("OutR")->GetData()[0], 3.0f);
  // Both channels hold a Gain leaf, yet one parameter is listed: it drives both, as the two
  // outputs of 3.0 show.
  EXPECT_EQ(gains.GetParameterCount(), 1);
}

// A stereo slot: a selector over two stereo models with different parameters.
template <int Factor>
struct ScaleLeaf : ModuleBasic {
  ScaleLeaf() : ModuleBasic(ModuleInfo("Scale", "", 0)) {}
  // Copies the base only: in and out start as null in the copy, which must find its own ports in
  // BindPorts instead of using those of the other leaf.
  ScaleLeaf(const ScaleLeaf& other) : ModuleBasic(other) {}
  void DeclareParameters() override {
    AddParameter(Parameter("Gain", "", 0.0f, 4.0f, 1.0f), "Gain");
  }
  // Has to run before ProcessScalar, which uses both pointers without a check.
  void BindPorts() override {
    in = FindInput("In");
    out = FindOutput("Out");
  }
  void ProcessScalar() override {
    // Factor makes the model audible: at the default gain of 1, StereoModel<1> passes its input
    // and StereoModel<2> doubles it.
    const float g = Factor * FindParameter("Gain")->GetValue();
    for (std::uint32_t k = 0; k < CurrentFrames(); ++k) out->GetData()[k] = g * in->GetData()[k];
  }
  Input* in = nullptr;
  Output* out = nullptr;
};
template <int Factor>
struct StereoModel : DualMono<ScaleLeaf<Factor>> {};
// No processing here reads Width. It exists in this model alone, so finding it tells which model a
// slot holds; the base call keeps Gain declared.
struct Wide : StereoModel<2> {
  void DeclareParameters() override {
    StereoModel<2>::DeclareParameters();
    AddParameter(Parameter("Width", "", 0.0f, 1.0f, 0.5f), "Width");
  }
};
// The order of registration gives the selector's values, 0 for "Empty" and 1 for "Wide". The set's
// name appears in the rack as the parameter "Fx_2" of slot 2.
struct SlotSet : ModuleCreatorSet {
  SlotSet() : ModuleCreatorSet("Fx") {
    Register<StereoModel<1>>("Empty");
    Register<Wide>("Wide");
  }
};
using Slot = ModuleSelectorNotUniform<SlotSet>;
using Rack = VL2::Application::PostFxArrayOf<Slot>;

TEST(PostFxArray, SlotsMetersAndRelinking) {
  StereoRig rig;
  Rack rack;
  rig.Attach(rack, 1.0f, 0.5f);
  std::vector<std::string> order;
  for (const auto& entry : rack.GetChildren()) order.push_back(entry.name);
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "Meter0", "Meter1", "Meter2",
                                             "Meter3", "Dummy"}));
  ASSERT_NE(rack.FindOutput("OutL"), nullptr);
  ASSERT_NE(rack.FindOutput("OutR"), nullptr);
  rack.Process();
  EXPECT_EQ(rack.FindOutput("OutL")->GetData()[10], 1.0f);
  // All four slots still pass their input, so the last meter sees (1.0 + 0.5) / 2 = 0.75.
  EXPECT_EQ(rack.FindParameter("Level_Meter3")->GetValue(), 0.75f);

  // Bypass is set before the model switch so that the later check can show the value surviving the
  // relink.
  rack.SetParameter("Process", 1.0f);
  EXPECT_EQ(rack.GetRoutine(), ProcessState::kBypass);
  ASSERT_NE(rack.FindParameter("Fx_2"), nullptr);
  EXPECT_EQ(rack.FindParameter("Width_2"), nullptr);
  rack.SetParameter("Fx_2", 1.0f);  // the slot switches model and the array relinks
  EXPECT_NE(rack.FindParameter("Width_2"), nullptr);
  EXPECT_EQ(rack.FindParameter("Process")->GetValue(), 1.0f);
  rack.SetParameter("Process", 0.0f);
  rack.Process();
  // Slot 2 now doubles the signal and the other three pass it on: 1.0 x 2 = 2.0.
  EXPECT_EQ(rack.FindOutput("OutL")->GetData()[10], 2.0f);
}

TEST(DelayLineFiltered, BuildsItsChildrenAndLinksTheirParameters) {
  using Line = DelayLineFiltered<DelayLineFilteredTraits>;
  TestKit::Host host(std::make_unique<Line>(2000.0f));
  auto& line = static_cast<Line&>(host.Root());
  auto* delay = dynamic_cast<Line::Delay*>(line.FindChild("Delay"));
  ASSERT_NE(delay, nullptr);
  EXPECT_EQ(delay->MaxDelay(), 2000.0f);
  EXPECT_EQ(delay->Info().description, "Delay line");
  EXPECT_NE(line.FindParameter("Freq"), nullptr);  // the filter's own name
  // The composite's output refers to the filter child's output rather than holding samples of its
  // own.
  EXPECT_EQ(line.FindOutput("Out")->Source(), line.FindChild("Filter")->FindOutput("Out"));
  EXPECT_NE(line.FindInput("InDelay"), nullptr);

  // The one-sample form runs delay line then filter; copies keep the maximum delay.
  DelayLineFilteredOneSample<DelayLineFilteredTraits> oneSample(Line(500.0f));
  EXPECT_EQ(oneSample.MaxDelay(), 500.0f);
  TestKit::Host second(
      std::make_unique<DelayLineFilteredOneSample<DelayLineFilteredTraits>>(300.0f));
  auto& loop = static_cast<DelayLineFilteredOneSample<DelayLineFilteredTraits>&>(second.Root());
  ASSERT_NE(loop.DelayChild(), nullptr);
  loop.FilterChild()->SetParameter("Freq", 20000.0f);
  float y = 0.0f;
  // With a constant input of 1 the output settles at 1 once the delay has filled and the filter
  // has come to rest; 2000 calls leave time for both.
  for (int k = 0; k < 2000; ++k) y = loop.ProcessSample(1.0f, 10.0f);
  EXPECT_NEAR(y, 1.0f, 1e-3f);
}

TEST(StaticTables, RecordsConstantsAndGlyphs) {
  EXPECT_EQ(BiquadFilterKind().flags, 82);
  EXPECT_EQ(BiquadFilterKind().name, "BiquadFilter");
  EXPECT_EQ(BiquadFilterKind().description, "Biquadratic filter");
  EXPECT_EQ(FilterAllPassKind().description, "Biquadratic filter");
  EXPECT_EQ(FilterZeroPoleKind().flags, 83);
  EXPECT_EQ(FilterZeroPoleKind().description, "Zero-pole filter");
  EXPECT_EQ(Constants::kPi, 3.14159265f);
  EXPECT_EQ(Constants::kScaleMinimum, 0.000001f);
  EXPECT_NEAR(Constants::kMinus22dBGain, 0.0794328f, 1e-7f);
  EXPECT_EQ(NotAvailableText(), "N/A");
  EXPECT_EQ(VL2::DynacompCompSectionTraits::Components().values[16], 100000000.0f);

  const GlyphImage& right = MenuGlyph(GlyphShape::kRightTriangle, GlyphColour::kBlack);
  int opaque = 0;
  for (int i = 0; i < 100; ++i) {
    if (right[static_cast<std::size_t>(i)] == 0) continue;
    EXPECT_EQ(right[static_cast<std::size_t>(i)], 0xFF000000u);
    // The index is row * 10 + column, so i % 10 is the column; the triangle's runs lie between
    // columns 4 and 7.
    EXPECT_GE(i % 10, 4);
    EXPECT_LE(i % 10, 7);
    ++opaque;
  }
  EXPECT_EQ(opaque, 16);
  const GlyphImage& circle = MenuGlyph(GlyphShape::kCircle, GlyphColour::kWhite);
  EXPECT_EQ(circle[5 * 10 + 3], 0xFFFFFFFFu);
  // Row 3 of the circle runs from column 4 to 6 and leaves column 3 clear, while row 5 runs from 3
  // to 7 and sets it.
  EXPECT_EQ(circle[3 * 10 + 3], 0u);
}

TEST(Meter, LedMeterHoldsPeaksUntilRead) {
  TestKit::Host host(
      std::make_unique<TestKit::Chain>(std::vector<std::pair<std::string, TestKit::Chain::Factory>>{
          {"Meter", [] { return std::make_unique<VL2::LedMeter>(); }}}));
  Module& meter = *static_cast<ModuleStructured&>(host.Root()).FindChild("Meter");
  std::vector<float> input(128, 0.0f);
  // A negative peak, so the level has to come from the magnitude. The 117 silent samples after it
  // must not lower the reading, because the peak is held until Level is read.
  input[10] = -0.8f;
  host.Stream(input, {128});
  EXPECT_EQ(meter.FindParameter("Level")->GetValue(), 0.8f);
  host.Stream(std::vector<float>(64, 0.0f), {64});
  const float decayed = meter.FindParameter("Level")->GetValue();
  EXPECT_LT(decayed, 0.8f);  // a new hold window after the read
  EXPECT_GT(decayed, 0.7f);  // 600 ms release
}

}  // namespace
