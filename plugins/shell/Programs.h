#pragma once
// The shell's programs as stored engine states, and the bank chunk that carries all of them:
// a 32-bit little-endian program count, then per program its name length, name bytes, state
// length and state bytes (names without terminator, states with the engine's final NUL).
//
// A bank comes from the host's files, so every count, length and offset is checked against the
// chunk's size: reading stops at the first program that does not fit whole, and the programs
// after it keep what they held.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Wrapfold {

inline constexpr int kProgramCount = 100;

struct ProgramRecord {
    std::string name;
    std::vector<char> state;  // empty: no state
};

// The bank chunk of the records, in index order.
std::vector<char> WriteBank(const std::vector<ProgramRecord>& records);
// Reads a bank over the first records; returns how many programs were replaced. `announced`, when
// given, receives the program count the chunk declares (0 when it is too short to hold one).
int ReadBank(const void* data, std::size_t size, std::vector<ProgramRecord>& records,
             std::uint64_t* announced = nullptr);
// Whether chunk data is an engine state text rather than a bank ("<?xm" first).
bool LooksLikeState(const void* data, std::size_t size);

}  // namespace Wrapfold
