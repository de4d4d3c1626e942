// Raw heap blocks handed out as aligned, zero-filled work buffers and freed all at once; the
// owner keeps one list for all the buffers of an effect.
#pragma once

#include <cstddef>
#include <vector>

class AlignedBlockList {
 public:
  AlignedBlockList() = default;
  AlignedBlockList(const AlignedBlockList&) = delete;
  AlignedBlockList& operator=(const AlignedBlockList&) = delete;
  ~AlignedBlockList() { FreeAll(); }

  // count 4-byte elements, zero-filled, at an address that is a multiple of alignment (a power
  // of two, at least 4). Null when memory runs out.
  float* Allocate(std::size_t count, std::size_t alignment);
  void FreeAll();
  std::size_t Count() const { return blocks_.size(); }
  void Swap(AlignedBlockList& other) noexcept { blocks_.swap(other.blocks_); }

 private:
  std::vector<void*> blocks_;
};
