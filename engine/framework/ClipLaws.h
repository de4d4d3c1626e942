#pragma once
// The closed-form clip laws of the first-generation preamp models: memoryless functions from
// one single-precision sample to one, which the models' clipper modules apply to every frame of
// a slice (at the base rate or four times oversampled). Each law is evaluated in double
// precision from the model's stored single-precision constants and rounded once.
//
// Thread contract: stateless function objects; any thread may call them, and a call allocates
// nothing and takes no lock.

namespace AudioEngine::VL1 {

namespace PreampModernDistDetails {
// Identity up to 0.4 in magnitude, then a sine quarter-wave into a hard limit of 0.8.
struct ClipFunction {
  float operator()(float x) const;
};
}  // namespace PreampModernDistDetails

namespace PreampSolidStateDistDetails {
// Identity up to 0.8 in magnitude, quadratic knees into a hard limit of 1 at 1.2.
struct ClipFunction {
  float operator()(float x) const;
};
}  // namespace PreampSolidStateDistDetails

namespace PreampVoxAC30Details {
// Sine knees: upper knee 1.1 into a ceiling of 1.3, lower knee -1 into a floor of -1.2.
struct ClipFunction {
  float operator()(float x) const;
};
}  // namespace PreampVoxAC30Details

namespace PreampFenderBassmanDetails {
// A rational upper knee at 0.3 that approaches 0.7 without reaching it; a sine lower knee at
// -0.5 into a floor of -0.72.
struct ClipFunction {
  float operator()(float x) const;
};
}  // namespace PreampFenderBassmanDetails

namespace PreampMesaDualRectifierDetails {
// Strongly asymmetric piecewise polynomial of u = 5011 x: small-signal slopes 595.06 (rising)
// and 532.42 (falling), saturating at +0.66345626 and -0.96383125.
struct ClipFunction {
  float operator()(float x) const;
};
}  // namespace PreampMesaDualRectifierDetails

namespace PreampSolidStateCleanDetails {
// Identity up to 0.8 in magnitude, parabolic knees into +-1.2 at 1.6.
struct ClipFunction {
  float operator()(float x) const;
};
}  // namespace PreampSolidStateCleanDetails

namespace PreampVintageCrunchDetails {
// Identity up to 0.96 in magnitude, a quarter sine into +-1.2.
struct ClipFunction {
  float operator()(float x) const;
};
}  // namespace PreampVintageCrunchDetails

namespace PreampFuzzDetails {
// Asymmetric hard clip at +0.8 and -0.45.
struct ClipFunction {
  float operator()(float x) const;
};
}  // namespace PreampFuzzDetails

}  // namespace AudioEngine::VL1
