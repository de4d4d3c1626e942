#pragma once
// Document units: named parameters and named child units, written as one XML element (one
// attribute per saved parameter, one child element per child unit) and read back from one.
//
// Text rules, relied on by stored presets and host states:
//   - attributes come in byte order of the parameter names, child elements in byte order of the
//     child names; a choice is written as its label, a number as printf's "%f" with a point
//     whatever the process locale;
//   - on load, a missing number takes the parameter's default, a number that is not finite
//     ("nan", "inf") leaves the parameter alone, and a label that is not in the parameter's list
//     (or a missing choice) leaves the choice; names no table holds play no part;
//   - all parameters are read before any child, so a choice that creates a child unit (the stomp
//     slots) has registered it before its element is looked up.
//
// Threads: a unit takes no lock; its caller holds the document lock or is the one thread that
// restores a state. Change notifications run on the loading thread.

#include <iosfwd>
#include <map>
#include <string>

#include "engine/document/Parameter.h"
#include "engine/document/Signals.h"

class TiXmlElement;

namespace Vosk::Application::DocView {

// printf("%f") of the value, always with a point.
std::string FormatNumber(float value);
// atof of the text (leading blanks, a sign, the longest number; unreadable gives 0), with a point
// as decimal separator whatever the process locale. "nan" and "inf" come back as such.
double ParseNumber(const char* text);

class UnitDoc : public Trackable {
 public:
  UnitDoc() = default;
  ~UnitDoc() override = default;

  virtual void Load(const TiXmlElement& element);
  virtual void Save(TiXmlElement& element) const;
  virtual void LoadParameters(const TiXmlElement& element);
  virtual void LoadChildren(const TiXmlElement& element);
  virtual void SaveParameters(TiXmlElement& element) const;
  virtual void SaveChildren(TiXmlElement& element) const;

  // Gives the parameter copies of the range and converter, sets it to the default (notifying),
  // records the default, enters it in the table when saved (a name given twice keeps the later
  // entry) and finally emits its change signal once more.
  void AddParameter(const std::string& name, Parameter& parameter, float defaultValue,
                    const Range& range, const Converter& converter, bool saved);
  // With a ConverterNorm over the range's bounds.
  void AddParameterNorm(const std::string& name, Parameter& parameter, float defaultValue,
                        const Range& range, bool saved);
  // A choice of `count` labels: RangeInt and ConverterNorm over 0..count-1, saved as its label.
  // The labels must outlive the unit.
  void AddParameterEnum(const std::string& name, Parameter& parameter, int defaultChoice, int count,
                        const char* const* labels, bool saved);
  // Drops a parameter from the table; it keeps its value and listeners but leaves every text.
  void RemoveParameter(const std::string& name);

  // The unit is not owned.
  void AddChild(const std::string& name, UnitDoc& child);
  void RemoveChild(const std::string& name);
  UnitDoc* GetChild(const std::string& name) const;
  // A saved parameter by its name, or null.
  Parameter* FindParameter(const std::string& name) const;

 private:
  struct Entry {
    Parameter* parameter;
    const char* const* labels;  // null for a number
    int count;                  // of the labels
  };
  std::map<std::string, Entry> parameters_;
  std::map<std::string, UnitDoc*> children_;
};

// Units that are also written to and read from byte streams (presets, the trimming text).
class Serializable {
 public:
  virtual ~Serializable() = default;
  // False when the stream could not be read or was too large to be a preset (LoadError() says
  // why; nothing changed), or when it held no element.
  virtual bool Load(std::istream& in) = 0;
  virtual void Save(std::ostream& out) = 0;
  // Why the last Load could not read its stream; empty when it could.
  const std::string& LoadError() const { return loadError_; }

 protected:
  // The stream's whole text into `text`, or false with LoadError() set.
  bool ReadText(std::istream& in, std::string& text);

 private:
  std::string loadError_;
};

}  // namespace Vosk::Application::DocView
