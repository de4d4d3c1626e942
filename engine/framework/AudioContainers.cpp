#include "engine/framework/AudioContainers.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#include <atomic>

namespace AudioEngine::AudioContainers {

float* AllocatorAligned<AllocatorSampleTraits>::Allocate(std::uint32_t count, std::uint32_t) {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float) + 16;
  void* raw = std::calloc(1, bytes);
  if (!raw) throw std::bad_alloc();
  block_ = raw;
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  return reinterpret_cast<float*>((address & ~std::uintptr_t{15}) + 16);
}

void AllocatorAligned<AllocatorSampleTraits>::Deallocate(float* pointer, std::uint32_t) {
  if (block_ && pointer) std::free(block_);
  if (pointer) block_ = nullptr;
}

Buffer<BufferSampleTraits>::Buffer(std::uint32_t count) {
  if (count != 0) {
    data_ = allocator_.Allocate(count, 0);
    size_ = count;
  }
}

Buffer<BufferSampleTraits>::Buffer(const Buffer& other) : Buffer(other.size_) {}

Buffer<BufferSampleTraits>::Buffer(Buffer&& other) noexcept : Buffer(0) {
  // The block travels with its allocator record; the source is left empty.
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  allocator_.SwapBlock(other.allocator_);
}

Buffer<BufferSampleTraits>::~Buffer() {
  if (data_) allocator_.Deallocate(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void Buffer<BufferSampleTraits>::Resize(std::uint32_t count) {
  if (count == 0) return;
  if (data_) Release();
  data_ = allocator_.Allocate(count, 0);
  size_ = count;
}

void Buffer<BufferSampleTraits>::Release() {
  if (!data_) return;
  allocator_.Deallocate(data_, 0);
  data_ = nullptr;
  size_ = 0;
}

namespace Silence {
namespace {
// The longest slice any module runs: 64 frames oversampled four times. Made when the library
// loads, so no engine's set-up has to grow it while another engine's audio thread reads it.
constexpr std::uint32_t kLongestSlice = 256;

struct State {
  std::mutex lock;
  std::vector<std::unique_ptr<SampleBuffer>> blocks;
  std::atomic<const float*> data{nullptr};
  std::atomic<std::uint32_t> size{0};
  State() { GrowLocked(kLongestSlice); }
  void GrowLocked(std::uint32_t frames) {
    blocks.push_back(std::make_unique<SampleBuffer>(frames));
    data.store(blocks.back()->Data(), std::memory_order_release);
    size.store(frames, std::memory_order_release);
  }
};
State& Get() {
  static State state;
  return state;
}
[[maybe_unused]] const State& loaded = Get();
}  // namespace

const float* Data() { return Get().data.load(std::memory_order_acquire); }
std::uint32_t Size() { return Get().size.load(std::memory_order_acquire); }
void Grow(std::uint32_t frames) {
  State& state = Get();
  std::lock_guard guard(state.lock);
  if (frames > state.size.load(std::memory_order_relaxed)) state.GrowLocked(frames);
}
}  // namespace Silence

}  // namespace AudioEngine::AudioContainers
