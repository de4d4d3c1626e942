/*
 * Tests the sample storage and the owning pointer map: alignment, zeroed samples, which calls keep
 * or drop a block, and how map entries travel between maps by name. Many checks compare addresses
 * as well as values, because staying in place is part of the behaviour under test.
 */
#include "engine/framework/AudioContainers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using AudioEngine::AudioContainers::AllocatorAligned;
using AudioEngine::AudioContainers::AllocatorSampleTraits;
using AudioEngine::AudioContainers::SampleBuffer;

// Also true for an empty buffer, so the tests check Size beside it.
bool AllZero(const SampleBuffer& buffer) {
  return std::all_of(buffer.Data(), buffer.Data() + buffer.Size(),
                     [](float s) { return s == 0.0f; });
}

void Fill(SampleBuffer& buffer, float value) {
  std::fill(buffer.Data(), buffer.Data() + buffer.Size(), value);
}

TEST(SampleBuffer, BlocksAreAlignedStrictlyInsideTheRawBlockAndZeroed) {
  for (std::uint32_t count : {1u, 3u, 4u, 63u, 64u, 128u, 1000u}) {
    AllocatorAligned<AllocatorSampleTraits> allocator;
    float* data = allocator.Allocate(count, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    const auto raw = reinterpret_cast<std::uintptr_t>(allocator.Block());
    EXPECT_EQ(address % 16, 0u) << count;
    EXPECT_GT(address, raw);
    // Aligned, past the raw start and at most 16 bytes on: a raw block already at a multiple of 16
    // moves by the full 16 bytes, one at 8 beyond a multiple moves by 8.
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
  // A null pointer frees nothing even with a matching count, so the block still has to be released
  // through its own pointer below.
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
  // The old address tells a resize that does nothing from one that allocates again and copies the
  // content.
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

// The map takes its value type from Value. Plain ints are enough, since the objects are told apart
// by address.
struct IntMapTraits {
  using Value = int;
};
using IntMap = AudioEngine::AudioContainers::MapPointer<IntMapTraits>;

// Moving entries between maps keeps each object where it is and never replaces an entry.
TEST(MapPointer, MoveToAndMergeMoveObjectsWithoutReplacing) {
  IntMap live, store;
  // Both maps get an entry named "Shared" with different objects, so that moving and merging meet
  // a clash.
  int* kept = live.Insert("Shared", std::make_unique<int>(1));
  int* moving = live.Insert("Own", std::make_unique<int>(2));
  int* other = store.Insert("Shared", std::make_unique<int>(3));

  EXPECT_FALSE(live.MoveTo(store, "Own", kept));     // the name holds another object
  EXPECT_FALSE(live.MoveTo(store, "Shared", kept));  // the store has the name already
  // An unknown name fails as well, whatever object is passed with it.
  EXPECT_FALSE(live.MoveTo(store, "Missing", kept));
  EXPECT_TRUE(live.MoveTo(store, "Own", moving));
  EXPECT_EQ(live.Find("Own"), nullptr);
  EXPECT_EQ(store.Find("Own"), moving);

  // Now live holds "Shared" and store holds "Shared" and "Own", so Merge can move only "Own" and
  // must leave one entry behind.
  live.Merge(store);
  EXPECT_EQ(live.Find("Own"), moving);
  EXPECT_EQ(live.Find("Shared"), kept);    // the earlier entry stays
  EXPECT_EQ(store.Find("Shared"), other);  // and the clashing one stays behind
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(*live.Find("Own"), 2);
}

}  // namespace
