/*
 * Computes a window curve once, at construction, and keeps it in a buffer that Apply multiplies
 * into a signal. WindowValues picks the formula by type; an unknown type gives zeros, which
 * silence whatever they are applied to.
 */
#include "dsp/TWindow.h"

#include <cmath>
#include <new>
#include <vector>

namespace TDSP {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Hamming(uint32_t n) {
    std::vector<float> w(n);
    // A single point has no spacing, so the step is 0 and the division by n − 1 is avoided.
    const float g = n > 1 ? static_cast<float>(2.0 * kPi / (n - 1)) : 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        w[i] = static_cast<float>(0.54 - 0.46 * std::cos(static_cast<double>(g) * i));
    return w;
}

std::vector<float> WindowValues(uint32_t type, uint32_t n) {
    std::vector<float> w(n, 0.0f);
    switch (type) {
        case kHamming:
            return Hamming(n);
        case kTaperedHamming: {
            const double half = n / 2.0;
            const double g = half > 1.0 ? 2.0 * kPi / (half - 1.0) : 0.0;
            auto h = [g](uint32_t i) { return static_cast<float>(0.54 - 0.46 * std::cos(g * i)); };
            for (uint32_t i = 0; i < n; ++i) w[i] = 1.0f;
            for (uint32_t i = 0; i < n / 4; ++i) w[i] = h(i);
            // The second half of a Hamming curve of n / 2 points goes to the end of the window,
            // its first half to the start, with ones between. For n = 16, points 0–3 rise from
            // 0.08 to about 0.95, 4–11 are 1 and 12–15 fall back.
            for (uint32_t i = n / 4; i < n / 2; ++i) w[n / 2 + i] = h(i);
            return w;
        }
        case kSine:
        case kSineSquared: {
            const float g = n > 1 ? static_cast<float>(kPi / (n - 1)) : 0.0f;
            for (uint32_t i = 0; i < n; ++i) {
                double s = std::sin(static_cast<double>(g) * i);
                w[i] = static_cast<float>(type == kSine ? s : s * s);
            }
            return w;
        }
        case kHammingOverlap4: {
            std::vector<float> h = Hamming(n);
            const uint32_t q = n / 4;
            for (uint32_t i = 0; i < n; ++i) {
                float sum = h[(i + q) % n] + h[i] + h[(i + 2 * q) % n] + h[(i + 3 * q) % n];
                // With n a multiple of 4, points a quarter apart share the same sum, so four
                // copies shifted by n / 4 add up to 1. Hamming values start at 0.08, so the sum is
                // never zero.
                w[i] = h[i] / sum;
            }
            return w;
        }
        case kTriangle: {
            const float s = n ? 2.0f / static_cast<float>(n) : 0.0f;
            float v = 0.0f;
            // The rise adds before storing and the fall stores before subtracting, which makes the
            // halves mirror each other: n = 4 gives 0.5, 1, 1, 0.5.
            for (uint32_t i = 0; i < n; ++i) {
                if (i < n / 2) {
                    v += s;
                    w[i] = v;
                } else {
                    w[i] = v;
                    v -= s;
                }
            }
            return w;
        }
        default:
            return w;
    }
}

}  // namespace

TWindow::TWindow(uint32_t type, uint32_t size, const DString& name) : TDSPObject(name) {
    mWindow = CreateTBuffer(size, 44100.0f, "Window Buffer");
    if (!mWindow) throw std::bad_alloc();
    std::vector<float> values = WindowValues(type, size);
    if (mWindow->Size() == size && size) mWindow->Copy(values.data(), size);
}

void TWindow::Apply(TBuffer& buffer) const { buffer.Multiply(*mWindow); }

std::unique_ptr<TWindow> CreateTWindow(uint32_t type, uint32_t size, const DString& name) {
    try {
        return std::make_unique<TWindow>(type, size, ObjectName(name, "TWindow"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
