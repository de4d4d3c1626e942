#pragma once
// The compressor stomp's three measured component curves (its clipper's negative and positive
// bounds against the signal, and its gain element's on-resistance against the control voltage)
// and the clamped cubic splines over them.
//
// Thread contract: the splines are built once while the engine library loads, before any
// module exists, and are read-only afterwards; every compressor instance on any thread shares
// them, and evaluating one allocates nothing and takes no lock.

#include <span>

#include "engine/framework/Curve.h"

namespace AudioEngine::VL2::DynacompCompSectionTraitsDetails {

// 1018 values on [-0.000018, 0.000999] (single-precision bounds held as doubles).
std::span<const double> ClipCurveNegTable();
std::span<const double> ClipCurvePosTable();
// 2001 values on [-1, 1].
std::span<const double> ROnCurveTable();

// The curves filled at equal steps from their tables.
AudioMath::CurveDouble ClipCurveNeg();
AudioMath::CurveDouble ClipCurvePos();
AudioMath::CurveDouble ROnCurve();

// End slopes 0 and 4851, 0 and 4854, 1.627e10 and 101.06575.
const AudioMath::SplineCubicDouble& ClipperNegBounds();
const AudioMath::SplineCubicDouble& ClipperPosBounds();
const AudioMath::SplineCubicDouble& ROnFunctionBounds();

}  // namespace AudioEngine::VL2::DynacompCompSectionTraitsDetails
