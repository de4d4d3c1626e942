// The speaker cabinet without convolution: early reflections as a short tap line, a chain of
// analog-prototype stages for the speaker, a two-shelf tone filter, and for the modal body
// (model 8) a bank of twenty resonant peaks. The tables below are the cabinet models.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/dsp/AmpSim.h"
#include "engine/dsp/Kernels.h"

namespace dsp {

namespace {

// Turns a null from the factory into std::bad_alloc, so once the constructor has finished, Setup
// and ProcessPiece can use each biquad without a null check.
std::unique_ptr<utils::BiquadFilter> NewCabinetBiquad() {
  std::unique_ptr<utils::BiquadFilter> f(utils::CreateBiquadFilter());
  if (!f) throw std::bad_alloc();
  return f;
}

float Pow10(double x) { return static_cast<float>(std::pow(10.0, x)); }

struct Prototype {
  float a, b, c, d, e, f;
};

struct Tap {
  float gain;
  double seconds;
};

// GL and GH are the low and high shelf gains in dB, FL and FH their frequencies in Hz. Option A
// multiplies the numbered taps and adds extraTap; option B swaps in optionBGH and, if set,
// optionBGL.
struct CabinetModel {
  int tapCount;
  Tap taps[14];
  float optionAFactor;
  int optionAFirst, optionALast;  // taps numbered from 1
  bool hasExtraTap;
  Tap extraTap;
  float optionBGH;
  float GH;  // without option B
  float FH;
  float GL, FL;
  float optionBGL;  // GL with option B (NaN: unchanged)
};

// Marks an optionBGL that leaves GL alone. Setup tests for exact equality, so a row must use this
// constant itself.
constexpr float kKeep = -1000.0f;

// The speaker stages S1 to S5 of models 0 to 7, eight values a stage: a kind, the analog
// prototype's six coefficients (a first-order stage uses the first, second, fourth and fifth) and
// a parameter (tools/curves/make_cabinet_tables.py, which writes them, says what each kind does).
constexpr double kCabinetStages[] = {
#include "engine/dsp/data/CabinetStages.inc"
};
constexpr int kCabinetStageFields = 8;
constexpr double kStagePeak = 1, kStageCorner = 2;

// The last row also serves any model number outside 0 to 8. Taps stand in order of time, which
// option B relies on when it takes the last one as the longest.
const CabinetModel kModels[8] = {
    {12,
     {{1, 0.00010215664},
      {0.33f, 0.00019296254},
      {0.15f, 0.0003632236},
      {0.15f, 0.00051078323},
      {-0.1f, 0.0006015891},
      {0.1f, 0.00097616343},
      {0.1f, 0.0011010215},
      {0.06f, 0.0015323496},
      {0.08f, 0.0019636776},
      {0.1f, 0.0022133938},
      {-0.06f, 0.0033144155},
      {0.06f, 0.0051305336}},
     1.4f,
     2,
     12,
     false,
     {0, 0},
     -10,
     0,
     1200,
     0,
     1000,
     kKeep},
    {10,
     {{1, 0.00013620885},
      {-0.15f, 0.00029511919},
      {0.3f, 0.00047673099},
      {0.1f, 0.00097616343},
      {0.1f, 0.0014188422},
      {0.1f, 0.0017253121},
      {0.1f, 0.0020885358},
      {0.15f, 0.0023836549},
      {0.1f, 0.0030079456},
      {0.06f, 0.012031782}},
     1.4f,
     2,
     10,
     true,
     {-0.25f, 0.0010215664},
     -8,
     0,
     1000,
     0,
     1000,
     kKeep},
    {13,
     {{1, 0.00013620885},
      {-0.15f, 0.00026106698},
      {-0.05f, 0.0004540295},
      {0.08f, 0.00073779793},
      {0.1f, 0.00094211125},
      {-0.1f, 0.0011918275},
      {-0.1f, 0.0014755959},
      {0.1f, 0.0018501703},
      {-0.1f, 0.0021112373},
      {0.1f, 0.003200908},
      {0.08f, 0.0057548243},
      {-0.06f, 0.0088876281},
      {0.06f, 0.0091600455}},
     1.4f,
     2,
     13,
     true,
     {-0.4f, 0.0010215664},
     -12,
     0,
     1300,
     6,
     300,
     kKeep},
    {11,
     {{1, 0.00015891033},
      {0.12f, 0.00055618613},
      {-0.11f, 0.0011010215},
      {-0.03f, 0.001259932},
      {0.08f, 0.0017253121},
      {0.08f, 0.0031782065},
      {-0.08f, 0.0035754824},
      {0.06f, 0.0062883087},
      {0.08f, 0.0086606126},
      {0.08f, 0.0093530081},
      {0.08f, 0.01123723}},
     1.4f,
     2,
     11,
     true,
     {0.25f, 0.00038592509},
     -10,
     0,
     1200,
     0,
     1000,
     kKeep},
    {12,
     {{1, 0.00014755959},
      {-0.1f, 0.00037457436},
      {0.16f, 0.00083995459},
      {0.1f, 0.0012372304},
      {0.15f, 0.001430193},
      {-0.1f, 0.001600454},
      {0.06f, 0.0017480137},
      {0.06f, 0.0028376845},
      {0.08f, 0.003416572},
      {0.08f, 0.0047559589},
      {0.08f, 0.0097956872},
      {0.06f, 0.010329171}},
     1.4f,
     2,
     12,
     true,
     {0.35f, 0.00038592509},
     -10,
     0,
     1200,
     0,
     1000,
     kKeep},
    {12,
     {{1, 0.000090805901},
      {0.1f, 0.00035187288},
      {0.13f, 0.00051078323},
      {-0.15f, 0.00074914872},
      {-0.1f, 0.00082860387},
      {-0.14f, 0.0010669694},
      {0.08f, 0.0012031782},
      {0.1f, 0.0016572077},
      {0.08f, 0.0019296254},
      {0.1f, 0.002338252},
      {0.06f, 0.0048808171},
      {-0.08f, 0.0099772988}},
     1.4f,
     2,
     12,
     true,
     {-0.4f, 0.0010215664},
     -8,
     0,
     800,
     0,
     1000,
     kKeep},
    {9,
     {{1, 0.000090805901},
      {0.2f, 0.00011350738},
      {0.1f, 0.00098751415},
      {0.15f, 0.0015323496},
      {0.1f, 0.0026787741},
      {0.08f, 0.0032122587},
      {0.08f, 0.0032236096},
      {0.09f, 0.0046424516},
      {0.06f, 0.0054824064}},
     1.7f,
     4,
     9,
     true,
     {-0.3f, 0.001169126},
     -6,
     6,
     2600,
     2,
     200,
     kKeep},
    {9,
     {{1, 0.000068104426},
      {0.05f, 0.00035187288},
      {0.1f, 0.00088535756},
      {0.12f, 0.0017139614},
      {0.1f, 0.0029625425},
      {0.12f, 0.0033825198},
      {0.1f, 0.0045402953},
      {0.07f, 0.0079455161},
      {0.06f, 0.010261067}},
     1.4f,
     2,
     9,
     true,
     {-0.1f, 0.00011350738},
     -10,
     0,
     2000,
     8,
     200,
     11},
};

struct Peak {
  float f, q, g;
};

// Model 8's four variants: stages S1..S5 by form, then the bank.
enum Form { LP2, HP2, LP1, FLAT1, SHELF5, PEAK };
struct Stage {
  Form form;
  float f, q = 1, g = 0;
};
struct ModalVariant {
  Stage s[5];
  Peak bank[20];
};

// Indexed by option A plus twice option B, so B alone picks entry 2. A bank entry with a gain of 0
// dB, such as 7321 Hz in the last variant, has equal numerator and denominator and passes the
// signal unchanged.
const ModalVariant kModal[4] = {
    // A off, B off
    {{{LP2, 14000}, {HP2, 80}, {PEAK, 323, 6, 3}, {LP1, 1800}, {PEAK, 737, 30, 3}},
     {{828, 30, 3},      {908, 30, 2.9f},       {1120, 25, 3},     {1372, 10, -6.5f},
      {1964, 10, -5.5f}, {2320, 10, 7.4f},      {2734, 8, -12.2f}, {3100, 30, -6},
      {3391, 30, 3},     {3800, 30, -6},        {5011, 6, -4.2f},  {5910, 30, 3.5f},
      {7229, 4, -24.2f}, {8020, 4, -26.5f},     {9130, 4, -18.2f}, {10850, 10, -4.5f},
      {11870, 12, 5.2f}, {14100, 2.5f, -19.2f}, {17500, 2, 12.5f}, {20700, 4, 0.5f}}},
    // A on, B off
    {{{PEAK, 543, 2, 6.0206f}, {HP2, 120}, {HP2, 120}, {LP1, 3200}, {PEAK, 9889, 30, -12.9f}},
     {{337, 8, -12.6f},   {737, 16, -6.9f},  {818, 12, -15.5f},  {893, 18, -10.8f},
      {990, 15, -14.1f},  {1076, 30, -3.8f}, {1205, 15, -12.7f}, {1340, 15, -10},
      {1438, 20, -11.4f}, {1534, 18, -9},    {1872, 8, -24.9f},  {2325, 12, 8.5f},
      {5050, 20, -10.9f}, {6800, 3, -23.1f}, {8290, 6, -12.1f},  {10200, 4, -12.9f},
      {11500, 10, -7.1f}, {12230, 10, 3},    {13280, 5, -18.1f}, {16900, 6, 3.1f}}},
    // A off, B on
    {{{LP2, 2600}, {HP2, 90}, {SHELF5, 11000}, {FLAT1, 11000}, {PEAK, 274, 10, -2}},
     {{333, 10, 3},     {759, 20, 3},    {522, 2, -2},     {952, 2, -2},   {1130, 15, 4},
      {1265, 15, -10},  {1385, 15, -24}, {1803, 4, -15},   {2519, 15, -9}, {3500, 15, -18},
      {5146, 15, -24},  {5700, 22, -20}, {7003, 6, -16},   {8210, 8, -24}, {10210, 10, -16},
      {12000, 10, -12}, {13370, 4, -6},  {16720, 20, -22}, {17500, 4, -6}, {19100, 4, -96}}},
    // A on, B on
    {{{LP2, 3135}, {HP2, 185}, {SHELF5, 9000}, {FLAT1, 100}, {PEAK, 376, 2, 6.0206f}},
     {{7321, 10, 0},   {166.7f, 10, -12}, {193.8f, 10, 6}, {220, 30, -12},  {268, 30, -12},
      {489, 12, -16},  {667, 12, -24},    {1178, 10, -18}, {1545, 7, -24},  {2013, 7, -24},
      {2400, 10, -12}, {2826, 10, -12},   {3575, 20, -10}, {3920, 20, -10}, {5000, 2, -8},
      {6250, 10, -20}, {7300, 4, -20},    {8380, 7, -20},  {10000, 4, -16}, {13890, 4, -12}}},
};

}  // namespace

void CVLCabinetSim::TapLine::Reset() {
  position = 0;
  std::fill(ring.get(), ring.get() + kRing, 0.0f);
}

// Writes the block into the ring before the taps read, so a delay shorter than n reaches samples
// of this same block. The mask needs kRing to be a power of two: position 2 less a delay of 5
// gives -3, which wraps to kRing - 3. A delay may be at most kRing - n, or new samples would
// overwrite old ones the tap still needs; Setup keeps to that.
void CVLCabinetSim::TapLine::Process(float* out, const float* in, int n) {
  float* r = ring.get();
  for (int i = 0; i < n; ++i) r[(position + i) & (kRing - 1)] = in[i];
  std::fill(out, out + n, 0.0f);
  for (int k = 0; k < count; ++k) {
    const float g = gain[k];
    int read = (position - delay[k]) & (kRing - 1);
    for (int i = 0; i < n; ++i) {
      out[i] += g * r[read];
      read = (read + 1) & (kRing - 1);
    }
  }
  position = (position + n) & (kRing - 1);
}

CVLCabinetSim::CVLCabinetSim(int channels, int sampleRate) {
  s1_ = NewCabinetBiquad();
  s3_ = NewCabinetBiquad();
  s2_ = NewCabinetBiquad();
  s5_ = NewCabinetBiquad();
  tone_ = NewCabinetBiquad();
  presence_ = NewCabinetBiquad();
  s4_.reset(utils::CreateBilinFilter());
  if (!s4_) throw std::bad_alloc();
  for (auto& b : bank_) b = NewCabinetBiquad();
  taps_.ring.reset(new float[kRing]());
  SetFormat(channels, sampleRate);
  Setup();
}

CVLCabinetSim::~CVLCabinetSim() = default;

void CVLCabinetSim::Release() { delete this; }

// Does not run Setup: the tap delays are counted in frames and the modal design uses the rate, so
// both keep the old rate until Setup runs, as it does next in the constructor.
void CVLCabinetSim::SetFormat(int channels, int sampleRate) {
  sampleRate_ = static_cast<float>(sampleRate);
  for (auto* f : {s1_.get(), s2_.get(), s3_.get(), s5_.get(), tone_.get(), presence_.get()})
    f->SetFormat(channels, sampleRate);
  s4_->SetFormat(channels, sampleRate);
  for (auto& b : bank_) b->SetFormat(channels, sampleRate);
}

void CVLCabinetSim::Start() {
  std::fill(std::begin(a_), std::end(a_), 0.0f);
  std::fill(std::begin(b_), std::end(b_), 0.0f);
  taps_.Reset();
  for (auto* f : {s1_.get(), s2_.get(), s3_.get(), s5_.get(), tone_.get(), presence_.get()})
    f->Reset();
  s4_->Reset();
  for (auto& b : bank_) b->Reset();
}

void CVLCabinetSim::SetCabinet(int model) {
  model_ = model;
  Setup();
}
void CVLCabinetSim::SetOptionA(int on) {
  optionA_ = on;
  Setup();
}
void CVLCabinetSim::SetOptionB(int on) {
  optionB_ = on;
  Setup();
}
void CVLCabinetSim::SetOptionC(int on) {
  optionC_ = on;
  Setup();
}

// Rebuilds the settings from model_, the three options and the rate, so the setters can be called
// in any order. Model 8 takes its stages and bank from kModal; other numbers use a kModels row and
// the tap line. Both roads meet at the tone filter, which has unit gain throughout while both
// shelves stay at 0 dB.
void CVLCabinetSim::Setup() {
  bankCount_ = 0;
  tapsOn_ = true;
  float GL = 0.0f, FL = 1000.0f, GH = 0.0f, FH = 1200.0f;
  const float fs = sampleRate_;
  utils::BiquadFilter &S1 = *s1_, &S2 = *s2_, &S3 = *s3_, &S5 = *s5_;
  utils::BilinFilter& S4 = *s4_;

  if (model_ == 8) {
    tapsOn_ = false;
    bankCount_ = 20;
    const ModalVariant& v = kModal[(optionA_ ? 1 : 0) + (optionB_ ? 2 : 0)];
    // Angular frequency bent in advance, close to 2 * fs * tan(pi * f / fs), to make up for the
    // bilinear transform's squeezing of the frequency axis. At 44100 Hz, 1000 Hz gives about 6294
    // rad/s instead of 6283. f must stay below fs / 2, where the tangent changes sign.
    auto omega = [&](float f) {
      const double pf = std::numbers::pi * static_cast<double>(f);
      return static_cast<float>(6.283 * (double(fs) * 0.3183098861837907) * std::tan(pf / fs));
    };
    // Numerator and denominator differ only in the s term, so the gain is 10^(g / 20) at f and 1
    // far from it; q sets the width. A g of 6.0206 gives a factor of 2 at the centre.
    auto peak = [&](utils::BiquadFilter& filter, float f, float q, float g) {
      const float w = omega(f), invQ = 1.0f / q;
      filter.DesignBilinear(1, Pow10(g / 20.0) * w * invQ, w * w, 1, w * invQ, w * w);
    };
    utils::BiquadFilter* biquads[5] = {&S1, &S2, &S3, nullptr, &S5};
    for (int k = 0; k < 5; ++k) {
      const Stage& s = v.s[k];
      const float w = omega(s.f);
      // This slot is null in biquads, so it must be left before the dereference below. Any form
      // but LP1 gets (s + w) / (s + w), which passes the signal unchanged.
      if (k == 3) {  // S4 is first order
        if (s.form == LP1)
          S4.DesignBilinear(0, w, 1, w);
        else
          S4.DesignBilinear(1, w, 1, w);
        continue;
      }
      utils::BiquadFilter& f = *biquads[k];
      switch (s.form) {
        case LP2:
          f.DesignBilinear(0, 0, w * w, 1, 1.4142f * w, w * w);
          break;
        case HP2:
          f.DesignBilinear(1, 0, 0, 1, 1.4142f * w, w * w);
          break;
        case SHELF5:
          f.DesignBilinear(5, 2 * w, w * w, 1, 2 * w, w * w);
          break;
        case PEAK:
          peak(f, s.f, s.q, s.g);
          break;
        default:
          break;
      }
    }
    for (int k = 0; k < 20; ++k) peak(*bank_[k], v.bank[k].f, v.bank[k].q, v.bank[k].g);
    FH = 1200.0f;
    GH = 0.0f;
  } else {
    const int m = (model_ >= 0 && model_ <= 7) ? model_ : 7;
    const CabinetModel& cm = kModels[m];
    // Corners in rad/s with 2 pi taken as 6.283: option A moves w1 from 90 to 180 Hz and w4 from
    // 126 to 140 Hz.
    const float w1 = optionA_ ? 1130.94f : 565.47f;
    const float w4 = optionA_ ? 879.62f : 791.658f;
    // The speaker stages from the generated table; see kCabinetStages.
    utils::BiquadFilter* biquads[5] = {&S1, &S2, &S3, nullptr, &S5};
    for (int k = 0; k < 5; ++k) {
      const double* stage = kCabinetStages + (m * 5 + k) * kCabinetStageFields;
      float c[6];
      for (int i = 0; i < 6; ++i) c[i] = static_cast<float>(stage[1 + i]);
      if (stage[0] == kStagePeak) {
        c[1] = Pow10(stage[7]) * c[4];
      } else if (stage[0] == kStageCorner) {
        const float w = stage[7] == 1 ? w1 : w4;
        // Moves the poles by a factor of w: the s term scales with w, the constant with w squared.
        // In the first-order S4, c[4] is itself the constant, and its one factor of w is enough.
        c[4] = c[4] * w;
        c[5] = c[5] * (w * w);
      }
      if (k == 3)
        S4.DesignBilinear(c[0], c[1], c[3], c[4]);
      else
        biquads[k]->DesignBilinear(c[0], c[1], c[2], c[3], c[4], c[5]);
    }
    int count = cm.tapCount;
    int delay[kMaxTaps];
    float gain[kMaxTaps];
    for (int i = 0; i < count; ++i) {
      delay[i] = static_cast<int>(fs * cm.taps[i].seconds);
      gain[i] = cm.taps[i].gain;
    }
    FH = cm.FH;
    GL = cm.GL;
    FL = cm.FL;
    GH = cm.GH;
    if (optionB_) {
      // Option B lifts later taps more. For model 0 at 44100 Hz the first and last delays, 4 and
      // 226 frames, give factors of 1.218 and 2.2. The floor of 1 avoids a division by zero if the
      // last delay is cut to 0 frames.
      const float last = static_cast<float>(std::max(1, delay[count - 1]));
      for (int i = 0; i < count; ++i)
        gain[i] = gain[i] * (static_cast<float>(delay[i]) / last + 1.2f);
      GH = cm.optionBGH;
      if (cm.optionBGL != kKeep) GL = cm.optionBGL;
    }
    if (optionA_) {
      // Tap numbers start at 1, hence the - 1: for 2 to 12 the loop covers indices 1 to 11 and
      // spares the first tap. The extra tap is appended after both scalings, so it enters with its
      // table gain.
      for (int i = cm.optionAFirst - 1; i < cm.optionALast && i < count; ++i)
        gain[i] *= cm.optionAFactor;
      if (cm.hasExtraTap && count < kMaxTaps) {
        delay[count] = static_cast<int>(fs * cm.extraTap.seconds);
        gain[count] = cm.extraTap.gain;
        ++count;
      }
    }
    // Taps that would reach past the ring (very high rates) are left out.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      if (delay[i] > kRing - kSimBlock) continue;
      taps_.delay[kept] = delay[i];
      taps_.gain[kept] = gain[i];
      ++kept;
    }
    taps_.count = kept;
  }

