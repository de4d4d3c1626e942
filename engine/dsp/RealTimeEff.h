// The base of the older block processors and the small pieces the tuner, convolvers, pitch
// shifters and spring reverb share: an equal-power on/off fader, a fixed delay, a
// double-precision peaking equaliser and a Butterworth cascade of second-order sections.
//
// Every object belongs to the module that owns it and is driven from that module's thread (the
// audio thread, or the thread that changes the sample rate while the engine is locked).
// Buffers are made only by constructors and set-up operations; processing never allocates.
#pragma once

#include <cstdint>
#include <vector>

namespace dsp {

class RealTimeEff {
 public:
  virtual ~RealTimeEff() = default;
  virtual void Notify(int32_t, int32_t, int32_t) {}
  virtual void Process(float* out, const float* in, int frames) = 0;
  virtual void SetSampleRate(float rate) {}
  virtual void SetBlockSize(int frames) {}
  virtual void Reset() {}
};

float DbToGain(float dB);
float GainToDb(float gain);
// Every float whose exponent bits are all zero becomes +0.
void FlushDenormals(float* samples, int count);
float FlushDenormal(float v);
int RoundToInt(float x);  // nearest, ties to even
float SquareRoot(float x);

// Fades the signal out to silence and back in with an equal-power (square-root) curve.
class AutoFader : public RealTimeEff {
 public:
  enum State { Pass = 0, FadingOut = 1, Silent = 2, FadingIn = 3 };
  explicit AutoFader(float fadeMs);
  void SetFormat(float rate, int channels);
  void FadeOut() { state_ = FadingOut; }
  void FadeIn() { state_ = FadingIn; }
  void Process(float* out, const float* in, int frames) override;
  int GetState() const { return state_; }
  int FadeLength() const { return fadeLength_; }
  int Position() const { return position_; }

 private:
  int channels_ = 1;
  float sampleRate_ = 44100.0f;
  float fadeMs_;
  int fadeLength_;
  int state_ = Pass;
  int position_ = 0;
};

// Delays the input by a whole number of samples; in place works too. Blocks longer than the
// block size are processed in pieces of the block size.
class Delayer : public RealTimeEff {
 public:
  Delayer() : Delayer(1000, 64) {}
  Delayer(int delay, int blockSize);
  void SetDelay(int samples);
  void SetBlockSize(int frames) override;
  void Process(float* out, const float* in, int frames) override;
  void Reset() override;
  int Delay() const { return delay_; }

 private:
  void Reallocate();
  int blockSize_;
  int delay_;
  std::vector<float> buffer_;
  int writePosition_ = 0;
};

// Peaking equaliser in double precision (the audio-EQ cookbook form). Its history is undefined
// until Reset, which every owner calls before the first block.
class CIIR {
 public:
  virtual ~CIIR() = default;
  virtual void SetSampleRate(int rate) { sampleRate_ = rate; }
  virtual void Reset();
  virtual void Refresh() {}
  virtual int Process(float* samples, int count);  // in place; returns -1
  virtual void SetPeaking(double frequency, double q, double gainDb);
  void Coefficients(double c[5]) const;  // b0, b1, b2, a1, a2

 private:
  int sampleRate_ = 0;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
  double a1_ = 0, a2_ = 0, b0_ = 1, b1_ = 0, b2_ = 0;
};

// Cascade of second-order low-pass sections with a Butterworth designer.
class CHOFilterASO : public RealTimeEff {
 public:
  struct Section {
    // Negated feedback coefficients, feed-forward coefficients, output and input history.
    float na1 = 0, na2 = 0, b0 = 0, b1 = 0, b2 = 0, y1 = 0, y2 = 0, x1 = 0, x2 = 0;
    void SetCoefficients(float b0, float b1, float b2, float a1, float a2);
    void SetLowpass(float hz, float q, float rate);
    void SetHighpass(float hz, float q, float rate);
    // In place; any count (the original needs at least two samples).
    void Process(float* data, int count);
    // The same equation sample by sample; used to smooth single control values.
    void Filter(float* data, int count);
    void ClearState() { y1 = y2 = x1 = x2 = 0; }
    void Reset() { *this = Section(); }
  };

  explicit CHOFilterASO(int order);
  void SetFormat(int mode, float rate);
  void SetCutoff(float hz);
  void SetNormalizedCutoff(float x);
  void Process(float* data, int count);
  void Process(float*, const float*, int) override {}
  void Reset() override;
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  Section& GetSection(int i) { return sections_[i]; }

 private:
  int order_;
  int mode_ = 0;
  float sampleRate_ = 44100.0f;
  std::vector<Section> sections_;
};

}  // namespace dsp
