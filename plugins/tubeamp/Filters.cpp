/*
 * Designs the amp's recursive filters, generates its noise, and runs the output stage and the
 * cabinet's convolution. The design methods turn frequency, gain and Q into coefficients through
 * warp, and magnitude evaluates those same coefficients. Feedback terms carry the sign that lets
 * the recursion add them. A redesign leaves the filter state alone, so a running filter continues
 * from its last samples.
 */
#include "plugins/tubeamp/Filters.h"

#include <array>
#include <complex>
#include <cstring>

namespace Emberamp {

namespace {
#include "plugins/tubeamp/generated/CabinetTables.inc"

// Magnitude of (b0 + b1 z^-1 + b2 z^-2) / (1 - a1 z^-1 - a2 z^-2) at f.
double biquadMagnitude(double b0, double b1, double b2, double a1, double a2, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 - a1 * z1 - a2 * z2));
}

struct Warp {
    double w, k;
};
// The limit moves w as well as k: at a rate of 22050 Hz, a filter set to 11025 Hz is designed at
// 9922.5 Hz.
Warp warp(double f, double fs) {
    f = std::fmin(f, kHighestFraction * fs);
    const double w = 2.0 * kPi * f;
    return {w, w / std::tan(kPi * f / fs)};
}
}  // namespace

// The fixed start value and the 31 discarded draws give every new source the same sequence.
NoiseSource::NoiseSource() {
    std::uint32_t s = 1;
    for (auto& pair : words_) {
        for (auto& word : pair) {
            s = s * 2891336453u + 1u;
            word = s;
        }
    }
    for (int i = 0; i < 31; ++i) draw();
}

// Both indices step down together and wrap from 0 to 16, which keeps them ten slots apart on the
// ring of 17. The two new words are stored in swapped order.
std::uint32_t NoiseSource::draw() {
    const std::uint32_t z = rotl(words_[p1_][0], 19) + words_[p2_][0];
    const std::uint32_t y = rotl(words_[p1_][1], 27) + words_[p2_][1];
    words_[p1_][0] = y;
    words_[p1_][1] = z;
    if (--p1_ < 0) p1_ = 16;
    if (--p2_ < 0) p2_ = 16;
    return y;
}

// Puts random bits under the exponent 0x3FF, which gives a double in [1, 2), then subtracts 1; y =
// 0 yields exactly 0.
double NoiseSource::uniform() {
    const std::uint32_t y = draw();
    const std::uint64_t bits = (static_cast<std::uint64_t>(0x3FF00000u | (y & 0xFFFFFu)) << 32) | y;
    double r;
    std::memcpy(&r, &bits, sizeof r);
    return r - 1.0;
}

// gain_ is linear. The low shelf has gain_ at 0 Hz (4 a w2 over 4 w2) and 1 at Nyquist; the high
// shelf is the reverse.
void ShelfFilter::design() {
    const auto [w, k] = warp(frequency_, rate_);
    const double a = gain_, ra = std::sqrt(a), w2 = w * w, k2 = k * k, wkq = w * k / q_;
    if (kind_ == Kind::Low) {
        const double a0 = k2 + w2 + wkq;
        b0_ = (k2 + ra * wkq + a * w2) / a0;
        b1_ = (2.0 * a * w2 - 2.0 * k2) / a0;
        b2_ = (a * w2 + k2 - ra * wkq) / a0;
        a1_ = -(2.0 * w2 - 2.0 * k2) / a0;
        a2_ = -(w2 + k2 - wkq) / a0;
    } else {
        const double a0 = w2 + k2 + wkq;
        b0_ = (w2 + ra * wkq + a * k2) / a0;
        b1_ = (2.0 * w2 - 2.0 * a * k2) / a0;
        b2_ = (w2 + a * k2 - ra * wkq) / a0;
        a1_ = -(2.0 * w2 - 2.0 * k2) / a0;
        a2_ = -(w2 + k2 - wkq) / a0;
    }
}

double ShelfFilter::magnitude(double f) const {
    return biquadMagnitude(b0_, b1_, b2_, a1_, a2_, f, rate_);
}

