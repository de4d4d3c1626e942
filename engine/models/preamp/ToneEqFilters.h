#pragma once
// The tone stacks that are not networks: the pass-through with its three knobs ("Bypass" and
// "SuproLate50s" entries) and the EasyBass bank of two shelving pairs driven by "Bass" and
// "Treble" and one peaking section driven by "Mid".

#include <memory>
#include <vector>

#include "engine/framework/ServiceModules.h"
#include "engine/models/preamp/FilterArray.h"

namespace AudioEngine::VL1 {

// Declares "Bass", "Mid" and "Treble" (0 to 1, default 0.5) on any module.
void DeclareToneKnobs(ParameterHandler& module);

class ToneEqBypass : public Empty {
 public:
  ToneEqBypass() = default;
  ToneEqBypass(const ToneEqBypass& other) : Empty(other) {}
  void DeclareParameters() override { DeclareToneKnobs(*this); }
};

// A tone-stack mapper: (bass, mid, treble, rate) to one section.
class ToneEqFilterZMapper {
 public:
  virtual ~ToneEqFilterZMapper() = default;
  virtual BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out,
                                                   float bass, float mid, float treble,
                                                   float sampleRate) const = 0;
};

namespace FilterShelfDetails {
// A low shelf at f1 driven by g1 dB times a high shelf at f2 driven by g2 dB, pre-warped at both
// corners and normalised to unity gain at the geometric mean of the corners. A setting of g moves
// a corner by 2^(g/6), so each plateau differs by 1.0034 g dB.
struct ShelfToCoeffsZ {
  float f1, f2, g1, g2;
  BiquadFilterDetails::CoeffsS<float> Prototype(float sampleRate) const;
  BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out,
                                           float sampleRate) const;
};
}  // namespace FilterShelfDetails

namespace ToneEqEasyBassDetails {
// Shelves at 400 and 800 Hz, each knob spanning -9 to +9 dB; "Mid" is not read.
class FilterMapperToneEq1 : public ToneEqFilterZMapper {
 public:
  BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out, float bass,
                                           float mid, float treble,
                                           float sampleRate) const override;
};
// A peak at 400 Hz, Q 1, -18 to +18 dB, with the bank's -10 dB trim on its numerator.
class FilterMapperToneEq2 : public ToneEqFilterZMapper {
 public:
  BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out, float bass,
                                           float mid, float treble,
                                           float sampleRate) const override;
};
}  // namespace ToneEqEasyBassDetails

class ToneEqFilters : public FilterArrayBase {
 public:
  using Mappers = std::vector<std::unique_ptr<ToneEqFilterZMapper>>;

  explicit ToneEqFilters(Mappers (*make)()) : make_(make), mappers_(make()) {}
  ToneEqFilters(const ToneEqFilters& other)
      : FilterArrayBase(other), make_(other.make_), mappers_(other.make_()) {}

  void DeclareParameters() override;
  std::size_t SectionCount() const override { return mappers_.size(); }
  void MapCoefficients(Coefficients& out, std::size_t index) override;

 private:
  Mappers (*make_)();
  Mappers mappers_;
  ParameterBase* bass_ = nullptr;
  ParameterBase* mid_ = nullptr;
  ParameterBase* treble_ = nullptr;
};

class ToneEqEasyBass : public ToneEqFilters {
 public:
  ToneEqEasyBass();
  ToneEqEasyBass(const ToneEqEasyBass& other) : ToneEqFilters(other) {}
};

}  // namespace AudioEngine::VL1
