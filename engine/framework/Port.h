#pragma once
// Ports: named end points through which modules exchange audio. A port either answers from its
// own state (a buffered output, a host output) or stands for its source; a connection is
// nothing more than setting a source. Ports are touched only by the thread that holds the
// engine's lock; they hold no locks.
//
// Every leaf reads its ports' data once or more a slice, so GetData is not virtual: a port that
// answers from its own state keeps what it answers in `data_` (its buffer mirrors every resize
// or host view there) and every other port stands for its source. Reading is then a short walk
// of plain loads, and a change of connection or mode is seen by every reader at once.

#include <cstdint>
#include <string>

#include "engine/framework/AudioContainers.h"

namespace AudioEngine {

class Port {
 public:
  Port(std::string name, std::string description)
      : description_(std::move(description)), name_(std::move(name)) {}
  // A copy is never connected.
  Port(const Port& other) : description_(other.description_), name_(other.name_) {}
  Port& operator=(const Port&) = delete;
  virtual ~Port() = default;

  virtual const std::string& GetName() const { return name_; }
  virtual const std::string& GetDescription() const { return description_; }
  // Removes at most one pass-through port between this port and the one that holds the data.
  virtual void Resolve();
  virtual bool IsPassThrough() const { return true; }
  // Null when a pass-through port has no source.
  float* GetData() {
    Port* port = this;
    while (!port->owns_) {
      port = port->source_;
      if (!port) return nullptr;
    }
    return port->data_;
  }
  virtual AudioContainers::SampleBuffer* GetBuffer() {
    return source_ ? source_->GetBuffer() : nullptr;
  }

  Port* Source() const { return source_; }

 protected:
  // Read on every GetData: kept in the object's first cache line, next to the vtable pointer.
  Port* source_ = nullptr;
  // What a port answering from its own state answers (`owns_`); never copied, as each port
  // answers from its own state.
  float* data_ = nullptr;
  bool owns_ = false;
  std::string description_;
  std::string name_;
};

class Input : public Port {
 public:
  using Port::Port;
  explicit Input(const Port& prototype) : Port(prototype) {}
  Input(const Input& other) : Port(other) {}
  virtual void Connect(Port* source) { source_ = source; }
};

class Output : public Port {
 public:
  using Port::Port;
  explicit Output(const Port& prototype) : Port(prototype) {}
  Output(const Output& other) : Port(other) {}
  virtual void Connect(Port* source) { source_ = source; }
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
  // Sets what the mode delivers: the own buffer (mirrored into `data_`), the source's data or
  // the silence.
  void FollowMode();

  AudioContainers::SampleBuffer buffer_;
  std::int32_t mode_ = kOwn;
};

class OutputShared : public Output {
 public:
  OutputShared(Port* source, std::string name, std::string description)
      : Output(std::move(name), std::move(description)) {
    source_ = source;
  }
  // Shared outputs keep the source of the port they are made from.
  explicit OutputShared(const Port& prototype) : Output(prototype) { source_ = prototype.Source(); }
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
    savedSource_ = source_;
    source_ = source;
  }
  void Disconnect() override { source_ = savedSource_; }

 private:
  Port* savedSource_ = nullptr;
};

}  // namespace AudioEngine
