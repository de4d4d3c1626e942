#include "engine/framework/Port.h"

#include <algorithm>

namespace AudioEngine {

Port::~Port() {
  Unlink();
  // The readers keep no link into this port: their answer becomes null, as a port whose source
  // is gone has nothing to deliver.
  while (Port* reader = firstReader_) {
    firstReader_ = reader->nextReader_;
    reader->source_ = nullptr;
    reader->nextReader_ = nullptr;
    reader->previousReader_ = nullptr;
    reader->Refresh();
  }
}

void Port::Unlink() {
  if (!source_) return;
  if (previousReader_)
    previousReader_->nextReader_ = nextReader_;
  else
    source_->firstReader_ = nextReader_;
  if (nextReader_) nextReader_->previousReader_ = previousReader_;
  nextReader_ = nullptr;
  previousReader_ = nullptr;
}

void Port::SetSource(Port* source) {
  if (source != source_) {
    Unlink();
    source_ = source;
    if (source_) {
      nextReader_ = source_->firstReader_;
      if (nextReader_) nextReader_->previousReader_ = this;
      source_->firstReader_ = this;
    }
  }
  Refresh();
}

void Port::Refresh() {
  float* answer = owns_ ? own_ : (source_ ? source_->data_ : nullptr);
  // Every reader already holds this port's answer as it was; only a change travels on. A chain
  // that loops back stops once every port on it holds the same answer.
  if (answer == data_) return;
  data_ = answer;
  for (Port* reader = firstReader_; reader; reader = reader->nextReader_) reader->Refresh();
}

void Port::Resolve() {
  if (source_ && source_->source_ && source_->IsPassThrough()) SetSource(source_->source_);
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
  // Readers only read; the shared silence is never written through a port. An output longer
  // than the silence was cleared when it went silent and answers its own zeros.
  if (mode_ == kSilent && AudioContainers::Silence::Covers(buffer_.Size())) {
    buffer_.Mirror(nullptr);
    *OwnSlot() = const_cast<float*>(AudioContainers::Silence::Data());
  } else {
    buffer_.Mirror(OwnSlot(), &Port::OwnChanged, this);
  }
  AnswerOwn(mode_ != kSource || !Source());
}

void OutputBuffered::Connect(Port* source) {
  SetSource(source);
  mode_ = source ? kSource : kSilent;
  if (!source && !AudioContainers::Silence::Covers(buffer_.Size()) && buffer_.Data())
    std::fill_n(buffer_.Data(), buffer_.Size(), 0.0f);
  FollowMode();
}

void OutputBuffered::Disconnect() {
  SetSource(nullptr);
  mode_ = kOwn;
  FollowMode();
}

}  // namespace AudioEngine
