// Small building blocks of the older effect libraries: a second-order filter with
// analog-prototype designs, a first-order filter, a block level detector and two clippers.
// Stereo buffers are interleaved (left at even, right at odd indices). Each object belongs to
// one audio thread; nothing here allocates after construction.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace utils {

// A float whose exponent field is zero (zero or subnormal) becomes +0, so that decaying tails
// never feed subnormals back into a recursion. Inline: the recursions call it per sample.
inline float Flush(float v) { return (std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0 ? 0.0f : v; }

// The same for a buffer, four samples a step (GCC's vector extensions: the target's vector
// unit where it has one, plain code where not).
inline void FlushSamples(float* x, int count) {
  using Floats = float __attribute__((vector_size(16)));
  using Bits = int32_t __attribute__((vector_size(16)));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    Floats v;
    std::memcpy(&v, x + i, sizeof v);
    v = (std::bit_cast<Bits>(v) & 0x7F800000) == 0 ? Floats{} : v;
    std::memcpy(x + i, &v, sizeof v);
  }
  for (; i < count; ++i) x[i] = Flush(x[i]);
}

class BiquadFilter {
 public:
  BiquadFilter() = default;
  virtual ~BiquadFilter() = default;
  virtual void SetFormat(int channels, int sampleRate);
  virtual void Reset();
  virtual void Refresh() {}
  virtual void SetCoefficients(float b0, float b1, float b2, float a1, float a2);
  // H(s) = (a s^2 + b s + c) / (d s^2 + e s + f), bilinear transform with K = 2 x rate.
  virtual void DesignBilinear(float a, float b, float c, float d, float e, float f);
  virtual void DesignLowPass(float w, float damping);
  virtual void DesignHighPass(float w, float damping);
  virtual void DesignBandPass(float w, float damping);
  // G (s + z1)(s + z2) / ((s + p1)(s + p2)) with unity gain at 0 Hz.
  virtual void DesignPoleZero(float z1, float z2, float p1, float p2);
  virtual int Process(float* out, const float* in, int frames);
  virtual void ProcessFrame(float* out, const float* in);

  int Channels() const { return channels_; }
  float SampleRate() const { return sampleRate_; }
  void Coefficients(float c[5]) const;

 protected:
  // Stores the five coefficients of a design in this class's own fields.
  virtual void StoreDesign(double b0, double b1, double b2, double a1, double a2);

  int channels_ = 0;
  float sampleRate_ = 44100.0f;
  // left x1, x2, y1, y2, right x1, x2, y1, y2
  float state_[8] = {};
  float b0_ = 1.0f, b1_ = 0.0f, b2_ = 0.0f, a1_ = 0.0f, a2_ = 0.0f;
};

// The SSE variant: both channels of a frame in one vector step, without denormal flushing in
// stereo.
// Over-aligned for its SSE vectors: `new` hands out 16-byte aligned storage.
class alignas(16) BiquadFilterKATMAI : public BiquadFilter {
 public:
  void SetFormat(int channels, int sampleRate) override;
  void Reset() override;
  void SetCoefficients(float b0, float b1, float b2, float a1, float a2) override;
  int Process(float* out, const float* in, int frames) override;
  void ProcessFrame(float* out, const float* in) override;

 protected:
  void StoreDesign(double b0, double b1, double b2, double a1, double a2) override;

 private:
  alignas(16) float vb0_[4] = {};   // {0, 0, b0, b0}
  alignas(16) float vb21_[4] = {};  // {b2, b2, b1, b1}
  alignas(16) float va21_[4] = {};  // {a2, a2, a1, a1}
  alignas(16) float xh_[4] = {};    // {L x2, R x2, L x1, R x1}
  alignas(16) float yh_[4] = {};    // {L y2, R y2, L y1, R y1}
  int kChannels_ = 0;
  float kRate_ = 44100.0f;
  float mb0_ = 1.0f, mb1_ = 0.0f, mb2_ = 0.0f, ma1_ = 0.0f, ma2_ = 0.0f;
  float mx1_ = 0.0f, mx2_ = 0.0f, my1_ = 0.0f, my2_ = 0.0f;
};

class BilinFilter {
 public:
  virtual ~BilinFilter() = default;
  virtual void SetFormat(int channels, int sampleRate);
  virtual void Reset();
  virtual void Refresh() {}
  virtual void SetCoefficients(float b0, float b1, float a1);
  // (a s + b) / (c s + d)
  virtual void DesignBilinear(float a, float b, float c, float d);
  virtual void DesignLowPass(float w);
  virtual void DesignHighPass(float w);
  virtual int Process(float* out, const float* in, int frames);
  virtual void ProcessFrame(float* out, const float* in);

  void Coefficients(float c[3]) const;

 private:
  int channels_ = 0;
  float sampleRate_ = 44100.0f;
  float state_[4] = {};  // left x1, y1, right x1, y1
  float b0_ = 1.0f, b1_ = 0.0f, a1_ = 0.0f;
};

class LevelDetect {
 public:
  enum Mode { Peak = 0, RootMeanSquare = 1 };
  virtual ~LevelDetect() = default;
  virtual void SetFormat(int channels, int sampleRate);
  virtual void SetMode(int mode) { mode_ = mode; }
  // Returns the larger channel level; first gets left (or mono), second right (or mono).
  virtual float Detect(const float* buffer, int frames, float* first, float* second);

 protected:
  int mode_ = Peak;
  int channels_ = 1;
};

class alignas(16) LevelDetectKATMAI : public LevelDetect {
 public:
  float Detect(const float* buffer, int frames, float* first, float* second) override;
};

// The constants both clippers derive from the four limits.
struct ClipperLaw {
  int law = 0;
  float A = 1, B = -1, C = 1, D = -1;
  float upperEnd = 0, lowerEnd = 0;      // law 7: 2A - C, 2B - D; law 8: the sine knees' ends
  float uq2 = 0, uq1 = 0, uq0 = 0;       // law 7 upper knee
  float lq2 = 0, lq1 = 0, lq0 = 0;       // law 7 lower knee
  float upperScale = 0, lowerScale = 0;  // law 8: 1/(A - C), 1/(B - D)
  void Set(int law, float A, float B, float C, float D);
  float Apply(float x) const;  // every law, 0..8; others return x
};

class FastClipper {
 public:
  virtual ~FastClipper() = default;
  virtual void SetFormat(int channels, int sampleRate) { channels_ = channels; }
  virtual void SetLaw(int law, float A, float B, float C, float D);
  virtual void Process(float* buffer, int frames);

 protected:
  int channels_ = 2;
  ClipperLaw law_;
};

class alignas(16) FastClipperKATMAI : public FastClipper {
 public:
  void Process(float* buffer, int frames) override;
};

class Clipper {
 public:
  virtual ~Clipper() = default;
  void SetFormat(int channels) { channels_ = channels; }
  void Init(int law, float A, float B, float C, float D) { law_.Set(law, A, B, C, D); }
  void Process(float* buffer, int frames);

 private:
  int channels_ = 2;
  ClipperLaw law_;
};

// Factories: the SSE variant when the stored feature word has the SSE bit; null when out of
// memory. The caller owns the result.
BiquadFilter* CreateBiquadFilter();
BilinFilter* CreateBilinFilter();
LevelDetect* CreateLevelDetect();
FastClipper* CreateFastClipper();

}  // namespace utils