  // A peak of 10^0.25, about 5 dB, centred at sqrt(47766068) = 6911 rad/s, or 1100 Hz. It is
  // designed on each call, but ProcessPiece runs it only with option C.
  presence_->DesignBilinear(1, Pow10(0.25) * 8639.125f, 47766068, 1, 8639.125f, 47766068);
  if (optionC_) GL -= 2.5f;

  // Each shelf is a pole and a zero, set apart by a factor of 2 for each 6 dB. GH = -10 with FH =
  // 1200 keeps the zero at 1200 Hz and puts the pole at 378 Hz, so the response falls between them
  // to 0.315, or -10 dB.
  float P1, Z1, P2, Z2;
  if (GH >= 0) {
    P1 = FH;
    Z1 = FH / static_cast<float>(std::exp2(GH / 6.0f));
  } else {
    Z1 = FH;
    P1 = FH / static_cast<float>(std::exp2(-GH / 6.0f));
  }
  // K is the gain at 0 Hz, and the low shelf's pole and zero undo it higher up. GL = 6 with FL =
  // 300 gives K = 1.995, a pole at 300 Hz and a zero at 600 Hz, which bring the gain back to about
  // 1.
  const float K = Pow10(GL * 0.05f);
  if (GL >= 0) {
    P2 = FL;
    Z2 = FL * static_cast<float>(std::exp2(GL / 6.0f));
  } else {
    Z2 = FL;
    P2 = FL * static_cast<float>(std::exp2(-GL / 6.0f));
  }
  const float p1 = 6.2831855f * P1, p2 = 6.2831855f * P2, z1 = 6.2831855f * Z1,
              z2 = 6.2831855f * Z2;
  // The factor 1e-9 stands in both numerator and denominator, so it cancels and only keeps the
  // products smaller.
  const float P = p1 * p2 * 1e-9f, Z = z1 * z2 * 1e-9f;
  tone_->DesignBilinear(P * K, K * (P * (z1 + z2)), z1 * (K * (z2 * P)), Z, (p1 + p2) * Z,
                        p1 * (p2 * Z));
}

