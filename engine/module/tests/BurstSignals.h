#pragma once
// A signal heard after a burst of non-finite samples, beside the same signal heard after silence
// in the burst's place: a model that comes back to rest plays the second from where the signal
// starts as it plays the first.

#include <cstddef>
#include <limits>
#include <vector>

namespace BurstSignals {

struct AfterABurst {
  std::vector<float> hurt;    // silence, NaN/+Inf/-Inf in turn, then the signal
  std::vector<float> spared;  // silence all the way to the signal
  std::size_t start = 0;      // where the signal begins in both
};

// Eight slices of 64 frames of silence, three of the burst, then `signal`.
inline AfterABurst After(const std::vector<float>& signal) {
  AfterABurst pair;
  pair.hurt.assign(64 * 8, 0.0f);
  for (int k = 0; k < 64 * 3; ++k)
    pair.hurt.push_back(k % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                        : k % 3 == 1 ? std::numeric_limits<float>::infinity()
                                     : -std::numeric_limits<float>::infinity());
  pair.start = pair.hurt.size();
  pair.spared.assign(pair.start, 0.0f);
  pair.hurt.insert(pair.hurt.end(), signal.begin(), signal.end());
  pair.spared.insert(pair.spared.end(), signal.begin(), signal.end());
  return pair;
}

}  // namespace BurstSignals
