#pragma once
// Shared helpers of the DSP tests: seeded random signals, naive references, and a guard that
// forces the generic family for one scope.

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "dsp/TBuffer.h"
#include "dsp/TDSPObject.h"

namespace TDSP::support {

inline std::vector<float> RandomSignal(uint32_t n, uint32_t seed, float low = -1.0f, float high = 1.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> d(low, high);
    std::vector<float> v(n);
    for (float& x : v) x = d(generator);
    return v;
}

inline std::unique_ptr<TBuffer> BufferOf(const std::vector<float>& values, const char* name = "") {
    std::unique_ptr<TBuffer> b(CreateTBuffer(static_cast<uint32_t>(values.size()), 44100.0f, name));
    if (!values.empty()) b->Copy(values.data(), static_cast<uint32_t>(values.size()));
    return b;
}

inline std::vector<float> ValuesOf(const TBuffer& b) { return std::vector<float>(b.Data(), b.Data() + b.Size()); }

// X[k] = (1/N) Σ x[n] e^(−2πi kn/N), k = 0 … N/2, in double precision.
inline std::vector<std::complex<double>> NaiveSpectrum(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> bins(n / 2 + 1), twiddle(n);
    for (size_t i = 0; i < n; ++i) twiddle[i] = std::polar(1.0, -2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t t = 0; t < n; ++t) sum += static_cast<double>(x[t]) * twiddle[(k * t) % n];
        bins[k] = sum / static_cast<double>(n);
    }
    return bins;
}

// y[t] = Σ h[k] x[t − k] for t < x.size(), in double precision.
inline std::vector<double> NaiveConvolution(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t) {
        double sum = 0.0;
        size_t kmax = std::min(h.size(), t + 1);
        for (size_t k = 0; k < kmax; ++k) sum += static_cast<double>(h[k]) * x[t - k];
        y[t] = sum;
    }
    return y;
}

class GenericFamilyScope {
public:
    explicit GenericFamilyScope(bool generic = true) : mWas(IsGenericFamilyForced()) { ForceGenericFamily(generic); }
    ~GenericFamilyScope() { ForceGenericFamily(mWas); }
    GenericFamilyScope(const GenericFamilyScope&) = delete;
    GenericFamilyScope& operator=(const GenericFamilyScope&) = delete;

private:
    bool mWas;
};

}  // namespace TDSP::support
