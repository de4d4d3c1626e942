#include "engine/models/amp/PowerAmpData.h"

// The generated curve tables go into read-only data as they are (see PowerAmpData.h for the
// record layout); the generator script reproduces the file and a test compares them. This file
// is compiled on its own so that the build knows it depends on the embedded file.
asm(".section .rodata\n"
    ".balign 16\n"
    ".globl lm_power_amp_tables_begin\n"
    ".hidden lm_power_amp_tables_begin\n"
    "lm_power_amp_tables_begin:\n"
    ".incbin \"" LM_POWER_AMP_TABLES
    "\"\n"
    ".globl lm_power_amp_tables_end\n"
    ".hidden lm_power_amp_tables_end\n"
    "lm_power_amp_tables_end:\n"
    ".previous\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const std::uint8_t lm_power_amp_tables_begin[];
__attribute__((visibility("hidden"))) extern const std::uint8_t lm_power_amp_tables_end[];
}

namespace AudioEngine::VL2 {

std::span<const std::uint8_t> PowerAmpTableFile() {
  return {lm_power_amp_tables_begin,
          static_cast<std::size_t>(lm_power_amp_tables_end - lm_power_amp_tables_begin)};
}

}  // namespace AudioEngine::VL2
