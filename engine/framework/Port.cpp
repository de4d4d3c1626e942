#include "engine/framework/Port.h"

#include <algorithm>

namespace AudioEngine {

void Port::Resolve() {
  if (source_ && source_->source_ && source_->IsPassThrough()) source_ = source_->source_;
}

OutputBuffered::OutputBuffered(std::uint32_t frames, std::string name, std::string description)
    : Output(std::move(name), std::move(description)), buffer_(frames) {
  FollowMode();
}

OutputBuffered::OutputBuffered(const OutputBuffered& other)
    : Output(static_cast<const Port&>(other)), buffer_(other.buffer_) {
  FollowMode();
}

void OutputBuffered::FollowMode() {
  owns_ = mode_ != kSource || !source_;
  // Readers only read; the shared silence is never written through a port. An output longer
  // than the silence was cleared when it went silent and answers its own zeros.
  if (mode_ == kSilent && AudioContainers::Silence::Covers(buffer_.Size())) {
    buffer_.Mirror(nullptr);
    data_ = const_cast<float*>(AudioContainers::Silence::Data());
  } else {
    buffer_.Mirror(&data_);
  }
}

void OutputBuffered::Connect(Port* source) {
  source_ = source;
  mode_ = source ? kSource : kSilent;
  if (!source && !AudioContainers::Silence::Covers(buffer_.Size()) && buffer_.Data())
    std::fill_n(buffer_.Data(), buffer_.Size(), 0.0f);
  FollowMode();
}

void OutputBuffered::Disconnect() {
  source_ = nullptr;
  mode_ = kOwn;
  FollowMode();
}

}  // namespace AudioEngine
