// The rack slots with effects in them: a model choice puts its effect into the slot and binds the
// slot's effect document to it, the document's knobs reach the effect's parameters, the output
// follows them, tempo-synchronised effects follow the host's tempo, and a state round trip keeps
// every slot.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/module/units/RackUnit.h"
#include "engine/module/units/tests/EngineRig.h"

namespace {

namespace Doc = Vosk::VL2SPM::Document;
using Vosk::VL2SPM::Engine::RackModule;

// The cast is unchecked: it relies on the engine keeping a RackModule under this chain and module
// index.
RackModule& RackA(EngineTest::Rig& rig) {
  return *static_cast<RackModule*>(rig.engine.GetUnit(Doc::ChainA, Doc::ModuleRack));
}

// Chooses `model` for slot `slot` of chain A's rack; returns the slot's effect document.
template <class Effect>
Effect& Choose(EngineTest::Rig& rig, int slot, int model) {
  // The slot's document is replaced within this call, so GetRack below already returns the new one
  // without a block having run. A reference from an earlier choice in the same slot must not be
  // used after it.
  rig.Set(rig.document.rackA.Rack[static_cast<std::size_t>(slot)], static_cast<float>(model));
  auto* effect = dynamic_cast<Effect*>(rig.document.rackA.GetRack(slot));
  EXPECT_NE(effect, nullptr);
  return *effect;
}

// `seconds` of `signal` (one value per frame index) through the engine in 64-frame blocks; the
// left output.
std::vector<float> RackRender(EngineTest::Rig& rig, float seconds,
                              const std::function<float(long)>& signal) {
  // Rounded down to whole blocks, so the last block ends exactly at the end of left: 1.0 s gives
  // 689 blocks, 44096 frames. The frame index passed to signal starts at 0 on each call.
  const auto frames = static_cast<std::size_t>(seconds * 44100.0f) / 64 * 64;
  std::vector<float> in(64), left(frames), right(64);
  for (std::size_t at = 0; at < frames; at += 64) {
    for (std::size_t k = 0; k < 64; ++k) in[k] = signal(static_cast<long>(at + k));
    const float* ins[1] = {in.data()};
    float* outs[2] = {left.data() + at, right.data()};
    rig.engine.Process(ins, outs, 64);
  }
  return left;
}

float RackSine(long n) {
  return 0.05f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(n) / 44100.0f);
}

// The level of the 220 Hz line over the last half second, in dB.
float Line220(const std::vector<float>& x) {
  // 22050 samples hold exactly 110 cycles of 220 Hz, so the sums below cover whole periods. The
  // input needs at least that many samples, because the unsigned subtraction would wrap around.
  const std::size_t n = 22050, from = x.size() - n;
  double re = 0.0, im = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double w = 2.0 * 3.14159265358979 * 220.0 * static_cast<double>(k) / 44100.0;
    re += x[from + k] * std::cos(w);
    im += x[from + k] * std::sin(w);
  }
  // Squaring both sums makes the result independent of the sine's phase. It isn't divided by the
  // length, so a single figure means little; the tests compare differences between two renders,
  // where the offset cancels.
  return static_cast<float>(10.0 * std::log10(re * re + im * im));
}

// Sum of squares over the half-open span from..to, in seconds, which must lie inside x. It grows
// with the span, so compare equal spans only.
double RackEnergy(const std::vector<float>& x, float from, float to) {
  double sum = 0.0;
  for (auto k = static_cast<std::size_t>(from * 44100.0f);
       k < static_cast<std::size_t>(to * 44100.0f); ++k)
    sum += static_cast<double>(x[k]) * x[k];
  return sum;
}

// The name comes without the slot's suffix: "Depth" is read as "Depth_1_RackModuleA".
struct RackSent {
  const char* name;
  float value;
};
// One model choice, the label it must give the slot's "Fx" parameter, the knob changes to make,
// and the engine values that must follow. The expected list also names knobs that change leaves
// alone, which checks that starting values are sent too.
struct RackCase {
  int model;
  const char* key;
  std::function<void(Doc::RackEffect&)> change;
  std::vector<RackSent> expected;
};

// Lets cases for different effect types share one table. The reference cast throws std::bad_cast
// if the slot holds another effect, so a wrong document can't pass unnoticed.
template <class Effect>
std::function<void(Doc::RackEffect&)> Change(std::function<void(Effect&)> f) {
  return [f](Doc::RackEffect& e) { f(dynamic_cast<Effect&>(e)); };
}

