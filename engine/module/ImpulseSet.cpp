/*
 * Embeds the impulse samples in the library and gives each stretch of 8192 a name, a kind and a
 * cabinet number. The first call of Get runs the constructor, which checks the size of the data,
 * lists the names in file order and then pairs entry i with the i-th stretch. Nothing in the data
 * itself names an entry, so the order of the lists here is what ties a name to its samples.
 */
#include "engine/module/ImpulseSet.h"

#include <cstring>
#include <stdexcept>
#include <vector>

// The set's samples go into read-only data as they are: 87 x 8192 little-endian float32 in set
// order. The generator script reproduces the file; a test runs it and compares.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl lm_cabinet_impulses_begin\n"
    ".hidden lm_cabinet_impulses_begin\n"
    "lm_cabinet_impulses_begin:\n"
    ".incbin \"" LM_CABINET_IMPULSES
    "\"\n"
    ".globl lm_cabinet_impulses_end\n"
    ".hidden lm_cabinet_impulses_end\n"
    "lm_cabinet_impulses_end:\n"
    ".previous\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const float lm_cabinet_impulses_begin[];
// Declared as char so that the distance from the start comes out in bytes, which also catches a
// file that ends in the middle of a sample.
__attribute__((visibility("hidden"))) extern const char lm_cabinet_impulses_end[];
}

namespace AudioEngine::VL2 {

namespace {

// A word's position is its cabinet number, which sets the place of both its impulses and its
// impedance response. Reordering the words would attach names to the wrong samples.
constexpr const char* kCabinetWords[ImpulseSet::kCabinets] = {
    "1x6_Small_Combo",     "1x8_Combo_Modern",    "1x12_Bass",
    "1x12_Combo",          "1x12_Open_Modern",    "1x12_Open_Vintage",
    "1x15_Bass_Vintage",   "2x12_Closed_Vintage", "2x12_Open_Vintage",
    "4x10_Closed_Modern",  "4x10_Open_Vintage",   "4x10_tw_Bass",
    "4x12_Closed_Modern1", "4x12_Closed_Modern2", "4x12_Closed_Vintage1",
    "4x12_Closed_Vintage2"};
constexpr const char* kPositions[4] = {"NearAxis", "FarAxis", "NearOff", "FarOff"};
constexpr const char* kMicrophoneNames[ImpulseSet::kMicrophones] = {
    "Dynamic_441", "Condenser_84", "Condenser_87", "Condenser_414", "Dynamic_57", "Dynamic_421"};
constexpr int kMovedCabinet = 2;  // 1x12_Bass: its NearAxis entry stands last

}  // namespace

// If the constructor throws, the static stays unbuilt and the next call tries again.
const ImpulseSet& ImpulseSet::Get() {
  static const ImpulseSet set;
  return set;
}

ImpulseSet::ImpulseSet() {
  const std::size_t bytes = static_cast<std::size_t>(
      lm_cabinet_impulses_end - reinterpret_cast<const char*>(lm_cabinet_impulses_begin));
  // A build that embedded the wrong file must not hand out samples past its end.
  if (bytes != sizeof(float) * kLength * kEntries)
    throw std::logic_error("embedded cabinet impulse data has the wrong size");

  struct Named {
    std::string name;
    Kind kind;
    int cabinet;
  };
  // The list must end up with exactly kEntries names, as the last loop indexes it unchecked: 1
  // flat, 63 + 1 cabinet impulses, 6 microphones and 16 impedance responses make 87.
  std::vector<Named> order;
  order.push_back({"Flat", Kind::kFlat, -1});
  // Leaving out one position moves the later cabinets down by one: cabinet 1 has entries 5 to 8,
  // cabinet 2 only 9 to 11, and cabinet 3 starts at 12 instead of 13.
  for (int c = 0; c < kCabinets; ++c)
    for (int p = 0; p < 4; ++p)
      if (c != kMovedCabinet || p != 0)
        order.push_back(
            {std::string("Cabinet_") + kCabinetWords[c] + "_" + kPositions[p], Kind::kCabinet, c});
  order.push_back({std::string("Cabinet_") + kCabinetWords[kMovedCabinet] + "_" + kPositions[0],
                   Kind::kCabinet, kMovedCabinet});
  // With cabinet -1, ImpedanceOf would answer 70 for these, which is a microphone, so it must be
  // asked about cabinet impulses only.
  for (const char* name : kMicrophoneNames) order.push_back({name, Kind::kMicrophone, -1});
  // Cabinet c lands at 71 + c, the sum ImpedanceOf relies on; for entry 64, of cabinet 2, it gives
  // 73.
  for (int c = 0; c < kCabinets; ++c)
    order.push_back({std::string("Cabinet_") + kCabinetWords[c] + "_Imped", Kind::kImpedance, c});

  for (int i = 0; i < kEntries; ++i) {
    const Named& named = order[static_cast<std::size_t>(i)];
    const bool measured = named.kind == Kind::kCabinet || named.kind == Kind::kMicrophone;
    // The span points straight into the embedded data, so no samples are copied; entry 64 starts
    // at sample 524288.
    entries_[static_cast<std::size_t>(i)] =
        Entry{named.name,
              named.kind,
              named.cabinet,
              std::span<const float>(
                  lm_cabinet_impulses_begin + static_cast<std::size_t>(i) * kLength, kLength),
              kSampleRate,
              measured ? 3.0f : 0.0f,
              1000.0f,
              1.0f,
              named.kind == Kind::kImpedance};
  }
}

}  // namespace AudioEngine::VL2
