/*
 * Turns a continuous supply network into per-sample update matrices and runs them. The constructor
 * does the costly part: DiscretiseSupply works in double precision, its results are narrowed to
 * float, and the rectifier law is sheared by k_. Step picks the StepStates for the state count,
 * which predicts the states without the new rectifier current, reads that current from the sheared
 * spline and corrects the states with it. What passes from one sample to the next is x_,
 * uPrevious_ and iPrevious_, and LoadInitialState rewinds all three.
 */
#include "engine/models/amp/KMethodSolver.h"

#include <stdexcept>

#include "engine/framework/LinearAlgebra.h"

namespace AudioEngine::VL2 {

namespace {

// Far below the rounding step of a supply voltage, so a state of 400 comes through unchanged,
// while one of 1e-30 is absorbed and comes back as 0.
constexpr float kKMethodBias = 1e-18f;

struct KMethodTerms {
  std::array<double, KMethodSolver::kMaxStates * KMethodSolver::kMaxStates> ha{};
  std::array<double, KMethodSolver::kMaxStates * KMethodSolver::kInputs> hb{};
  std::array<double, KMethodSolver::kMaxStates> hc{};
  double k = 0.0;
};

// The network's a and the resulting ha keep a row stride of kMaxStates whatever n is; h is packed
// at stride n for the inversion.
KMethodTerms DiscretiseSupply(const PowerAmpSupplyNetwork& net, double sampleRate) {
  constexpr int S = KMethodSolver::kMaxStates;
  constexpr int I = KMethodSolver::kInputs;
  const int n = net.states;
  if (n < 1 || n > S) throw std::runtime_error("supply network: state count out of range");
  // Written as a negation so that a NaN rate is refused too.
  if (!(sampleRate > 0.0)) throw std::runtime_error("supply network: sample rate not positive");
  const double alpha = 2.0 * sampleRate;
  double h[S * S] = {};
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) h[r * n + c] = (r == c ? alpha : 0.0) - net.a[r * S + c];
  if (GaussJordanInvert(h, n) != 0) throw std::runtime_error("supply network: singular matrix");

  KMethodTerms terms;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      double sum = 0.0;
      for (int m = 0; m < n; ++m) sum += h[r * n + m] * ((m == c ? alpha : 0.0) + net.a[m * S + c]);
      terms.ha[static_cast<std::size_t>(r * S + c)] = sum;
    }
    for (int j = 0; j < I; ++j) {
      double sum = 0.0;
      for (int m = 0; m < n; ++m) sum += h[r * n + m] * net.b[m * I + j];
      terms.hb[static_cast<std::size_t>(r * I + j)] = sum;
    }
    double sum = 0.0;
    for (int m = 0; m < n; ++m) sum += h[r * n + m] * net.c[m];
    terms.hc[static_cast<std::size_t>(r)] = sum;
  }
  double k = net.f;
  // For the first model's network at 48 kHz, alpha is 96000 and hc[0] about 10000 / 96000 = 0.104,
  // so k is about -0.104 - 50.042 = -50.146.
  for (int r = 0; r < n; ++r) k += net.d[r] * terms.hc[static_cast<std::size_t>(r)];
  terms.k = k;
  return terms;
}

}  // namespace

// The lambda fills ha_, hb_, hc_ and k_ while shear_ is being initialised. That works because they
// are declared before shear_; declared after it, their default initialisers would wipe the values.
// The network is kept by pointer and must outlive the solver.
KMethodSolver::KMethodSolver(const PowerAmpSupplyNetwork& network,
                             const AudioMath::CurveDouble& rectifier, double sampleRate)
    : network_(&network), states_(network.states), shear_([&] {
        const KMethodTerms terms = DiscretiseSupply(network, sampleRate);
        for (std::size_t i = 0; i < ha_.size(); ++i) ha_[i] = static_cast<float>(terms.ha[i]);
        for (std::size_t i = 0; i < hb_.size(); ++i) hb_[i] = static_cast<float>(terms.hb[i]);
        for (std::size_t i = 0; i < hc_.size(); ++i) hc_[i] = static_cast<float>(terms.hc[i]);
        k_ = static_cast<float>(terms.k);
        try {
          return AudioMath::SplineCubicShear(rectifier, k_);
        } catch (const std::invalid_argument& error) {
          throw std::runtime_error(std::string("supply network: ") + error.what());
        }
      }()) {
  LoadInitialState();
}

void KMethodSolver::LoadInitialState() {
  for (int r = 0; r < kMaxStates; ++r) x_[static_cast<std::size_t>(r)] = network_->x[r];
  for (int j = 0; j < kInputs; ++j)
    uPrevious_[static_cast<std::size_t>(j)] = network_->uPrevious[j];
  iPrevious_ = 0.0f;
}

template <int N>
void KMethodSolver::StepStates(const float* u) {
  constexpr int n = N;
  // Each row reads all the old states, so q collects the results and x_ is left alone until every
  // row is done.
  float q[kMaxStates] = {};
  float sum[kInputs];
  for (int j = 0; j < kInputs; ++j) sum[j] = u[j] + uPrevious_[static_cast<std::size_t>(j)];
  for (int r = 0; r < n; ++r) {
    float acc = hc_[static_cast<std::size_t>(r)] * iPrevious_;
    for (int c = 0; c < n; ++c)
      acc += ha_[static_cast<std::size_t>(r * kMaxStates + c)] * x_[static_cast<std::size_t>(c)];
    for (int j = 0; j < kInputs; ++j)
      acc += hb_[static_cast<std::size_t>(r * kInputs + j)] * sum[j];
    q[r] = acc;
  }
  float p = 0.0f;
  for (int r = 0; r < n; ++r) p += network_->d[r] * q[r];
  for (int j = 0; j < kInputs; ++j) p += network_->e[j] * u[j];
  // Since v = p + k i, the spline is entered at p = v - k i: with k = -50, a law giving 0.1 at v =
  // 1 is looked up at 1 + 5 = 6.
  const auto i = static_cast<float>(shear_.Evaluate(p));
  for (int r = 0; r < n; ++r) {
    const float x = q[r] + hc_[static_cast<std::size_t>(r)] * i;
    // Adding and removing the bias sends a subnormal state to zero.
    x_[static_cast<std::size_t>(r)] = (x + kKMethodBias) - kKMethodBias;
  }
  for (int j = 0; j < kInputs; ++j) uPrevious_[static_cast<std::size_t>(j)] = u[j];
  iPrevious_ = i;
}

void KMethodSolver::Step(const float* u) {
  // The supplies have two to four states; a known count lets the compiler unroll every loop.
  switch (states_) {
    case 1:
      return StepStates<1>(u);
    case 2:
      return StepStates<2>(u);
    case 3:
      return StepStates<3>(u);
    case 4:
      return StepStates<4>(u);
    default:
      return StepStates<kMaxStates>(u);
  }
}

}  // namespace AudioEngine::VL2