TEST(RackSlots, EachModelPutsItsEffectInTheSlotAndCarriesItsKnobs) {
  const std::vector<RackCase> cases = {
      {Doc::kRackDigitalFlanger,
       "Flanger",
       Change<Doc::RackDigitalFlanger>([](auto& d) {
         d.Depth.SetValue(50.0f, true);
         d.Feedback.SetValue(-50.0f, true);
         // Document and engine number the choices differently: 1 here is expected as 0 in the
         // engine.
         d.Shape.SetValue(1.0f, true);  // "Triangle"
         d.Rate.SetValue(3.0f, true);
       }),
       {{"Depth", 0.445f}, {"Feedback", -0.5f}, {"Shape", 0.0f}, {"Rate", 3.0f}, {"Mode", 0.0f}}},
      {Doc::kRackAnalogChorus,
       "ChorusCE1",
       Change<Doc::RackAnalogChorus>([](auto& d) {
         d.Mode.SetValue(0.0f, true);  // "Vibrato"
         d.VibRate.SetValue(2.5f, true);
       }),
       {{"Mode", 1.0f}, {"VibRate", 0.25f}, {"AuralMode", 1.0f}}},
      {Doc::kRackDigitalChorus,
       "Chorus",
       Change<Doc::RackDigitalChorus>([](auto& d) {
         d.Depth.SetValue(50.0f, true);
         d.Mode.SetValue(0.0f, true);  // "Mono"
         d.Mix.SetValue(80.0f, true);
       }),
       {{"Depth", 2.0f}, {"Mode", 1.0f}, {"Mix", 0.8f}}},
      {Doc::kRackRotarySpeaker,
       "Rotary",
       Change<Doc::RackRotarySpeaker>([](auto& d) {
         // The scale starts at 0.5 cycles a second with 32 steps per octave, so 1.0 lies one
         // octave up, at 32. A drive of 10 is +20 dB, above the +15 dB top, and is held at 127.
         d.Speed.SetValue(1.0f, true);
         d.Drive.SetValue(10.0f, true);
       }),
       {{"Speed", 32.0f}, {"Drive", 127.0f}, {"Balance", 63.5f}}},
      {Doc::kRackDigitalDelay,
       "Delay",
       Change<Doc::RackDigitalDelay>([](auto& d) {
         d.Mode.SetValue(1.0f, true);  // "LR"
         d.Delay.SetValue(250.0f, true);
         d.Feedback.SetValue(50.0f, true);
       }),
       {{"Mode", 3.0f}, {"Delay", 250.0f}, {"Feedback", 0.5f}, {"Level", 0.3f}, {"Q", 1.0f}}},
      {Doc::kRackDigitalReverb,
       "Reverb",
       Change<Doc::RackDigitalReverb>([](auto& d) { d.Time.SetValue(100.0f, true); }),
       {{"Time", 127.0f}, {"Level", 63.5f}}},
      {Doc::kRackHarmonizer,
       "Harmonizer",
       Change<Doc::RackHarmonizer>([](auto& d) {
         // Index 1 is the engine's Voice2; Voice1 keeps its starting interval of 2.
         d.VoiceInterval[1].SetValue(-7.0f, true);
         d.Key.SetValue(5.0f, true);
       }),
       {{"Voice2Interval", -7.0f}, {"Voice1Interval", 2.0f}, {"Voice1Level", 1.0f}, {"Key", 5.0f}}},
      {Doc::kRackPitchShifter,
       "PolyPS",
       Change<Doc::RackPitchShifter>([](auto& d) {
         d.Pitch.SetValue(12.0f, true);
         d.Mode.SetValue(0.0f, true);  // "Split"
       }),
       {{"Pitch", 12.0f}, {"Mode", 1.0f}}},
      {Doc::kRackParametricEq,
       "EqParametric",
       Change<Doc::RackParametricEq>([](auto& d) {
         // Linear gain 2 is 20 * log10(2) = 6.0206 dB. Index 1 is the mid band and index 2 the
         // treble.
         d.Gain[1].SetValue(2.0f, true);
         d.Frequency[2].SetValue(3000.0f, true);
       }),
       {{"Gain_Mid", 6.0206f}, {"Frequency_Treble", 3000.0f}, {"Frequency_Bass", 100.0f}}},
      {Doc::kRackTubeCompressor,
       "Compressor",
       Change<Doc::RackTubeCompressor>([](auto& d) {
         d.Ratio.SetValue(2.0f, true);
         d.Attack.SetValue(22.0f, true);
       }),
       {{"Drive", 63.5f}, {"Ratio", 20.0f}, {"Attack", 18.0f}}},
      {Doc::kRackStereoEnhancer,
       "Enhancer",
       Change<Doc::RackStereoEnhancer>([](auto& d) { d.Enhance.SetValue(0.8f, true); }),
       {{"Enhance", 0.8f}}},
  };
  // One engine for all: each choice replaces the slot's effect, document and unit.
  EngineTest::Rig rig;
  for (const RackCase& c : cases) {
    SCOPED_TRACE(c.key);
    rig.Set(rig.document.rackA.Rack[1], static_cast<float>(c.model));
    Doc::RackEffect* effect = rig.document.rackA.GetRack(1);
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(RackA(rig).GetSlot(1), nullptr);
    {
      // The table's changes call SetValue directly, without the locking in rig.Set, so the
      // document lock is taken here for the whole group.
      Vosk::MutexGuard guard(*rig.document.GetMutex());
      c.change(*effect);
      effect->OutLevel.SetValue(0.5011872f, true);
    }
    rig.Run(0.2f);
    // Looked up by label, so the test doesn't depend on the order of the effects in the engine's
    // list.
    EXPECT_EQ(rig.Get("Fx_1_RackModuleA"), rig.State("Fx_1_RackModuleA", c.key));
    for (const RackSent& sent : c.expected)
      EXPECT_NEAR(rig.Get(std::string(sent.name) + "_1_RackModuleA"), sent.value, 1e-3f)
          << sent.name;
    // The harmonizer and the enhancer have no out level to bind.
    const bool outLevel = c.model != Doc::kRackHarmonizer && c.model != Doc::kRackStereoEnhancer;
    // The harmonizer comes right after the reverb, which left the level at -6 dB, so expecting 0
    // also shows that the slot returns to unity.
    EXPECT_NEAR(rig.Get("OutLevel_1_RackModuleA"), outLevel ? -6.0f : 0.0f, 1e-3f);
  }
}

