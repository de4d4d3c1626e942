#pragma once
// Document parameters: a float value kept inside a Range, mapped to an outer scale through a
// Converter (the normalised 0..1 scale of knobs and host automation, or an engine unit when an
// engine adapter holds the converter), and a change signal that views connect to.
//
// Threads: a Parameter has no lock. Its writers hold the document lock (the editor, the
// automation flush thread, the audio thread after a try-lock) or are the host's thread restoring
// a state; the change signal runs its slots on the writing thread.

#include <memory>

#include "engine/document/Signals.h"

namespace Vosk::Application::DocView {

class Range {
 public:
  virtual ~Range() = default;
  virtual std::unique_ptr<Range> Clone() const = 0;
  // Never returns NaN: a NaN comes back as the minimum (or the fixed value).
  virtual float Clamp(float value) const = 0;
  virtual float GetMin() const = 0;
  virtual float GetMax() const = 0;
};

class RangeFloat : public Range {
 public:
  RangeFloat(float min, float max) : min_(min), max_(max) {}
  std::unique_ptr<Range> Clone() const override { return std::make_unique<RangeFloat>(*this); }
  float Clamp(float value) const override;
  float GetMin() const override { return min_; }
  float GetMax() const override { return max_; }

 private:
  float min_;
  float max_;
};

// Truncates toward zero, then keeps the result within the bounds.
class RangeInt : public Range {
 public:
  RangeInt(int min, int max) : min_(min), max_(max) {}
  std::unique_ptr<Range> Clone() const override { return std::make_unique<RangeInt>(*this); }
  float Clamp(float value) const override;
  float GetMin() const override { return static_cast<float>(min_); }
  float GetMax() const override { return static_cast<float>(max_); }

 private:
  int min_;
  int max_;
};

// Pins a parameter to one value while still reporting bounds.
class RangeFloatNull : public RangeFloat {
 public:
  RangeFloatNull(float min, float max, float fixed) : RangeFloat(min, max), fixed_(fixed) {}
  std::unique_ptr<Range> Clone() const override { return std::make_unique<RangeFloatNull>(*this); }
  float Clamp(float) const override { return fixed_; }

 private:
  float fixed_;
};

class RangeIntNull : public RangeInt {
 public:
  RangeIntNull(int min, int max, int fixed) : RangeInt(min, max), fixed_(fixed) {}
  std::unique_ptr<Range> Clone() const override { return std::make_unique<RangeIntNull>(*this); }
  float Clamp(float) const override { return static_cast<float>(fixed_); }

 private:
  int fixed_;
};

// Maps between the value and an outer scale. No converter guards its input: a decibel converter
// gives minus infinity for 0 and NaN for a negative value; a zero span divides by zero.
class Converter {
 public:
  virtual ~Converter() = default;
  virtual std::unique_ptr<Converter> Clone() const = 0;
  virtual float OuterToValue(float outer) const = 0;
  virtual float ValueToOuter(float value) const = 0;
};

class ConverterNull : public Converter {
 public:
  std::unique_ptr<Converter> Clone() const override { return std::make_unique<ConverterNull>(); }
  float OuterToValue(float outer) const override { return outer; }
  float ValueToOuter(float value) const override { return value; }
};

class ConverterLinear : public Converter {
 public:
  ConverterLinear(float value0, float value1, float outer0, float outer1)
      : value0_(value0), value1_(value1), outer0_(outer0), outer1_(outer1) {}
  std::unique_ptr<Converter> Clone() const override {
    return std::make_unique<ConverterLinear>(*this);
  }
  float OuterToValue(float outer) const override;
  float ValueToOuter(float value) const override;

 private:
  float value0_, value1_, outer0_, outer1_;
};

class ConverterNorm : public Converter {
 public:
  ConverterNorm(float min, float max) : min_(min), span_(max - min) {}
  std::unique_ptr<Converter> Clone() const override {
    return std::make_unique<ConverterNorm>(*this);
  }
  float OuterToValue(float outer) const override { return outer * span_ + min_; }
  float ValueToOuter(float value) const override { return (value - min_) / span_; }

 private:
  float min_, span_;
};

class ConverterPowNorm : public Converter {
 public:
  ConverterPowNorm(float exponent, float min, float max)
      : exponent_(exponent), min_(min), span_(max - min) {}
  std::unique_ptr<Converter> Clone() const override {
    return std::make_unique<ConverterPowNorm>(*this);
  }
  float OuterToValue(float outer) const override;
  float ValueToOuter(float value) const override;

 private:
  float exponent_, min_, span_;
};

// The outer scale in decibels, the value a linear gain.
class ConverterdB : public Converter {
 public:
  std::unique_ptr<Converter> Clone() const override { return std::make_unique<ConverterdB>(); }
  float OuterToValue(float outer) const override;
  float ValueToOuter(float value) const override;
};

// The normalised outer scale spread linearly over [min dB, max dB], the value a linear gain.
class ConverterdBNorm : public Converter {
 public:
  ConverterdBNorm(float minDb, float maxDb) : min_(minDb), span_(maxDb - minDb) {}
  std::unique_ptr<Converter> Clone() const override {
    return std::make_unique<ConverterdBNorm>(*this);
  }
  float OuterToValue(float outer) const override;
  float ValueToOuter(float value) const override;

 private:
  float min_, span_;
};

class Parameter {
 public:
  using ChangeSignal = Signal<void(Parameter*)>;

  // Value and default 0, the shared 0..1 float range and the identity converter.
  Parameter();
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;
  ~Parameter();

  float GetValue() const { return value_; }
  float GetDefault() const { return default_; }
  // Neither clamps nor notifies.
  void SetDefault(float value) { default_ = value; }

  const Range* GetRange() const { return range_; }
  const Converter* GetConverter() const { return converter_; }
  // Keep a clone; the value, the default and the listeners are left alone.
  void SetRange(const Range& range);
  void SetConverter(const Converter& converter);

  // Clamps by the range; stores and (when asked) emits only when the value changed. A NaN is
  // refused: the value stays.
  void SetValue(float value, bool notify);
  // The converter's outer value of the current value, kept within [0, 1].
  float GetNormalized() const;
  void SetNormalized(float normalized, bool notify);
  float GetDefaultNormalized() const { return converter_->ValueToOuter(default_); }
  // Emits the change signal whether or not anything changed.
  void Notify() { changed_(this); }

  ChangeSignal& Changed() { return changed_; }

 private:
  ChangeSignal changed_;
  float value_ = 0.0f;
  float default_ = 0.0f;
  std::unique_ptr<Range> ownedRange_;
  std::unique_ptr<Converter> ownedConverter_;
  const Range* range_;
  const Converter* converter_;
};

}  // namespace Vosk::Application::DocView
