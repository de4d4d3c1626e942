/*
 * Checks how parameter values are stored, limited and reached through links, using small
 * hand-built modules and no audio. A plain parameter clamps what it is given; a link holds a
 * target and a name and passes sets and reads on to the parameter found there. The middle tests
 * change a target's table under existing links, since a remembered lookup must not outlive the
 * entry it found. The later ones cover multi-links, name collisions, data blocks and copies, with
 * the same pattern of setting at one end and reading at the other.
 */
#include "engine/framework/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>

#include "engine/framework/tests/TestKit.h"

namespace {

using namespace AudioEngine;

// The order of the names matters: each state's number is its position, so Normal is 0 and Stop is
// 4, and the tests below expect those numbers.
ParameterBase::States ProcessStates() {
  ParameterBase::States states;
  for (const char* name : {"Normal", "Bypass", "Mute", "MuteIn", "Stop"}) states.Add(name);
  return states;
}

TEST(Parameters, DiscreteClampsToItsStatesAndAnswersIsState) {
  Parameter process("Process", "", ProcessStates(), "Normal");
  EXPECT_EQ(process.GetMinimum(), 0.0f);
  EXPECT_EQ(process.GetMaximum(), 4.0f);
  EXPECT_EQ(process.GetDefault(), 0.0f);
  EXPECT_EQ(process.GetValue(), 0.0f);
  EXPECT_TRUE(ParameterBase::IsState(process, "Normal"));

  struct Case {
    float set;
    float stored;
    const char* state;
  };
  // Values are clamped to 0..4 but not rounded, and the state comes from the integer part. So 2.9
  // is stored as 2.9 yet answers to Mute (2), and 3.999 is still MuteIn (3), not Stop.
  for (const Case& c :
       {Case{7.0f, 4.0f, "Stop"}, Case{-1.0f, 0.0f, "Normal"}, Case{2.9f, 2.9f, "Mute"},
        Case{1.0f, 1.0f, "Bypass"}, Case{3.999f, 3.999f, "MuteIn"}}) {
    process.SetValue(c.set);
    EXPECT_EQ(process.GetValue(), c.stored) << c.set;
    EXPECT_TRUE(ParameterBase::IsState(process, c.state)) << c.set;
  }
  process.SetValue(2.0f);
  EXPECT_FALSE(ParameterBase::IsState(process, "Bypass"));
  EXPECT_FALSE(ParameterBase::IsState(process, "NoSuchState"));
  // The cast gives the null a parameter pointer type; a null parameter is in no state, so the
  // answer is false rather than a crash.
  EXPECT_FALSE(ParameterBase::IsState(static_cast<const ParameterBase*>(nullptr), "Mute"));

  // A default given by state name becomes that state's number, here 4.
  Parameter stopped("Process", "", ProcessStates(), "Stop");
  EXPECT_EQ(stopped.GetDefault(), 4.0f);
}

TEST(Parameters, StatesCountInAddOrderButIterateByName) {
  ParameterBase::States states;
  states.Add("Off");
  states.Add("On");
  states.Add("Auto");
  // Find answers a pointer to the number, or null for an unknown name, so the result may be
  // dereferenced only for names known to be present.
  EXPECT_EQ(*states.Find("Off"), 0.0f);
  EXPECT_EQ(*states.Find("On"), 1.0f);
  EXPECT_EQ(*states.Find("Auto"), 2.0f);
  // Iteration is sorted by name, so Auto comes first although its number is 2; a position in the
  // iteration must not be used as a state's value.
  EXPECT_EQ(states.begin()->first, "Auto");
  EXPECT_EQ(states.Find("Missing"), nullptr);
}

TEST(Parameters, ContinuousClampsAndNeverStoresNaN) {
  Parameter gain("Gain", "dB", ParameterRange{-12.0f, 12.0f, 30.0f});
  EXPECT_EQ(gain.GetValue(), 12.0f);  // the default is clamped too
  gain.SetValue(-100.0f);
  EXPECT_EQ(gain.GetValue(), -12.0f);
  gain.SetValue(3.25f);
  EXPECT_EQ(gain.GetValue(), 3.25f);
  // NaN compares false with both limits, so clamping alone can't be relied on to catch it; the set
  // is dropped and 3.25 stays. Infinity is ordered and clamps to 12 as usual.
  gain.SetValue(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(gain.GetValue(), 3.25f);
  gain.SetValue(std::numeric_limits<float>::infinity());
  EXPECT_EQ(gain.GetValue(), 12.0f);

  Parameter nanDefault("X", "", 0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(std::isnan(nanDefault.GetValue()));
}

TEST(Parameters, LinkKeepsItsRangeAndFollowsTheLiveValue) {
  TestKit::GainLeaf leaf;
  leaf.AddParameter(Parameter("Gain", "Linear gain", 0.0f, 4.0f, 1.0f), "Gain");
  // Without a name and description of its own, the link takes both from its target.
  ParameterLinked link(&leaf, "Gain");
  EXPECT_EQ(link.GetName(), "Gain");
  EXPECT_EQ(link.GetDescription(), "Linear gain");
  link.SetValue(2.5f);
  EXPECT_EQ(leaf.FindParameter("Gain")->GetValue(), 2.5f);
  EXPECT_EQ(leaf.setCalls, 1);  // through the module's own SetParameter
  // The target's range limits a set made through the link: 10 ends up as 4.
  link.SetValue(10.0f);
  EXPECT_EQ(link.GetValue(), 4.0f);

  // A link may carry its own name, but the range still comes from the target.
  ParameterLinked named(&leaf, "Gain", "Gain_Leaf", "");
  EXPECT_EQ(named.GetName(), "Gain_Leaf");
  EXPECT_EQ(named.GetMaximum(), 4.0f);

  // A link to a name the module does not have answers quietly.
  ParameterLinked dangling(&leaf, "Missing", "M", "");
  dangling.SetValue(1.0f);
  EXPECT_EQ(dangling.GetFlags(), 0);
  EXPECT_TRUE(dangling.GetStates().Empty());
}

// A link remembers its lookup; whatever the target's table goes through afterwards, the link
// reads and sets the parameter the table holds now, never one that was deleted.
TEST(Parameters, LinkFollowsItsTargetsTableThroughEveryChange) {
  ParameterHandler plain;  // sets through the handler's own SetParameter
  plain.AddParameter(Parameter("Gain", "", 0.0f, 4.0f, 1.0f), "Gain");
  ParameterLinked link(&plain, "Gain", "Gain_Plain", "");
  ParameterLinked missing(&plain, "Drive", "Drive_Plain", "");
  EXPECT_EQ(link.GetValue(), 1.0f);
  EXPECT_EQ(missing.GetValue(), 0.0f);

  // The steps run in order on the same handler, each starting from the table the previous one
  // left. A linkValue of 0 is a marker meaning that the link should answer its own default.
  struct Step {
    const char* change;
    void (*apply)(ParameterHandler& handler);
    float linkValue;
    float missingValue;
  };
  const Step steps[] = {
      {"the parameter is replaced",
       [](ParameterHandler& h) {
         // The table must be cleared first, because adding under a name already present keeps the
         // old parameter and the new range and value would be lost.
         h.ClearParameters();
         h.AddParameter(Parameter("Gain", "", 0.0f, 8.0f, 3.0f), "Gain");
       },
       3.0f, 0.0f},
      {"the missing name arrives",
       [](ParameterHandler& h) {
         h.AddParameter(Parameter("Drive", "", 0.0f, 1.0f, 0.5f), "Drive");
       },
       3.0f, 0.5f},
      {"everything but the drive goes",
       [](ParameterHandler& h) { h.RemoveParametersExcept("Drive"); }, 0.0f, 0.5f},
  };
  for (const Step& step : steps) {
    step.apply(plain);
    // A link to a missing target answers its own default (0 here: made while it was missing
    // or with the range taken from the first target).
    EXPECT_EQ(link.GetValue(), step.linkValue == 0.0f ? link.GetDefault() : step.linkValue)
        << step.change;
    EXPECT_EQ(missing.GetValue(), step.missingValue) << step.change;
  }
  missing.SetValue(0.25f);
  EXPECT_EQ(plain.FindParameter("Drive")->GetValue(), 0.25f);
  link.SetValue(2.0f);  // no target: nothing happens
  EXPECT_EQ(plain.FindParameter("Gain"), nullptr);
  // The link made at the start picks up the returning parameter without being rebuilt; the set of
  // 2 replaces its default of 3.
  plain.AddParameter(Parameter("Gain", "", 0.0f, 8.0f, 3.0f), "Gain");
  link.SetValue(2.0f);
  EXPECT_EQ(plain.FindParameter("Gain")->GetValue(), 2.0f);
  EXPECT_EQ(link.GetValue(), 2.0f);
}

// Two tables built alike never share a generation, so a lookup remembered for one can never
// pass for the other, even at the same address.
TEST(Parameters, TablesBuiltAlikeNeverShareAGeneration) {
  // Raw storage with placement new puts both handlers at one address, the case where comparing
  // addresses alone would mistake the new table for the old.
  alignas(ParameterHandler) unsigned char storage[sizeof(ParameterHandler)];
  auto build = [&storage] {
    auto* handler = new (storage) ParameterHandler();
    handler->AddParameter(Parameter("Gain", "", 0.0f, 1.0f, 1.0f), "Gain");
    return handler;
  };
  ParameterHandler* handler = build();
  const ParameterHandler::Parameters* first = &handler->GetParameters();
  // Copied out while the first handler is alive; after its destructor only the address in first
  // may be compared, not read through.
  const std::uint64_t firstGeneration = first->Generation();
  handler->~ParameterHandler();
  handler = build();
  ASSERT_EQ(&handler->GetParameters(), first);  // the same storage again
  EXPECT_NE(handler->GetParameters().Generation(), firstGeneration);
  handler->~ParameterHandler();
}

TEST(Parameters, MultiLinkSetsEveryTargetAndReadsTheFirst) {
  TestKit::GainLeaf left, right;
  left.AddParameter(Parameter("Gain", "L", 0.0f, 4.0f, 1.0f), "Gain");
  right.AddParameter(Parameter("Gain", "R", 0.0f, 2.0f, 1.0f), "Gain");
  ParameterMultiLink both("Gain", {&left, &right});
  EXPECT_EQ(both.GetName(), "Gain");
  // Each target clamps by its own range: 3 fits the left's 0..4 but becomes 2 on the right, and
  // the read answers the left's 3.
  both.SetValue(3.0f);
  EXPECT_EQ(left.FindParameter("Gain")->GetValue(), 3.0f);
  EXPECT_EQ(right.FindParameter("Gain")->GetValue(), 2.0f);
  EXPECT_EQ(both.GetValue(), 3.0f);
  EXPECT_EQ(both.GetDescription(), "L");

  TestKit::GainLeaf holder;
  holder.AddMultiLink(both);
  ASSERT_NE(holder.FindParameter("Gain"), nullptr);
  holder.SetParameter("Gain", 0.5f);
  EXPECT_EQ(right.FindParameter("Gain")->GetValue(), 0.5f);
}

TEST(Parameters, AddingKeepsTheFirstAndUnknownNamesAreIgnored) {
  TestKit::GainLeaf leaf;
  // The second add returns the parameter already there, so pointers handed out earlier stay usable
  // and the count stays 1.
  ParameterBase* first = leaf.AddParameter(Parameter("Gain", "first", 0.0f, 1.0f, 0.0f), "Gain");
  ParameterBase* second = leaf.AddParameter(Parameter("Gain", "second", 0.0f, 1.0f, 0.0f), "Gain");
  EXPECT_EQ(first, second);
  EXPECT_EQ(leaf.FindParameter("Gain")->GetDescription(), "first");
  EXPECT_EQ(leaf.GetParameterCount(), 1);
  EXPECT_EQ(leaf.FindParameter("Nope"), nullptr);
  leaf.SetParameter("Nope", 1.0f);
  leaf.SetDataBlock("Nope", 1);
  EXPECT_EQ(leaf.FindDataBlock("Nope"), nullptr);
}

// A minimal data block that keeps the last handle it was given, so a test can see whether a set
// arrived.
class HandleBlock : public DataBlockBase {
 public:
  void Set(std::intptr_t v) override { value = v; }
  std::intptr_t Get() const override { return value; }
  const std::string& GetName() const override { return name; }
  const std::string& GetDescription() const override { return name; }
  std::intptr_t value = 0;
  std::string name = "Table";
};

TEST(Parameters, DataBlockLinkForwards) {
  TestKit::GainLeaf owner, composite;
  owner.AddDataBlock(std::make_unique<HandleBlock>(), "Table");
  // The composite holds only a link under another name; the value 42 set through it is stored in
  // the owner's block and read back from there.
  composite.AddDataBlockLinked(DataBlockLinked(&owner, "Table", "Table_Owner", ""), "Table_Owner");
  composite.SetDataBlock("Table_Owner", 42);
  EXPECT_EQ(owner.FindDataBlock("Table")->Get(), 42);
  EXPECT_EQ(composite.FindDataBlock("Table_Owner")->Get(), 42);
  EXPECT_EQ(composite.GetDataBlockCount(), 1);
}

TEST(Parameters, LinkedNameIsParameterThenChild) {
  EXPECT_EQ(MakeLinkedName("Meter0", "Level"), "Level_Meter0");
}

TEST(Parameters, ACopyStoresAndReadsItsOwnValue) {
  // The two are set to different values, 3 and 2, so a copy still reading or writing the
  // original's storage would show up.
  Parameter original("Gain", "", 0.0f, 4.0f, 1.0f);
  Parameter copy(original);
  original.SetValue(3.0f);
  EXPECT_EQ(copy.GetValue(), 1.0f);
  copy.SetValue(2.0f);
  EXPECT_EQ(original.GetValue(), 3.0f);
  EXPECT_EQ(copy.GetValue(), 2.0f);
}

}  // namespace
