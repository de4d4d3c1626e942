/*
 * Mixes a recirculating echo of the input with the dry signal, in a plate and a room variety.
 * UpdateParameters turns changed parameter values into gains, filter coefficients and sizes, which
 * ProcessBlock then applies to the audio. Start lays out the delay positions, clears the lines and
 * sets running_; before that, and after Stop, ProcessBlock copies its input through and returns 0.
 * The layout depends on the size, so a size change that affects it restarts a running effect and
 * cuts its tail. Setup calls hold lock_ through ReverbHold while they touch the lines.
 */
#include "engine/dsp/MixerReverbs.h"

#include <algorithm>
#include <cmath>

namespace mixer {

namespace {
// Holds the mutex for a scope, so it is released on an exception as well as on return. SetFormat
// holds it while UpdateParameters may call Start, which locks again on the same thread, so the
// mutex must allow nested locking.
struct ReverbHold {
  explicit ReverbHold(utils::CMutex& m) : mutex(m) { mutex.Lock(); }
  ~ReverbHold() { mutex.Unlock(); }
  utils::CMutex& mutex;
};

// The tables here and the two default tables share the order of the enum below. Level comes before
// Size, hence controller 104 ahead of 103.
const char* const kNames[5] = {"Time", "Color", "Density", "Level", "Size"};
const int kControllers[5] = {89, 90, 102, 104, 103};
const float kRamps[5] = {0.0002f, 0.0002f, -1.0f, 0.0002f, -1.0f};
const char* const kUnits[5] = {"s", "Hz", "", "", ""};
const int kPlateDefaults[5] = {64, 64, 64, 34, 64};
const int kRoomDefaults[5] = {40, 64, 64, 64, 16};
enum { Time, Color, Density, Level, Size };
}  // namespace

// ------------------------------------------------------------------------------------------------
// Plate

const EffectDescriptor& TPlateReverb::Descriptor() {
  static const EffectDescriptor d = {
      112, 1220, "Plate Reverb", 1, 1, 1, 5, kPlateDefaults, kNames, kControllers, kRamps, kUnits};
  return d;
}

TPlateReverb::TPlateReverb(IEffectOwner* owner)
    : CAutomatedEffect(owner, &Descriptor(), 0),
      scratch_(kChunk, 0.0f),
      highPass_(utils::CreateBilinFilter()) {
  if (!highPass_) throw std::bad_alloc();
  // Usable before the first SetFormat: set up for 44100 Hz.
  SetFormat(2, 44100);
}

void TPlateReverb::SetFormat(int channels, int sampleRate) {
  ReverbHold hold(lock_);
  // The base takes the format first, because the diffuser lengths and the damping below are
  // computed from sampleRate_.
  CAutomatedEffect::SetFormat(channels, sampleRate);
  highPass_->SetFormat(1, sampleRate);
  highPass_->DesignHighPass(376.98f);
  const float rate = sampleRate_;
  // In seconds, truncated to whole samples: at 44100 Hz they give 210, 158, 560 and 409.
  const float lengths[4] = {0.004765f, 0.00359f, 0.012718f, 0.009295f};
  for (int k = 0; k < 4; ++k) {
    diffusers_[k].SetChannels(1);
    diffusers_[k].SetLength(static_cast<int>(rate * lengths[k]));
  }
  for (auto& t : tank_) t.assign(kTank, 0.0f);
  // The damping depends on the rate, so it has to be recomputed even though no parameter value has
  // moved.
  MarkAllChanged();
  UpdateParameters();
}

// Reports each value in the parameter's own unit. For v from 0 to 1, Time runs from 0.8 s to about
// 13.9 s and Color from 2000 to 16000 Hz; the rest are truncated percentages, so 0.349 gives 34.
// The Time and Color formulas are repeated in UpdateParameters and have to change together with
// it.
int TPlateReverb::SetParameterByController(int controller, float v) {
  switch (controller) {
    case 89:
      return Report(controller, v, static_cast<float>(0.8 * std::pow(3.0, 2.6 * v)));
    case 90:
      return Report(controller, v, static_cast<float>(2000.0 * std::exp2(3.0 * v)));
    case 102:
    case 103:
    case 104:
      return Report(controller, v, std::trunc(100.0f * v));
    default:
      return kNoController;
  }
}

void TPlateReverb::UpdateParameters() {
  if (Changed(Time)) {
    time_ = static_cast<float>(0.8 * std::pow(3.0, 2.6 * Value(Time)));
    // A factor of 0.001 is a fall of 60 dB, so a gain of decay_ once per 0.3 s fades the sound by
    // 60 dB in time_ seconds. With time_ at 3 s it is 0.001 to the power 0.1, about 0.5.
    decay_ = static_cast<float>(std::pow(0.001, 0.3 / time_));
  }
  if (Changed(Color)) {
    const double k = std::exp2(3.0 * Value(Color));
    // The cosine is at most 1, where the constants bring c to about -1, so c * c - 1 does not go
    // negative under the root. The pole a lies between 0 and 1, and p_ = 1 - a gives the one-pole
    // low-pass unit gain at DC. At 44100 Hz and Color 0, c is about -1.024, q_ about 0.80 and p_
    // about 0.20.
    const double c = (std::cos(k * 2000.0 / sampleRate_ * 3.1415) - 1.4142) * 2.4142928;
    const double a = -c - std::sqrt(c * c - 1.0);
    p_ = static_cast<float>(1.0 - a);
    q_ = static_cast<float>(a);
  }
  if (Changed(Density)) {
    // Values from 0 to 1 give a density_ of 0.3 to 0.9. The first two gains then span 0.225 to
    // 0.675 and the last two 0.1875 to 0.5625, below the 1 at which an all-pass would stop
    // decaying.
    density_ = 0.6f * Value(Density) + 0.3f;
    diffusers_[0].SetGain(0.75f * density_);
    diffusers_[1].SetGain(0.75f * density_);
    diffusers_[2].SetGain(0.625f * density_);
    diffusers_[3].SetGain(0.625f * density_);
  }
  if (Changed(Level)) level_ = Value(Level);
  if (Changed(Size)) {
    // Size acts as a switch here: values from 0 to just under 1/128 truncate to 0 and select the
    // small table, larger ones the large table. Only a flip between the two restarts the effect,
    // since Layout runs from Start.
    const int small = static_cast<int>(128.0f * Value(Size)) == 0 ? 1 : 0;
    if (small != small_) {
      small_ = small;
      if (running_) {
        Stop();
        Start();
      }
    }
  }
}

// Table entries are seconds, in the order of the position enum. The delay between two points of a
// buffer is the difference of their positions: with the large table at 44100 Hz, Aw is 7584 and Ar
// 6241, so A's all-pass is 1343 samples long. At, Bt, Ct and Dt are 0, the oldest end of each
// buffer.
void TPlateReverb::Layout() {
  static const double kLarge[kPositions] = {0.171995461,
                                            0.141519278,
                                            0.195283443,
                                            0.106145121,
                                            0.17204082,
                                            0.149433106,
                                            0.185238093,
                                            0.124852605,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0.0393877551,
                                            0.130272105,
                                            0.101315193,
                                            0.0641950145,
                                            0.0112471655,
                                            0.156122446,
                                            0.0931972787,
                                            0.0893877521,
                                            0.0344444439,
                                            0.144331068,
                                            0.00628117891,
                                            0.041201815,
                                            0.0961678028,
                                            0.150090709};
  static const double kSmall[kPositions] = {0.0859637186,
                                            0.0707256272,
                                            0.0976417214,
                                            0.0530385487,
                                            0.0859863982,
                                            0.0747165531,
                                            0.0926077068,
                                            0.0624263026,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0.0190249439,
                                            0.0651473925,
                                            0.0506575964,
                                            0.0321315192,
                                            0.00562358275,
                                            0.0780952349,
                                            0.0466213152,
                                            0.0446712002,
                                            0.0171882082,
                                            0.072131522,
                                            0.00315192738,
                                            0.0205668937,
                                            0.0480725616,
                                            0.0750340149};
  const double* table = small_ == 1 ? kSmall : kLarge;
  for (int i = 0; i < kPositions; ++i)
    pos_[i] = static_cast<int>(table[i] * sampleRate_) & (kTank - 1);
}

void TPlateReverb::Start() {
  ReverbHold hold(lock_);
  highPass_->Reset();
  for (auto& d : diffusers_) d.Reset();
  for (auto& t : tank_) std::fill(t.begin(), t.end(), 0.0f);
  Layout();
  direction_ = 0;
  // Halfway through a sweep, so that the moving read positions swing to both sides of where Layout
  // put them.
  steps_ = 16;
  samples_ = 0;
  dampA_ = dampC_ = 0.0f;
  running_ = true;
}

// The taps keep moving: only the tank, the diffusers and the filters forget.
void TPlateReverb::Rest() {
  ReverbHold hold(lock_);
  highPass_->Reset();
  for (auto& d : diffusers_) d.Reset();
  for (auto& t : tank_) std::fill(t.begin(), t.end(), 0.0f);
  dampA_ = dampC_ = 0.0f;
}

void TPlateReverb::Stop() {
  ReverbHold hold(lock_);
  if (running_)
    for (auto& d : diffusers_) d.SetClearOnResize(false);
  running_ = false;
}

// Sums the input to mono, high-passes and diffuses it in scratch_, then feeds it to A and C. A
// runs into B, B into C, C into D and D back into A, with decay_ applied on the way into A and C
// and the damping on the way into B and D. frames must not exceed kChunk, the length of scratch_.
// A frame's dry input is read before its output is written, so out may equal in if the channel
// counts match.
int TPlateReverb::ProcessBlock(float* out, const float* in, int frames) {
  const int inCh = inputChannels_ < 2 ? 1 : 2;
  const int outCh = outputChannels_ < 2 ? 1 : 2;
  if (!running_) {
    // Mono input goes to both outputs; a mono output takes the left input.
    for (int j = 0; j < frames; ++j)
      for (int c = 0; c < outCh; ++c) out[j * outCh + c] = in[j * inCh + std::min(c, inCh - 1)];
    return 0;
  }
  float* s = scratch_.data();
  for (int j = 0; j < frames; ++j) s[j] = inCh == 2 ? in[2 * j] + in[2 * j + 1] : in[j];
  highPass_->Process(s, s, frames);
  for (auto& d : diffusers_) d.AllPass(s, s, frames);

  float* A = tank_[0].data();
  float* B = tank_[1].data();
  float* C = tank_[2].data();
  float* D = tank_[3].data();
  constexpr int mask = kTank - 1;
  constexpr int kModulationPeriod = 1600;
  const float g = decay_, p = p_, q = q_;
  // Stereo input was summed above, so its wet gain is half the mono one. The square roots make wet
  // and dry power complementary: a level of 0.25 gives 0.5 and 0.866. level_ must lie within 0 to
  // 1, or one of the roots is NaN.
  const float m = std::sqrt(level_) * (inCh == 2 ? 0.1f : 0.2f);
  const float n = std::sqrt(1.0f - level_);
  int* P = pos_;
  float dampA = dampA_, dampC = dampC_;  // locals: the tank's stores cannot touch them

  // The damped decay all-passes and the output taps of frame j, t frames past the positions.
  const auto decayAndOutput = [&](int j, int t) __attribute__((always_inline)) {
    // The damped end of A enters B's all-pass, whose gain of 0.5 has the opposite sign to the 0.7
    // of A and C. The all-pass output replaces the sample at the read position and travels on to
    // Bt, so one buffer serves as all-pass and plain delay in turn. C and D work the same way.
    const float f = utils::Flush(A[P[At] + t] * p + dampA * q);
    dampA = f;
    B[P[Br] + t] += 0.5f * f;
    B[P[Bw] + t] = f - 0.5f * B[P[Br] + t];
    const float l = utils::Flush(C[P[Ct] + t] * p + dampC * q);
    dampC = l;
    D[P[Dr] + t] += 0.5f * l;
    D[P[Dw] + t] = l - 0.5f * D[P[Dr] + t];

    const float inL = in[j * inCh], inR = in[j * inCh + inCh - 1];
    // The two sides share no tap and draw on all four buffers with mixed signs, which makes them
    // differ although the tank is fed in mono.
    const float wetL = A[P[A1] + t] + A[P[A2] + t] - B[P[B1] + t] + B[P[B3] + t] - C[P[C1] + t] -
                       D[P[D1] + t] - D[P[D3] + t];
    const float wetR = C[P[C3] + t] + C[P[C2] + t] - D[P[D2] + t] + D[P[D4] + t] - A[P[A3] + t] -
                       B[P[B2] + t] - B[P[B4] + t];
    if (outCh == 2) {
      out[2 * j] = wetL * m + inL * n;
      out[2 * j + 1] = wetR * m + inR * n;
    } else {
      out[j] = (wetL + wetR) * 0.5f * m + inL * n;
    }
  };
  const auto advance = [&](int frames) {
    for (int i = 0; i < kPositions; ++i) P[i] = (P[i] + frames) & mask;
  };

  for (int j = 0; j < frames;) {
    const float x = s[j];
    if (samples_ >= kModulationPeriod) {
      // One frame on which the A and C all-passes' read positions move by one sample.
      samples_ = 0;
      // The modulating frame is not counted in samples_, so a step follows every 1600 plain
      // frames. From the initial 16 the delay shortens for 16 steps, then lengthens for 33,
      // shortens for 33 and so on. A's 1343 samples at 44100 Hz thus range from 1327 to 1360.
      if (++steps_ > 32) {
        steps_ = 0;
        direction_ ^= 1;
      }
      const float eA = D[P[Dt]] * g + x;
      const float eC = B[P[Bt]] * g + x;
      if (direction_ == 1) {
        // Moving back lands on the sample that the previous frame already turned into all-pass
        // output, so it is read again but not reduced a second time.
        P[Ar] = (P[Ar] - 1) & mask;
        P[Cr] = (P[Cr] - 1) & mask;
        A[P[Aw]] = eA + 0.7f * A[P[Ar]];
        C[P[Cw]] = eC + 0.7f * C[P[Cr]];
      } else {
        // The read position covers two samples in this frame. Both need the subtraction, or the
        // first would run on down the delay unprocessed; the write uses the second.
        A[P[Ar]] -= 0.7f * eA;
        P[Ar] = (P[Ar] + 1) & mask;
        A[P[Ar]] -= 0.7f * eA;
        A[P[Aw]] = 0.7f * A[P[Ar]] + eA;
        C[P[Cr]] -= 0.7f * eC;
        P[Cr] = (P[Cr] + 1) & mask;
        C[P[Cr]] -= 0.7f * eC;
        C[P[Cw]] = 0.7f * C[P[Cr]] + eC;
      }
      decayAndOutput(j, 0);
      advance(1);
      ++j;
      continue;
    }
    // Until the next modulation and the first position's wrap, every position moves on
    // with the frame: plain offsets from where they stand.
    int run = std::min(frames - j, kModulationPeriod - samples_);
    // samples_ is below the period here and positions are below kTank, so run is at least 1 and
    // the loop advances. A position at 32760 limits run to 8, after which advance wraps it to 0.
    for (int i = 0; i < kPositions; ++i) run = std::min(run, kTank - P[i]);
    for (int t = 0; t < run; ++t) {
      const float xt = s[j + t];
      const float eA = D[P[Dt] + t] * g + xt;
      const float eC = B[P[Bt] + t] * g + xt;
      // The all-pass output is the delayed sample less 0.7 of the input, and the write takes the
      // input plus 0.7 of that output. The subtraction therefore has to come before the write.
      A[P[Ar] + t] -= 0.7f * eA;
      A[P[Aw] + t] = 0.7f * A[P[Ar] + t] + eA;
      C[P[Cr] + t] -= 0.7f * eC;
      C[P[Cw] + t] = eC + 0.7f * C[P[Cr] + t];
      decayAndOutput(j + t, t);
    }
    samples_ += run;
    advance(run);
    j += run;
  }
  dampA_ = dampA;
  dampC_ = dampC;
  return frames;
}

// ------------------------------------------------------------------------------------------------
// Room

const EffectDescriptor& TRoomReverb::Descriptor() {
  static const EffectDescriptor d = {112,           1225,   "Room Reverb", 1,      1,     1, 5,
                                     kRoomDefaults, kNames, kControllers,  kRamps, kUnits};
  return d;
}

TRoomReverb::TRoomReverb(IEffectOwner* owner)
    : CAutomatedEffect(owner, &Descriptor(), 0), scratch_(kChunk, 0.0f) {
  for (Line& l : lines_) l.data.assign(2 * kLine, 0.0f);
  SetFormat(2, 44100);
}

void TRoomReverb::SetFormat(int channels, int sampleRate) {
  ReverbHold hold(lock_);
  CAutomatedEffect::SetFormat(channels, sampleRate);
  // This marks Size as well, so a running effect is restarted and its lines are laid out for the
  // new rate.
  MarkAllChanged();
  UpdateParameters();
}

// For v from 0 to 1, Time runs from 0.1 to 0.9 s and Color from about 1197 to 11000 Hz.
// UpdateParameters uses the same curves, with Color in radians per second: 69113 is about 2 pi
// times 11000.
int TRoomReverb::SetParameterByController(int controller, float v) {
  switch (controller) {
    case 89:
      return Report(controller, v, static_cast<float>(0.1 * std::pow(3.0, 2.0 * v)));
    case 90:
      return Report(controller, v, static_cast<float>(11000.0 * std::exp2(-3.2 * (1.0 - v))));
    case 102:
    case 103:
    case 104:
      return Report(controller, v, std::trunc(100.0f * v));
    default:
      return kNoController;
  }
}

// The stereo wet gain is half the mono one because ProcessBlock adds both inputs. The mix is
// linear, unlike the plate's: a level of 0.5 with stereo input gives 0.5 dry and 0.075 wet.
void TRoomReverb::UpdateMix() {
  wet_ = (inputChannels_ < 2 ? 0.3f : 0.15f) * level_;
  dry_ = 1.0f - level_;
}

void TRoomReverb::UpdateParameters() {
  if (Changed(Time)) time_ = static_cast<float>(0.1 * std::pow(3.0, 2.0 * Value(Time)));
  if (Changed(Color)) w_ = static_cast<float>(69113.0 * std::exp2(-3.2 * (1.0 - Value(Color))));
  if (Changed(Density)) density_ = Value(Density);
  if (Changed(Level)) {
    level_ = Value(Level);
    UpdateMix();
  }
  if (Changed(Size)) {
    // From 0.01 to 0.04 s for values from 0 to 1. It has to be stored before the restart, because
    // Layout reads it.
    size_ = 0.03f * Value(Size) + 0.01f;
    if (running_) {
      Stop();
      Start();
    }
  }
  if (Changed(Time) || Changed(Color) || Changed(Size)) {
    // Treats size_ + 0.104 s as one trip round a line and finds the gain per trip that falls 60 dB
    // in time_. With size_ at 0.016 and time_ at 0.3 the exponent is 0.4 and a about 0.063.
    const double a = std::pow(0.001, (size_ + 0.104) / time_);
    // K is 0, so g0_ and g1_ both come to a and g2_ to 1, apart from rounding. The audio loop uses
    // loopGain_.
    const float K = sampleRate_ * 2.0f * 0.0f;
    const float r = 1.0f / (K + w_);
    const float m = static_cast<float>(a * w_);
    g0_ = (K + m) * r;
    g1_ = (m - K) * r;
    g2_ = (w_ - K) * r;
    loopGain_ = static_cast<float>(a);
  }
}

// Samples enter at W and leave for the feedback at F; section p is an all-pass from X[p] down to
// Y[p]. After h samples the signal meets section 2, which encloses 3 and 4, and then section 0,
// which encloses 1. Y[2] and X[0] are the same cell, as are F and Y[0], so the sections join
// without a gap. The right line's slightly different times keep the sides from sounding alike.
void TRoomReverb::Layout() {
  const float rate = sampleRate_;
  auto t = [&](float c) { return static_cast<int>(c * rate); };
  const int b = t(0.066f), l = t(0.064f), h = static_cast<int>(size_ * rate);
  Line& L = lines_[0];
  Line& R = lines_[1];
  L.F = 0;
  L.W = b + t(0.036f) + h;
  const int lx[5] = {b, t(0.045f), b + t(0.036f), b + t(0.0093f), b + t(0.032f)};
  const int ly[5] = {0, t(0.015f), b, b + t(0.001f), b + t(0.01f)};
  R.F = 0;
  R.W = l + t(0.038f) + h;
  const int rx[5] = {l, t(0.045f), l + t(0.038f), l + t(0.0103f), l + t(0.032f)};
  const int ry[5] = {0, t(0.014f), l, l + t(0.001f), l + t(0.02f)};
  const float gains[5] = {0.1f, 0.4f, 0.3f, 0.6f, 0.4f};
  for (int k = 0; k < 5; ++k) {
    L.X[k] = lx[k] & (kLine - 1);
    L.Y[k] = ly[k] & (kLine - 1);
    R.X[k] = rx[k] & (kLine - 1);
    R.Y[k] = ry[k] & (kLine - 1);
    L.G[k] = R.G[k] = gains[k];
  }
  L.W &= kLine - 1;
  R.W &= kLine - 1;
}

void TRoomReverb::Start() {
  ReverbHold hold(lock_);
  for (Line& l : lines_) {
    l.s1 = l.s2 = 0.0f;
    // All positions are masked to kLine, so the first kLine samples are the ones the loop touches.
    std::fill(l.data.begin(), l.data.begin() + kLine, 0.0f);
  }
  Layout();
  running_ = true;
}

int TRoomReverb::ProcessBlock(float* out, const float* in, int frames) {
  const int inCh = inputChannels_ < 2 ? 1 : 2;
  const int outCh = outputChannels_ < 2 ? 1 : 2;
  if (!running_) {
    for (int j = 0; j < frames; ++j)
      for (int c = 0; c < outCh; ++c) out[j * outCh + c] = in[j * inCh + std::min(c, inCh - 1)];
    return 0;
  }
  constexpr int mask = kLine - 1;
  // A constant far below hearing rides on the input, so that the lines and their all-pass
  // sections settle on it instead of decaying into subnormal numbers after the sound stops
  // (the loop flush alone cannot reach the all-pass sections' values).
  constexpr float kGuard = 1e-18f;
  for (int j = 0; j < frames; ++j) {
    const float inL = in[j * inCh], inR = in[j * inCh + inCh - 1];
    const float x = (inCh == 2 ? inL + inR : inL) + kGuard;
    float a[2], b[2];
    for (int k = 0; k < 2; ++k) {
      Line& ln = lines_[k];
      float* d = ln.data.data();
      // X[0] and F are read before the sections change those cells in this frame. Reading them
      // later would alter both the output and the feedback.
      a[k] = d[ln.X[0]];
      // The loop filter's numerator and denominator cancel at half the sample rate; run as
      // the plain loop gain it amounts to, so that no marginally stable pole can grow.
      const float y = dsp::FlushDenormal(loopGain_ * d[ln.F]);
      ln.s2 = y;
      ln.s1 = d[ln.F];
      d[ln.W] = y + x;
      // The literal 0.1 equals G[0] in Layout; the two have to change together.
      d[ln.Y[0]] -= 0.1f * d[ln.X[0]];
      d[ln.X[0]] += 0.1f * d[ln.Y[0]];
      b[k] = d[ln.Y[0]];
    }
    for (int p = 1; p < 5; ++p)
      for (Line& ln : lines_) {
        float* d = ln.data.data();
        // The same in-place all-pass as section 0. Section 2 changes the cell of X[0] after
        // section 0 has used it, so the order of the sections matters.
        d[ln.Y[p]] -= ln.G[p] * d[ln.X[p]];
        d[ln.X[p]] += ln.G[p] * d[ln.Y[p]];
      }
    if (outCh == 2) {
      out[2 * j] = dry_ * inL + wet_ * (b[0] + a[0]);
      out[2 * j + 1] = dry_ * inR + wet_ * (b[1] + a[1]);
    } else {
      out[j] = dry_ * inL + wet_ * 0.5f * (b[0] + a[0] + b[1] + a[1]);
    }
    for (Line& ln : lines_) {
      ln.F = (ln.F + 1) & mask;
      ln.W = (ln.W + 1) & mask;
      for (int p = 0; p < 5; ++p) {
        ln.X[p] = (ln.X[p] + 1) & mask;
        ln.Y[p] = (ln.Y[p] + 1) & mask;
      }
    }
  }
  return frames;
}

}  // namespace mixer
