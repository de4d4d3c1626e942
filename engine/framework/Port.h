#pragma once
// Ports: named end points through which modules exchange audio. A port either answers from its
// own state (a buffered output, a host output) or stands for its source; a connection is
// nothing more than setting a source. Ports are touched only by the thread that holds the
// engine's lock; they hold no locks.
//
// Every leaf reads its ports' data once or more a slice, and a slice reads far more often than
// the wiring changes, so every port holds its answer ready: GetData is one load. A port that
// answers from its own state takes its own samples (its buffer mirrors every resize or host view
// into `own_`); every other port answers what its source answers. Each port knows the ports that
// read it as their source (an intrusive list, so connecting allocates nothing) and passes every
// change of its answer on to them at once, so a change of connection or mode is still seen by
// every reader before the next GetData. Wiring is set up off the audio thread; the few changes
// made while running (selectors re-pointing outputs) reach only the ports downstream.

#include <cstdint>
#include <string>

#include "engine/framework/AudioContainers.h"

namespace AudioEngine {

class Port {
 public:
  Port(std::string name, std::string description)
      : description_(std::move(description)), name_(std::move(name)) {}
  // A copy is never connected and has no readers.
  Port(const Port& other) : description_(other.description_), name_(other.name_) {}
  Port& operator=(const Port&) = delete;
  // Readers left behind lose their source and answer null rather than read a port that is gone.
  virtual ~Port();

  virtual const std::string& GetName() const { return name_; }
  virtual const std::string& GetDescription() const { return description_; }
  // Removes at most one pass-through port between this port and the one that holds the data.
  virtual void Resolve();
  virtual bool IsPassThrough() const { return true; }
  // Null when a pass-through port has no source.
  float* GetData() const { return data_; }
  virtual AudioContainers::SampleBuffer* GetBuffer() {
    return source_ ? source_->GetBuffer() : nullptr;
  }

  Port* Source() const { return source_; }

 protected:
  // Connects to `source` (null: none) and takes its answer.
  void SetSource(Port* source);
  // Whether the port answers from its own state (`own_`) rather than for its source.
  void AnswerOwn(bool owns) {
    owns_ = owns;
    Refresh();
  }
  // Where a buffer mirrors the port's own samples; hand OwnChanged with `this` along with it.
  float** OwnSlot() { return &own_; }
  static void OwnChanged(void* port) { static_cast<Port*>(port)->Refresh(); }
  // Takes the answer as the state now stands and passes a change on to every reader.
  void Refresh();

 private:
  void Unlink();

  // What GetData answers, kept first for the readers of every slice.
  float* data_ = nullptr;
  Port* source_ = nullptr;
  // The own samples of a port answering from its own state; never copied.
  float* own_ = nullptr;
  bool owns_ = false;
  // The ports whose source this one is, linked through their `nextReader_`; `previousReader_`
  // is null for the first.
  Port* firstReader_ = nullptr;
  Port* nextReader_ = nullptr;
  Port* previousReader_ = nullptr;
  std::string description_;
  std::string name_;
};

class Input : public Port {
 public:
  using Port::Port;
  explicit Input(const Port& prototype) : Port(prototype) {}
  Input(const Input& other) : Port(other) {}
  virtual void Connect(Port* source) { SetSource(source); }
};

class Output : public Port {
 public:
  using Port::Port;
  explicit Output(const Port& prototype) : Port(prototype) {}
  Output(const Output& other) : Port(other) {}
  virtual void Connect(Port* source) { SetSource(source); }
  virtual void Disconnect() {}
};

// Owns a buffer of the slice length its module writes. Connected to another port it forwards
// that port's data; connected to nothing it delivers silence; disconnected it delivers its own.
class OutputBuffered : public Output {
 public:
  enum Mode : std::int32_t { kOwn = 0, kSource = 1, kSilent = 2 };

  OutputBuffered(std::uint32_t frames, std::string name, std::string description);
  OutputBuffered(const OutputBuffered& other);

  bool IsPassThrough() const override { return false; }
  AudioContainers::SampleBuffer* GetBuffer() override { return &buffer_; }
  void Connect(Port* source) override;
  void Disconnect() override;

  std::int32_t GetMode() const { return mode_; }

 private:
  // Sets what the mode delivers: the own buffer, the source's data or the silence.
  void FollowMode();

  AudioContainers::SampleBuffer buffer_;
  std::int32_t mode_ = kOwn;
};

class OutputShared : public Output {
 public:
  OutputShared(Port* source, std::string name, std::string description)
      : Output(std::move(name), std::move(description)) {
    SetSource(source);
  }
  // Shared outputs keep the source of the port they are made from.
  explicit OutputShared(const Port& prototype) : Output(prototype) {
    SetSource(prototype.Source());
  }
  OutputShared(const OutputShared& other) : OutputShared(static_cast<const Port&>(other)) {}
};

// A leaf's output that reuses its own input's buffer.
class OutputInPlace : public OutputShared {
 public:
  using OutputShared::OutputShared;
  OutputInPlace(const OutputInPlace& other) : OutputShared(static_cast<const Port&>(other)) {}
};

// A composite's output standing for an output of one of its children.
class OutputHierarchic : public OutputShared {
 public:
  using OutputShared::OutputShared;
  OutputHierarchic(const OutputHierarchic& other) : OutputShared(static_cast<const Port&>(other)) {}
};

// A hierarchic output that can be re-pointed and later restored. Not pass-through, so resolution
// never skips it and re-pointing reaches every reader at once.
class OutputConnectable : public OutputHierarchic {
 public:
  explicit OutputConnectable(const Port& prototype)
      : OutputHierarchic(prototype), savedSource_(prototype.Source()) {}
  OutputConnectable(const OutputConnectable& other)
      : OutputConnectable(static_cast<const Port&>(other)) {}

  bool IsPassThrough() const override { return false; }
  void Connect(Port* source) override {
    savedSource_ = Source();
    SetSource(source);
  }
  void Disconnect() override { SetSource(savedSource_); }

 private:
  Port* savedSource_ = nullptr;
};

}  // namespace AudioEngine
