/*
 * Derives the preamp's rate-dependent coefficients and runs audio through oversampling filters
 * around a per-sample cascade of clipper stages and networks. setSampleRate picks a band, splits
 * its tap tables by phase and passes the internal rate on to the stages and networks, whose
 * constants come from makeStage and makeNetwork. processChunk interpolates a piece into per-phase
 * buffers, runs the cascade in time order and decimates back into the caller's buffer. The input
 * and stream buffers carry filter history from one piece to the next.
 */
#include "plugins/tubeamp/TubePreamp.h"

#include "plugins/tubeamp/Filters.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace Emberamp {

namespace {
#include "plugins/tubeamp/generated/OversamplingTables.inc"

constexpr double kTwoPi = 2.0 * kPi;

// (s + 2 pi f)
std::array<double, 2> realFactor(double f) { return {kTwoPi * f, 1.0}; }
// (s + 2 pi re)^2 + (2 pi im)^2
std::array<double, 3> complexPair(double re, double im) {
    const double a = kTwoPi * re, b = kTwoPi * im;
    return {a * a + b * b, 2.0 * a, 1.0};
}

// Multiplies polynomials in ascending powers of s: {a, 1} times {b, 1} gives {ab, a + b, 1, 0}.
// Terms above s^3 are dropped, so the product must stay within degree 3.
template <std::size_t N, std::size_t M>
std::array<double, 4> times(const std::array<double, N>& p, const std::array<double, M>& q) {
    std::array<double, 4> r{};
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < M; ++j)
            if (i + j < 4) r[i + j] += p[i] * q[j];
    return r;
}
std::array<double, 4> scale(std::array<double, 4> p, double g) {
    for (double& v : p) v *= g;
    return p;
}
template <std::size_t N>
std::array<double, 4> widen(const std::array<double, N>& p) {
    std::array<double, 4> r{};
    for (std::size_t i = 0; i < N && i < 4; ++i) r[i] = p[i];
    return r;
}
const std::array<double, 2> kS{0.0, 1.0};
}  // namespace

TubeStage::TubeStage(double gain, double feedbackDb, double corner)
    : gain_(gain), feedbackDb_(feedbackDb), corner_(corner) {
    setSampleRate(88200.0);
}

void TubeStage::setSampleRate(double fs) {
    // b is the held-signal gain relative to G. A settled loop has gain G / (1 + k G), so k = (1 /
    // b - 1) / G makes it G b: at -7.8 dB, b is 0.407, k G is 1.455 and 53.1 falls to about 21.6.
    // The loop also speeds the state up by 1 / b, which the factor b in h_ cancels, leaving the
    // pole at corner_.
    const double b = std::pow(10.0, feedbackDb_ / 20.0);
    k_ = feedbackDb_ == 0.0 ? 0.0 : (1.0 / b - 1.0) / gain_;
    h_ = kTwoPi * corner_ * b / fs;
    kG_ = k_ * gain_;
    halfH_ = h_ / 2.0;
}

void Network::setSampleRate(double fs) {
    rate_ = fs;
    // The bilinear constant K in s = K (1 - z^-1) / (1 + z^-1), chosen so that 1 kHz maps exactly
    // onto itself.
    const double k = kTwoPi * 1000.0 / std::tan(kPi * 1000.0 / fs);
    // The network's order: a second-order one must not gain a pole at z = -1 that only a
    // rounding-exact zero would cancel.
    int order = 0;
    for (int n = 0; n < 4; ++n)
        if (num_[n] != 0.0 || den_[n] != 0.0) order = n;
    // s^n -> K^n (1 - z^-1)^n (1 + z^-1)^(order - n), after multiplying through by (1 + z^-1)^order.
    auto expand = [k, order](const std::array<double, 4>& p) {
        std::array<double, 4> z{};
        double kn = 1.0;
        for (int n = 0; n <= order; ++n, kn *= k) {
            std::array<double, 4> poly{1.0, 0.0, 0.0, 0.0};
            // Multiplies poly by n factors (1 - z^-1), then by order - n factors (1 + z^-1). j
            // runs downwards so that poly[j - 1] still holds its old value. Order 2 with n = 1
            // gives {1, 0, -1, 0}.
            for (int i = 0; i < order; ++i) {
                const double sign = i < n ? -1.0 : 1.0;
                for (int j = 3; j > 0; --j) poly[j] += sign * poly[j - 1];
            }
            for (int j = 0; j < 4; ++j) z[j] += p[n] * kn * poly[j];
        }
        return z;
    };
    const auto bz = expand(num_), az = expand(den_);
    for (int j = 0; j < 4; ++j) b_[j] = bz[j] / az[0];
    // Stored negated so that process can add the feedback terms; magnitude subtracts them again to
    // rebuild the denominator.
    for (int j = 1; j < 4; ++j) a_[j - 1] = -az[j] / az[0];
}

double Network::magnitude(double f) const {
    // This is z^-1 on the unit circle, so zn steps through the delays 0 to 3.
    const std::complex<double> z = std::polar(1.0, -kTwoPi * f / rate_);
    std::complex<double> num = 0, den = 1, zn = 1;
    for (int j = 0; j < 4; ++j, zn *= z) {
        num += b_[j] * zn;
        if (j > 0) den -= a_[j - 1] * zn;
    }
    return std::abs(num / den);
}