// Raising Q with a boost makes gain 2 the exact inverse of gain 0.5 at the same q_. b1 would equal
// -a1_, so it has no field.
void PeakFilter::design() {
    const auto [w, k] = warp(frequency_, rate_);
    const double q = gain_ > 1.0 ? q_ * gain_ : q_;
    const double w2 = w * w, k2 = k * k, wkq = w * k / q;
    const double a0 = k2 + w2 + wkq;
    b0_ = (k2 + w2 + gain_ * wkq) / a0;
    b2_ = (w2 + k2 - gain_ * wkq) / a0;
    a1_ = -(2.0 * w2 - 2.0 * k2) / a0;
    a2_ = -(w2 + k2 - wkq) / a0;
}

double PeakFilter::magnitude(double f) const {
    return biquadMagnitude(b0_, -a1_, b2_, a1_, a2_, f, rate_);
}

// Gain is 1 at 0 Hz and 0 at Nyquist. b2 equals b0_, so it is not stored.
void LowPassSection::design() {
    const auto [w, k] = warp(frequency_, rate_);
    const double w2 = w * w, k2 = k * k, wkq = w * k / q_;
    const double a0 = w2 + k2 + wkq;
    b0_ = w2 / a0;
    b1_ = 2.0 * w2 / a0;
    a1_ = (2.0 * k2 - 2.0 * w2) / a0;
    a2_ = (wkq - k2 - w2) / a0;
}

double LowPassSection::magnitude(double f) const {
    return biquadMagnitude(b0_, b1_, b0_, a1_, a2_, f, rate_);
}

namespace {
// Corner and damping of the output stage's three sections, from the values of its RC network.
double corner(double lc) { return 1.0 / (2.0 * kPi * std::sqrt(lc)); }
double damping(double a, double b) { return 1.0 / (std::sqrt(a) + std::sqrt(b)); }
}  // namespace

OutputFilter::OutputFilter()
    : s1_(corner(1.2e-9), damping(0.12, 0.08333333333333334)),
      s2_(corner(6.768e-10), damping(0.2127659574468085, 0.30638297872340425)),
      s3_(corner(1.2408e-9), damping(0.5617021276595745, 0.39007092198581556)) {}

// The limits lie midway between common rates, such as 46050 between 44100 and 48000, so the
// nearest one wins: 50000 gives band 1.
int CabinetFilter::bandForRate(double fs) {
    if (fs < 46050.0) return 0;
    if (fs < 68100.0) return 1;
    if (fs < 92100.0) return 2;
    if (fs < 136200.0) return 3;
    if (fs < 184200.0) return 4;
    return 5;
}

const double* CabinetFilter::taps(int band) {
    return kCabinetTaps[static_cast<std::size_t>(band)].data();
}

// S2 and S3 both need S1's output, so it is copied before S3 overwrites x.
void OutputFilter::process(double* x, double* scratch, int n) {
    s1_.process(x, n);
    std::memcpy(scratch, x, sizeof(double) * static_cast<std::size_t>(n));
    s2_.process(scratch, n);
    s3_.process(x, n);
    for (int i = 0; i < n; ++i) x[i] = weightB_ * scratch[i] + weightA_ * x[i];
}

// history_ begins with the 255 inputs before the piece, so the kernel can reach back from its
// first sample. After a piece of 36, entries 36 to 290 move to the front; the ranges overlap,
// hence memmove. out_ takes the result because the kernel may write past count.
void CabinetFilter::process(double* x, int n) {
    const double* table = taps(band_);
    constexpr int kKept = kTaps - 1;
    for (int done = 0; done < n;) {
        const int count = n - done < kChunk ? n - done : kChunk;
        std::memcpy(history_ + kKept, x + done, sizeof(double) * static_cast<std::size_t>(count));
        fir_(table, kTaps, history_ + kKept, out_, count);
        std::memcpy(x + done, out_, sizeof(double) * static_cast<std::size_t>(count));
        std::memmove(history_, history_ + count, sizeof(double) * kKept);
        done += count;
    }
}

void CabinetFilter::reset() {
    for (double& v : history_) v = 0.0;
}

}  // namespace Emberamp
