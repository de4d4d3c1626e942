#pragma once
// Parameters and data blocks: every adjustable value of the engine is a named float with a
// range and, for discrete parameters, a table of named states. Composites do not own copies of
// their children's parameters; they hold links that forward to the child, so the whole tree can
// be set from the root by name. Parameters are read and written by the thread that holds the
// engine's lock; they hold no locks.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/framework/AudioContainers.h"

namespace AudioEngine {

class ParameterBase {
 public:
  // Named states in byte-wise name order; the values count up in the order names were added.
  class States {
   public:
    virtual ~States() = default;
    void Add(const std::string& name) {
      const auto count = static_cast<float>(values_.size());
      values_[name] = count;
    }
    // The value stored under a name, null when the name is not a state; writable in place.
    float* Find(std::string_view name) {
      auto it = values_.find(name);
      return it == values_.end() ? nullptr : &it->second;
    }
    const float* Find(std::string_view name) const {
      auto it = values_.find(name);
      return it == values_.end() ? nullptr : &it->second;
    }
    std::size_t Count() const { return values_.size(); }
    bool Empty() const { return values_.empty(); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

   private:
    std::map<std::string, float, std::less<>> values_;
  };

  ParameterBase() = default;
  // A copy stores nothing yet: the kind that stores its value points at its own.
  ParameterBase(const ParameterBase&) {}
  ParameterBase& operator=(const ParameterBase&) = delete;
  virtual ~ParameterBase() = default;
  virtual void SetValue(float value) = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetDescription() const = 0;
  // Leaves read their parameters once or more a slice, so reading is not a virtual call for a
  // parameter that stores its value; every other kind answers through ComputedValue.
  float GetValue() const { return stores_ ? value_ : ComputedValue(); }
  virtual float GetMinimum() const = 0;
  virtual float GetMaximum() const = 0;
  virtual float GetDefault() const = 0;
  virtual const States& GetStates() const = 0;
  virtual std::int32_t GetFlags() const = 0;
  // The stored parameter this one stands for, or null when a link's target lacks the name.
  virtual const ParameterBase* Resolved() const { return this; }

  // True when the value, truncated towards zero, is the value of the named state.
  static bool IsState(const ParameterBase& parameter, std::string_view stateName);
  static bool IsState(const ParameterBase* parameter, std::string_view stateName) {
    return parameter && IsState(*parameter, stateName);
  }

 protected:
  // The value of a kind that does not store it here, or that must see every read.
  virtual float ComputedValue() const = 0;

  // The value of a kind that stores it (`stores_`), next to the vtable pointer; otherwise every
  // read asks ComputedValue.
  float value_ = 0;
  bool stores_ = false;
};

struct ParameterRange {
  float minimum;
  float maximum;
  float defaultValue;
};

// The stored parameter; its value always lies within [minimum, maximum].
class Parameter : public ParameterBase {
 public:
  // Discrete: the range is 0 .. states - 1, the default the value of `defaultState`.
  Parameter(std::string name, std::string description, const States& states,
            std::string_view defaultState, std::int32_t flags = 0);
  // Continuous.
  Parameter(std::string name, std::string description, float minimum, float maximum,
            float defaultValue, std::int32_t flags = 0);
  Parameter(std::string name, std::string description, const ParameterRange& range,
            std::int32_t flags = 0)
      : Parameter(std::move(name), std::move(description), range.minimum, range.maximum,
                  range.defaultValue, flags) {}
  Parameter(const Parameter& other);

  // Clamps to the range; a value that is not a number is ignored, so NaN never reaches the graph.
  void SetValue(float value) override;
  const std::string& GetName() const override { return name_; }
  const std::string& GetDescription() const override { return description_; }
  float GetMinimum() const override { return minimum_; }
  float GetMaximum() const override { return maximum_; }
  float GetDefault() const override { return default_; }
  const States& GetStates() const override { return states_; }
  std::int32_t GetFlags() const override { return flags_; }

 protected:
  float ComputedValue() const override { return value_; }

 private:
  float Clamp(float value) const;

  std::int32_t flags_ = 0;
  float minimum_ = 0;
  float maximum_ = 0;
  float default_ = 0;
  std::string name_;
  std::string description_;
  States states_;
};

class ParameterHandler;

// Stands for a parameter of another module of the same tree. The range is the target's at the
// time the link was made; the value is always the live target's.
class ParameterLinked : public ParameterBase {
 public:
  ParameterLinked(ParameterHandler* target, std::string targetName, std::string name,
                  std::string description);
  ParameterLinked(ParameterHandler* target, std::string targetName);
  ParameterLinked(const ParameterLinked&) = default;

  void SetValue(float value) override;
  const std::string& GetName() const override { return name_; }
  const std::string& GetDescription() const override { return description_; }
  float ComputedValue() const override;
  float GetMinimum() const override { return minimum_; }
  float GetMaximum() const override { return maximum_; }
  float GetDefault() const override { return default_; }
  const States& GetStates() const override;
  std::int32_t GetFlags() const override;

  const ParameterBase* Resolved() const override {
    const ParameterBase* real = Real();
    return real ? real->Resolved() : nullptr;
  }

  ParameterHandler* Target() const { return target_; }
  const std::string& TargetName() const { return targetName_; }

 private:
  const ParameterBase* Real() const;

