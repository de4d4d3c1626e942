/*
 * Checks the pieces a document value is made of, from the inside out: ranges that clamp,
 * converters that map between an outer scale and the value, and the parameter that holds a clone
 * of each. SetValue passes a number through the range and notifies on a real change; SetNormalized
 * goes through the converter first. NaN is fed in at each level, because each one treats it
 * differently.
 */
#include "engine/document/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace Vosk::Application::DocView;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// NaN fails every comparison, so a clamp built on plain comparisons could let it pass. The plain
// ranges turn it into their minimum and the null ranges into their fixed value.
TEST(Range, ClampsAsEachKindPromisesAndNeverLetsNaNThrough) {
  struct Case {
    const char* what;
    std::shared_ptr<Range> range;
    float in, out;
  };
  const std::vector<Case> cases = {
      {"int truncates down", std::make_shared<RangeInt>(0, 3), 2.9f, 2.0f},
      {"int truncates toward zero, then min", std::make_shared<RangeInt>(0, 3), -0.5f, 0.0f},
      {"int above max", std::make_shared<RangeInt>(0, 3), 7.0f, 3.0f},
      {"int negative bounds", std::make_shared<RangeInt>(-5, 5), -2.7f, -2.0f},
      {"int infinity", std::make_shared<RangeInt>(0, 3), kInf, 3.0f},
      {"int NaN", std::make_shared<RangeInt>(0, 3), kNaN, 0.0f},
      {"float inside", std::make_shared<RangeFloat>(-1.0f, 1.0f), 0.25f, 0.25f},
      {"float below", std::make_shared<RangeFloat>(-1.0f, 1.0f), -3.0f, -1.0f},
      {"float above", std::make_shared<RangeFloat>(-1.0f, 1.0f), 3.0f, 1.0f},
      {"float NaN", std::make_shared<RangeFloat>(-1.0f, 1.0f), kNaN, -1.0f},
      {"float null", std::make_shared<RangeFloatNull>(0.0f, 10.0f, 8.4375f), 2.0f, 8.4375f},
      {"float null NaN", std::make_shared<RangeFloatNull>(0.0f, 10.0f, 8.4375f), kNaN, 8.4375f},
      {"int null", std::make_shared<RangeIntNull>(0, 1, 0), 1.0f, 0.0f},
      {"int null NaN", std::make_shared<RangeIntNull>(0, 1, 0), kNaN, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.range->Clamp(c.in), c.out) << c.what;
    // Parameters work on clones, so a clone has to clamp exactly like its source, including the
    // fixed value of the null ranges.
    EXPECT_EQ(c.range->Clone()->Clamp(c.in), c.out) << c.what << " (clone)";
  }
  const RangeFloatNull fixed(0.0f, 10.0f, 8.4375f);
  // A null range still reports its nominal bounds although Clamp gives 8.4375 for whatever comes
  // in.
  EXPECT_EQ(fixed.GetMin(), 0.0f);
  EXPECT_EQ(fixed.GetMax(), 10.0f);
}

TEST(Converter, MapsBothWaysAtReferencePoints) {
  struct Case {
    const char* what;
    std::shared_ptr<Converter> converter;
    float outer, value;
  };
  // Worked points: 0.5 squared times 100 is 25; a quarter of the way from 100 to 500 is 200; -20
  // dB is 10^(-20/20) = 0.1. For -60 to 6 dB, outer 1 is 6 dB or 10^0.3, and 60/66 of the span is
  // 0 dB, which is 1.
  const std::vector<Case> cases = {
      {"null", std::make_shared<ConverterNull>(), 0.3f, 0.3f},
      {"norm", std::make_shared<ConverterNorm>(0.0f, 10.0f), 0.25f, 2.5f},
      {"pow norm", std::make_shared<ConverterPowNorm>(2.0f, 0.0f, 100.0f), 0.5f, 25.0f},
      {"linear", std::make_shared<ConverterLinear>(100.0f, 500.0f, 0.0f, 1.0f), 0.25f, 200.0f},
      {"dB", std::make_shared<ConverterdB>(), -20.0f, 0.1f},
      {"dB norm outer 1", std::make_shared<ConverterdBNorm>(-60.0f, 6.0f), 1.0f,
       std::pow(10.0f, 0.3f)},
      {"dB norm value 1", std::make_shared<ConverterdBNorm>(-60.0f, 6.0f), 60.0f / 66.0f, 1.0f},
  };
  for (const Case& c : cases) {
    // The tolerance grows with the expected value, and the small constant keeps it above zero for
    // values near zero.
    EXPECT_NEAR(c.converter->OuterToValue(c.outer), c.value, 1e-4f * std::fabs(c.value) + 1e-6f)
        << c.what;
    EXPECT_NEAR(c.converter->Clone()->ValueToOuter(c.value), c.outer, 1e-5f) << c.what;
  }
  EXPECT_NEAR(ConverterdBNorm(-60.0f, 6.0f).OuterToValue(1.0f), 1.995f, 1e-3f);
  // Silence has no finite level: the plain dB converter returns minus infinity and sets no floor.
  EXPECT_EQ(ConverterdB().ValueToOuter(0.0f), -kInf);
}