TEST(RackSlots, TheEqAndItsOutLevelShapeTheOutputAndBypassLeavesItAtUnity) {
  EngineTest::Rig rig;
  // The reference for every comparison below: whatever the amp and cabinet do to the line is in
  // both renders and drops out of the difference.
  const float empty = Line220(RackRender(rig, 1.0f, RackSine));
  auto& eq = Choose<Doc::RackParametricEq>(rig, 0, Doc::kRackParametricEq);
  rig.Set(eq.OutLevel, 0.5011872f);  // -6 dB
  EXPECT_NEAR(Line220(RackRender(rig, 1.0f, RackSine)) - empty, -6.0f, 0.2f);
  rig.Set(eq.Frequency[1], 220.0f);
  // With the out level still at -6 dB the net change is 12 - 6 = +6 dB.
  rig.Set(eq.Gain[1], 3.9810717f);  // +12 dB at 220 Hz
  EXPECT_NEAR(Line220(RackRender(rig, 1.0f, RackSine)) - empty, 6.0f, 0.5f);
  // Bypass has to lift both the band's +12 dB and the out level's -6 dB; lifting just one would
  // leave -6 or +12 dB.
  rig.Set(eq.Bypass, 1.0f);
  EXPECT_NEAR(Line220(RackRender(rig, 1.0f, RackSine)) - empty, 0.0f, 0.2f);
  rig.Set(eq.Bypass, 0.0f);
  EXPECT_NEAR(Line220(RackRender(rig, 1.0f, RackSine)) - empty, 6.0f, 0.5f);
  // Taking the effect out empties the slot again.
  rig.Set(rig.document.rackA.Rack[0], 0.0f);
  // The slot's document and its unit must both be gone, so eq must not be used from here on.
  EXPECT_EQ(rig.document.rackA.GetRack(0), nullptr);
  EXPECT_EQ(RackA(rig).GetSlot(0), nullptr);
  EXPECT_NEAR(Line220(RackRender(rig, 1.0f, RackSine)) - empty, 0.0f, 0.2f);
  EXPECT_EQ(rig.Get("Fx_0_RackModuleA"), rig.State("Fx_0_RackModuleA", "Empty"));
}

// A 30 ms burst at the start, then silence: the energy of the output 0.30 to 0.45 s and 0.50 to
// 0.56 s after it began.
std::pair<double, double> BurstEnergies(EngineTest::Rig& rig) {
  // Half a second of silence first lets what earlier renders left in the engine fade before the
  // burst.
  RackRender(rig, 0.5f, [](long) { return 0.0f; });
  // 1323 frames are 30 ms at 44100 Hz, and the factor 6 raises the peak from 0.05 to 0.3.
  const auto out = RackRender(rig, 0.7f, [](long n) { return n < 1323 ? RackSine(n) * 6 : 0.0f; });
  return {RackEnergy(out, 0.30f, 0.45f), RackEnergy(out, 0.50f, 0.56f)};
}

