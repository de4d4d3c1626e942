/*
 * Over-allocates with calloc, records the raw pointer for FreeAll and returns an aligned address
 * inside that block, which must not itself be passed to free.
 */
#include "engine/dsp/AlignedBlockList.h"

#include <cstdint>
#include <cstdlib>

float* AlignedBlockList::Allocate(std::size_t count, std::size_t alignment) {
  if (alignment < 4) alignment = 4;
  void* raw = std::calloc(count + alignment / 4, 4);
  if (!raw) return nullptr;
  try {
    blocks_.push_back(raw);
  } catch (...) {
    std::free(raw);
    return nullptr;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  // Rounds up: with alignment 16, address 0x1008 becomes 0x1010.
  const std::uintptr_t aligned = (address + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
  return reinterpret_cast<float*>(aligned);
}

void AlignedBlockList::FreeAll() {
  for (void* block : blocks_) std::free(block);
  blocks_.clear();
  blocks_.shrink_to_fit();
}
