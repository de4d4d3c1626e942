/*
 * Sets and reads named values through stored parameters, links and multi-links. A set enters a
 * handler by name and reaches the entry's SetValue; a stored parameter clamps it, while a link
 * passes it on to its target handler, so a chain of links ends at the stored value. Reads follow
 * the same chain and fall back to fixed answers when the target lacks the name. Links hold plain
 * pointers to their handlers, so a target must outlive every link to it.
 */
#include "engine/framework/Parameter.h"

#include <cmath>

namespace AudioEngine {

namespace {
// Lives for the whole program, so GetStates can return a reference even when a link resolves to
// nothing.
const ParameterBase::States& NoStates() {
  static const ParameterBase::States empty;
  return empty;
}
const std::string& NoText() {
  static const std::string empty;
  return empty;
}
}  // namespace

// The range test is written negated so that NaN, which fails every comparison, is turned away too.
bool ParameterBase::IsState(const ParameterBase& parameter, std::string_view stateName) {
  const float* state = parameter.GetStates().Find(stateName);
  if (!state) return false;
  const float value = parameter.GetValue();
  // Values beyond the int range cannot name a state (and would make the cast undefined).
  if (!(std::fabs(value) < 2147483648.0f)) return false;
  // With a state stored as 2, the value 2.7 becomes 2 and matches, while 1.9 becomes 1 and does
  // not.
  return static_cast<float>(static_cast<std::int32_t>(value)) == *state;
}

// Three states give the range 0 to 2. A default name that is not in the table selects 0.
Parameter::Parameter(std::string name, std::string description, const States& states,
                     std::string_view defaultState, std::int32_t flags)
    : flags_(flags),
      minimum_(0),
      maximum_(static_cast<float>(states.Count()) - 1.0f),
      name_(std::move(name)),
      description_(std::move(description)),
      states_(states) {
  const float* stateValue = states_.Find(defaultState);
  stores_ = true;
  default_ = stateValue ? *stateValue : 0.0f;
  if (maximum_ < minimum_) maximum_ = minimum_;  // an empty table still gives a valid range
  value_ = Clamp(default_);
}

// Only the starting value is clamped: range 0 to 1 with default 1.5 starts at 1, while GetDefault
// still answers 1.5.
Parameter::Parameter(std::string name, std::string description, float minimum, float maximum,
                     float defaultValue, std::int32_t flags)
    : flags_(flags),
      minimum_(minimum),
      maximum_(maximum),
      default_(defaultValue),
      name_(std::move(name)),
      description_(std::move(description)) {
  stores_ = true;
  value_ = Clamp(default_);
}

Parameter::Parameter(const Parameter& other)
    : ParameterBase(),
      flags_(other.flags_),
      minimum_(other.GetMinimum()),
      maximum_(other.GetMaximum()),
      default_(other.default_),
      name_(other.GetName()),
      description_(other.GetDescription()),
      states_(other.GetStates()) {
  // The base copy constructor carries over neither the value nor the stores_ mark, so both are set
  // here. The copy starts at the other's current value, not its default.
  value_ = other.GetValue();
  stores_ = true;
}

float Parameter::Clamp(float value) const {
  // NaN would pass both comparisons below and be returned as it is, so it is replaced first.
  if (std::isnan(value)) return std::isnan(minimum_) ? 0.0f : minimum_;
  if (value < minimum_) return minimum_;
  if (value > maximum_) return maximum_;
  return value;
}

void Parameter::SetValue(float value) {
  // Returning here keeps the current value; Clamp would turn NaN into the minimum instead.
  if (std::isnan(value)) return;
  value_ = Clamp(value);
}

ParameterLinked::ParameterLinked(ParameterHandler* target, std::string targetName, std::string name,
                                 std::string description)
    : target_(target),
      targetName_(std::move(targetName)),
      name_(std::move(name)),
      description_(std::move(description)) {
  // If the target lacks the name now, range and default stay 0 even when the parameter is added
  // later, though the value is then read live.
  if (const ParameterBase* real = Real()) {
    minimum_ = real->GetMinimum();
    maximum_ = real->GetMaximum();
    default_ = real->GetDefault();
  }
}

ParameterLinked::ParameterLinked(ParameterHandler* target, std::string targetName)
    : ParameterLinked(target, targetName, {}, {}) {
  if (const ParameterBase* real = Real()) {
    name_ = real->GetName();
    description_ = real->GetDescription();
  }
}

// Looks the name up again only when the table or its generation differs from the remembered pair.
// lookedTable_ starts null, so the first call always looks up, and a failed lookup is remembered
// as well. The generation has to change whenever an entry is removed or replaced, or looked_ would
// dangle.
const ParameterBase* ParameterLinked::Real() const {
  if (!target_) return nullptr;
  const ParameterHandler::Parameters& table = target_->GetParameters();
  if (&table != lookedTable_ || table.Generation() != lookedGeneration_) {
    looked_ = target_->FindParameter(targetName_);
    lookedTable_ = &table;
    lookedGeneration_ = table.Generation();
  }
  return looked_;
}

namespace {
// True when `target` sets its parameters with the handler's own SetParameter, which only sets
// what FindParameter answers: then a link may set its remembered parameter itself. GCC turns a
// bound pointer to a member function into the address it resolves to; elsewhere every set goes
// through SetParameter.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
bool SetsPlainly(ParameterHandler* target) {
  // A handler of the base class itself, kept only to supply the address that the target's resolved
  // SetParameter is compared with.
  static ParameterHandler plain;
  return (void*)(target->*(&ParameterHandler::SetParameter)) ==
         (void*)(plain.*(&ParameterHandler::SetParameter));
}
#pragma GCC diagnostic pop
#else
bool SetsPlainly(ParameterHandler*) { return false; }
#endif
}  // namespace

void ParameterLinked::SetValue(float value) {
  if (!target_) return;
  if (!SetsPlainly(target_)) {
    // A kind's own SetParameter may recompute coefficients: it must see every value.
    target_->SetParameter(targetName_, value);
    return;
  }
  // FindParameter hands out a non-const pointer and only looked_ adds the const, so casting it
  // away is valid. If the target is itself a link, its SetValue forwards again.
  if (const ParameterBase* real = Real()) const_cast<ParameterBase*>(real)->SetValue(value);
}

// Links leave stores_ false, so each GetValue arrives here.
float ParameterLinked::ComputedValue() const {
  const ParameterBase* real = Real();
  return real ? real->GetValue() : default_;
}

const ParameterBase::States& ParameterLinked::GetStates() const {
  const ParameterBase* real = Real();
  return real ? real->GetStates() : NoStates();
}

std::int32_t ParameterLinked::GetFlags() const {
  const ParameterBase* real = Real();
  return real ? real->GetFlags() : 0;
}

ParameterMultiLink::ParameterMultiLink(std::string targetName,
                                       std::vector<ParameterHandler*> targets)
    : targetName_(std::move(targetName)), targets_(std::move(targets)) {
  // The name is taken once, here, and stays empty if the first target has no such parameter; the
  // other properties are asked for at each call.
  if (const ParameterBase* first = First()) name_ = first->GetName();
}

// Only the front target counts: if it is null, reads give the fallbacks even when later targets
// exist.
const ParameterBase* ParameterMultiLink::First() const {
  if (targets_.empty() || !targets_.front()) return nullptr;
  return targets_.front()->FindParameter(targetName_);
}

// Goes through each target's own SetParameter, so a kind that overrides it sees the value and each
// channel applies its own range.
void ParameterMultiLink::SetValue(float value) {
  for (ParameterHandler* target : targets_)
    if (target) target->SetParameter(targetName_, value);
}

const std::string& ParameterMultiLink::GetDescription() const {
  const ParameterBase* first = First();
  return first ? first->GetDescription() : NoText();
}
float ParameterMultiLink::ComputedValue() const {
  const ParameterBase* first = First();
  return first ? first->GetValue() : 0.0f;
}
// Unlike ParameterLinked, which keeps the range from its construction, this follows the first
// target's present range.
float ParameterMultiLink::GetMinimum() const {
  const ParameterBase* first = First();
  return first ? first->GetMinimum() : 0.0f;
}
float ParameterMultiLink::GetMaximum() const {
  const ParameterBase* first = First();
  return first ? first->GetMaximum() : 0.0f;
}
float ParameterMultiLink::GetDefault() const {
  const ParameterBase* first = First();
  return first ? first->GetDefault() : 0.0f;
}
const ParameterBase::States& ParameterMultiLink::GetStates() const {
  const ParameterBase* first = First();
  return first ? first->GetStates() : NoStates();
}
std::int32_t ParameterMultiLink::GetFlags() const {
  const ParameterBase* first = First();
  return first ? first->GetFlags() : 0;
}

void DataBlockLinked::Set(std::intptr_t value) {
  if (target_) target_->SetDataBlock(targetName_, value);
}

// A missing block reads as 0, which a caller cannot tell from a block that holds 0.
std::intptr_t DataBlockLinked::Get() const {
  const DataBlockBase* real = target_ ? target_->FindDataBlock(targetName_) : nullptr;
  return real ? real->Get() : 0;
}

// ParameterLinked::SetValue may skip this method and set the parameter directly, which is
// equivalent only while this body does nothing but find and set. Work added here would be missed
// by those links.
void ParameterHandler::SetParameter(std::string_view name, float value) {
  if (ParameterBase* parameter = FindParameter(name)) parameter->SetValue(value);
}

// The table owns a new copy, so the prototype may be a temporary. Lookups use `name` as the key,
// which may differ from the parameter's GetName.
ParameterBase* ParameterHandler::AddParameter(const Parameter& prototype, const std::string& name) {
  return parameters_.Insert(name, std::make_unique<Parameter>(prototype));
}

ParameterBase* ParameterHandler::AddLinked(const ParameterLinked& prototype,
                                           const std::string& name) {
  return parameters_.Insert(name, std::make_unique<ParameterLinked>(prototype));
}

// The key is the name the prototype took from its first target; InsertMultiLink is for a different
// key.
ParameterBase* ParameterHandler::AddMultiLink(const ParameterMultiLink& prototype) {
  return InsertMultiLink(prototype, prototype.GetName());
}

ParameterBase* ParameterHandler::InsertMultiLink(const ParameterMultiLink& prototype,
                                                 const std::string& name) {
  return parameters_.Insert(name, std::make_unique<ParameterMultiLink>(prototype));
}

void DataBlockHandler::SetDataBlock(std::string_view name, std::intptr_t value) {
  if (DataBlockBase* block = FindDataBlock(name)) block->Set(value);
}

DataBlockBase* DataBlockHandler::AddDataBlockLinked(const DataBlockLinked& prototype,
                                                    const std::string& name) {
  return dataBlocks_.Insert(name, std::make_unique<DataBlockLinked>(prototype));
}

// Child "Left" with parameter "Gain" gives "Gain_Left".
std::string MakeLinkedName(const std::string& childName, const std::string& parameterName) {
  return parameterName + "_" + childName;
}

}  // namespace AudioEngine