  ParameterHandler* target_;
  std::string targetName_;
  // The target's answer to the name, remembered with the table it came from and that table's
  // generation: a ramp reads its link once a slice, and a lookup by name each time cost more
  // than the rest of the step. Written by whichever thread holds the engine's lock, as all
  // parameter reads are.
  mutable const void* lookedTable_ = nullptr;
  mutable std::uint64_t lookedGeneration_ = 0;
  mutable const ParameterBase* looked_ = nullptr;
  std::string name_;
  std::string description_;
  float minimum_ = 0;
  float maximum_ = 0;
  float default_ = 0;
};

// Stands for the same-named parameter of several modules (the channels of a dual-mono module):
// setting it sets every target; reading it reads the first.
class ParameterMultiLink : public ParameterBase {
 public:
  ParameterMultiLink(std::string targetName, std::vector<ParameterHandler*> targets);
  ParameterMultiLink(const ParameterMultiLink&) = default;

  void SetValue(float value) override;
  const std::string& GetName() const override { return name_; }
  const std::string& GetDescription() const override;
  float ComputedValue() const override;
  float GetMinimum() const override;
  float GetMaximum() const override;
  float GetDefault() const override;
  const States& GetStates() const override;
  std::int32_t GetFlags() const override;
  const ParameterBase* Resolved() const override {
    const ParameterBase* first = First();
    return first ? first->Resolved() : nullptr;
  }

 private:
  const ParameterBase* First() const;

  std::string targetName_;
  std::vector<ParameterHandler*> targets_;
  std::string name_;
};

// A named non-scalar value of a module (a pointer-sized handle).
class DataBlockBase {
 public:
  virtual ~DataBlockBase() = default;
  virtual void Set(std::intptr_t value) = 0;
  virtual std::intptr_t Get() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetDescription() const = 0;
};

class DataBlockHandler;

class DataBlockLinked : public DataBlockBase {
 public:
  DataBlockLinked(DataBlockHandler* target, std::string targetName, std::string name,
                  std::string description)
      : target_(target),
        targetName_(std::move(targetName)),
        name_(std::move(name)),
        description_(std::move(description)) {}
  DataBlockLinked(const DataBlockLinked&) = default;

  void Set(std::intptr_t value) override;
  std::intptr_t Get() const override;
  const std::string& GetName() const override { return name_; }
  const std::string& GetDescription() const override { return description_; }

 private:
  DataBlockHandler* target_;
  std::string targetName_;
  std::string name_;
  std::string description_;
};

namespace ParameterHandlerDetails {
struct ParametersTraits {
  using Value = ParameterBase;
};
}  // namespace ParameterHandlerDetails
namespace DataBlockHandlerDetails {
struct DataBlocksTraits {
  using Value = DataBlockBase;
};
}  // namespace DataBlockHandlerDetails

struct Handler {};

// Names the engine passes are always declared ones; a name that is not present is answered with
// null or ignored rather than trusted.
class ParameterHandler : public Handler {
 public:
  using Parameters = AudioContainers::MapPointer<ParameterHandlerDetails::ParametersTraits>;

  ParameterHandler() = default;
  ParameterHandler(const ParameterHandler&) = delete;
  ParameterHandler& operator=(const ParameterHandler&) = delete;
  virtual ~ParameterHandler() = default;

  // Whatever a kind overrides, FindParameter(name) answers what GetParameters() holds under the
  // name: links remember their lookups by that table and its generation.
  virtual ParameterBase* FindParameter(std::string_view name) const {
    return parameters_.Find(name);
  }
  virtual const Parameters& GetParameters() const { return parameters_; }
  virtual void SetParameter(std::string_view name, float value);
  virtual std::int32_t GetParameterCount() const {
    return static_cast<std::int32_t>(parameters_.Count());
  }

  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  void ClearParameters() { parameters_.Clear(); }
  // Deletes every parameter but the one named `keep`.
  void RemoveParametersExcept(std::string_view keep) {
    parameters_.EraseIf(
        [keep](const std::string& name, const ParameterBase&) { return name != keep; });
  }

  ParameterBase* AddParameter(const Parameter& prototype, const std::string& name);
  ParameterBase* AddLinked(const ParameterLinked& prototype, const std::string& name);
  ParameterBase* AddMultiLink(const ParameterMultiLink& prototype);
  ParameterBase* InsertMultiLink(const ParameterMultiLink& prototype, const std::string& name);
  // Parameter kinds of the models with their own conversion laws.
  ParameterBase* AddParameterObject(std::unique_ptr<ParameterBase> parameter,
                                    const std::string& name) {
    return parameters_.Insert(name, std::move(parameter));
  }

 protected:
  std::string name_;
  Parameters parameters_;
};

class DataBlockHandler : public Handler {
 public:
  using DataBlocks = AudioContainers::MapPointer<DataBlockHandlerDetails::DataBlocksTraits>;

  DataBlockHandler() = default;
  DataBlockHandler(const DataBlockHandler&) = delete;
  DataBlockHandler& operator=(const DataBlockHandler&) = delete;
  virtual ~DataBlockHandler() = default;

  virtual DataBlockBase* FindDataBlock(std::string_view name) const {
    return dataBlocks_.Find(name);
  }
  virtual const DataBlocks& GetDataBlocks() const { return dataBlocks_; }
  virtual void SetDataBlock(std::string_view name, std::intptr_t value);
  virtual std::int32_t GetDataBlockCount() const {
    return static_cast<std::int32_t>(dataBlocks_.Count());
  }

  void ClearDataBlocks() { dataBlocks_.Clear(); }
  DataBlockBase* AddDataBlockLinked(const DataBlockLinked& prototype, const std::string& name);
  // Data blocks of a kind's own (the linked one is the only framework class).
  DataBlockBase* AddDataBlock(std::unique_ptr<DataBlockBase> block, const std::string& name) {
    return dataBlocks_.Insert(name, std::move(block));
  }

 protected:
  DataBlocks dataBlocks_;
};

// parameterName + "_" + childName: the parameter's own name first, its holder's last.
std::string MakeLinkedName(const std::string& childName, const std::string& parameterName);

}  // namespace AudioEngine