// Passes the samples back and forth between a_ and b_ so that no stage from the tap line to the
// bank works in place. The noise is added to the caller's own input buffer, which is therefore
// changed.
void CVLCabinetSim::ProcessPiece(float* out, float* in, int n) {
  utils::AddDenormalNoise(in, n);
  std::memcpy(a_, in, sizeof(float) * static_cast<size_t>(n));
  // Model 9 bypasses the cabinet; the filters and the tap line keep their memories as they were.
  if (model_ == 9) {
    std::memcpy(out, a_, sizeof(float) * static_cast<size_t>(n));
    return;
  }
  if (tapsOn_)
    taps_.Process(b_, a_, n);
  else
    std::memcpy(b_, a_, sizeof(float) * static_cast<size_t>(n));
  s1_->Process(a_, b_, n);
  s2_->Process(b_, a_, n);
  s3_->Process(a_, b_, n);
  s4_->Process(b_, a_, n);
  s5_->Process(a_, b_, n);
  tone_->Process(b_, a_, n);
  // Filters run in pairs so that the result ends in b_, where the code below expects it. That
  // needs an even bankCount_; Setup sets 0 or 20.
  for (int k = 0; 2 * k < bankCount_; ++k) {
    bank_[2 * k]->Process(a_, b_, n);
    bank_[2 * k + 1]->Process(b_, a_, n);
  }
  if (optionC_)
    presence_->Process(out, b_, n);
  else
    std::memcpy(out, b_, sizeof(float) * static_cast<size_t>(n));
}

int CVLCabinetSim::Process(float* out, float* in, int count) {
  for (int done = 0; done < count;) {
    const int n = std::min(kSimBlock, count - done);
    ProcessPiece(out + done, in + done, n);
    done += n;
  }
  return count;
}

IVLCabinetSim* CreateCabinetSim(int channels, int sampleRate) {
  auto* p = new (std::nothrow) CVLCabinetSim(channels, sampleRate);
  if (!p) return nullptr;
  p->SetUserData(static_cast<utils::CObject*>(p));
  return p;
}

}  // namespace dsp