TEST(RackSlots, ASynchronisedDelayEchoesOneBeatLater) {
  // The same burst without the delay gives the level that the rest of the chain leaves in both
  // windows.
  EngineTest::Rig dry;
  const auto [dryGap, dryEcho] = BurstEnergies(dry);
  EngineTest::Rig rig;
  rig.engine.SetTempo(120.0f);
  auto& delay = Choose<Doc::RackDigitalDelay>(rig, 2, Doc::kRackDigitalDelay);
  rig.Set(delay.Level, 50.0f);
  rig.Set(delay.Feedback, 0.0f);
  // At 120 beats per minute a beat is 60000 / 120 = 500 ms, which puts the echo at 0.50 to 0.53 s,
  // inside the second window and clear of the first.
  rig.Set(delay.NoteValue, 7.0f);  // one beat
  rig.Set(delay.Sync, 1.0f);
  EXPECT_FLOAT_EQ(delay.Delay.GetValue(), 500.0f);
  const auto [gap, echo] = BurstEnergies(rig);
  EXPECT_NEAR(rig.Get("Delay_2_RackModuleA"), 500.0f, 1e-3f);
  // The small constant keeps the check meaningful when the dry energy is close to zero.
  EXPECT_GT(echo, 20.0 * dryEcho + 1e-6);
  EXPECT_LT(gap, 2.0 * dryGap + 1e-6);
  // A new tempo moves the echo with it.
  rig.engine.SetTempo(100.0f);
  // 60000 / 100 = 600 ms, read without running a block: with the document lock free, SetTempo
  // updates the knob itself.
  EXPECT_FLOAT_EQ(delay.Delay.GetValue(), 600.0f);
}

TEST(RackSlots, ATempoChangeWaitsForTheDocumentLockWithoutBlocking) {
  EngineTest::Rig rig;
  auto& chorus = Choose<Doc::RackDigitalChorus>(rig, 3, Doc::kRackDigitalChorus);
  // Value 4 lasts 300 ms at 100 beats per minute, half of the 600 ms beat, so the synchronised
  // rate is 1000 / 300 = 3.33 Hz.
  rig.Set(chorus.NoteValue, 4.0f);  // a half note
  rig.Set(chorus.Sync, 1.0f);
  // The constructor returns once the other thread owns the lock, so SetTempo is certain to find it
  // taken.
  EngineTest::DocumentLockHolder editor(*rig.document.GetMutex());
  // Neither this call nor the blocks after it may wait for the lock: it is released further down
  // on this same thread, so waiting would hang the test.
  rig.engine.SetTempo(100.0f);
  rig.Run(0.05f);
  EXPECT_FLOAT_EQ(chorus.Rate.GetValue(), 1.0f);  // untouched while the editor holds the lock
  editor.Release();
  // Run adds one to its block count, so zero seconds still processes 64 frames, enough for the
  // pending tempo to reach the document.
  rig.Run(0.0f);  // one block
  EXPECT_NEAR(chorus.Rate.GetValue(), 1000.0f / 300.0f, 1e-4f);
  rig.Run(0.1f);
  EXPECT_NEAR(rig.Get("Rate_3_RackModuleA"), 1000.0f / 300.0f, 1e-4f);
}

TEST(RackSlots, AStateKeepsEverySlotsEffectAndKnobs) {
  std::string state;
  {
    // This rig is destroyed before the second one is built, so the state text is all that can
    // carry the choices across.
    EngineTest::Rig rig;
    auto& harmonizer = Choose<Doc::RackHarmonizer>(rig, 3, Doc::kRackHarmonizer);
    rig.Set(harmonizer.VoiceInterval[0], -5.0f);
    rig.Set(rig.document.rackB.Rack[0], static_cast<float>(Doc::kRackDigitalReverb));
    state = rig.document.GetStateText();
  }
  EngineTest::Rig rig;
  rig.document.SetStateText(state.data(), state.size());
  // The cast checks that loading recreated the right type of effect, not just that the slot is
  // filled.
  auto* harmonizer = dynamic_cast<Doc::RackHarmonizer*>(rig.document.rackA.GetRack(3));
  ASSERT_NE(harmonizer, nullptr);
  EXPECT_EQ(harmonizer->VoiceInterval[0].GetValue(), -5.0f);
  EXPECT_NE(dynamic_cast<Doc::RackDigitalReverb*>(rig.document.rackB.GetRack(0)), nullptr);
  rig.Run(0.1f);
  // Checks the engine's side as well: loading must also build the units that send the restored
  // values.
  EXPECT_EQ(rig.Get("Voice1Interval_3_RackModuleA"), -5.0f);
  EXPECT_EQ(rig.Get("Fx_0_RackModuleB"), rig.State("Fx_0_RackModuleB", "Reverb"));
  // A slot with an effect has its meter read back; the empty ones stay blocked.
  rig.Run(0.3f, 0.8f);
  EXPECT_GT(rig.document.rackA.RackMeter[3].GetValue(), 0.0f);
  EXPECT_EQ(rig.document.rackA.RackMeter[0].GetValue(), 0.0f);
}

}  // namespace
