#pragma once
// The test signal of the engine benches: a low string with a decaying fifth above it, plucked
// twice a second, 97 slices long.

#include <cmath>
#include <cstdint>
#include <vector>

namespace lm_bench {

inline std::vector<float> GuitarLike(std::uint32_t frames, float rate, double amplitude = 1.0) {
    std::vector<float> x(frames * 97);
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        x[n] = static_cast<float>(
            amplitude * (0.6 * std::sin(2 * M_PI * 110 * t) +
                         0.3 * std::sin(2 * M_PI * 330 * t) * std::exp(-3 * std::fmod(t, 0.5))));
    }
    return x;
}

}  // namespace lm_bench
