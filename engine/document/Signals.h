#pragma once
// Change signals of the document: synchronous, slots run in connection order on the emitting
// thread, and a connection ends automatically with its Trackable receiver.
//
// Every writer of the document holds the document lock (or is the one thread restoring a state),
// so a signal carries no lock of its own. Connections and disconnections follow the same rule.
//
// An emission neither allocates nor frees: a slot disconnected outside an emission is erased at
// once, on the disconnecting thread, so the audio thread's status refresh (which emits under the
// try-locked document lock) never finds a dead slot to clean up. A slot disconnected during an
// emission is skipped from then on and erased when the outermost emission of that signal ends.
// Slots connected during an emission are first called by the next one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Vosk::Application::DocView {

namespace SignalDetail {

// The slots of one signal, as a connection sees them; it outlives the signal while an emission
// or nothing else holds it.
class SlotList {
 public:
  virtual ~SlotList() = default;
  virtual void Disconnect(std::uint64_t id) = 0;
  virtual bool IsConnected(std::uint64_t id) const = 0;
};

}  // namespace SignalDetail

// A handle on one slot; copies name the same slot. Harmless after the signal is gone.
class Connection {
 public:
  Connection() = default;
  Connection(std::weak_ptr<SignalDetail::SlotList> list, std::uint64_t id)
      : list_(std::move(list)), id_(id) {}

  void disconnect() const {
    if (auto list = list_.lock()) list->Disconnect(id_);
  }
  bool connected() const {
    auto list = list_.lock();
    return list && list->IsConnected(id_);
  }

 private:
  std::weak_ptr<SignalDetail::SlotList> list_;
  std::uint64_t id_ = 0;
};

// Ends its connection when destroyed.
class ScopedConnection {
 public:
  ScopedConnection() = default;
  explicit ScopedConnection(Connection connection) : connection_(std::move(connection)) {}
  ScopedConnection(ScopedConnection&& other) noexcept
      : connection_(std::exchange(other.connection_, Connection())) {}
  ScopedConnection& operator=(ScopedConnection&& other) noexcept {
    if (this != &other) {
      connection_.disconnect();
      connection_ = std::exchange(other.connection_, Connection());
    }
    return *this;
  }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;
  ~ScopedConnection() { connection_.disconnect(); }

 private:
  Connection connection_;
};

template <typename Signature>
class Signal;

template <typename... Args>
class Signal<void(Args...)> {
 public:
  Signal() : state_(std::make_shared<State>()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Appends a slot; it runs after every slot connected before it.
  template <typename Slot>
  Connection connect(Slot&& slot) {
    return Connection(state_, state_->Add(std::function<void(Args...)>(std::forward<Slot>(slot))));
  }

  // Calls every connected slot in connection order. A slot may destroy the signal's owner: the
  // emission keeps the slots alive until it ends.
  void operator()(Args... args) const {
    const std::shared_ptr<State> state = state_;
    state->Emit(args...);
  }

  std::size_t num_slots() const { return state_->Count(); }

 private:
  class State : public SignalDetail::SlotList {
   public:
    std::uint64_t Add(std::function<void(Args...)> function) {
      slots_.push_back(std::make_unique<Slot>(Slot{nextId_, std::move(function), true}));
      return nextId_++;
    }

    void Emit(Args... args) {
      EmissionDepth depth(*this);
      const std::size_t count = slots_.size();
      for (std::size_t i = 0; i < count; ++i) {
        // Re-read each time: a slot may connect others, which can move the list of pointers.
        Slot* slot = slots_[i].get();
        if (slot->live) slot->function(args...);
      }
    }

    void Disconnect(std::uint64_t id) override {
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i]->id != id || !slots_[i]->live) continue;
        slots_[i]->live = false;
        if (emitting_ > 0) {
          pendingErase_ = true;
        } else {
          slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return;
      }
    }

    bool IsConnected(std::uint64_t id) const override {
      for (const auto& slot : slots_) {
        if (slot->id == id) return slot->live;
      }
      return false;
    }

    std::size_t Count() const {
      std::size_t live = 0;
      for (const auto& slot : slots_) live += slot->live ? 1 : 0;
      return live;
    }

   private:
    struct Slot {
      std::uint64_t id;
      std::function<void(Args...)> function;
      bool live;
    };

    // Counts nested emissions; the outermost one erases the slots disconnected meanwhile, also
    // when a slot throws.
    class EmissionDepth {
     public:
      explicit EmissionDepth(State& state) : state_(state) { ++state_.emitting_; }
      EmissionDepth(const EmissionDepth&) = delete;
      EmissionDepth& operator=(const EmissionDepth&) = delete;
      ~EmissionDepth() {
        if (--state_.emitting_ > 0 || !state_.pendingErase_) return;
        state_.pendingErase_ = false;
        std::erase_if(state_.slots_, [](const std::unique_ptr<Slot>& slot) { return !slot->live; });
      }

     private:
      State& state_;
    };

    std::vector<std::unique_ptr<Slot>> slots_;
    std::uint64_t nextId_ = 1;
    int emitting_ = 0;
    bool pendingErase_ = false;
  };

  std::shared_ptr<State> state_;
};

// An object whose connections end with it: what it connects through Track is disconnected when
// it is destroyed, so no signal ever calls into a destroyed receiver.
class Trackable {
 public:
  Trackable() = default;
  Trackable(const Trackable&) = delete;
  Trackable& operator=(const Trackable&) = delete;
  virtual ~Trackable() = default;

  template <typename SignalType, typename Slot>
  Connection Track(SignalType& signal, Slot&& slot) {
    Connection connection = signal.connect(std::forward<Slot>(slot));
    connections_.emplace_back(connection);
    return connection;
  }

 protected:
  // Ends every tracked connection now; a derived destructor calls it before its members (the
  // objects the slots use) are gone.
  void UntrackAll() { connections_.clear(); }

 private:
  std::vector<ScopedConnection> connections_;
};

}  // namespace Vosk::Application::DocView
