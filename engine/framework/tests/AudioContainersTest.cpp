#include "engine/framework/AudioContainers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using AudioEngine::AudioContainers::AllocatorAligned;
using AudioEngine::AudioContainers::AllocatorSampleTraits;
using AudioEngine::AudioContainers::SampleBuffer;

bool AllZero(const SampleBuffer& buffer) {
  return std::all_of(buffer.Data(), buffer.Data() + buffer.Size(), [](float s) { return s == 0.0f; });
}

void Fill(SampleBuffer& buffer, float value) { std::fill(buffer.Data(), buffer.Data() + buffer.Size(), value); }

TEST(SampleBuffer, BlocksAreAlignedStrictlyInsideTheRawBlockAndZeroed) {
  for (std::uint32_t count : {1u, 3u, 4u, 63u, 64u, 128u, 1000u}) {
    AllocatorAligned<AllocatorSampleTraits> allocator;
    float* data = allocator.Allocate(count, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    const auto raw = reinterpret_cast<std::uintptr_t>(allocator.Block());
    EXPECT_EQ(address % 16, 0u) << count;
    EXPECT_GT(address, raw);
    EXPECT_LE(address, raw + 16);
    EXPECT_TRUE(std::all_of(data, data + count, [](float s) { return s == 0.0f; }));
    data[count - 1] = 1.0f;  // the last sample lies inside the block (AddressSanitizer)
    allocator.Deallocate(data, count);
    EXPECT_EQ(allocator.Block(), nullptr);
  }
}

TEST(SampleBuffer, DeallocateWithNullKeepsTheBlock) {
  AllocatorAligned<AllocatorSampleTraits> allocator;
  float* data = allocator.Allocate(8, 0);
  void* block = allocator.Block();
  allocator.Deallocate(nullptr, 8);
  EXPECT_EQ(allocator.Block(), block);
  allocator.Deallocate(data, 8);
}

TEST(SampleBuffer, EmptyAndResize) {
  SampleBuffer empty(0);
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Size(), 0u);

  SampleBuffer buffer(64);
  Fill(buffer, 0.5f);
  const float* before = buffer.Data();
  buffer.Resize(0);  // keeps content and size
  EXPECT_EQ(buffer.Data(), before);
  EXPECT_EQ(buffer.Size(), 64u);
  EXPECT_EQ(buffer.Data()[63], 0.5f);

  buffer.Resize(64);  // same size still starts over with zeros
  EXPECT_EQ(buffer.Size(), 64u);
  EXPECT_TRUE(AllZero(buffer));

  buffer.Resize(200);
  EXPECT_EQ(buffer.Size(), 200u);
  EXPECT_TRUE(AllZero(buffer));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.Data()) % 16, 0u);

  buffer.Release();
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(SampleBuffer, CopyHasTheSizeButNotTheContent) {
  SampleBuffer source(32);
  Fill(source, 1.0f);
  SampleBuffer copy(source);
  EXPECT_EQ(copy.Size(), 32u);
  EXPECT_NE(copy.Data(), source.Data());
  EXPECT_TRUE(AllZero(copy));
  SampleBuffer emptyCopy{SampleBuffer(0)};
  EXPECT_EQ(emptyCopy.Data(), nullptr);
}

}  // namespace
