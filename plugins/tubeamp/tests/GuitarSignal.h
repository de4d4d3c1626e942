// A guitar-like test signal: plucked strings (decaying harmonics, brighter at the attack), a
// strummed chord and single notes over each other, so the amp sees attacks, sustain, quiet tails
// and the clipping region, as it does from a real instrument. Deterministic at any rate.
#pragma once

#include <cmath>
#include <vector>

namespace EmberampTest {

inline std::vector<float> guitarSignal(double rate, double seconds) {
    struct Pluck {
        double start, frequency, level;
    };
    // An E major strum (low to high, 12 ms apart), then a bent single note and a quiet double stop.
    const Pluck plucks[] = {{0.000, 82.41, 0.30},  {0.012, 123.47, 0.25}, {0.024, 164.81, 0.22},
                            {0.036, 207.65, 0.20}, {0.048, 246.94, 0.18}, {0.060, 329.63, 0.16},
                            {0.110, 392.00, 0.45}, {0.170, 110.00, 0.05}, {0.172, 146.83, 0.05}};
    const int n = static_cast<int>(rate * seconds);
    std::vector<float> out(static_cast<std::size_t>(n), 0.0f);
    constexpr double kTwoPi = 6.283185307179586;
    for (const Pluck& p : plucks) {
        for (int i = static_cast<int>(p.start * rate); i < n; ++i) {
            const double t = i / rate - p.start;
            double v = 0.0;
            for (int h = 1; h <= 12; ++h) {
                const double decay = std::exp(-t * (3.0 + 2.5 * h));
                v += decay / h * std::sin(kTwoPi * p.frequency * h * t + 0.7 * h);
            }
            const double attack = std::min(1.0, t * 2000.0);  // half a millisecond of pick contact
            out[static_cast<std::size_t>(i)] += static_cast<float>(p.level * attack * v);
        }
    }
    return out;
}

}  // namespace EmberampTest
