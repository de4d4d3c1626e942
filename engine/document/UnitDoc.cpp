#include "engine/document/UnitDoc.h"

#include "engine/document/PresetText.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace Vosk::Application::DocView {

std::string FormatNumber(float value) {
  // "%f" of the value promoted to double: at most 39 digits before the point for a float.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                    std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

namespace {

// Whether the number that from_chars matched in [begin, end) lies below 1 in magnitude: then a
// reading out of the double's reach is an underflow, which atof gives as zero, not an overflow.
bool ParsedNumberIsBelowOne(const char* begin, const char* end) {
  const char* p = begin;
  if (p < end && *p == '-') ++p;
  long integerDigits = 0, leadingFractionZeros = 0;
  bool point = false, nonZero = false;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      point = true;
    } else if (!point) {
      if (nonZero || *p != '0') {
        nonZero = true;
        ++integerDigits;
      }
    } else if (!nonZero) {
      if (*p == '0') {
        ++leadingFractionZeros;
      } else {
        nonZero = true;
      }
    }
  }
  long exponent = 0;
  if (p < end) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    // Saturates: past this the number is out of reach either way.
    for (; p < end && exponent < 100000; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  const long leadingDigit = integerDigits > 0 ? integerDigits - 1 : -leadingFractionZeros - 1;
  return leadingDigit + exponent < 0;
}

}  // namespace

double ParseNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  // from_chars takes a minus sign but no plus sign: one sign at most, as atof.
  if (*text == '+') {
    ++text;
    if (*text == '+' || *text == '-') return 0.0;
  }
  double value = 0.0;
  const auto result = std::from_chars(text, text + std::strlen(text), value);
  if (result.ec == std::errc::result_out_of_range) {
    // As atof: too small reads as zero; too large counts as not finite, so the caller keeps its
    // value.
    const bool negative = *text == '-';
    if (ParsedNumberIsBelowOne(text, result.ptr)) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  return result.ec == std::errc() ? value : 0.0;
}

void UnitDoc::Load(const TiXmlElement& element) {
  LoadParameters(element);
  LoadChildren(element);
}

void UnitDoc::Save(TiXmlElement& element) const {
  SaveParameters(element);
  SaveChildren(element);
}

void UnitDoc::LoadParameters(const TiXmlElement& element) {
  for (auto& [name, entry] : parameters_) {
    Parameter& parameter = *entry.parameter;
    const char* text = element.Attribute(name.c_str());
    if (entry.labels) {
      const std::string wanted = text ? text : "Default";
      const int last = std::min(static_cast<int>(parameter.GetRange()->GetMax()), entry.count - 1);
      for (int i = 0; i <= last; ++i) {
        if (wanted == entry.labels[i]) {
          parameter.SetValue(static_cast<float>(i), true);
          break;
        }
      }
    } else if (!text) {
      parameter.SetValue(parameter.GetDefault(), true);
    } else {
      const double value = ParseNumber(text);
      // A finite number beyond a float's reach goes to the nearest float, then the range.
      const double maxFloat = std::numeric_limits<float>::max();
      if (std::isfinite(value)) {
        parameter.SetValue(static_cast<float>(std::clamp(value, -maxFloat, maxFloat)), true);
      }
    }
  }
}

void UnitDoc::LoadChildren(const TiXmlElement& element) {
  for (auto& [name, child] : children_) {
    const TiXmlNode* node = element.FirstChild(name.c_str());
    if (node && node->ToElement()) child->Load(*node->ToElement());
  }
}

void UnitDoc::SaveParameters(TiXmlElement& element) const {
  for (const auto& [name, entry] : parameters_) {
    const float value = entry.parameter->GetValue();
    if (entry.labels) {
      // A choice whose range was widened past its labels is left out rather than misread.
      const double index = std::trunc(static_cast<double>(value));
      if (index >= 0.0 && index < entry.count) {
        element.SetAttribute(name, std::string(entry.labels[static_cast<int>(index)]));
      }
    } else {
      element.SetAttribute(name, FormatNumber(value));
    }
  }
}

void UnitDoc::SaveChildren(TiXmlElement& element) const {
  for (const auto& [name, child] : children_) {
    TiXmlElement childElement(name);
    child->Save(childElement);
    element.InsertEndChild(childElement);
  }
}

void UnitDoc::AddParameter(const std::string& name, Parameter& parameter, float defaultValue,
                           const Range& range, const Converter& converter, bool saved) {
  parameter.SetRange(range);
  parameter.SetConverter(converter);
  parameter.SetValue(defaultValue, true);
  parameter.SetDefault(defaultValue);
  if (saved) parameters_[name] = Entry{&parameter, nullptr, 0};
  parameter.Notify();
}

void UnitDoc::AddParameterNorm(const std::string& name, Parameter& parameter, float defaultValue,
                               const Range& range, bool saved) {
  AddParameter(name, parameter, defaultValue, range, ConverterNorm(range.GetMin(), range.GetMax()),
               saved);
}

void UnitDoc::AddParameterEnum(const std::string& name, Parameter& parameter, int defaultChoice,
                               int count, const char* const* labels, bool saved) {
  parameter.SetRange(RangeInt(0, count - 1));
  parameter.SetConverter(ConverterNorm(0.0f, static_cast<float>(count - 1)));
  parameter.SetValue(static_cast<float>(defaultChoice), true);
  parameter.SetDefault(static_cast<float>(defaultChoice));
  if (saved) parameters_[name] = Entry{&parameter, labels, count};
  parameter.Notify();
}

void UnitDoc::RemoveParameter(const std::string& name) { parameters_.erase(name); }

void UnitDoc::AddChild(const std::string& name, UnitDoc& child) { children_[name] = &child; }

void UnitDoc::RemoveChild(const std::string& name) { children_.erase(name); }

UnitDoc* UnitDoc::GetChild(const std::string& name) const {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second;
}

Parameter* UnitDoc::FindParameter(const std::string& name) const {
  auto it = parameters_.find(name);
  return it == parameters_.end() ? nullptr : it->second.parameter;
}

bool Serializable::ReadText(std::istream& in, std::string& text) {
  return ReadAll(in, text, loadError_);
}

}  // namespace Vosk::Application::DocView
