/*
 * Gives sample buffers zeroed, 16-byte-aligned memory and numbers the changes of maps. A buffer
 * asks its allocator for a block, keeps the aligned pointer, and hands it back through the same
 * allocator, which alone remembers the raw address. Resizing, releasing and moving from a buffer
 * also update its mirror.
 */
#include "engine/framework/AudioContainers.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace AudioEngine::AudioContainers {

std::uint64_t NextMapGeneration() {
  static std::atomic<std::uint64_t> last{0};
  // fetch_add returns the old count, so the first number is 1. Relaxed order is enough because
  // only uniqueness matters.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

float* AllocatorAligned<AllocatorSampleTraits>::Allocate(std::uint32_t count, std::uint32_t) {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float) + 16;
  void* raw = std::calloc(1, bytes);
  if (!raw) throw std::bad_alloc();
  block_ = raw;
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  // Raw address 0x1008 gives 0x1010 and 0x1010 gives 0x1020: the shift is 1 to 16 bytes, which the
  // 16 extra bytes cover.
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
  // Mirroring stays with the source, so its mirror must now turn null.
  other.Published();
}

Buffer<BufferSampleTraits>::~Buffer() {
  if (data_) allocator_.Deallocate(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void Buffer<BufferSampleTraits>::Resize(std::uint32_t count) {
  if (count == 0) return;
  // Releasing first leaves a valid empty buffer, mirror included, if Allocate throws.
  if (data_) Release();
  data_ = allocator_.Allocate(count, 0);
  size_ = count;
  Published();
}

void Buffer<BufferSampleTraits>::Release() {
  if (!data_) return;
  allocator_.Deallocate(data_, 0);
  data_ = nullptr;
  size_ = 0;
  Published();
}

namespace Silence {
namespace {
// Made once when the library loads and never reallocated, so no engine instance can free it
// under another one's audio thread.
alignas(16) const float kZeros[kFrames] = {};
}  // namespace

const float* Data() { return kZeros; }
std::uint32_t Size() { return kFrames; }
bool Covers(std::uint32_t frames) { return frames <= kFrames; }
}  // namespace Silence

}  // namespace AudioEngine::AudioContainers
