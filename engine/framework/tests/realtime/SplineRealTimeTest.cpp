// Curves and clip laws are built when their owners load or initialise; evaluating them on the
// audio thread must not allocate, lock or touch a file, including the first evaluation of a
// law built a moment before and the compressor splines built at library load.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/framework/ClipLaws.h"
#include "engine/framework/ClipTables.h"
#include "engine/framework/CompressorCurves.h"
#include "engine/framework/SplineGrid.h"

namespace {

using namespace AudioEngine;
using quillfen::test::AudioThreadProbe;

TEST(RealTime, EvaluatingSplinesAndClipLawsCountsNothing) {
  const VL1::PreampSuproLate50sDetails::ClipperDetails::ClipSpline supro;
  const VL1::PreampMarshallJcm900Details::ClipperDetails::ClipSpline jcm;
  const VL1::PreampTHDBivalveDetails::ClipperDetails::ClipSpline thd;
  const VL1::PreampEasyBassDetails::ClipperDetails::ClipSpline bass;
  const VL1::PreampVintageCrunchDetails::ClipFunction crunch;
  const VL1::PreampMesaDualRectifierDetails::ClipFunction mesa;
  namespace Dynacomp = VL2::DynacompCompSectionTraitsDetails;
  const AudioMath::CurveDouble curve = Dynacomp::ROnCurve();
  const auto sheared = AudioMath::SplineCubicShear(curve, 0.0);
  std::array<std::unique_ptr<AudioMath::GridNodeFunction>, 9> nodes;
  for (auto& node : nodes)
    node = std::make_unique<AudioMath::GridNodeSplines>(Dynacomp::ClipperNegBounds(),
                                                        Dynacomp::ClipperPosBounds(), sheared);
  const AudioMath::GridInterpolator3 grid(AudioMath::GridAxes({0, 1, 2}, {0, 1, 2}),
                                          std::move(nodes));

  double sum = 0.0;
  const auto counts = AudioThreadProbe::CountOnNewThread([&] {
    for (int i = -4000; i <= 4000; ++i) {
      const float x = 0.001f * static_cast<float>(i);
      sum += supro(300.0f * x) + jcm(x) + thd(400.0f * x) + bass(40.0f * x) + crunch(x) + mesa(x);
      sum += Dynacomp::ClipperNegBounds().Evaluate(x * 1e-3) +
             Dynacomp::ROnFunctionBounds().Evaluate(x);
      sum += sheared.Evaluate(x) * 1e-12 + grid.Evaluate(x * 1e-3, 0.5 + x, 1.5 - x)[0];
    }
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
