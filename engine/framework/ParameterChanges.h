#pragma once
// The parameter-change queue: every change from outside reaches the running graph through it,
// applied by the audio thread at the start of each slice, in the order queued. A value with flags
// 0 moves by at most its full range per ramp time (0.1 s), discrete ones too, so a router or a
// selector may pass through the states in between; flags 4 and the immediate flag apply at once.
// A name the graph lacks when its change applies is dropped and noted once, for a thread off the
// audio path to report. While a transaction is open, changes are collected instead and applied by the module
// host while the output is muted.
//
// Threads: Append, TakeSpare, Push and the transaction calls run on any thread under the
// facade's lock; Flush and ApplyTransactionPart run on the audio thread under the same lock,
// which the audio thread only ever tries. A caller fills a node (its name may allocate) before it
// takes the lock and then only links it in, so the lock is never held across an allocation on
// the plain queue's road. Nodes a flush is done with become spares for the next caller, so the
// audio thread never allocates or frees here.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/framework/Parameter.h"

namespace AudioEngine {

class Module;

namespace ModuleHostDetails {

// Parameter flag bits read by the queue.
enum ParameterFlags : std::int32_t {
  kParameterHold = 1,       // the change waits, and everything behind it
  kParameterImmediate = 2,  // applied at once (model choices of non-uniform selectors)
  kParameterNoRamp = 4,     // continuous but applied at once
};

class ParameterChanges {
 public:
  struct Change {
    std::string name;
    float value = kUnset;
    Change* previous = nullptr;
    Change* next = nullptr;
    // The parameter the name found in the plain table, remembered with the table's generation
    // (a ramp looks its name up once, not on every slice).
    ParameterBase* found = nullptr;
    std::uint64_t foundGeneration = kNotLooked;
  };
  static constexpr std::uint64_t kNotLooked = ~std::uint64_t{0};
  // Stands for a value the caller has not stored yet.
  static constexpr float kUnset = 3.4028235e38f;
  static constexpr std::uint32_t kFlushLimit = 1024;

  using Node = std::unique_ptr<Change>;

  ParameterChanges(Module* target, float rampTime);
  ParameterChanges(const ParameterChanges&) = delete;
  ParameterChanges& operator=(const ParameterChanges&) = delete;
  virtual ~ParameterChanges();

  // `plainTable`, when given, is where the target finds every parameter, and the target sets a
  // parameter only by setting what that table holds under the name (no SetParameter of its own):
  // then a change finds its parameter there once and sets it directly.
  void SetTarget(Module* target, const ParameterHandler::Parameters* plainTable = nullptr) {
    target_ = target;
    plainTable_ = plainTable;
  }

  // A node the queue no longer uses, or null when there is none; the caller fills it off the lock.
  Node TakeSpare();
  // Queues a filled node at the end (inside a transaction its change is collected instead).
  void Append(Node change);
  // Keeps a node that will not be queued for a later caller.
  void Recycle(Node change);

  // The address the caller stores the change's value through, valid until the next Push. May
  // allocate under the caller's lock: for callers that have no node of their own.
  float* Push(std::string_view name);
  void Push(std::string_view name, float value) { *Push(name) = value; }
  void Flush(std::uint32_t limit, float seconds);
  // One ramp step of `seconds`; true when the target is reached.
  bool Step(Change& change, float seconds);
  // `current` is the parameter's value, read by the caller from its resolved parameter.
  bool Step(Change& change, const ParameterBase& parameter, float current, float seconds);
  bool ApplyTransactionPart(std::uint32_t count);

  bool BeginTransaction();  // the host checks its state first
  bool CommitTransaction(bool& fadeOut);
  bool CancelTransaction();
  void SetTransactionCapacity(std::uint32_t count);

  std::size_t QueuedCount() const { return queued_; }
  const Change* First() const { return head_; }
  bool TransactionOpen() const { return txOpen_; }
  bool TransactionGrew() const { return txGrew_; }
  std::uint32_t TransactionCapacity() const { return txCapacity_; }
  std::uint32_t TransactionCount() const { return txCount_; }
  std::uint32_t TransactionApplied() const { return txApplied_; }

  // Hands every name dropped since the last call to `sink` (a callable taking a string_view),
  // each name once for the life of the queue. Called under the facade's lock, off the audio
  // thread.
  template <class Sink>
  void TakeNotes(Sink&& sink) {
    for (; notesTaken_ < noteCount_; ++notesTaken_) {
      const Note& note = notes_[notesTaken_];
      sink(std::string_view(note.name.data(), note.length));
    }
  }

 private:
  void Remove(Change* change);
  ParameterBase* Find(Change& change);
  // The value one ramp step of `seconds` sets; `reached` tells whether it is the goal.
  float StepValue(const Change& change, const ParameterBase& parameter, float current,
                  float seconds, bool& reached) const;
  void Apply(Change& change, ParameterBase& parameter, float value);
  void DropQueue();
  float* Collect(std::string_view name);
  // Audio thread: a fixed table, so noting allocates nothing; names past its size go unnoted.
  void NoteMissing(std::string_view name);

  struct Note {
    std::array<char, 96> name{};
    std::size_t length = 0;
  };
  static constexpr std::size_t kNotes = 32;
  std::array<Note, kNotes> notes_{};
  std::size_t noteCount_ = 0;
  std::size_t notesTaken_ = 0;

  float rampTime_;
  Module* target_;
  const ParameterHandler::Parameters* plainTable_ = nullptr;
  // The queue: a doubly linked list of owned nodes in arrival order, and the spares, linked
  // through `next`. Every node is in exactly one of the two lists or held by a caller.
  Change* free_ = nullptr;
  Change* head_ = nullptr;
  Change* tail_ = nullptr;
  std::size_t queued_ = 0;

  bool txOpen_ = false;
  bool txGrew_ = false;
  std::uint32_t txCapacity_ = 1;
  std::uint32_t txCount_ = 0;
  std::uint32_t txApplied_ = 0;
  struct Entry {
    std::string name;
    float value = kUnset;
  };
  std::vector<Entry> txEntries_;
};

}  // namespace ModuleHostDetails
}  // namespace AudioEngine
