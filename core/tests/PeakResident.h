#pragma once
// What hostile input made the process hold at its worst: its peak resident size, and the most
// that peak may grow while such input is refused.
#include <sys/resource.h>

#include <cstdint>

namespace quillfen::testing {

// A sanitizer's shadow memory and its quarantine of freed blocks multiply whatever the process
// holds: there the figure is left to the plain builds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr uint64_t kPeakGrowth = UINT64_MAX;
#else
inline constexpr uint64_t kPeakGrowth = uint64_t(32) << 20;
#endif

inline uint64_t PeakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) * 1024;
}

}  // namespace quillfen::testing