// Stages B and C have 0 dB feedback, so k_ is exactly zero and process skips the integration for
// them.
TubeStage TubePreamp::makeStage(char which) {
    switch (which) {
        case 'A':
            return TubeStage(53.1, -7.8, 120.0);
        case 'B':
            return TubeStage(53.1, 0.0, 80.0);
        default:
            return TubeStage(37.1, 0.0, 80.0);
    }
}

// The result has all-zero coefficients and outputs zero until its setSampleRate is called.
Network TubePreamp::makeNetwork(int which) {
    // Poles and zeros of the interstage and tone networks; the leading factor is their gain at
    // high frequencies, the s factor their DC block.
    const auto one = std::array<double, 1>{1.0};
    switch (which) {
        case 0:
            return Network(
                scale(times(times(kS, realFactor(318.31)), realFactor(720.48)), 0.99413),
                times(times(realFactor(8.533), realFactor(666.90)), realFactor(1667.24)));
        case 1:
            return Network(scale(times(kS, realFactor(720.48)), 0.99394),
                           times(times(realFactor(22.505), realFactor(1380.28)), one));
        default:
            // The complex zero pair lies about 643 Hz from the origin of the s-plane, which gives
            // this network its dip in the mids.
            return Network(
                scale(times(kS, complexPair(316.947, 559.429)), 0.63149),
                times(times(realFactor(16.238), realFactor(198.537)), realFactor(1814.43)));
    }
}

TubePreamp::TubePreamp()
    : fir_(firKernel()),
      a_(makeStage('A')),
      b_(makeStage('B')),
      c_(makeStage('C')),
      n1_(makeNetwork(0)),
      n2_(makeNetwork(1)),
      n3_(makeNetwork(2)) {
    setSampleRate(44100.0);
}

RateBand TubePreamp::bandForRate(double fs) {
    // Filters are designed for the band's nominal rate, not for fs: a 50000 Hz host runs them as
    // if at 96000 Hz internally.
    if (fs < 46050.0) return {2, 44100.0, 0};
    if (fs < 72000.0) return {2, 48000.0, 1};
    if (fs < 144000.0) return {1, 96000.0, 2};
    return {1, 192000.0, 3};
}

const double* TubePreamp::interpolationTaps(int band) {
    return kInterpolationTaps[static_cast<std::size_t>(band)].data();
}
const double* TubePreamp::decimationTaps(int band) {
    return kDecimationTaps[static_cast<std::size_t>(band)].data();
}

void TubePreamp::setSampleRate(double fs) {
    band_ = bandForRate(fs);
    const double* interp = interpolationTaps(band_.index);
    const double* decim = decimationTaps(band_.index);
    const int factor = band_.factor;
    for (int p = 0; p < factor; ++p)
        for (int k = 0; k < kRing / factor; ++k) {
            interpPhase_[p][k] = interp[p + factor * k];
            decimPhase_[p][k] = decim[factor * k + factor - 1 - p];
        }
    const double internal = internalRate();
    // First-order high-pass by the bilinear transform, prewarped so that its 500 Hz corner stays
    // exact at the internal rate.
    const double c = 1.0 / std::tan(kPi * 500.0 / internal);
    hpG_ = c / (c + 1.0);
    hpK_ = (c - 1.0) / (c + 1.0);
    a_.setSampleRate(internal);
    b_.setSampleRate(internal);
    c_.setSampleRate(internal);
    n1_.setSampleRate(internal);
    n2_.setSampleRate(internal);
    n3_.setSampleRate(internal);
}

// A block of 150 runs as pieces of 64, 64 and 22; the kept history makes the cuts inaudible in the
// result.
void TubePreamp::process(double* x, int n) {
    for (int done = 0; done < n; done += kChunk)
        processChunk(x + done, n - done < kChunk ? n - done : kChunk);
}

void TubePreamp::processChunk(double* x, int n) {
    const int factor = band_.factor, taps = kRing / factor;
    std::memcpy(input_ + kKept, x, sizeof(double) * static_cast<std::size_t>(n));
    for (int p = 0; p < factor; ++p)
        fir_(interpPhase_[p], taps, input_ + kKept, interpolated_[p], n);
    // Phases run inside the sample loop because the cascade is recursive and must see its inputs
    // in time order.
    for (int i = 0; i < n; ++i)
        for (int p = 0; p < factor; ++p)
            stream_[p][kKept + i] = cascade(interpolated_[p][i] * 0.008);
    // The newest cascade output (the last phase) meets decim[0]; the sum runs from it backwards.
    for (int p = factor - 1; p >= 0; --p)
        fir_(decimPhase_[p], taps, stream_[p] + kKept, decimated_[p], n);
    if (factor == 2) {
        for (int i = 0; i < n; ++i) x[i] = decimated_[1][i] + decimated_[0][i];
    } else {
        std::memcpy(x, decimated_[0], sizeof(double) * static_cast<std::size_t>(n));
    }
    // Keeps the newest 31 samples in front of the next piece. The ranges overlap when n is below
    // 31, hence memmove.
    std::memmove(input_, input_ + n, sizeof(double) * kKept);
    for (auto& stream : stream_) std::memmove(stream, stream + n, sizeof(double) * kKept);
}

void TubePreamp::reset() {
    for (double& v : input_) v = 0.0;
    for (auto& stream : stream_)
        for (double& v : stream) v = 0.0;
    hpX1_ = hpY1_ = 0.0;
    a_.reset();
    b_.reset();
    c_.reset();
    n1_.reset();
    n2_.reset();
    n3_.reset();
}

}  // namespace Emberamp
