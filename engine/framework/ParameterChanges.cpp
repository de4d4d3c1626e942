/*
 * Changes arrive as filled nodes or through Push and sit in a linked list until Flush, which works
 * from the head, ramping a value or setting it at once, and moves finished nodes to a list of
 * spares that callers reuse. While a transaction is open, the same entry points fill a vector
 * instead and Flush does nothing. BeginTransaction empties the list, CommitTransaction tells
 * whether there is something to apply, and repeated ApplyTransactionPart calls set the entries and
 * close the transaction.
 */
#include "engine/framework/ParameterChanges.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/framework/Module.h"

namespace AudioEngine::ModuleHostDetails {

ParameterChanges::ParameterChanges(Module* target, float rampTime)
    : rampTime_(rampTime), target_(target) {
  // Matches the initial txCapacity_ of 1: Collect compares only against txCapacity_ before it
  // indexes, so the vector's size must always equal it.
  txEntries_.resize(1);
}

ParameterChanges::~ParameterChanges() {
  // Moves the queued nodes to the spares, so the loop below frees both lists.
  DropQueue();
  while (free_) delete std::exchange(free_, free_->next);
}

ParameterChanges::Node ParameterChanges::TakeSpare() {
  if (!free_) return nullptr;
  Node change(std::exchange(free_, free_->next));
  change->next = nullptr;
  return change;
}

void ParameterChanges::Recycle(Node change) {
  if (!change) return;
  Change* node = change.release();
  node->previous = nullptr;
  node->next = std::exchange(free_, node);
}

void ParameterChanges::Append(Node change) {
  if (!change) return;
  if (txOpen_) {
    // The entry takes the name's storage; the node goes back to the spares.
    float* value = Collect({});
    // Looked up only after Collect, whose resize may have moved the entries.
    Entry& entry = txEntries_[txCount_ - 1];
    entry.name.swap(change->name);
    *value = change->value;
    Recycle(std::move(change));
    return;
  }
  Change* node = change.release();
  // A spare still carries the parameter found for its former name; with an unchanged generation
  // Find would return that one for the new name.
  node->found = nullptr;
  node->foundGeneration = kNotLooked;
  node->previous = tail_;
  node->next = nullptr;
  (tail_ ? tail_->next : head_) = node;
  tail_ = node;
  ++queued_;
}

float* ParameterChanges::Push(std::string_view name) {
  if (txOpen_) return Collect(name);
  Node change = TakeSpare();
  if (!change) change = std::make_unique<Change>();
  change->name.assign(name);
  change->value = kUnset;
  // Stays valid after the move: Append passes on ownership of the node, not its contents.
  float* value = &change->value;
  Append(std::move(change));
  return value;
}

float* ParameterChanges::Collect(std::string_view name) {
  if (txCount_ == txCapacity_) {
    // The cast rounds down, so small capacities need the max below to grow at all: 1 gives 1.4,
    // cut to 1, and becomes 2; 8 gives 11.
    const auto grown = static_cast<std::uint32_t>(static_cast<float>(txCapacity_) * 1.4f);
    txCapacity_ = std::max(grown, txCount_ + 1);
    txEntries_.resize(txCapacity_);
    txGrew_ = true;
  }
  Entry& entry = txEntries_[txCount_++];
  entry.name.assign(name);
  entry.value = kUnset;
  return &entry.value;
}

void ParameterChanges::Remove(Change* change) {
  (change->previous ? change->previous->next : head_) = change->next;
  (change->next ? change->next->previous : tail_) = change->previous;
  // Back to the spares with its name's storage, so nothing is freed on the audio thread.
  change->previous = nullptr;
  change->next = free_;
  free_ = change;
  --queued_;
}

void ParameterChanges::DropQueue() {
  while (head_) Remove(head_);
}

void ParameterChanges::Flush(std::uint32_t limit, float seconds) {
  if (txOpen_ || !target_) return;
  for (std::uint32_t handled = 0; handled < limit && head_; ++handled) {
    Change* change = head_;
    // Read before Remove, which points `next` into the spares.
    const bool last = change->next == nullptr;
    ParameterBase* parameter = Find(*change);
    // Flags and value are the resolved parameter's whichever link stands for it, so they are
    // read there: every link on the way would look its target up by name again.
    const ParameterBase* real = parameter ? parameter->Resolved() : nullptr;
    if (!real) {
      // A slot without that effect, or a model met half-way through a ramp of its selector.
      NoteMissing(change->name);
      Remove(change);
    } else {
      const std::int32_t flags = real->GetFlags();
      if (flags & kParameterHold) return;
      if (flags & (kParameterImmediate | kParameterNoRamp)) {
        // The value goes in as requested; only the ramp clamps it to the range.
        Apply(*change, *parameter, change->value);
        Remove(change);
      } else {
        bool reached = false;
        const float value = StepValue(*change, *parameter, real->GetValue(), seconds, reached);
        Apply(*change, *parameter, value);
        if (reached) Remove(change);
      }
    }
    // A lone change still ramping stays at the head, and this return limits it to one step per
    // flush.
    if (last) return;
  }
}

void ParameterChanges::NoteMissing(std::string_view name) {
  // Names are compared and kept by their first 96 characters, so longer ones that differ only
  // after that share one note.
  const std::size_t length = std::min(name.size(), Note{}.name.size());
  for (std::size_t k = 0; k < noteCount_; ++k) {
    const Note& note = notes_[k];
    if (std::string_view(note.name.data(), note.length) == name.substr(0, length)) return;
  }
  if (noteCount_ == kNotes) return;
  Note& note = notes_[noteCount_++];
  std::copy_n(name.data(), length, note.name.data());
  note.length = length;
}

bool ParameterChanges::Step(Change& change, float seconds) {
  ParameterBase* parameter = target_ ? target_->FindParameter(change.name) : nullptr;
  // A missing parameter counts as reached, so a caller does not wait for it.
  return parameter ? Step(change, *parameter, parameter->GetValue(), seconds) : true;
}

bool ParameterChanges::Step(Change& change, const ParameterBase& parameter, float current,
                            float seconds) {
  bool reached = false;
  const float value = StepValue(change, parameter, current, seconds, reached);
  target_->SetParameter(change.name, value);
  return reached;
}

float ParameterChanges::StepValue(const Change& change, const ParameterBase& parameter,
                                  float current, float seconds, bool& reached) const {
  const float fraction = seconds / rampTime_;
  const float minimum = parameter.GetMinimum();
  const float maximum = parameter.GetMaximum();
  // A target outside the range could never be reached and would hold up every change behind it.
  const float goal =
      std::clamp(change.value, std::min(minimum, maximum), std::max(minimum, maximum));
  // With a range of -60 to 0, a ramp time of 0.1 s and a 0.01 s slice, a step is 6: from -30
  // towards -20 the value goes to -24, then lands exactly on -20, as only 4 remain.
  const float maxStep = (maximum - minimum) * fraction;
  const float diff = goal - current;
  reached = maxStep >= std::fabs(diff);
  if (reached) return goal;
  return diff > 0 ? current + maxStep : current - maxStep;
}

ParameterBase* ParameterChanges::Find(Change& change) {
  if (!plainTable_) return target_->FindParameter(change.name);
  // Applying a change may relink the table (a selector's switch): the generation tells.
  const std::uint64_t generation = plainTable_->Generation();
  if (change.foundGeneration != generation) {
    change.found = plainTable_->Find(change.name);
    change.foundGeneration = generation;
  }
  return change.found;
}

void ParameterChanges::Apply(Change& change, ParameterBase& parameter, float value) {
  if (plainTable_)
    parameter.SetValue(value);
  else
    target_->SetParameter(change.name, value);
}

// Resumes at txApplied_, so the work can be spread over calls: five entries with a count of 2 take
// three calls, and the third also resets the target and returns true.
bool ParameterChanges::ApplyTransactionPart(std::uint32_t count) {
  std::uint32_t appliedNow = 0;
  while (txApplied_ < txCount_ && appliedNow < count) {
    const Entry& entry = txEntries_[txApplied_++];
    if (target_) target_->SetParameter(entry.name, entry.value);
    ++appliedNow;
  }
  if (txApplied_ >= txCount_) {
    if (target_) target_->Reset();
    txApplied_ = 0;
    txOpen_ = false;
    return true;
  }
  return false;
}

bool ParameterChanges::BeginTransaction() {
  if (txOpen_) return false;
  // Changes still waiting are discarded without being applied.
  DropQueue();
  txGrew_ = false;
  txCount_ = 0;
  txOpen_ = true;
  return true;
}

bool ParameterChanges::CommitTransaction(bool& fadeOut) {
  fadeOut = false;
  if (txCount_ == 0) {
    txOpen_ = false;
    txCount_ = 0;
    txApplied_ = 0;
    return true;
  }
  // The transaction stays open until ApplyTransactionPart has set its last entry, so changes
  // arriving in between still join it.
  fadeOut = txOpen_;
  return txOpen_;
}

bool ParameterChanges::CancelTransaction() {
  txOpen_ = false;
  txCount_ = 0;
  txApplied_ = 0;
  return txGrew_;
}

void ParameterChanges::SetTransactionCapacity(std::uint32_t count) {
  txCapacity_ = std::max<std::uint32_t>(count, 1);
  txEntries_.resize(txCapacity_);
  // Shrinking discards the entries past the new capacity, so the count must follow.
  txCount_ = std::min(txCount_, txCapacity_);
}

}  // namespace AudioEngine::ModuleHostDetails
