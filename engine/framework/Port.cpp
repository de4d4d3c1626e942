#include "engine/framework/Port.h"

#include <algorithm>

namespace AudioEngine {

void Port::Resolve() {
  if (source_ && source_->source_ && source_->IsPassThrough()) source_ = source_->source_;
}

OutputBuffered::OutputBuffered(std::uint32_t frames, std::string name, std::string description)
    : Output(std::move(name), std::move(description)), buffer_(frames) {}

OutputBuffered::OutputBuffered(const OutputBuffered& other)
    : Output(static_cast<const Port&>(other)), buffer_(other.buffer_) {}

float* OutputBuffered::RedirectedData() {
  switch (mode_) {
    case kSource:
      return source_ ? source_->GetData() : buffer_.Data();
    case kSilent:
      // Readers only read; the shared silence is never written through a port. An output longer
      // than the silence was cleared when it went silent and answers its own zeros.
      if (!AudioContainers::Silence::Covers(buffer_.Size())) return buffer_.Data();
      return const_cast<float*>(AudioContainers::Silence::Data());
    default:
      return buffer_.Data();
  }
}

void OutputBuffered::Connect(Port* source) {
  source_ = source;
  mode_ = source ? kSource : kSilent;
  if (!source && !AudioContainers::Silence::Covers(buffer_.Size()) && buffer_.Data())
    std::fill_n(buffer_.Data(), buffer_.Size(), 0.0f);
}

void OutputBuffered::Disconnect() {
  source_ = nullptr;
  mode_ = kOwn;
}

}  // namespace AudioEngine
