/*
 * Keeps a parameter's value within its range and translates it to and from the outer scale. A
 * normalised write passes through the converter, then the range, and reaches listeners only if the
 * stored value changes and the caller asked for it; a normalised read runs the converter the other
 * way and cuts the result to 0..1.
 */
#include "engine/document/Parameter.h"

#include <cmath>

namespace Vosk::Application::DocView {

namespace {

// The objects every Parameter starts with; never deleted while the program runs.
const Range& SharedDefaultRange() {
  static const RangeFloat range(0.0f, 1.0f);
  return range;
}

const Converter& SharedNullConverter() {
  static const ConverterNull converter;
  return converter;
}

float Unit(float x) {
  // The negated comparison is true for NaN as well, which therefore becomes 0.
  if (!(x > 0.0f)) return 0.0f;
  if (!(x < 1.0f)) return 1.0f;
  return x;
}

}  // namespace

float RangeFloat::Clamp(float value) const {
  if (std::isnan(value)) return min_;
  if (value < min_) return min_;
  if (value > max_) return max_;
  return value;
}

float RangeInt::Clamp(float value) const {
  if (std::isnan(value)) return static_cast<float>(min_);
  // Bounds are compared before the conversion, so an infinity never becomes an integer.
  const double n = std::trunc(static_cast<double>(value));
  if (n < min_) return static_cast<float>(min_);
  if (n > max_) return static_cast<float>(max_);
  return static_cast<float>(static_cast<int>(n));
}

float ConverterLinear::OuterToValue(float x) const {
  return value0_ + (value1_ - value0_) * (x - outer0_) / (outer1_ - outer0_);
}

float ConverterLinear::ValueToOuter(float v) const {
  return outer0_ + (outer1_ - outer0_) * (v - value0_) / (value1_ - value0_);
}

float ConverterPowNorm::OuterToValue(float x) const {
  // With exponent 2 and bounds 0 and 10, outer 0.5 gives 0.25 * 10 = 2.5, and the inverse takes
  // 2.5 back to 0.5.
  return std::pow(x, exponent_) * span_ + min_;
}

float ConverterPowNorm::ValueToOuter(float v) const {
  return std::pow((v - min_) / span_, 1.0f / exponent_);
}

float ConverterdB::OuterToValue(float x) const { return std::pow(10.0f, x * 0.05f); }

float ConverterdB::ValueToOuter(float v) const { return 20.0f * std::log10(v); }

float ConverterdBNorm::OuterToValue(float x) const {
  return std::pow(10.0f, (x * span_ + min_) * 0.05f);
}

float ConverterdBNorm::ValueToOuter(float v) const {
  return (20.0f * std::log10(v) - min_) / span_;
}

Parameter::Parameter() : range_(&SharedDefaultRange()), converter_(&SharedNullConverter()) {}

Parameter::~Parameter() = default;

void Parameter::SetRange(const Range& range) {
  // A range owned until now is freed here, so pointers that GetRange gave out for it dangle.
  ownedRange_ = range.Clone();
  range_ = ownedRange_.get();
}

void Parameter::SetConverter(const Converter& converter) {
  ownedConverter_ = converter.Clone();
  converter_ = ownedConverter_.get();
}

void Parameter::SetValue(float value, bool notify) {
  // Refused before clamping, since Clamp would turn NaN into a valid number.
  if (std::isnan(value)) return;
  const float clamped = range_->Clamp(value);
  // Compared after clamping: at 1 in a 0..1 range, writing 5 emits nothing. A slot that writes the
  // same value back also ends here instead of emitting again.
  if (clamped == value_) return;
  value_ = clamped;
  if (notify) changed_(this);
}

float Parameter::GetNormalized() const { return Unit(converter_->ValueToOuter(value_)); }

void Parameter::SetNormalized(float normalized, bool notify) {
  // Unlike in SetValue, a NaN is not refused: Unit makes it 0, the low end of the outer scale.
  SetValue(converter_->OuterToValue(Unit(normalized)), notify);
}

}  // namespace Vosk::Application::DocView
