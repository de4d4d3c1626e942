#include "engine/models/preamp/PreampModels.h"

#include <cmath>
#include <memory>

#include "engine/framework/StaticTables.h"
#include "engine/models/stomps/FilterPeak.h"

namespace AudioEngine::VL1 {

using BiquadFilterDetails::CoeffsS;
using BiquadFilterDetails::CoeffsZ;

template <CoeffsS<float> (*Prototype)(float, float)>
CoeffsZ<float>& PrototypeMapper<Prototype>::Map(CoeffsZ<float>& out, float gain, float volume,
                                                float sampleRate) const {
  return BiquadFilterDetails::CoeffsSToZBilinear::Map(out, Prototype(gain, volume), sampleRate);
}

namespace {

// A peaking section fixed at construction; reads neither knob.
class PeakMapper : public PreampFilterZMapper {
 public:
  PeakMapper(float f0, float q, float gainDb) : peak_{f0, q, gainDb} {}
  CoeffsZ<float>& Map(CoeffsZ<float>& out, float, float, float sampleRate) const override {
    return peak_.Map(out, sampleRate);
  }

 private:
  FilterPeakDetails::PeakDecibelToCoeffsZ peak_;
};

template <CoeffsS<float> (*... Prototypes)(float, float)>
PreampFilterZMappers MakeMappers() {
  PreampFilterZMappers mappers;
  (mappers.push_back(std::make_unique<PrototypeMapper<Prototypes>>()), ...);
  return mappers;
}

// The 70 Hz (pi taken as 3.1415) second-order high-pass with Q = 1/1.42, scaled by the divider
// of a 1 MOhm volume pot and `boost`.
CoeffsS<float> DividerLowCut(float volume, double boost) {
  const double ra = 1000000.0 * volume, rb = 1000000.0 * (1.0 - volume);
  const float r = static_cast<float>(15.0 * ra / (rb + ra));
  CoeffsS<float> s;
  // At volume 0 the divider is 0/0: the section is silent.
  s.B2 = std::isfinite(r) ? static_cast<float>(boost * r) : 0.0f;
  s.A0 = 193432.828125f;
  s.A1 = 624.530212f;
  s.A2 = 1.0f;
  return s;
}

}  // namespace

namespace PreampVoxAC30Details {

CoeffsS<float> VolumeNetwork(float, float volume) {
  const auto ra = static_cast<float>(500000.0 * volume);
  const auto rb = static_cast<float>(500000.0 * (1.0 - volume));
  const float rs = ra + 68000.0f;
  CoeffsS<float> s;
  s.B1 = ra * 4.7e-10f;
  s.B2 = ra * rb * 4.7e-20f;
  s.A0 = 1.0f;
  s.A1 = rs * 4.7e-10f + rb * 1e-10f + rb * 4.7e-10f;
  s.A2 = rb * rs * 4.7e-20f;
  return s;
}

CoeffsS<float> LowCut(float, float) {
  CoeffsS<float> s;
  s.B2 = static_cast<float>(std::pow(10.0, 2.0));
  s.A0 = 98690.21875f;
  s.A1 = 446.09299f;
  s.A2 = 1.0f;
  return s;
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<VolumeNetwork, LowCut>(); }

}  // namespace PreampVoxAC30Details

namespace PreampFenderDeluxe65BrightDetails {

float ClipFunction::operator()(float x) const {
  if (x > 0.0f)
    return x < 1.57079637f ? static_cast<float>(std::sin(static_cast<double>(x))) : 1.0f;
  if (x >= -0.5f) return x;
  if (x > -2.22787595f)
    return static_cast<float>(-0.5 - 1.10000002f * std::sin((x + 0.5) * -0.909090877f));
  return -1.60000002f;
}

CoeffsS<float> VolumeLowCut(float, float volume) {
  return DividerLowCut(volume, std::pow(10.0, 0.45));
}

PreampFilterZMappers Mappers::Make() {
  PreampFilterZMappers mappers = MakeMappers<VolumeLowCut>();
  mappers.push_back(std::make_unique<PeakMapper>(380.0f, 0.7f, 3.0f));
  mappers.push_back(std::make_unique<PeakMapper>(20000.0f, 0.2f, 14.0f));
  return mappers;
}

}  // namespace PreampFenderDeluxe65BrightDetails

namespace PreampModernCleanDetails {

CoeffsS<float> VolumeLowCut(float, float volume) {
  return DividerLowCut(volume, std::pow(10.0, 0.65));
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<VolumeLowCut>(); }

}  // namespace PreampModernCleanDetails

namespace PreampFenderBassmanDetails {

CoeffsS<float> DcBlock(float, float) {
  const auto tau = static_cast<float>(1.0 / (static_cast<double>(Constants::kPi) * 20.0));
  CoeffsS<float> s;
  s.B1 = tau;
  s.A0 = 1.0f;
  s.A1 = tau;
  return s;
}

CoeffsS<float> VolumeLowPass(float, float volume) {
  const double beta = 0.94 * volume + 0.03;
  const double f = beta * beta * (16503.0f - 2347.0f * beta) - 14716.0f * beta + 7659.0f;
  const auto w = static_cast<float>(2.0 * Constants::kPi * f);
  CoeffsS<float> s;
  s.B0 = static_cast<float>(std::pow(10.0, 1.0) * w * w * volume);
  s.A0 = w * w;
  s.A1 = 2.0f * w;
  s.A2 = 1.0f;
  return s;
}

PreampFilterZMappers Mappers::Make() { return MakeMappers<DcBlock, VolumeLowPass>(); }

}  // namespace PreampFenderBassmanDetails

}  // namespace AudioEngine::VL1
