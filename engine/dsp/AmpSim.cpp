/*
 * Turns control values into filter coefficients and runs mono blocks through them. The preamp
 * chains three biquads, a drive gain, a clipper and an output level, and calls a borrowed tone
 * stack before or after the clipper, depending on the model. The tone stack solves a nine-unknown
 * circuit per sample with a matrix inverted on the setter's side and handed over through three
 * coefficient slots. A three-band peaking equaliser and an envelope follower stand apart from that
 * chain. Process calls cut long blocks into pieces that fit the work buffers, while filter history
 * carries over from piece to piece.
 */
#include "engine/dsp/AmpSim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/Kernels.h"

namespace dsp {

namespace {

// With k as the only non-zero coefficient the section becomes a plain gain, so a model that needs
// fewer filters still runs the same three-stage chain.
void Unity(utils::BiquadFilter& f, float k = 1.0f) { f.SetCoefficients(k, 0, 0, 0, 0); }

// Turns a null from the factory into an exception, so the owners can dereference their filters
// without checking.
std::unique_ptr<utils::BiquadFilter> NewBiquad() {
  std::unique_ptr<utils::BiquadFilter> f(utils::CreateBiquadFilter());
  if (!f) throw std::bad_alloc();
  return f;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Preamp

CVLPreAmpSim::CVLPreAmpSim(IVLTubeEQSim* toneProcessor) : tone_(toneProcessor) {
  for (auto& f : input_) {
    f = NewBiquad();
    f->SetFormat(1, 44100);
  }
  for (auto& f : spare_) {
    f = NewBiquad();
    f->SetFormat(1, 44100);
  }
  clipper_.SetFormat(1);
  // Has to follow the loops above, because it designs into the filters they create.
  ModelSetup();
  ClipperSetup();
}

// tone_ is borrowed and is not released here, so the tone stack must outlive the preamp or at
// least its last Process call.
CVLPreAmpSim::~CVLPreAmpSim() = default;

void CVLPreAmpSim::Release() { delete this; }

void CVLPreAmpSim::SetFormat(int channels, int sampleRate) {
  sampleRate_ = static_cast<float>(sampleRate);
  for (auto& f : input_) f->SetFormat(channels, sampleRate);
  for (auto& f : spare_) f->SetFormat(channels, sampleRate);
  clipper_.SetFormat(channels);
}

void CVLPreAmpSim::Start() {
  std::fill(std::begin(a_), std::end(a_), 0.0f);
  std::fill(std::begin(b_), std::end(b_), 0.0f);
  for (auto& f : input_) f->Reset();
  for (auto& f : spare_) f->Reset();
}

// The clipper law depends on the model alone, which is why this setter runs both set-ups while
// gain, volume and bright run only ModelSetup.
void CVLPreAmpSim::SetModel(int model) {
  model_ = model;
  ModelSetup();
  ClipperSetup();
}

void CVLPreAmpSim::SetGain(float gain) {
  gain_ = gain;
  ModelSetup();
}

void CVLPreAmpSim::SetVolume(float volume) {
  volume_ = volume;
  ModelSetup();
}

void CVLPreAmpSim::SetBright(int bright) {
  bright_ = bright;
  ModelSetup();
}

// Derives the three input filters, the drive, the tone stack's position and the level scale from
// the model and controls. DesignBilinear takes the analogue numerator and then the denominator,
// each from the s squared term down to the constant. A model outside 0 to 9 keeps the previous
// filters and drive, and ClipperSetup likewise keeps the previous clipper.
void CVLPreAmpSim::ModelSetup() {
  extraSections_ = 0;
  const int m = model_;
  if (m < 0 || m > 9) {
    halfLevel_ = 0;
    return;
  }
  const float G = gain_, V = volume_;
  // Maps volume 0..1 to 0.03..0.97, so that neither half of a potentiometer split by W reaches
  // zero resistance.
  const float W = 0.94f * V + 0.03f;
  utils::BiquadFilter& f1 = *input_[0];
  utils::BiquadFilter& f2 = *input_[1];
  utils::BiquadFilter& f3 = *input_[2];
  switch (m) {
    case 0: {
      // R shrinks as the volume rises, which raises the low-frequency gain (226800 + R) / (6800 +
      // R) from about 4.9 at V = 0 to 33.4 at V = 1.
      const float R = (1.0f - V) * 50000.0f;
      f1.DesignBilinear(3.2912e-10f * R, 0.00052096f * R + 0.1496f, (6800.0f + R) + 220000.0f,
                        3.2912e-10f * R, 3.696e-5f * R + 0.1496f, R + 6800.0f);
      f2.DesignBilinear(0.4f, 0, 0, 1, 588.8428f, 171957.84f);
      Unity(f3, 50000.0f * V / (50000.0f * V + 2200.0f));
      drive_ = 0.8f;
      toneBeforeClipper_ = 0;
      halfLevel_ = 1;
      break;
    }
    case 1: {
      const float Ra = 500000.0f * W, Rb = 500000.0f * (1.0f - W);
      f1.DesignBilinear(4.7e-20f * Ra * Rb, 4.7e-10f * Ra, 0, 4.7e-20f * (68000.0f + Ra) * Rb,
                        4.7e-10f * (68000.0f + Ra) + 1e-10f * Rb + 4.7e-10f * Rb, 1);
      Unity(f2);
      f3.DesignBilinear(1, 0, 0, 1, 446.093f, 98690.22f);
      drive_ = 10.0f;
      toneBeforeClipper_ = 1;
      halfLevel_ = 1;
      break;
    }
    case 2:
    case 7:
    case 8: {
      // S stays at 1000000 for every W, so the drive is simply 15 * W. The bright filter leaves
      // low frequencies alone and lifts high ones by S / Ra: at V = 0.5 that is a factor of 2 with
      // a drive of 7.5, and the lift shrinks as the volume goes up.
      const float Ra = 1000000.0f * W, Rb = 1000000.0f * (1.0f - W), S = Ra + Rb;
      if (bright_)
        f1.DesignBilinear(0, 1e-10f * S * Rb, S, 0, 1e-10f * Ra * Rb, S);
      else
        Unity(f1);
      Unity(f2);
      f3.DesignBilinear(1, 0, 0, 1, 624.5302f, 193432.83f);
      drive_ = 15.0f * Ra / S;
      toneBeforeClipper_ = 1;
      halfLevel_ = 1;
      break;
    }
    case 3: {
      // p runs from 0.3 to 0.9 as G goes from 0 to 1, while R stays at 1470000. The drive
      // therefore grows with p squared, from about 7.3 to about 66.
      const float p = 0.3f + 0.6f * G * G;
      const float Ra = 1000000.0f * (1.0f - p), Rb = 1000000.0f * p, R = Rb + Ra + 470000.0f;
      f1.DesignBilinear(2.209e-13f * R * Ra, (1e-9f * Ra + 2.209e-4f) * R, R, 2.209e-13f * Rb * Ra,
                        1e-9f * (Rb + 470000.0f) * Ra + 2.209e-4f * Rb + 2.209e-4f * Ra, R);
      f2.DesignBilinear(1, 188.49f, 0, 1, 1055.544f, 202117.58f);
      f3.DesignBilinear(2.2841059e-6f, 0.01034f, 0, 2.2841059e-6f, 0.0209009f, 1);
      drive_ = 120.0f * p * Rb / R;
      toneBeforeClipper_ = 0;
      halfLevel_ = 0;
      break;
    }
    case 4: {
      // u and v are the two poles of a band-pass whose peak gain is one. Raising G from 0 to 1
      // narrows the band: u climbs from 2092 to about 7553 rad/s and v falls from 50264 to about
      // 33509.
      const float u = 2092.239f * static_cast<float>(std::pow(1.9, 2.0 * G));
      const float v = 50264.0f * static_cast<float>(std::pow(1.5, -double(G)));
      f1.DesignBilinear(0, u + v, 0, 1, u + v, u * v);
      f2.DesignBilinear(1, 0, 0, 1, 588.8428f, 171957.84f);
      f3.DesignBilinear(1, (0.3f * G + 1.6f) * 12566.0f / (G + 1.5f), 157904352.0f, 1,
                        12566.0f / (G + 1.5f), 157904352.0f);
      // Exponential in the gain control: 10 at G = 0 and 10000 at G = 1, a span of 60 dB.
      drive_ = 10.0f * static_cast<float>(std::pow(10.0, 3.0 * G));
      toneBeforeClipper_ = 0;
      halfLevel_ = 0;
      break;
    }
    case 5: {
      f1.DesignBilinear(1, 228072.89f, 157904352.0f, 1, 41467.80f, 157904352.0f);
      // The power bends the control's travel: G = 0.5 gives q of about 0.62. G must not be
      // negative, since a fractional power of a negative number is NaN.
      const float q = static_cast<float>(std::pow(double(G), double(0.7f)));
      const float Rq = 100000.0f * (1.0f - q) + 3300.0f;
      f2.DesignBilinear(0.04418f, 0, 0, 4.7e-7f * Rq, 1.9489866e-4f * Rq + 1.0f, 414.678f);
      const float Rg = 100000.0f * q;
      f3.DesignBilinear(7.2897e-13f * Rg, 4.7047e-7f * Rg + 0.001551f, 1, 7.2897e-13f * Rg,
                        4.7e-10f * Rg + 0.001551f, 1);
      drive_ = 1.5f;
      toneBeforeClipper_ = 0;
      halfLevel_ = 0;
      break;
    }
    case 6: {
      // The same band-pass form as model 4, but only the lower pole moves with G, from 2513 to
      // about 7540 rad/s; the upper one stays at 62830.
      const float w = (2.0f * G + 1.0f) * 2513.2f;
      f1.DesignBilinear(0, 62830.0f + w, 0, 1, 62830.0f + w, 62830.0f * w);
      f2.DesignBilinear(1, 0, 0, 1, 588.8428f, 171957.84f);
      f3.DesignBilinear(1, (G + 2.0f) * 12566.0f / (G + 1.5f), 157904352.0f, 1,
                        12566.0f / (G + 1.5f), 157904352.0f);
      drive_ = 10.0f * static_cast<float>(std::pow(10.0, 3.0 * G));
      toneBeforeClipper_ = 0;
      halfLevel_ = 0;
      break;
    }
    case 9: {
      f1.DesignBilinear(0, 0.0159235653f, 0, 0, 0.0159235653f, 1);
      f2.DesignBilinear(0, 0, 1, 0, 0, 1);
      const float D = W;
      // The corner does not move steadily with the volume: it is about 7230 Hz at V = 0, 4130 Hz
      // at V = 0.5 and 6770 Hz at V = 1. D also scales the low-pass numerator, so it doubles as
      // the filter's gain.
      const float wr = ((16503.0f - 2347.0f * D) * D * D - 14716.0f * D + 7659.0f) * 6.28f;
      f3.DesignBilinear(0, 0, D * wr * wr, 1, 2.0f * wr, wr * wr);
      drive_ = 10.0f;
      toneBeforeClipper_ = 0;
      halfLevel_ = 1;
      break;
    }
  }
  // Model 8 shares the whole front end of models 2 and 7 and adds two peaking boosts that run
  // after the tone and clipper stages.
  if (m == 8) {
    const double fs = sampleRate_;
    // Pre-warps a frequency given as pi * f, so the bilinear transform puts the peak back at f.
    // The constants passed below are pi * 380 and pi * 20000; f has to lie under half the sample
    // rate for tan to stay on its first branch.
    auto omega = [&](double C) {
      return float(6.283 * (fs * 0.3183098861837907) * std::tan(C / fs));
    };
    const float w1 = omega(1193.8052083641214);
    // 10^0.15 is a 3 dB boost with Q 0.7; the next section's 10^0.7 is 14 dB with Q 0.2.
    spare_[0]->DesignBilinear(1, float(std::pow(10.0, 0.15)) * 1.4285715f * w1, w1 * w1, 1,
                              1.4285715f * w1, w1 * w1);
    const float w2 = omega(62831.853071795864);
    spare_[1]->DesignBilinear(1, float(std::pow(10.0, 0.7)) * 5.0f * w2, w2 * w2, 1, 5.0f * w2,
                              w2 * w2);
    extraSections_ = 2;
  }
}

void CVLPreAmpSim::ClipperSetup() {
  struct Law {
    int law;
    float A, B, C, D;
  };
  // Indexed by model, so the row order matters; models 2, 7 and 8 have identical rows.
  static const Law laws[10] = {
      {7, 1.2f, -1.2f, 0.8f, -0.8f},   {8, 1.3f, -1.2f, 1.1f, -1.0f}, {8, 1.0f, -1.6f, 0.0f, -0.5f},
      {8, 1.2f, -1.2f, 0.96f, -0.96f}, {8, 0.8f, -0.8f, 0.4f, -0.4f}, {7, 1.0f, -1.0f, 0.8f, -0.8f},
      {1, 0.8f, -0.45f, 0.8f, -0.45f}, {8, 1.0f, -1.6f, 0.0f, -0.5f}, {8, 1.0f, -1.6f, 0.0f, -0.5f},
      {11, 0.7f, -0.72f, 0.3f, -0.5f},
  };
  if (model_ < 0 || model_ > 9) return;
  const Law& l = laws[model_];
  clipper_.Init(l.law, l.A, l.B, l.C, l.D);
}

float CVLPreAmpSim::LevelGain() const {
  float L = 24.0f * volume_ - 24.0f;
  if (halfLevel_) L *= 0.5f;
  return static_cast<float>(std::pow(10.0, (L - 8.0f) * 0.05));
}

// Alternates between a_ and b_, and n must not exceed kSimBlock. Where the tone stack is skipped,
// a memcpy moves the signal instead, so the next step finds it in the same buffer either way. out
// is written only at the end, after the input has been consumed.
void CVLPreAmpSim::ProcessPiece(float* out, const float* in, int n) {
  input_[0]->Process(b_, in, n);
  input_[1]->Process(a_, b_, n);
  input_[2]->Process(b_, a_, n);
  if (toneBeforeClipper_ && tone_)
    tone_->Process(a_, b_, n);
  else
    std::memcpy(a_, b_, sizeof(float) * static_cast<size_t>(n));
  // The drive comes before the clipper, so it decides how hard the signal is clipped and not just
  // how loud it is.
  utils::ScaleStereo(a_, drive_, drive_, n);
  clipper_.Process(a_, n);
  if (!toneBeforeClipper_ && tone_)
    tone_->Process(b_, a_, n);
  else
    std::memcpy(b_, a_, sizeof(float) * static_cast<size_t>(n));
  // Sections run in pairs, b_ to a_ and back, which leaves the result in b_ for the level stage.
  // extraSections_ therefore has to be even and at most 4.
  for (int k = 0; 2 * k < extraSections_; ++k) {
    spare_[2 * k]->Process(a_, b_, n);
    spare_[2 * k + 1]->Process(b_, a_, n);
  }
  const float g = LevelGain();
  utils::ScaleStereo(b_, g, g, n);
  std::memcpy(out, b_, sizeof(float) * static_cast<size_t>(n));
}

int CVLPreAmpSim::Process(float* out, const float* in, int count) {
  // A count of 150 runs as pieces of 64, 64 and 22; zero or a negative count does nothing.
  for (int done = 0; done < count;) {
    const int n = std::min(kSimBlock, count - done);
    ProcessPiece(out + done, in + done, n);
    done += n;
  }
  return count;
}

IVLPreAmpSim* CreatePreAmpSim(IVLTubeEQSim* toneProcessor) {
  auto* p = new (std::nothrow) CVLPreAmpSim(toneProcessor);
  if (!p) return nullptr;
  // The bases are virtual, so the CObject part may sit at another address than p. Whoever reads
  // the user data back must cast the void pointer to CObject*.
  p->SetUserData(static_cast<utils::CObject*>(p));
  return p;
}

// ------------------------------------------------------------------------------------------------
// Tube tone stack

namespace {
// Circuit state values below this (currents and voltages of a signal some 500 dB down) are zero.
constexpr double kStateFloor = 1e-30;
}  // namespace

CVLTubeEQSim::CVLTubeEQSim() {
  presence_.SetFormat(1, 44100);
  presenceDesign_.SetFormat(1, 44100);
  Setup();
  // Makes the first Process call clear the circuit state and adopt the published type.
  clearAll_.store(true);
}

CVLTubeEQSim::~CVLTubeEQSim() = default;

void CVLTubeEQSim::Release() { delete this; }

void CVLTubeEQSim::SetFormat(int channels, int sampleRate) {
  std::lock_guard<std::mutex> lock(setupMutex_);
  // Only the designer learns the new rate. presence_ belongs to the audio thread and receives
  // finished coefficients through the published slot.
  presenceDesign_.SetFormat(1, sampleRate);  // the tone stack is mono
  sampleRate_ = static_cast<float>(sampleRate);
  // The circuit's discretisation depends on the rate: recompute it now rather than run a rate
  // whose input terms disagree with the matrix until the next control change.
  Setup();
}

// Only raises a flag; Process does the clearing, because the circuit state and the presence filter
// belong to its thread.
void CVLTubeEQSim::Start() { clearAll_.store(true); }

// Like the other setters, holds the lock while it stores the control and rebuilds the complete
// set, matrix inversion included.
void CVLTubeEQSim::SetType(int type) {
  std::lock_guard<std::mutex> lock(setupMutex_);
  type_ = type;
  Setup();
}
void CVLTubeEQSim::SetBass(float v) {
  std::lock_guard<std::mutex> lock(setupMutex_);
  bass_ = v;
  Setup();
}
void CVLTubeEQSim::SetMiddle(float v) {
  std::lock_guard<std::mutex> lock(setupMutex_);
  middle_ = v;
  Setup();
}
void CVLTubeEQSim::SetTreble(float v) {
  std::lock_guard<std::mutex> lock(setupMutex_);
  treble_ = v;
  Setup();
}
void CVLTubeEQSim::SetPresence(float level) {
  std::lock_guard<std::mutex> lock(setupMutex_);
  presenceLevel_ = level;
  Setup();
}

// Each of nine rounds picks the largest remaining element as pivot, swaps its row onto the
// diagonal and eliminates its column from the other rows. The inverse builds up in the space the
// eliminated columns free. On false the matrix is left half reduced and must not be used.
bool CVLTubeEQSim::Invert(double a[9][9]) {
  constexpr int n = 9;
  int indxc[n], indxr[n], ipiv[n] = {};
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    int irow = -1, icol = -1;
    for (int j = 0; j < n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 0; k < n; ++k) {
        if (ipiv[k] == 0) {
          if (std::fabs(a[j][k]) >= big) {  // the later of equal magnitudes wins
            big = std::fabs(a[j][k]);
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          return false;
        }
      }
    }
    // Reached when no candidate passed the comparison, as happens when the remaining elements are
    // NaN.
    if (icol < 0) return false;
    ++ipiv[icol];
    if (ipiv[icol] > 1) return false;
    if (irow != icol)
      for (int l = 0; l < n; ++l) std::swap(a[irow][l], a[icol][l]);
    indxr[i] = irow;
    indxc[i] = icol;
    if (a[icol][icol] == 0.0) return false;
    const double pivinv = 1.0 / a[icol][icol];
    // Writing 1 before the scaling leaves the inverse's own entry, pivinv, in the pivot's place;
    // the zero stored below before the subtraction does the same for the other rows.
    a[icol][icol] = 1.0;
    for (int l = 0; l < n; ++l) a[icol][l] *= pivinv;
    for (int ll = 0; ll < n; ++ll) {
      if (ll == icol) continue;
      const double dum = a[ll][icol];
      a[ll][icol] = 0.0;
      for (int l = 0; l < n; ++l) a[ll][l] -= a[icol][l] * dum;
    }
  }
  // The row swaps left the inverse's columns permuted. They are undone last swap first, since
  // later swaps were made on top of earlier ones.
  for (int l = n - 1; l >= 0; --l)
    if (indxr[l] != indxc[l])
      for (int k = 0; k < n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
  return true;
}

namespace {
// The tone stacks' parts, ten values a type: R1, C1, R2, C2, C3, the bass, middle and treble
// potentiometers, the output gain and the middle law (tools/curves/make_tone_stack_table.py says
// what each law means). Types past the table take the default stack, row 4.
constexpr double kToneStacks[] = {
#include "engine/dsp/data/ToneStacks.inc"
};
constexpr int kToneStackFields = 10;
constexpr int kToneStackTypes = int(sizeof kToneStacks / sizeof kToneStacks[0]) / kToneStackFields;
constexpr int kDefaultToneStack = 4;
}  // namespace

// Runs with setupMutex_ held (or from the constructor).
void CVLTubeEQSim::Setup() {
  // The products with the controls are formed in double precision from the float controls.
  const double B = bass_, Md = middle_, T = treble_;
  const int row = type_ >= 0 && type_ < kToneStackTypes ? type_ : kDefaultToneStack;
  const double* parts = kToneStacks + row * kToneStackFields;
  const double R1 = parts[0], C1 = parts[1], R2 = parts[2], C2 = parts[3], C3 = parts[4];
  const double bassPot = parts[5], middlePot = parts[6], treblePot = parts[7], gain = parts[8];
  double RB = bassPot * B, RM = middlePot * Md;
  switch (static_cast<int>(parts[9])) {
    case 1:
      RM = middlePot;
      break;
    case 2:
      // The part of the bass potentiometer left over by B, in parallel with the middle one. It
      // falls to zero at B = 1, and the middle control has no effect.
      RM = (1 - B) * (bassPot * middlePot) / ((1 - B) * bassPot + middlePot);
      break;
    case 3:
      // The unused part of the middle potentiometer adds to the bass branch, so turning the middle
      // down raises RB.
      RB = bassPot * B + middlePot * (1 - Md);
      break;
    default:
      break;
  }
  const double RT = treblePot * (1 - T);
  const double fs = sampleRate_;
  const double g = 1.0 / R1;
  // Rows 0 to 2 balance currents and rows 3 to 5 sum voltages around loops, divided by R1. Rows 6
  // to 8 are the three capacitors under the trapezoidal rule, with x[6] to x[8] holding their
  // voltages over R1.
  double M[9][9] = {};
  M[0][0] = 1;
  M[0][2] = -1;
  M[0][3] = -1;
  M[1][1] = -1;
  M[1][2] = -1;
  M[1][4] = 1;
  M[2][3] = -1;
  M[2][4] = -1;
  M[2][5] = 1;
  M[3][0] = 1;
  M[3][5] = g * RM;
  M[3][8] = 1;
  M[4][0] = 1;
  M[4][1] = -g * R2;
  M[4][6] = -1;
  M[4][7] = 1;
  M[5][4] = g * RB;
  M[5][7] = 1;
  M[5][8] = -1;
  M[6][1] = -1.0 / (R1 * fs * C1 * 2);
  M[6][6] = 1;
  M[7][2] = -1.0 / (R1 * fs * C2 * 2);
  M[7][7] = 1;
  M[8][3] = -1.0 / (R1 * fs * C3 * 2);
  M[8][8] = 1;
  if (!Invert(M)) return;  // a singular circuit keeps the last good coefficients

  // At most two slots are excluded, so the search ends within the three: with 0 published and 1
  // being read, it picks 2. A reading_ of -1 excludes nothing.
  const int published = current_.load(std::memory_order_acquire);
  const int busy = reading_.load(std::memory_order_seq_cst);
  int slot = 0;
  while (slot == published || slot == busy) ++slot;
  Coefficients& c = slots_[slot];
  std::memcpy(c.inverse, M, sizeof M);
  c.g = g;
  // These must equal the negated capacitor terms of the matrix, because ProcessPiece uses them for
  // the previous sample's half of the same trapezoidal step.
  c.c1 = 1.0 / (R1 * fs * C1 * 2);
  c.c2 = 1.0 / (R1 * fs * C2 * 2);
  c.c3 = 1.0 / (R1 * fs * C3 * 2);
  c.R1 = R1;
  c.RT = RT;
  c.gain = static_cast<float>(gain);
  // Stores the requested type and not the table row, so Process compares what the setter was
  // given.
  c.type = type_;
  // Presence: a peak at 2800 Hz, Q 0.3, 10 x level dB.
  presenceDesign_.DesignBilinear(1,
                                 float(std::pow(10.0, presenceLevel_ * 10.0f * 0.05)) * 58643.06f,
                                 309510752.0f, 1, 58643.06f, 309510752.0f);
  // The designer serves only to compute these five numbers. At level 0 numerator and denominator
  // match and the response is flat; level 1 gives a factor of 3.16, or 10 dB.
  presenceDesign_.Coefficients(c.presence);
  // Comes last, so that the audio thread can pick up the slot only once it is completely filled.
  current_.store(slot, std::memory_order_seq_cst);
}

// Solves the circuit once per sample as inverse times right-hand side. Only entries 3, 6, 7 and 8
// of that side are non-zero (the input and the three capacitor histories), so four columns of the
// inverse suffice. x_ carries the solution to the next sample.
void CVLTubeEQSim::ProcessPiece(float* out, const float* in, int n, const Coefficients& c) {
  double* x = x_;
  for (int i = 0; i < n; ++i) {
    const double b3 = c.g * in[i];
    const double b6 = c.c1 * x[1] + x[6];
    const double b7 = c.c2 * x[2] + x[7];
    const double b8 = c.c3 * x[3] + x[8];
    double nx[9];
    for (int j = 0; j < 9; ++j)
      nx[j] =
          c.inverse[j][3] * b3 + c.inverse[j][6] * b6 + c.inverse[j][7] * b7 + c.inverse[j][8] * b8;
    std::memcpy(x, nx, sizeof nx);
    // The output is the input less the first capacitor's voltage (x[6] * R1) and the drop across
    // RT, which vanishes at full treble.
    a_[i] = static_cast<float>((in[i] - x[6] * c.R1 - x[1] * c.RT) * c.gain);
  }
  // A decaying state would sink into subnormal doubles and stay there, every sample then
  // costing tens of times its normal work; far below any audible level it becomes zero. A
  // piece is too short for a value above the floor to decay into the subnormal range.
  for (int j = 0; j < 9; ++j)
    if (std::fabs(x[j]) < kStateFloor) x[j] = 0.0;
  presence_.Process(out, a_, n);
}

int CVLTubeEQSim::Process(float* out, const float* in, int count) {
  // Take the published coefficients and mark them as read, so that a set-up meanwhile fills
  // another slot.
  int slot;
  // Checking current_ again after marking the slot closes the gap in which a set-up could publish
  // another slot and start refilling this one unseen. A mismatch just repeats the step with the
  // newer slot.
  do {
    slot = current_.load(std::memory_order_seq_cst);
    reading_.store(slot, std::memory_order_seq_cst);
  } while (slot != current_.load(std::memory_order_seq_cst));
  const Coefficients& c = slots_[slot];
  // The exchange consumes the request, so one Start clears once. Recording the type here keeps the
  // check below from clearing again.
  if (clearAll_.exchange(false)) {
    std::fill(std::begin(x_), std::end(x_), 0.0);
    presence_.Reset();
    appliedType_ = c.type;
  }
  if (c.type != appliedType_) {
    std::fill(std::begin(x_), std::end(x_), 0.0);  // another circuit: its state means nothing here
    appliedType_ = c.type;
  }
  // presenceApplied_ starts as zeros, so the first block installs its set; later blocks do so only
  // when a coefficient has changed.
  if (std::memcmp(presenceApplied_, c.presence, sizeof presenceApplied_) != 0) {
    std::memcpy(presenceApplied_, c.presence, sizeof presenceApplied_);
    presence_.SetCoefficients(c.presence[0], c.presence[1], c.presence[2], c.presence[3],
                              c.presence[4]);
  }
  for (int done = 0; done < count;) {
    const int n = std::min(kSimBlock, count - done);
    ProcessPiece(out + done, in + done, n, c);
    done += n;
  }
  // Gives the slot back to the set-ups, so c must not be used past this point.
  reading_.store(-1, std::memory_order_seq_cst);
  return count;
}

IVLTubeEQSim* CreateTubeEQSim() {
  auto* p = new (std::nothrow) CVLTubeEQSim();
  if (!p) return nullptr;
  p->SetUserData(static_cast<utils::CObject*>(p));
  return p;
}

}  // namespace dsp

namespace dsp {

// ------------------------------------------------------------------------------------------------
// Post parametric EQ

CVLPostParamEQSim::CVLPostParamEQSim() : work1_(new float[kBlock]()), work2_(new float[kBlock]()) {
  for (auto& b : bands_) {
    b = NewBiquad();
    b->SetFormat(1, 44100);
  }
  // A gain of 0 dB makes numerator and denominator equal, so the bands start flat. The third
  // argument is pi times the frequency: 100, 200 and 300 Hz here.
  Design(0, 0.0, 314.1592653589793, 1.0);
  Design(1, 0.0, 628.3185307179586, 1.0);
  Design(2, 0.0, 942.4777960769379, 1.0);
}

CVLPostParamEQSim::~CVLPostParamEQSim() = default;

void CVLPostParamEQSim::Release() { delete this; }

void CVLPostParamEQSim::SetFormat(int channels, int sampleRate) {
  sampleRate_ = static_cast<float>(sampleRate);
  for (auto& b : bands_) b->SetFormat(channels, sampleRate);
}

void CVLPostParamEQSim::Start() {
  for (auto& b : bands_) b->Reset();
}

// Builds a peaking filter whose numerator differs from the denominator only in the middle term, by
// the factor A, so the gain is A at the centre and one far from it. The centre is pre-warped: 1000
// Hz at a rate of 44100 becomes about 6294 rad/s instead of 6283. q must not be zero, and the
// frequency must lie below half the rate.
void CVLPostParamEQSim::Design(int band, double gainDb, double piF, double q) {
  const long double fs = sampleRate_;
  const long double A = std::pow(10.0L, gainDb * 0.05L);
  const long double omega = std::tan(piF / fs) * (fs * 0.3183098861837907L) * 6.283L;
  const float w = static_cast<float>(omega);
  const float r = static_cast<float>(1.0 / q);
  bands_[band]->DesignBilinear(1, static_cast<float>(w * (A * r)), static_cast<float>(omega * w), 1,
                               w * r, static_cast<float>(omega * w));
}

void CVLPostParamEQSim::SetBand(int band, float gainDb, float frequency, float q) {
  if (band < 0 || band > 2) return;  // there are three bands
  Design(band, gainDb, double(frequency) * 3.141592653589793, q);
}

int CVLPostParamEQSim::Process(float* out, const float* in, int count) {
  for (int done = 0; done < count;) {
    const int n = std::min(kBlock, count - done);
    // The bands run in series through work2_ and work1_. Each input piece is read in full before
    // its output is written, so out may be the same buffer as in.
    bands_[0]->Process(work2_.get(), in + done, n);
    bands_[1]->Process(work1_.get(), work2_.get(), n);
    bands_[2]->Process(out + done, work1_.get(), n);
    done += n;
  }
  return count;
}

IVLPostParamEQSim* CreatePostParamEQSim() {
  auto* p = new (std::nothrow) CVLPostParamEQSim();
  if (!p) return nullptr;
  p->SetUserData(static_cast<utils::CObject*>(p));
  return p;
}

// ------------------------------------------------------------------------------------------------
// Envelope follower

void CEnvFollower::Release() { delete this; }

// The two outer numerator coefficients are equal, so b0_ serves for both. The gain at zero
// frequency is one, so a constant level settles at its own value. The rate must not be zero.
void CEnvFollower::SetSampleRate(uint32_t rate) {
  const double w = 2.1 / rate * 6.283185307179586;
  const double c = std::cos(w);
  const double alpha = std::sin(w) * 0.8064516129032259;
  const double n = 1.0 / (1.0 + alpha);
  b0_ = (1.0 - c) * 0.5 * n;
  b1_ = (1.0 - c) * n;
  a1_ = -2.0 * c * n;
  a2_ = (1.0 - alpha) * n;
}

void CEnvFollower::Reset() { x1_ = x2_ = y1_ = y2_ = 0.0; }

// The history is kept in double because the coefficients are tiny: b0_ is about 2.2e-8 at 44100
// Hz. Older values must be shifted before the newer ones overwrite them.
double CEnvFollower::Step(double v) {
  const double x = std::fabs(v);
  const double y = b0_ * (x + x2_) + b1_ * x1_ - a1_ * y1_ - a2_ * y2_;
  x2_ = x1_;
  x1_ = x;
  y2_ = y1_;
  y1_ = y;
  return y;
}

void CEnvFollower::Process(float* buffer, int count) {
  for (int i = 0; i < count; ++i) buffer[i] = static_cast<float>(Step(buffer[i]));
}

// Averages the channels before rectifying, so opposite signals such as 0.5 and -0.5 cancel to a
// level of zero. It shares its history with Process; call Reset before following a different
// signal.
void CEnvFollower::ProcessStereo(float* buffer, int frames) {
  for (int j = 0; j < frames; ++j) {
    const float y = static_cast<float>(Step((double(buffer[2 * j]) + buffer[2 * j + 1]) * 0.5));
    buffer[2 * j] = buffer[2 * j + 1] = y;
  }
}

IEnvFollower* CreateEnvFollower() { return new (std::nothrow) CEnvFollower(); }

}  // namespace dsp