struct Recorder {
  std::vector<float> values;
  void Attach(Parameter& p) {
    // The connection captures this, so a Recorder has to stay in place for as long as the
    // parameter can notify.
    p.Changed().connect([this](Parameter* q) { values.push_back(q->GetValue()); });
  }
};

TEST(Parameter, NotifiesOnlyRealChangesWhenAskedAndNotifyAlways) {
  Parameter p;
  Recorder seen;
  seen.Attach(p);
  p.SetValue(0.5f, true);
  p.SetValue(0.5f, true);    // unchanged: silent
  p.SetValue(0.75f, false);  // changed but not asked
  // NaN is refused before the range sees it. Had it been clamped, the value would have dropped to
  // the minimum, 0.
  p.SetValue(kNaN, true);    // refused: keeps 0.75
  // Notify sends the current value without a change, which is where the 0.75 in the list comes
  // from: the silent SetValue did not report it.
  p.Notify();
  EXPECT_EQ(seen.values, (std::vector<float>{0.5f, 0.75f}));
  EXPECT_EQ(p.GetValue(), 0.75f);
}

TEST(Parameter, StartsOnTheSharedUnitRangeAndIdentityAndKeepsItsOwnClones) {
  Parameter a;
  EXPECT_EQ(a.GetRange()->GetMin(), 0.0f);
  EXPECT_EQ(a.GetRange()->GetMax(), 1.0f);
  a.SetValue(2.0f, false);
  EXPECT_EQ(a.GetValue(), 1.0f);
  {
    Parameter b;
    // Replacing the range must release only what b owns. New parameters share one default range,
    // and deleting that would break a and c.
    b.SetRange(RangeFloat(0.0f, 10.0f));
    b.SetConverter(ConverterNorm(0.0f, 10.0f));
  }  // b's owned range goes; the shared one stays for everyone else
  Parameter c;
  c.SetValue(-1.0f, false);
  EXPECT_EQ(c.GetValue(), 0.0f);
  EXPECT_EQ(a.GetRange()->GetMax(), 1.0f);
  {
    auto temporary = std::make_unique<RangeInt>(0, 3);
    c.SetRange(*temporary);
  }  // the caller's object may go right after the call
  // 2.9 becoming 2.0 shows that the integer range is still at work after its source was destroyed.
  c.SetValue(2.9f, false);
  EXPECT_EQ(c.GetValue(), 2.0f);
}

TEST(Parameter, NormalizedScaleIsClampedBothWays) {
  Parameter p;
  // The range is wider than the converter's span on purpose: 12 and -1 are legal values, but would
  // give 1.2 and -0.1 on the normalized scale without the clamp.
  p.SetRange(RangeFloat(-10.0f, 20.0f));
  p.SetConverter(ConverterNorm(0.0f, 10.0f));
  p.SetValue(12.0f, false);
  EXPECT_EQ(p.GetNormalized(), 1.0f);
  p.SetValue(-1.0f, false);
  EXPECT_EQ(p.GetNormalized(), 0.0f);
  p.SetNormalized(0.25f, false);
  EXPECT_FLOAT_EQ(p.GetValue(), 2.5f);
  p.SetNormalized(7.0f, false);
  EXPECT_FLOAT_EQ(p.GetValue(), 10.0f);
  // Unlike SetValue, which keeps the old value, a normalized NaN lands on the low end of the
  // scale.
  p.SetNormalized(kNaN, false);
  EXPECT_FLOAT_EQ(p.GetValue(), 0.0f);
  p.SetDefault(5.0f);
  EXPECT_FLOAT_EQ(p.GetDefaultNormalized(), 0.5f);
}

}  // namespace
