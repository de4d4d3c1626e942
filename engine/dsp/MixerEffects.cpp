#include "engine/dsp/MixerEffects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "engine/dsp/RealTimeEff.h"

namespace mixer {

namespace {

template <class T>
std::unique_ptr<T> Made(T* p) {
  if (!p) throw std::bad_alloc();
  return std::unique_ptr<T>(p);
}

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

// ================================================================================================
// Stereo compressor

namespace {
const int kCompDefaults[6] = {28, 35, 105, 114, 64, 64};
const char* const kCompNames[6] = {"Attack", "Release", "Drive", "Ratio", "Spread", "Sidechain"};
const int kCompControllers[6] = {114, 115, 116, 117, 118, 12};
const float kCompRamps[6] = {0.0002f, 0.0002f, 0.0002f, 0.00004f, 0.0002f, 0.0002f};
const char* const kCompUnits[6] = {"ms", "s", "dB", "", "dB", ""};
enum { kAttack, kRelease, kDrive, kRatio, kSpread, kSidechain };
}  // namespace

const EffectDescriptor& StereoCompressor::Descriptor() {
  static const EffectDescriptor d = {
      112,           1259,       "Compressor for Master", 2,          2,         2, 6,
      kCompDefaults, kCompNames, kCompControllers,        kCompRamps, kCompUnits};
  return d;
}

void StereoCompressor::Channel::DesignNetwork() {
  const double f = C1 * R3, g = C2 * R2;
  const double L = 2 * fs * ((C1 + C2) * R3 * R2 + (f + g) * R1);
  const double m = R3 * R2 * C1 * C2 * R1 * fs * fs;
  const double h = R1 + R2 + R3;
  const double o = 4 * m + h;
  const double r = 1.0 / (L + o);
  const double a1 = r * (2 * h - 8 * m), a2 = r * (o - L);
  f1[0] = r * (R3 + 2 * fs * C2 * R3 * R2);
  f1[1] = 2 * r * R3;
  f1[2] = r * (R3 - 2 * fs * C2 * R3 * R2);
  f2[0] = r * (R2 + 2 * fs * C1 * R3 * R2);
  f2[1] = 2 * r * R2;
  f2[2] = r * (R2 - 2 * fs * C1 * R3 * R2);
  f1[3] = f2[3] = a1;
  f1[4] = f2[4] = a2;
  release1 = std::pow(10.0, -(2.0 / fs) / f);
  release2 = std::pow(10.0, -(2.0 / fs) / g);
}

void StereoCompressor::Channel::SetShelf(double x) {
  const double A = std::pow(10.0, x / 20), B = std::exp2(-x / 6);
  const double a = 1.0 / (1.923077 * A);
  const double d = 1.0 / (200 * a * B + 2 * fs * a);
  sb0 = d * (2 * fs + 200);
  sb1 = d * (200 - 2 * fs);
  sa1 = d * (200 * a * B - 2 * fs * a);
}

void StereoCompressor::Channel::SetRatio(double r) {
  ratio = r;
  ratioLevel = ratio * level;
  invRatio = 1.0 / ratio;
}

void StereoCompressor::Channel::SetLevel(double linear) {
  level = linear;
  ratioLevel = ratio * level;
}

void StereoCompressor::Channel::Clear() {
  Ea = Eb = 0;
  for (double& v : h1) v = 0;
  for (double& v : h2) v = 0;
  sx1 = sy1 = 0;
}

namespace {
inline double Tiny(double v, double limit) { return std::fabs(v) < limit ? 0.0 : v; }
inline double Detector(const double* c, double* h, double e) {
  const double y =
      c[0] * e + c[1] * h[0] + c[2] * h[1] - Tiny(c[3] * h[2], 1e-37) - Tiny(c[4] * h[3], 1e-37);
  h[1] = h[0];
  h[0] = e;
  h[3] = h[2];
  h[2] = y;
  return y;
}
}  // namespace

void StereoCompressor::Channel::Process(float* out, const float* in, int count) {
  for (int i = 0; i < count; ++i) {
    double gain = (invRatio - (Ea + Eb)) * ratioLevel;
    if (gain < 0.01) gain = 0.01;
    gains[i & 1023] = static_cast<float>(gain);
    const float y = static_cast<float>(in[i] * gain);
    out[i] = y;
    double s = sb0 * y + sb1 * sx1 - sa1 * sy1;
    if (std::fabs(s) < 1e-37) s = 0;
    sx1 = y;
    sy1 = s;
    const double e = std::fabs(s);
    if (e > Ea + Eb) {
      Ea = Detector(f1, h1, e);
      Eb = Detector(f2, h2, e);
    } else {
      Ea = Tiny(release1 * Ea, 1e-22);
      Eb = Tiny(release2 * Eb, 1e-22);
      h1[1] = h1[0];
      h1[0] = Ea;
      h1[3] = h1[2];
      h1[2] = Ea;
      h2[1] = h2[0];
      h2[0] = Eb;
      h2[3] = h2[2];
      h2[2] = Eb;
    }
  }
}

namespace {

// Two doubles in one vector (GCC's vector extensions: the target's vector unit where it has
// one, plain code where not).
using Pair = double __attribute__((vector_size(16)));
using PairF = float __attribute__((vector_size(8)));

inline Pair Tiny(Pair v, double limit) {
  const Pair upper = {limit, limit}, lower = -upper;
  return (v < upper && v > lower) ? Pair{} : v;
}

inline Pair Detector(const Pair* c, const Pair* h, Pair e) {
  return c[0] * e + c[1] * h[0] + c[2] * h[1] - Tiny(c[3] * h[2], 1e-37) - Tiny(c[4] * h[3], 1e-37);
}

}  // namespace

// Stereo in, mid and side through the two channels, stereo out. The channels run in the two
// lanes of a vector: Channel::Process's arithmetic, operation for operation, on both at once.
// Most samples release (the level is below the envelope in both channels), and that way is
// taken without looking at the detectors.
void StereoCompressor::RunMidSide(float* out, const float* in, int frames) {
  Channel& m = channels_[0];
  Channel& s = channels_[1];
  const Pair invRatio = {m.invRatio, s.invRatio}, ratioLevel = {m.ratioLevel, s.ratioLevel};
  const Pair sb0 = {m.sb0, s.sb0}, sb1 = {m.sb1, s.sb1}, sa1 = {m.sa1, s.sa1};
  const Pair release1 = {m.release1, s.release1}, release2 = {m.release2, s.release2};
  const Pair floor = {0.01, 0.01};
  Pair f1[5], f2[5], h1[4], h2[4];
  for (int k = 0; k < 5; ++k) {
    f1[k] = Pair{m.f1[k], s.f1[k]};
    f2[k] = Pair{m.f2[k], s.f2[k]};
  }
  for (int k = 0; k < 4; ++k) {
    h1[k] = Pair{m.h1[k], s.h1[k]};
    h2[k] = Pair{m.h2[k], s.h2[k]};
  }
  Pair Ea = {m.Ea, s.Ea}, Eb = {m.Eb, s.Eb}, sx1 = {m.sx1, s.sx1}, sy1 = {m.sy1, s.sy1};
  const float sideGain = sideGain_;
  for (int i = 0; i < frames; ++i) {
    const Pair envelope = Ea + Eb;
    Pair gain = (invRatio - envelope) * ratioLevel;
    gain = gain < floor ? floor : gain;
    const PairF meter = __builtin_convertvector(gain, PairF);
    m.gains[i & 1023] = meter[0];
    s.gains[i & 1023] = meter[1];
    const Pair x = {in[2 * i] + in[2 * i + 1], in[2 * i] - in[2 * i + 1]};
    const PairF y = __builtin_convertvector(x * gain, PairF);
    out[2 * i] = y[0] + sideGain * y[1];
    out[2 * i + 1] = y[0] - sideGain * y[1];
    const Pair yd = __builtin_convertvector(y, Pair);
    const Pair shelf = Tiny(sb0 * yd + sb1 * sx1 - sa1 * sy1, 1e-37);
    sx1 = yd;
    sy1 = shelf;
    const Pair e = shelf < Pair{} ? -shelf : shelf;
    const auto attack = e > envelope;
    Pair in1, in2;  // what the detectors' input histories take
    if (attack[0] | attack[1]) {
      const Pair a = Detector(f1, h1, e), b = Detector(f2, h2, e);
      Ea = attack ? a : Tiny(release1 * Ea, 1e-22);
      Eb = attack ? b : Tiny(release2 * Eb, 1e-22);
      in1 = attack ? e : Ea;
      in2 = attack ? e : Eb;
    } else {
      in1 = Ea = Tiny(release1 * Ea, 1e-22);
      in2 = Eb = Tiny(release2 * Eb, 1e-22);
    }
    h1[1] = h1[0], h1[0] = in1, h1[3] = h1[2], h1[2] = Ea;
    h2[1] = h2[0], h2[0] = in2, h2[3] = h2[2], h2[2] = Eb;
  }
  for (int k = 0; k < 4; ++k) {
    m.h1[k] = h1[k][0], s.h1[k] = h1[k][1];
    m.h2[k] = h2[k][0], s.h2[k] = h2[k][1];
  }
  m.Ea = Ea[0], s.Ea = Ea[1], m.Eb = Eb[0], s.Eb = Eb[1];
  m.sx1 = sx1[0], s.sx1 = sx1[1], m.sy1 = sy1[0], s.sy1 = sy1[1];
}

StereoCompressor::StereoCompressor(IEffectOwner* owner)
    : CAutomatedEffect(owner, &Descriptor(), 0) {
  for (Channel& c : channels_) {
    c.DesignNetwork();
    c.R2 = 3.0 / c.C2;
    c.DesignNetwork();
    c.SetLevel(std::pow(10.0, 0.3));
    c.SetRatio(3);
    c.SetShelf(-8);
  }
  UpdateParameters();
}

void StereoCompressor::SetFormat(int channels, int sampleRate) {
  CAutomatedEffect::SetFormat(channels, sampleRate);
  for (Channel& c : channels_) {
    c.fs = sampleRate;
    c.DesignNetwork();
    c.SetShelf(-8);
  }
  MarkAllChanged();
  UpdateParameters();
}

void StereoCompressor::Start() {
  for (Channel& c : channels_) c.Clear();
  running_ = true;
}

int StereoCompressor::SetParameterByController(int controller, float v) {
  switch (controller) {
    case 114:
      return Report(controller, v, 128 * v * 0.5555556f + 12);
    case 115:
      return Report(controller, v, 128 * v * 0.011111111f + 0.03f);
    case 116:
      return Report(controller, v, 30 * v - 15);
    case 117:
      return Report(controller, v, 128 * v * 0.025f + 1.5f);
    case 118:
      return Report(controller, v, 128 * v * 0.078125f - 5);
    default:
      return kNoController;
  }
}

void StereoCompressor::UpdateParameters() {
  if (Changed(kAttack)) {
    const double t = 128 * Value(kAttack) * 0.00055555557 + 0.012;
    for (Channel& c : channels_) {
      c.R1 = t / c.C1;
      c.DesignNetwork();
    }
  }
  if (Changed(kRelease)) {
    const double t = 128 * Value(kRelease) * 0.11111111 + 0.3;
    for (Channel& c : channels_) {
      c.R2 = t / c.C2;
      c.DesignNetwork();
    }
  }
  if (Changed(kSpread)) {
    spread_ = 128 * Value(kSpread) * 0.078125f - 5;
    sideGain_ = static_cast<float>(std::pow(10.0, (0.8 * spread_ - 6) / 20));
  }
  if (Changed(kDrive)) drive_ = 30 * Value(kDrive) - 15;
  if (Changed(kDrive) || Changed(kSpread)) {
    channels_[0].SetLevel(std::pow(10.0, drive_ / 20.0));
    channels_[1].SetLevel(std::pow(10.0, (0.2 * spread_ + drive_ + 6) / 20.0));
  }
  if (Changed(kRatio))
    for (Channel& c : channels_) c.SetRatio(128 * Value(kRatio) * 0.025 + 1);
  if (Changed(kSidechain))
    for (Channel& c : channels_) c.SetShelf(-16.0 * Value(kSidechain));
}

float StereoCompressor::GetMeterValue(int index) {
  const Channel& c = channels_[index == 0 ? 0 : 1];
  return static_cast<float>((c.invRatio - (c.Ea + c.Eb)) * c.ratio);
}

void StereoCompressor::CopyMeter(float* destination, int count) const {
  std::memcpy(destination, channels_[0].gains,
              sizeof(float) * static_cast<size_t>(std::clamp(count, 0, 1024)));
}

int StereoCompressor::ProcessBlock(float* out, const float* in, int frames) {
  if (inputChannels_ < 2) {
    channels_[0].Process(out, in, frames);
    return frames;
  }
  RunMidSide(out, in, frames);
  return frames;
}

// ================================================================================================
// Channel effect

namespace {
const int kChDefaults[6] = {64, 64, 64, 64, 0, 64};
const char* const kChNames[6] = {"High Gain", "Mid Gain", "Mid Freq", "Low Gain", "Comp", "Gain"};
const int kChControllers[6] = {68, 69, 16, 17, 18, 19};
const float kChRamps[6] = {0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f};
const char* const kChUnits[6] = {"dB", "dB", "Hz", "dB", "dB", "dB"};
enum { HighGain, MidGain, MidFreq, LowGain, Comp, OutGain };
}  // namespace

const EffectDescriptor& TChannelEffect2::Descriptor() {
  static const EffectDescriptor d = {112,      1223,    "Channel Effect", 1,        2,
                                     2,        6,       kChDefaults,      kChNames, kChControllers,
                                     kChRamps, kChUnits};
  return d;
}

void TChannelEffect2::Leveller::SetFormat(int ch, int r) {
  channels = ch;
  rate = r;
  filter->SetFormat(1, r);
  filter->DesignBilinear(0, 200, 1, 200);
  attack = static_cast<float>(1.0 - std::pow(10.0, -2.0 / (r * 0.005)));
  release = static_cast<float>(1.0 - std::pow(10.0, -2.0 / (r * 0.2)));
}

void TChannelEffect2::Leveller::Process(float* out, const float* in, int frames) {
  float* b = buffer.data();
  for (int j = 0; j < frames; ++j)
    b[j] = (channels < 2 ? std::fabs(in[j])
                         : (std::fabs(in[2 * j]) + std::fabs(in[2 * j + 1])) * 0.5f) *
           sensitivity;
  utils::ReciprocalOnePlus(b, frames);
  for (int j = 0; j < frames; ++j) {
    const float coefficient = gain > b[j] ? attack : release;
    gain += (b[j] - gain) * coefficient;
    out[j] = gain;
  }
  filter->Process(b, out, frames);
  if (channels < 2) {
    utils::Multiply(out, in, b, frames);
    utils::ScaleStereo(out, makeUp, makeUp, frames);
  } else {
    utils::MultiplyStereoByMono(out, in, b, frames);
    utils::ScaleStereo(out, makeUp, makeUp, 2 * frames);
  }
}

TChannelEffect2::TChannelEffect2(IEffectOwner* owner)
    : CAutomatedEffect(owner, &Descriptor(), 0),
      levelled_(2 * kChunk),
      scratch_(2 * kChunk),
      shelves_(Made(utils::CreateBiquadFilter())),
      mid_(Made(utils::CreateBiquadFilter())) {
  leveller_.filter = Made(utils::CreateBilinFilter());
  leveller_.buffer.assign(kChunk, 0.0f);
  leveller_.SetFormat(2, 44100);
  shelves_->SetFormat(2, 44100);
  mid_->SetFormat(2, 44100);
  UpdateParameters();
}

void TChannelEffect2::SetFormat(int channels, int sampleRate) {
  CAutomatedEffect::SetFormat(channels, sampleRate);
  MarkAllChanged();
  UpdateParameters();
}

void TChannelEffect2::SetInputChannels(int channels) {
  inputChannels_ = channels;
  const int rate = static_cast<int>(sampleRate_);
  shelves_->SetFormat(channels, rate);
  mid_->SetFormat(channels, rate);
  leveller_.SetFormat(channels, rate);
}

void TChannelEffect2::Start() {
  shelves_->Reset();
  mid_->Reset();
  leveller_.filter->Reset();
  leveller_.gain = 1;
  running_ = true;
}

int TChannelEffect2::SetParameterByController(int controller, float v) {
  switch (controller) {
    case 68:
    case 69:
    case 17:
    case 19:
      return Report(controller, v, 30 * (v - 0.5f));
    case 16:
      return Report(controller, v, static_cast<float>(220 * std::exp2(6.0 * v)));
    case 18:
      if (v == 0) return static_cast<int>(0x80000001u);
      return Report(controller, v, 20 * v);
    default:
      return kNoController;
  }
}

void TChannelEffect2::DesignShelves() {
  const double high = high_, low = low_;
  double b, a, e, d;
  if (high >= 0) {
    b = 10000 / std::exp2(high / 6);
    a = 10000;
  } else {
    b = 10000;
    a = 10000 / std::exp2(-high / 6);
  }
  if (low >= 0) {
    e = 70 * std::exp2(low / 6);
    d = 70;
  } else {
    e = 70;
    d = 70 * std::exp2(-low / 6);
  }
  const double c = std::pow(10.0, low / 20);
  b *= kTwoPi;
  a *= kTwoPi;
  e *= kTwoPi;
  d *= kTwoPi;
  const double g = d * a * 1e-9, h = e * b * 1e-9;
  shelves_->DesignBilinear(float(g * c), float((e + b) * g * c), float(g * c * e * b), float(h),
                           float((d + a) * h), float(h * d * a));
}

void TChannelEffect2::DesignMid() {
  const double A = std::pow(10.0, midGain_ / 20.0);
  const double f = midFreq_;
  mid_->DesignBilinear(1, float(A * 8.885680336640876 * f), float(39.47841760435743 * f * f), 1,
                       float(8.885680336640876 * f), float(39.47841760435743 * f * f));
}

void TChannelEffect2::UpdateParameters() {
  if (Changed(HighGain)) high_ = 30 * (Value(HighGain) - 0.5f);
  if (Changed(LowGain)) low_ = 30 * (Value(LowGain) - 0.5f);
  if (Changed(HighGain) || Changed(LowGain)) DesignShelves();
  if (Changed(MidGain)) midGain_ = 30 * (Value(MidGain) - 0.5f);
  if (Changed(MidFreq)) midFreq_ = static_cast<float>(220 * std::exp2(6.0 * Value(MidFreq)));
  if (Changed(MidGain) || Changed(MidFreq)) DesignMid();
  if (Changed(Comp)) {
    const float v = Value(Comp);
    if (v == 0) {
      levellerOn_ = false;
    } else {
      if (!levellerOn_) {
        leveller_.gain = 1;
        leveller_.filter->Reset();
      }
      levellerOn_ = true;
      const float x = 20 * v;
      leveller_.sensitivity = static_cast<float>(std::pow(10.0, x / 20));
      leveller_.makeUp = x < 0 ? 1.0f : static_cast<float>(std::pow(10.0, x / 26));
    }
  }
  if (Changed(OutGain))
    outGain_ = static_cast<float>(std::pow(10.0, 30 * (Value(OutGain) - 0.5) / 20));
}

int TChannelEffect2::ProcessBlock(float* out, const float* in, int frames) {
  const int inCh = inputChannels_ < 2 ? 1 : 2;
  const int outCh = outputChannels_ < 2 ? 1 : 2;
  if (levellerOn_) {
    leveller_.Process(levelled_.data(), in, frames);
    in = levelled_.data();
  }
  const bool shelving = high_ != 0 || low_ != 0, peaking = midGain_ != 0;
  if (inCh == outCh) {
    if (shelving && peaking) {
      shelves_->Process(scratch_.data(), in, frames);
      mid_->Process(out, scratch_.data(), frames);
    } else if (shelving) {
      shelves_->Process(out, in, frames);
    } else if (peaking) {
      mid_->Process(out, in, frames);
    } else if (out != in) {
      std::memcpy(out, in, sizeof(float) * static_cast<size_t>(frames * inCh));
    }
    if (outGain_ != 1.0f)
      for (int i = 0; i < frames * outCh; ++i) out[i] *= outGain_;
    return frames;
  }
  // One channel in, two out.
  const float* mono = in;
  if (shelving && peaking) {
    shelves_->Process(levelled_.data() + kChunk, in, frames);
    mid_->Process(scratch_.data(), levelled_.data() + kChunk, frames);
    mono = scratch_.data();
  } else if (shelving) {
    shelves_->Process(scratch_.data(), in, frames);
    mono = scratch_.data();
  } else if (peaking) {
    mid_->Process(scratch_.data(), in, frames);
    mono = scratch_.data();
  }
  const float g = outGain_;
  for (int j = 0; j < frames; ++j) out[2 * j] = out[2 * j + 1] = mono[j] * g;
  return frames;
}

// ================================================================================================
// Resonant cutoff

namespace {
const int kRcDefaults[5] = {67, 52, 4, 91, 2};
const char* const kRcNames[5] = {"Frequency", "Resonance", "Depth", "Rate", "Mode"};
const int kRcControllers[5] = {21, 22, 23, 24, 25};
const float kRcRamps[5] = {0.0002f, 0.0002f, 0.0002f, 0.0002f, -1.0f};
const char* const kRcUnits[5] = {"Hz", "", "", "Hz", ""};
enum { kFrequency, kResonance, kDepth, kRate, kMode };
}  // namespace

const EffectDescriptor& TResonantCutoff::Descriptor() {
  static const EffectDescriptor d = {112,      1203,    "ResonantCutoff", 1,        2,
                                     2,        5,       kRcDefaults,      kRcNames, kRcControllers,
                                     kRcRamps, kRcUnits};
  return d;
}

float TResonantCutoff::FastExp2(float s) {
  return std::bit_cast<float>(
      static_cast<int32_t>(std::rint(double(s) * 8388608.0 + 1064965184.0)));
}

TResonantCutoff::TResonantCutoff(IEffectOwner* owner, int context, int variant)
    : CAutomatedEffect(owner, &Descriptor(), context),
      scratch_(2 * kChunk),
      onePole_(Made(utils::CreateBilinFilter())),
      biquad1_(Made(utils::CreateBiquadFilter())),
      biquad2_(Made(utils::CreateBiquadFilter())),
      detector_(Made(utils::CreateLevelDetect())),
      envIn_(variant == 1 ? 0.1472407f : 0.03f),
      envFeedback_(variant == 1 ? 0.9509197f : 0.99f) {
  SetFormat(2, 44100);
}

void TResonantCutoff::SetFormat(int channels, int sampleRate) {
  CAutomatedEffect::SetFormat(channels, sampleRate);
  onePole_->SetFormat(channels, sampleRate);
  biquad1_->SetFormat(channels, sampleRate);
  biquad2_->SetFormat(channels, sampleRate);
  MarkAllChanged();
  RestartLfo();
  UpdateParameters();
}

void TResonantCutoff::SetInputChannels(int channels) {
  inputChannels_ = channels;
  detector_->SetFormat(channels, static_cast<int>(sampleRate_));
}

int TResonantCutoff::SetParameterByController(int controller, float v) {
  switch (controller) {
    case 21:
      return Report(controller, v, static_cast<float>(40 * std::exp2(9.0 * v)));
    case 22:
      return Report(controller, v, static_cast<float>(0.3 * std::pow(8.0, 2.4 * v)));
    case 23:
      return Report(controller, v, std::trunc(48 * v));
    case 24:
      return Report(controller, v, v * tempo_ / 60 * 2.8437521f);
    case 25:
      return Report(controller, v, v);
    default:
      return kNoController;
  }
}

void TResonantCutoff::RestartLfo() {
  float rate = rate_;
  if (std::fabs(rate - 60) < 1) rate = 60;
  rate_ = rate;
  lfoPhase_ = 0;
  lfoIncrement_ = 128 * (1 / sampleRate_) * (tempo_ / 60) * (rate / 60);
}

float TResonantCutoff::LfoStep() {
  if (lfoPhase_ >= 1) lfoPhase_ -= 1;
  lfoOutput_ = 2 * std::fabs(lfoPhase_ - 0.5f) - 1;
  lfoPhase_ += lfoIncrement_;
  return lfoOutput_;
}

void TResonantCutoff::Design() {
  const float cutoff = std::clamp(cutoff_, 40.0f, 40000.0f);
  const float q = std::clamp(q_, 0.3f, 30.0f);
  const float w = cutoff * 6.283f;
  auto second = [&](utils::BiquadFilter& f, float omega, float damping) {
    if (type_ == 1)
      f.DesignBandPass(omega, damping);
    else if (type_ == 2)
      f.DesignHighPass(omega, damping);
    else
      f.DesignLowPass(omega, damping);
  };
  if (poles_ == 1) {
    if (type_ == 2)
      onePole_->DesignHighPass(w);
    else
      onePole_->DesignLowPass(w);
  } else if (poles_ == 2) {
    second(*biquad1_, w, 1 / q);
  } else if (poles_ == 4) {
    second(*biquad1_, w, 1 / q);
    second(*biquad2_, type_ == 0 || type_ == 3 ? 0.9f * w : w, 1.35f / q);
  }
}

void TResonantCutoff::UpdateParameters() {
  if (Changed(kFrequency)) base_ = static_cast<float>(40 * std::exp2(9.0 * Value(kFrequency)));
  if (Changed(kDepth)) depth_ = 4 * Value(kDepth);
  if (Changed(kMode)) {
    const int m = static_cast<int>(128 * Value(kMode));
    poles_ = m % 8 == 1 ? 1 : (m % 8 == 4 ? 4 : 2);
    type_ = (m >> 3) & 3;
  }
  if (Changed(kResonance)) {
    q_ = static_cast<float>(0.3 * std::pow(8.0, 2.4 * Value(kResonance)));
    Design();
  }
  if (Changed(kRate) || Changed(count_)) {
    const float v = Value(kRate);
    rate_ = std::min(120 * v * v, 120.0f);
    RestartLfo();
  }
}

void TResonantCutoff::Start() {
  lfoPhase_ = 0;
  lfoOutput_ = -1;
  LfoStep();
  cutoff_ = -100000;
  q_ = -20;
  onePole_->Reset();
  biquad1_->Reset();
  biquad2_->Reset();
  envelope_ = periodPeak_ = 0;
  params_[kResonance].changed = true;
  UpdateParameters();
  periodPosition_ = 0;
  running_ = true;
}

void TResonantCutoff::Rest() {
  onePole_->Reset();
  biquad1_->Reset();
  biquad2_->Reset();
  envelope_ = periodPeak_ = 0;
}

// The sweep steps once per control period, at its start: the LFO there, the envelope at the end
// of each period from the peak of the whole period (so a period's cutoff follows the input up to
// the period before it, whatever the calls that carry the frames).
int TResonantCutoff::ProcessBlock(float* out, const float* in, int frames) {
  if (PeriodPosition() == 0) {
    const float s = context_ & 4 ? depth_ * envelope_ : depth_ * (0.5f * LfoStep() - 0.5f);
    cutoff_ = base_ * FastExp2(s);
    Design();
  }
  if (context_ & 4) {
    periodPeak_ = std::max(periodPeak_, detector_->Detect(in, frames, nullptr, nullptr));
    if (PeriodPosition() + frames >= kControlPeriod) {
      envelope_ = dsp::FlushDenormal(envelope_);
      envelope_ = envFeedback_ * envelope_ + envIn_ * periodPeak_;
      periodPeak_ = 0;
    }
  }
  if (poles_ == 1) {
    onePole_->Process(out, in, frames);
  } else if (poles_ == 4) {
    biquad1_->Process(scratch_.data(), in, frames);
    biquad2_->Process(out, scratch_.data(), frames);
  } else {
    biquad1_->Process(out, in, frames);
  }
  return frames;
}

// ================================================================================================
// Phaser

namespace {
const int kPhDefaults[6] = {80, 44, 28, 42, 108, 83};
const char* const kPhNames[6] = {"Rate", "Stages", "Bias", "Depth", "Feedback", "Spread"};
const int kPhControllers[6] = {144, 149, 147, 148, 145, 146};
const float kPhRamps[6] = {0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f};
const char* const kPhUnits[6] = {"", "", "", "", "", ""};
enum { PRate, PStages, PBias, PDepth, PFeedback, PSpread };
#if defined(__x86_64__)
bool PhaserHasFma() {
  static const bool has = __builtin_cpu_supports("fma");
  return has;
}
#else
bool PhaserHasFma() { return false; }
#endif
}  // namespace

const EffectDescriptor& CPhaserMXR::Descriptor() {
  static const EffectDescriptor d = {112,         1261,     "Phaser",       1,        2,       2, 6,
                                     kPhDefaults, kPhNames, kPhControllers, kPhRamps, kPhUnits};
  return d;
}

void CAnalogLFO::SetTiming(float resistance) {
  R = resistance;
  const double rc = double(R) * C * rate;
  rise = std::max(1, static_cast<int>(rc * 0.2876821));
  fall = std::max(1, static_cast<int>(rc * 0.4054651));
}

void CAnalogLFO::Voltage() {
  const double rc = double(R) * C;
  if (position >= rise + fall) position = 0;
  const double t = double(position) / rate;
  if (position <= rise)
    voltage = static_cast<float>(A * (1.0 - (2.0 / 3.0) * std::exp(-t / rc)));
  else
    voltage = static_cast<float>(A / 2.0 * std::exp(-(t - double(rise) / rate) / rc));
}

void CAnalogLFO::Advance(int samples) {
  position += samples;
  cycles = std::floor(double(position) / (rise + fall));
  Voltage();
}

void CAnalogLFO::PlaceAt(double c) {
  cycles = c;
  const int period = rise + fall;
  position = static_cast<int>(c * period) % period;
  Voltage();
}

void CPhaseStage::Reset() {
  BiquadFilter::Reset();
  std::fill(std::begin(history_), std::end(history_), 0.0);
}

void CPhaseStage::TakeDesign(const CPhaseStage& other) {
  float co[5];
  other.Coefficients(co);
  SetCoefficients(co[0], co[1], co[2], co[3], co[4]);
  designedFor = other.designedFor;
}

void CPhaseStage::Design(float resistance) {
  designedFor = resistance;
  const double rc2 = 2.0 * C * resistance, T = 1.0 / rate;
  const float a = static_cast<float>((rc2 - T) / (rc2 + T));
  SetCoefficients(a * a, -2 * a, 1, -2 * a, a * a);
}

float CPhaserMXR::ResistanceFor(float voltage, float depth, float bias, float V) {
  float g = (voltage - V * 5 / 12) * depth + bias * V * 0.5f + V * 5 / 12 * 0.155225f - V * 0.5f;
  g = std::clamp(g, -2.2f, 0.0f);
  const double g2 = double(g) * g;
  const double P = 0.08817466 * g2 * g2 * g2 - 0.26543498 * g2 * g2 + 0.60157216 * g2 + 2.4330206;
  const double Re = std::pow(10.0, P);
  return static_cast<float>(Re * 20000 / (Re + 20000));
}

CPhaserMXR::CPhaserMXR(IEffectOwner* owner, int context)
    : CAutomatedEffect(owner, &Descriptor(), context),
      inL_(2 * kChunk),
      inR_(2 * kChunk),
      wetL_(2 * kChunk),
      wetR_(2 * kChunk) {
  for (CAnalogLFO& l : lfo_) {
    l.SetTiming(R_);
    l.PlaceAt(0);
  }
  SetFormat(2, 44100);
}

void CPhaserMXR::SetFormat(int channels, int sampleRate) {
  CAutomatedEffect::SetFormat(channels, sampleRate);
  fused_ = PhaserHasFma();
  for (auto& chain : stages_)
    for (CPhaseStage& s : chain) {
      s.rate = sampleRate;
      s.SetFormat(1, sampleRate);
      s.designedFor = 0;
    }
  for (CAnalogLFO& l : lfo_) {
    l.rate = sampleRate;
    l.SetTiming(l.R);
  }
  MarkAllChanged();
  UpdateParameters();
}

void CPhaserMXR::Start() {
  for (auto& chain : stages_)
    for (CPhaseStage& s : chain) s.Reset();
  last_[0] = last_[1] = 0;
  periodPosition_ = 0;
  running_ = true;
}

void CPhaserMXR::Rest() {
  for (auto& chain : stages_)
    for (CPhaseStage& s : chain) s.Reset();
  last_[0] = last_[1] = 0;
}

int CPhaserMXR::SetParameterByController(int controller, float v) {
  switch (controller) {
    case 144:
    case 147:
    case 148:
    case 146:
      return Report(controller, v, std::trunc(100 * v));
    case 149:
      return Report(controller, v, std::trunc(9 * v + 1.5f));
    case 145:
      return Report(controller, v, std::trunc((v - 0.5f + 0.003f) * 200));
    default:
      return kNoController;
  }
}

void CPhaserMXR::UpdateParameters() {
  if (Changed(PRate)) {
    R_ = static_cast<float>((1.0 - std::pow(double(Value(PRate)), 0.2)) * 1000000.0 + 7500.0);
    lfo_[1].PlaceAt(lfo_[0].cycles + spread_);
  }
  if (Changed(PStages))
    active_ = std::clamp(static_cast<int>(9 * Value(PStages) + 1.5f), 1, kStages);
  if (Changed(PBias)) bias_ = 0.45f * Value(PBias) + 0.42f;
  if (Changed(PDepth)) depth_ = 1.33f * Value(PDepth) * Value(PDepth);
  // The all-pass chain has unity gain at every frequency, so a feedback of magnitude 1 (the
  // bottom controller gives -1) rings up without bound where the chain's phase makes the loop
  // regenerative: both ends stop at the top controller's magnitude.
  if (Changed(PFeedback))
    feedback_ = std::clamp(2 * (Value(PFeedback) - 0.5f), -kMaxFeedback, kMaxFeedback);
  if (Changed(PSpread)) {
    spread_ = Value(PSpread);
    lfo_[0].SetTiming(R_);
    lfo_[0].PlaceAt(lfo_[0].cycles);
    lfo_[1].SetTiming(R_);
    lfo_[1].PlaceAt(lfo_[0].cycles + spread_);
  }
}

// Once per control period of channel c: the LFO moves on and the active stages follow it.
void CPhaserMXR::StepLfo(int c) {
  CAnalogLFO& lfo = lfo_[c];
  lfo.Advance(kControlPeriod);
  resistance_[c] = ResistanceFor(lfo.voltage, depth_, bias_, V_);
  // Stages alike in capacitor and rate take the one design made for the first of them.
  const CPhaseStage* designed = nullptr;
  for (int k = 0; k < active_; ++k) {
    CPhaseStage& stage = stages_[c][k];
    if (stage.designedFor == resistance_[c]) continue;
    if (designed && designed->C == stage.C && designed->rate == stage.rate) {
      stage.TakeDesign(*designed);
    } else {
      stage.Design(resistance_[c]);
      designed = &stage;
    }
  }
}

// The float nearest to v (ties to even), kept in double. Two conversions: on the processor the
// benches run on they cost less on the phaser's long path (6 cycles) than rounding by integer
// steps on the vector unit did (about 9, the crossings between its integer and floating-point
// sides included).
[[gnu::always_inline]] inline double PhaserRoundToFloat(double v) { return static_cast<float>(v); }

double CPhaserMXR::RoundedToFloat(double v) { return PhaserRoundToFloat(v); }

// The compiler may fuse a multiply and an add of its own accord where the processor has
// fused multiply-adds; here only the one fusion asked for below is exact, so none other is let.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

// A frame's way through the chain and back by the feedback is one long dependency, so the
// channels run side by side in one loop and keep the processor busy with each other's work.
// Each stage is its biquad's recursion with the new input's term added last, after the
// history terms that were ready before it: the long path is one multiply and one add per
// stage, or one fused multiply-add where the processor has it. The fusion changes nothing: the
// product of two floats is exact in double, so the sum is rounded once either way. Only the
// double sum's rounding differs from the filter's own order. Each stage's output is rounded to
// float as the filter's own is, but stays in double on its way to the next stage.
// Tails below float's normal range are cleared once per control period, off the long path and
// at the same frames however the calls cut the signal, as a float filter would flush them: the
// double state never reaches its own subnormal range, and a float subnormal lasts at most one
// period.
template <int Channels, bool kFused>
[[gnu::always_inline]] inline void CPhaserMXR::RunChannels(const float* const* input,
                                                           float* const* wet, int frames,
                                                           int position) {
  struct Lane {
    double b0, b1, b2, a1, a2;
    double x1, x2, y1, y2;
  };
  Lane lanes[kStages][Channels];
  const int active = active_;
  const auto design = [&](int c) {
    for (int k = 0; k < active; ++k) {
      float co[5];
      stages_[c][k].Coefficients(co);
      Lane& l = lanes[k][c];
      l.b0 = co[0], l.b1 = co[1], l.b2 = co[2], l.a1 = co[3], l.a2 = co[4];
    }
  };
  const auto tiny = [](double& v) {
    if (std::fabs(v) < double(std::numeric_limits<float>::min())) v = 0;
  };
  float s[Channels];
  for (int c = 0; c < Channels; ++c) {
    if (lfo_[c].R != R_) lfo_[c].SetTiming(R_);
    for (int k = 0; k < active; ++k) {
      const double* h = stages_[c][k].History();
      Lane& l = lanes[k][c];
      l.x1 = h[0], l.x2 = h[1], l.y1 = h[2], l.y2 = h[3];
    }
    s[c] = static_cast<float>(last_[c]);
    // A call that starts inside a period goes on with the stages the period's start designed.
    design(c);
  }
  const float feedback = feedback_;
  for (int j = 0; j < frames; ++j) {
    if ((position + j) % kControlPeriod == 0)
      for (int c = 0; c < Channels; ++c) {
        StepLfo(c);
        design(c);
        if (std::fabs(s[c]) < std::numeric_limits<float>::min()) s[c] = 0;
        for (int k = 0; k < active; ++k) {
          Lane& l = lanes[k][c];
          tiny(l.x1), tiny(l.x2), tiny(l.y1), tiny(l.y2);
        }
      }
    double x[Channels];
    for (int c = 0; c < Channels; ++c) x[c] = input[c][j] + feedback * s[c];
    const auto stage = [&](int k, int c, auto last) [[gnu::always_inline]] {
      Lane& l = lanes[k][c];
      const double history = l.b1 * l.x1 + l.b2 * l.x2 - l.a1 * l.y1 - l.a2 * l.y2;
      const double sum = kFused ? __builtin_fma(l.b0, x[c], history) : history + l.b0 * x[c];
      // The last stage's output goes on as a float to the feedback and the output.
      const double y = last ? double(static_cast<float>(sum)) : PhaserRoundToFloat(sum);
      l.x2 = l.x1;
      l.x1 = x[c];
      l.y2 = l.y1;
      l.y1 = y;
      x[c] = y;
    };
    for (int k = 0; k + 1 < active; ++k)
      for (int c = 0; c < Channels; ++c) stage(k, c, std::false_type{});
    for (int c = 0; c < Channels; ++c) stage(active - 1, c, std::true_type{});
    for (int c = 0; c < Channels; ++c) wet[c][j] = s[c] = static_cast<float>(x[c]);
  }
  for (int c = 0; c < Channels; ++c) {
    for (int k = 0; k < active; ++k) {
      double* h = stages_[c][k].History();
      const Lane& l = lanes[k][c];
      h[0] = l.x1, h[1] = l.x2, h[2] = l.y1, h[3] = l.y2;
    }
    last_[c] = s[c];
  }
}

// Once a chain has run for two frames, each stage's input history is the history of the stage
// before it: true of a chain whose stages all ran together since they were last cleared, not
// yet of a stage that has just joined with the history it had when it left.
template <int Channels>
bool CPhaserMXR::HistoriesChained() const {
  for (int c = 0; c < Channels; ++c)
    for (int k = 1; k < active_; ++k) {
      const double* before = stages_[c][k - 1].History();
      const double* h = stages_[c][k].History();
      if (!(h[0] == before[2] && h[1] == before[3])) return false;
    }
  return true;
}

// The same arithmetic as RunChannels, in the same order, for a chain of a fixed number of
// stages whose histories are chained: a stage's input history is the output history of the
// stage before it, so the chain's whole state is two values a stage and fits in registers,
// where the loop over a variable number of stages kept it in memory and put a store and a load
// on each stage's own recursion. The inner loop runs within one control period.
template <int Channels, bool kFused, int Stages>
[[gnu::always_inline]] inline void CPhaserMXR::RunStages(const float* const* input,
                                                         float* const* wet, int frames,
                                                         int position) {
  struct Design {
    double b0, b1, b2, a1, a2;
  };
  Design co[Stages][Channels];
  // in1, in2: the first stage's input history; y1[k], y2[k]: stage k's output history, which
  // is also the input history of stage k + 1.
  double in1[Channels], in2[Channels], y1[Stages][Channels], y2[Stages][Channels];
  float s[Channels];
  const auto design = [&](int c) {
#pragma GCC unroll 10
    for (int k = 0; k < Stages; ++k) {
      float f[5];
      stages_[c][k].Coefficients(f);
      co[k][c] = {f[0], f[1], f[2], f[3], f[4]};
    }
  };
  const auto tiny = [](double& v) {
    if (std::fabs(v) < double(std::numeric_limits<float>::min())) v = 0;
  };
#pragma GCC unroll 2
  for (int c = 0; c < Channels; ++c) {
    if (lfo_[c].R != R_) lfo_[c].SetTiming(R_);
    const double* first = stages_[c][0].History();
    in1[c] = first[0], in2[c] = first[1];
#pragma GCC unroll 10
    for (int k = 0; k < Stages; ++k) {
      const double* h = stages_[c][k].History();
      y1[k][c] = h[2], y2[k][c] = h[3];
    }
    s[c] = static_cast<float>(last_[c]);
    design(c);
  }
  const float feedback = feedback_;
  for (int done = 0; done < frames;) {
    if (position == 0)
#pragma GCC unroll 2
      for (int c = 0; c < Channels; ++c) {
        StepLfo(c);
        design(c);
        if (std::fabs(s[c]) < std::numeric_limits<float>::min()) s[c] = 0;
        tiny(in1[c]), tiny(in2[c]);
#pragma GCC unroll 10
        for (int k = 0; k < Stages; ++k) tiny(y1[k][c]), tiny(y2[k][c]);
      }
    const int n = std::min(frames - done, kControlPeriod - position);
    for (int j = done; j < done + n; ++j) {
      double x[Channels], history[Stages][Channels];
      // Every stage's history terms first: they wait on nothing of this frame.
#pragma GCC unroll 10
      for (int k = 0; k < Stages; ++k)
#pragma GCC unroll 2
        for (int c = 0; c < Channels; ++c) {
          const Design& d = co[k][c];
          const double x1 = k == 0 ? in1[c] : y1[k - 1][c];
          const double x2 = k == 0 ? in2[c] : y2[k - 1][c];
          history[k][c] = d.b1 * x1 + d.b2 * x2 - d.a1 * y1[k][c] - d.a2 * y2[k][c];
        }
#pragma GCC unroll 2
      for (int c = 0; c < Channels; ++c) {
        x[c] = input[c][j] + feedback * s[c];
        in2[c] = in1[c];
        in1[c] = x[c];
      }
#pragma GCC unroll 10
      for (int k = 0; k < Stages; ++k)
#pragma GCC unroll 2
        for (int c = 0; c < Channels; ++c) {
          const double b0 = co[k][c].b0;
          const double sum =
              kFused ? __builtin_fma(b0, x[c], history[k][c]) : history[k][c] + b0 * x[c];
          // The last stage's output goes on as a float to the feedback and the output.
          const double y =
              k + 1 == Stages ? double(static_cast<float>(sum)) : PhaserRoundToFloat(sum);
          y2[k][c] = y1[k][c];
          y1[k][c] = y;
          x[c] = y;
        }
#pragma GCC unroll 2
      for (int c = 0; c < Channels; ++c) wet[c][j] = s[c] = static_cast<float>(x[c]);
    }
    done += n;
    position = (position + n) % kControlPeriod;
  }
#pragma GCC unroll 2
  for (int c = 0; c < Channels; ++c) {
    for (int k = 0; k < Stages; ++k) {
      double* h = stages_[c][k].History();
      h[0] = k == 0 ? in1[c] : y1[k - 1][c];
      h[1] = k == 0 ? in2[c] : y2[k - 1][c];
      h[2] = y1[k][c], h[3] = y2[k][c];
    }
    last_[c] = s[c];
  }
}

// A stage that has just joined the chain runs its first two frames with the history it has;
// the rest runs with the chain's number of stages fixed.
template <int Channels, bool kFused>
[[gnu::always_inline]] inline void CPhaserMXR::RunAny(const float* const* input, float* const* wet,
                                                      int frames) {
  int position = PeriodPosition(), done = 0;
  if (!HistoriesChained<Channels>()) {
    done = std::min(frames, 2);
    RunChannels<Channels, kFused>(input, wet, done, position);
    position = (position + done) % kControlPeriod;
  }
  if (done == frames) return;
  const float* in[Channels];
  float* out[Channels];
  for (int c = 0; c < Channels; ++c) in[c] = input[c] + done, out[c] = wet[c] + done;
  // A switch rather than a generic lambda over the counts: the lambda's body would not take
  // the caller's target and would reach the fused multiply-add through a library call.
  static_assert(kStages == 10, "a case for each number of stages");
  const int n = frames - done;
  switch (active_) {
    case 1:
      return RunStages<Channels, kFused, 1>(in, out, n, position);
    case 2:
      return RunStages<Channels, kFused, 2>(in, out, n, position);
    case 3:
      return RunStages<Channels, kFused, 3>(in, out, n, position);
    case 4:
      return RunStages<Channels, kFused, 4>(in, out, n, position);
    case 5:
      return RunStages<Channels, kFused, 5>(in, out, n, position);
    case 6:
      return RunStages<Channels, kFused, 6>(in, out, n, position);
    case 7:
      return RunStages<Channels, kFused, 7>(in, out, n, position);
    case 8:
      return RunStages<Channels, kFused, 8>(in, out, n, position);
    case 9:
      return RunStages<Channels, kFused, 9>(in, out, n, position);
    case 10:
      return RunStages<Channels, kFused, 10>(in, out, n, position);
    default:
      return;
  }
}

#if defined(__x86_64__)
template <int Channels>
__attribute__((target("fma"))) void CPhaserMXR::RunChannelsFused(const float* const* input,
                                                                 float* const* wet, int frames) {
  RunAny<Channels, true>(input, wet, frames);
}
#else
template <int Channels>
void CPhaserMXR::RunChannelsFused(const float* const* input, float* const* wet, int frames) {
  RunAny<Channels, false>(input, wet, frames);
}
#endif

template <int Channels>
void CPhaserMXR::Run(const float* const* input, float* const* wet, int frames) {
  if (fused_ && !plain_) return RunChannelsFused<Channels>(input, wet, frames);
  RunAny<Channels, false>(input, wet, frames);
}

#pragma GCC pop_options

int CPhaserMXR::ProcessBlock(float* out, const float* in, int frames) {
  if (inputChannels_ < 2) {
    // Mono to mono reads the input where it is: the wet signal goes to a buffer of its own, and
    // each output frame is written after its input frame was read, so `out` may be `in`. Two
    // output channels would overwrite input frames not yet read.
    const float* dry = in;
    if (outputChannels_ >= 2) {
      std::memcpy(inL_.data(), in, sizeof(float) * static_cast<size_t>(frames));
      dry = inL_.data();
    }
    const float* input[1] = {dry};
    float* wet[1] = {wetL_.data()};
    Run<1>(input, wet, frames);
    if (outputChannels_ < 2) {
      for (int j = 0; j < frames; ++j) out[j] = dry[j] * 0.5f + wetL_[j] * 0.5f;
    } else {
      for (int j = 0; j < frames; ++j)
        out[2 * j] = out[2 * j + 1] = 0.5f * dry[j] + 0.5f * wetL_[j];
    }
    utils::FlushSamples(out,
                        frames * (outputChannels_ < 2 ? 1 : 2));  // half a tail can be subnormal
    return frames;
  }
  for (int j = 0; j < frames; ++j) {
    inL_[j] = in[2 * j];
    inR_[j] = in[2 * j + 1];
  }
  const float* input[2] = {inL_.data(), inR_.data()};
  float* wet[2] = {wetL_.data(), wetR_.data()};
  Run<2>(input, wet, frames);
  for (int j = 0; j < frames; ++j) {
    out[2 * j] = 0.5f * inL_[j] + 0.5f * wetL_[j];
    out[2 * j + 1] = 0.5f * inR_[j] + 0.5f * wetR_[j];
  }
  utils::FlushSamples(out, 2 * frames);  // half a tail can be subnormal
  return frames;
}

}  // namespace mixer

namespace mixer {

// ================================================================================================
// Rotary speaker
//
// Lines are interleaved stereo with their history in front: D1 64 frames, H1, D0 and H0 128
// frames, each followed by room for one block of at most 64 frames.

namespace {
const int kLsDefaults[3] = {0, 16, 32};
const char* const kLsNames[3] = {"Speed", "Drive", "Lo/Hi"};
const int kLsControllers[3] = {111, 108, 109};
const float kLsRamps[3] = {-1.0f, 0.0002f, 0.0002f};
const char* const kLsUnits[3] = {"", "", ""};
enum { kSpeed, kLsDrive, kLoHi };
constexpr int kD1History = 64, kHistory = 128;
constexpr double kTurn = 16777216.0;  // 2^24
}  // namespace

const EffectDescriptor& TLeslie::Descriptor() {
  static const EffectDescriptor d = {112,         1226,     "Leslie",       1,        2,       2, 3,
                                     kLsDefaults, kLsNames, kLsControllers, kLsRamps, kLsUnits};
  return d;
}

TLeslie::TLeslie(IEffectOwner* owner, int context)
    : CAutomatedEffect(owner, &Descriptor(), context),
      s0_(2 * kChunk),
      s1_(2 * kChunk),
      s2_(2 * kChunk),
      d1_(384),
      h1_(384),
      d0_(384),
      h0_(384),
      clipper_(Made(utils::CreateFastClipper())),
      hornLow_(Made(utils::CreateBiquadFilter())),
      hornHigh_(Made(utils::CreateBiquadFilter())),
      drumLow_(Made(utils::CreateBiquadFilter())),
      drumRes_(Made(utils::CreateBiquadFilter())),
      baffle_(Made(utils::CreateBilinFilter())) {
  SetFormat(2, 44100);
}

void TLeslie::SetFormat(int channels, int sampleRate) {
  CAutomatedEffect::SetFormat(channels, sampleRate);
  // The rotors, lines and filters are stereo whatever the wrapper's channel count.
  clipper_->SetFormat(2, sampleRate);
  clipper_->SetLaw(7, 1.1f, -0.9f, 0.2f, -0.1f);
  const double rate = sampleRate_, k = 64.0 / rate;
  drumUp_ = static_cast<int>(64.0 / (0.75 * rate) * k * kTurn);
  hornUp_ = static_cast<int>(64.0 / (0.25 * rate) * k * kTurn);
  drumDown_ = static_cast<int>(-64.0 / (0.7 * rate) * k * kTurn);
  hornDown_ = static_cast<int>(-64.0 / (0.3 * rate) * k * kTurn);
  for (auto* f : {hornLow_.get(), hornHigh_.get(), drumLow_.get(), drumRes_.get()})
    f->SetFormat(2, sampleRate);
  baffle_->SetFormat(2, sampleRate);
  hornLow_->DesignBilinear(0, 0, 696358208.0f, 1, 23749.738f, 696358208.0f);
  hornHigh_->DesignBilinear(1, 0, 0, 1, 5654.6997f, 39476088.0f);
  drumLow_->DesignBilinear(0, 0, 19343284.0f, 1, 5277.7202f, 19343284.0f);
  drumRes_->DesignBilinear(1, 1382.26f, 193432.83f, 1, 125.66f, 193432.83f);
  MarkAllChanged();
  UpdateParameters();
}

void TLeslie::Start() {
  hornDelay_[0] = hornDelay_[1] = drumDelay_[0] = drumDelay_[1] = 0;
  drumSpeed_ = hornSpeed_ = drumPhase_ = hornPhase_ = 0;
  hornGain_[0] = hornGain_[1] = 1;
  for (auto* f : {hornLow_.get(), hornHigh_.get(), drumLow_.get(), drumRes_.get()}) f->Reset();
  baffle_->Reset();
  for (auto* line : {&d1_, &h1_, &d0_, &h0_}) std::fill(line->begin(), line->end(), 0.0f);
  periodPosition_ = 0;
  running_ = true;
}

// The rotors keep turning: only the filters and the lines forget.
void TLeslie::Rest() {
  for (auto* f : {hornLow_.get(), hornHigh_.get(), drumLow_.get(), drumRes_.get()}) f->Reset();
  baffle_->Reset();
  for (auto* line : {&d1_, &h1_, &d0_, &h0_}) std::fill(line->begin(), line->end(), 0.0f);
}

int TLeslie::SetParameterByController(int controller, float v) {
  switch (controller) {
    case 111:
      return Report(controller, v, static_cast<float>(0.5 * std::exp2(4.0 * v)));
    case 108:
    case 109:
      return Report(controller, v, std::trunc(100 * v));
    default:
      return kNoController;
  }
}

void TLeslie::UpdateParameters() {
  const double rate = sampleRate_;
  if (Changed(kSpeed)) {
    const double v = Value(kSpeed);
    drumTarget_ = static_cast<int>(0.77 * std::exp2(2.9 * v) * (1.0 / rate) * 64.0 * kTurn);
    hornTarget_ = static_cast<int>((1.0 / rate) * 0.825 * std::exp2(3.1 * v) * 64.0 * kTurn);
  }
  if (Changed(kLsDrive)) {
    const double v = Value(kLsDrive);
    clipLevel_ = static_cast<float>(std::pow(10.0, -(14 * v - 4) * 0.05));
    clipper_->SetLaw(7, clipLevel_, -0.9f * clipLevel_, 0.3f * clipLevel_, -0.2f * clipLevel_);
    drive_ = static_cast<float>(std::pow(3.0, v * v * v));
  }
  if (Changed(kLoHi)) {
    hornLevel_ = Value(kLoHi);
    drumLevel_ = 1 - hornLevel_;
  }
}

double TLeslie::DrumHz() const { return drumSpeed_ * double(sampleRate_) / (64.0 * kTurn); }
double TLeslie::HornHz() const { return hornSpeed_ * double(sampleRate_) / (64.0 * kTurn); }
double TLeslie::DrumTargetHz() const { return drumTarget_ * double(sampleRate_) / (64.0 * kTurn); }
double TLeslie::HornTargetHz() const { return hornTarget_ * double(sampleRate_) / (64.0 * kTurn); }

void TLeslie::Rotor(int& speed, int& phase, int target, int up, int down, int frames) {
  const int d = std::clamp(target - speed, down, up);
  speed += frames * d / 64;
  phase = static_cast<int>((phase + static_cast<int64_t>(frames) * speed / 64) & 0xffffff);
}

// At each control period's start the rotors move on by the period and the delays and horn gains
// aim at the rotors' new positions; through the period they glide there frame by frame, the
// glide's position kept across calls.
void TLeslie::StepRotors() {
  Rotor(drumSpeed_, drumPhase_, drumTarget_, drumUp_, drumDown_, kControlPeriod);
  Rotor(hornSpeed_, hornPhase_, hornTarget_, hornUp_, hornDown_, kControlPeriod);
  const double h = -drumPhase_ / kTurn;
  const float m = static_cast<float>(6.283 * 1000 / (2 + 0.7 * std::sin(6.283 * (h + 0.125))));
  baffle_->DesignBilinear(0, m, 1, m);
  const double rate = sampleRate_;
  const float drumTarget[2] = {
      static_cast<float>((std::sin(6.283 * h) + 1) * rate * 0.00025),
      static_cast<float>((std::sin(6.283 * (h + 0.25)) + 1) * rate * 0.00025)};
  const double F = hornPhase_ / kTurn;
  const double G = std::sin(6.283 * F), I = std::sin(6.283 * (F + 0.25));
  const float hornTarget[2] = {
      static_cast<float>((2.5 * G / (std::fabs(2.5 * G) + 1) + 1) * rate * 0.0003),
      static_cast<float>((2.5 * I / (std::fabs(2.5 * I) + 1) + 1) * rate * 0.0003)};
  const float gainTarget[2] = {static_cast<float>((0.2 * G + 1) * hornLevel_),
                               static_cast<float>((0.2 * I + 1) * hornLevel_)};
  for (int c = 0; c < 2; ++c) {
    drumGlide_[c] = {drumDelay_[c], (drumTarget[c] - drumDelay_[c]) / kControlPeriod};
    hornGlide_[c] = {hornDelay_[c], (hornTarget[c] - hornDelay_[c]) / kControlPeriod};
    gainGlide_[c] = {hornGain_[c], (gainTarget[c] - hornGain_[c]) / kControlPeriod};
    drumDelay_[c] = drumTarget[c];
    hornDelay_[c] = hornTarget[c];
    hornGain_[c] = gainTarget[c];
  }
}

int TLeslie::ProcessBlock(float* out, const float* in, int frames) {
  const int inCh = inputChannels_ < 2 ? 1 : 2;
  const int outCh = outputChannels_ < 2 ? 1 : 2;
  for (int done = 0; done < frames;) {
    const int position = (PeriodPosition() + done) % kControlPeriod;
    const int n = std::min(kControlPeriod - position, frames - done);
    const float* src = in + done * inCh;
    float* dst = out + done * outCh;
    if (position == 0) StepRotors();

    // Drive and clip (into our own scratch; the caller's input stays as it was).
    float* s0 = s0_.data();
    for (int j = 0; j < n; ++j) {
      s0[2 * j] = src[j * inCh];
      s0[2 * j + 1] = src[j * inCh + inCh - 1];
    }
    clipper_->Process(s0, n);
    utils::CopyScaledStereo(s0, s0, drive_, drive_, 2 * n);
    // The lines and the output never hold subnormals: the input is flushed here, each line
    // where it is written and the output as it leaves (a tail scaled down by the mix gains
    // would sink into them long after the sound stops).
    utils::FlushSamples(s0, 2 * n);

    // Drum.
    drumLow_->Process(s1_.data(), s0, n);
    drumRes_->Process(s2_.data(), s1_.data(), n);
    float* d0 = d0_.data() + 2 * kHistory;
    float* d1 = d1_.data() + 2 * kD1History;
    baffle_->Process(d0, s2_.data(), n);
    for (int i = 0; i < 2 * n; ++i) d1[i] = d0[i] - 0.7f * d0[i - 2 * 48];
    utils::FlushSamples(d1, 2 * n);
    std::memmove(d0_.data(), d0_.data() + 2 * n, sizeof(float) * 2 * kHistory);

    for (int c = 0; c < 2; ++c) {
      Glide& glide = drumGlide_[c];
      for (int j = 0; j < n; ++j) {
        glide.value += glide.step;
        const float t = glide.value;
        // Rates above 96 kHz would reach past the history: hold the delay at its end.
        const int B = std::min(static_cast<int>(std::lround(t)), kD1History - 2 + j);
        const float u = t - B;
        const float v = (1 - u) * d1[2 * (j - B) + c] + u * d1[2 * (j - B - 1) + c];
        s1_[2 * j + c] = v * drumLevel_;
      }
    }
    std::memmove(d1_.data(), d1_.data() + 2 * n, sizeof(float) * 2 * kD1History);

    // Horn.
    hornHigh_->Process(s2_.data(), s0, n);
    float* h0 = h0_.data() + 2 * kHistory;
    float* h1 = h1_.data() + 2 * kHistory;
    hornLow_->Process(h0, s2_.data(), n);
    utils::FlushSamples(h0, 2 * n);  // the vector filter does not flush its stereo output
    for (int i = 0; i < 2 * n; ++i) h1[i] = h0[i] - 0.7f * h0[i - 2 * 19] - 0.7f * h0[i - 2 * 75];
    utils::FlushSamples(h1, 2 * n);
    std::memmove(h0_.data(), h0_.data() + 2 * n, sizeof(float) * 2 * kHistory);

    for (int c = 0; c < 2; ++c) {
      Glide& delay = hornGlide_[c];
      Glide& gain = gainGlide_[c];
      for (int j = 0; j < n; ++j) {
        delay.value += delay.step;
        gain.value += gain.step;
        const float t = delay.value;
        const int B = std::min(static_cast<int>(std::lround(t)), kHistory - 2 + j);
        const float u = t - B;
        const float v = (1 - u) * h1[2 * (j - B) + c] + u * h1[2 * (j - B - 1) + c] +
                        0.45f * h1[2 * (j - 127) + c];
        s1_[2 * j + c] += v * gain.value;
      }
    }
    std::memmove(h1_.data(), h1_.data() + 2 * n, sizeof(float) * 2 * kHistory);

    // Cross-feed.
    for (int j = 0; j < n; ++j) {
      const float l = s1_[2 * j], r = s1_[2 * j + 1];
      if (outCh == 2) {
        dst[2 * j] = l - 0.2f * r;
        dst[2 * j + 1] = r - 0.2f * l;
      } else {
        dst[j] = 0.5f * ((l - 0.2f * r) + (r - 0.2f * l));
      }
    }
    utils::FlushSamples(dst, n * outCh);
    done += n;
  }
  return frames;
}

}  // namespace mixer
