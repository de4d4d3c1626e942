// Stand-alone guitar-amplifier simulation objects: preamp, speaker cabinet and tube tone stack.
// Each is reached only through its abstract interface, made by a factory and destroyed by its
// interface's Release. They work on mono float blocks; blocks longer than their 64-sample work
// buffers are processed in pieces.
//
// Threads: the preamp and the cabinet have no lock; their setters and Process run on one thread
// (or the caller serialises them). The tube tone stack's setters may run on a control thread
// while Process runs on the audio thread: a set-up publishes a new coefficient set atomically
// and Process never waits or skips a block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/dsp/UtilityFilters.h"

namespace utils {

class IObject {
 public:
  virtual void SetUserData(void* data) = 0;
  virtual void* GetUserData() = 0;

 protected:
  ~IObject() = default;
};

class CObject : public virtual IObject {
 public:
  CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
  virtual ~CObject() = default;
  void SetUserData(void* data) override { user_ = data; }
  void* GetUserData() override { return user_; }

 private:
  void* user_ = nullptr;
};

}  // namespace utils

namespace dsp {

constexpr int kSimBlock = 64;

// The tube tone stack with presence.
class IVLTubeEQSim {
 public:
  virtual void Release() = 0;
  virtual void SetFormat(int channels, int sampleRate) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetType(int type) = 0;
  virtual void SetBass(float value) = 0;
  virtual void SetMiddle(float value) = 0;
  virtual void SetTreble(float value) = 0;
  virtual void SetPresence(float level) = 0;
  virtual int Process(float* out, const float* in, int count) = 0;

 protected:
  ~IVLTubeEQSim() = default;
};

class IVLPreAmpSim {
 public:
  virtual void Release() = 0;
  virtual void SetFormat(int channels, int sampleRate) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetModel(int model) = 0;
  virtual void SetGain(float gain) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual void SetBright(int bright) = 0;
  virtual int Process(float* out, const float* in, int count) = 0;

 protected:
  ~IVLPreAmpSim() = default;
};

class IVLCabinetSim {
 public:
  virtual void Release() = 0;
  virtual void SetFormat(int channels, int sampleRate) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetCabinet(int model) = 0;
  virtual void SetOptionA(int on) = 0;
  virtual void SetOptionB(int on) = 0;
  virtual void SetOptionC(int on) = 0;
  // Adds the denormal noise table to the caller's `in` in place, as the cabinet always has.
  virtual int Process(float* out, float* in, int count) = 0;

 protected:
  ~IVLCabinetSim() = default;
};

class IVLPostParamEQSim {
 public:
  virtual void Release() = 0;
  virtual void SetFormat(int channels, int sampleRate) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // band 0..2 (others are ignored), gain in dB, centre frequency in Hz, Q.
  virtual void SetBand(int band, float gainDb, float frequency, float q) = 0;
  virtual int Process(float* out, const float* in, int count) = 0;

 protected:
  ~IVLPostParamEQSim() = default;
};

// A rectifier and a 2.1 Hz low-pass (Q 0.62): the slowly varying level of a signal.
class IEnvFollower {
 public:
  virtual void Release() = 0;
  virtual void SetSampleRate(uint32_t rate) = 0;
  virtual void Reset() = 0;
  virtual void Process(float* buffer, int count) = 0;
  virtual void ProcessStereo(float* buffer, int frames) = 0;

 protected:
  ~IEnvFollower() = default;
};

// ------------------------------------------------------------------------------------------------

class alignas(16) CVLPreAmpSim : public virtual utils::CObject, public virtual IVLPreAmpSim {
 public:
  explicit CVLPreAmpSim(IVLTubeEQSim* toneProcessor);
  ~CVLPreAmpSim() override;
  void Release() override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  void Stop() override {}
  void SetModel(int model) override;
  void SetGain(float gain) override;
  void SetVolume(float volume) override;
  void SetBright(int bright) override;
  int Process(float* out, const float* in, int count) override;

  // For tests: the state the model set-up produced.
  float Drive() const { return drive_; }
  bool ToneBeforeClipper() const { return toneBeforeClipper_ != 0; }
  bool HalfLevel() const { return halfLevel_ != 0; }
  int ExtraSections() const { return extraSections_; }
  float LevelGain() const;
  const utils::BiquadFilter& InputFilter(int i) const { return *input_[i]; }

 private:
  void ModelSetup();
  void ClipperSetup();
  void ProcessPiece(float* out, const float* in, int n);

  std::unique_ptr<utils::BiquadFilter> input_[3];
  utils::Clipper clipper_;
  std::unique_ptr<utils::BiquadFilter> spare_[4];
  int extraSections_ = 0;
  alignas(16) float a_[kSimBlock] = {};
  alignas(16) float b_[kSimBlock] = {};
  float sampleRate_ = 44100.0f;
  int model_ = 0;
  float gain_ = 0.2f;
  float volume_ = 0.8f;
  int bright_ = 0;
  float drive_ = 1.0f;
  int toneBeforeClipper_ = 0;
  int halfLevel_ = 0;
  IVLTubeEQSim* tone_;
};

IVLPreAmpSim* CreatePreAmpSim(IVLTubeEQSim* toneProcessor);

// ------------------------------------------------------------------------------------------------

class alignas(16) CVLCabinetSim : public virtual utils::CObject, public virtual IVLCabinetSim {
 public:
  static constexpr int kMaxTaps = 32;
  static constexpr int kRing = 2048;
  CVLCabinetSim(int channels, int sampleRate);
  ~CVLCabinetSim() override;
  void Release() override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  void Stop() override {}
  void SetCabinet(int model) override;
  void SetOptionA(int on) override;
  void SetOptionB(int on) override;
  void SetOptionC(int on) override;
  int Process(float* out, float* in, int count) override;

  // For tests.
  int TapCount() const { return taps_.count; }
  int TapDelay(int i) const { return taps_.delay[i]; }
  float TapGain(int i) const { return taps_.gain[i]; }
  bool TapsOn() const { return tapsOn_; }
  int BankCount() const { return bankCount_; }
  const utils::BiquadFilter& ToneFilter() const { return *tone_; }
  // Speaker stage S1, S2, S3 or S5 (k = 1, 2, 3, 5); S4 is the first-order one.
  const utils::BiquadFilter& SpeakerStage(int k) const {
    return k == 1 ? *s1_ : k == 2 ? *s2_ : k == 3 ? *s3_ : *s5_;
  }
  const utils::BilinFilter& FirstOrderStage() const { return *s4_; }

 private:
  struct TapLine {
    int count = 0;
    int position = 0;
    int delay[kMaxTaps] = {};
    float gain[kMaxTaps] = {};
    std::unique_ptr<float[]> ring;
    void Reset();
    void Process(float* out, const float* in, int n);
  };
  void Setup();
  void ProcessPiece(float* out, float* in, int n);

  std::unique_ptr<utils::BiquadFilter> s1_, s3_, s2_, s5_, tone_, presence_;
  std::unique_ptr<utils::BilinFilter> s4_;
  std::unique_ptr<utils::BiquadFilter> bank_[20];
  int bankCount_ = 0;
  bool tapsOn_ = true;
  float sampleRate_ = 44100.0f;
  alignas(16) float a_[kSimBlock] = {};
  alignas(16) float b_[kSimBlock] = {};
  TapLine taps_;
  int model_ = 2;
  int optionA_ = 0, optionB_ = 0, optionC_ = 0;
};

IVLCabinetSim* CreateCabinetSim(int channels, int sampleRate);

// ------------------------------------------------------------------------------------------------

class alignas(16) CVLTubeEQSim : public virtual utils::CObject, public virtual IVLTubeEQSim {
 public:
  CVLTubeEQSim();
  ~CVLTubeEQSim() override;
  void Release() override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  void Stop() override {}
  void SetType(int type) override;
  void SetBass(float value) override;
  void SetMiddle(float value) override;
  void SetTreble(float value) override;
  void SetPresence(float level) override;
  int Process(float* out, const float* in, int count) override;

  // Gauss-Jordan inversion with full pivoting, in place; false for a singular matrix.
  static bool Invert(double m[9][9]);
  // For tests: the circuit's nine state values (audio thread).
  const double* CircuitState() const { return x_; }

 private:
  // Everything a block needs, computed by a set-up and published as a whole.
  struct Coefficients {
    double inverse[9][9];
    double g, c1, c2, c3, R1, RT;
    float gain;
    float presence[5];
    int type;
  };
  void Setup();
  void ProcessPiece(float* out, const float* in, int n, const Coefficients& c);

  std::mutex setupMutex_;  // serialises setters (never taken by Process)
  float sampleRate_ = 44100.0f;
  alignas(16) float a_[kSimBlock] = {};
  utils::BiquadFilter presenceDesign_;  // the setters' designer
  utils::BiquadFilter presence_;        // the audio thread's filter
  int type_ = 3;
  float bass_ = 0.5f, middle_ = 0.5f, treble_ = 0.5f, presenceLevel_ = 0.0f;

  // Three slots: the published one, the one a block may be reading, and one to fill.
  Coefficients slots_[3] = {};
  std::atomic<int> current_{0};
  std::atomic<int> reading_{-1};
  std::atomic<bool> clearState_{false};
  std::atomic<bool> clearAll_{false};
  // Audio-thread state.
  double x_[9] = {};
  int appliedType_ = -1;
  float presenceApplied_[5] = {};
};

IVLTubeEQSim* CreateTubeEQSim();

// ------------------------------------------------------------------------------------------------

class CVLPostParamEQSim : public virtual utils::CObject, public virtual IVLPostParamEQSim {
 public:
  static constexpr int kBlock = 128;
  CVLPostParamEQSim();
  ~CVLPostParamEQSim() override;
  void Release() override;
  void SetFormat(int channels, int sampleRate) override;
  void Start() override;
  void Stop() override {}
  void SetBand(int band, float gainDb, float frequency, float q) override;
  int Process(float* out, const float* in, int count) override;
  const utils::BiquadFilter& Band(int i) const { return *bands_[i]; }

 private:
  void Design(int band, double gainDb, double piF, double q);
  float sampleRate_ = 44100.0f;
  std::unique_ptr<float[]> work1_, work2_;
  std::unique_ptr<utils::BiquadFilter> bands_[3];
};

IVLPostParamEQSim* CreatePostParamEQSim();

class CEnvFollower : public virtual utils::CObject, public virtual IEnvFollower {
 public:
  // Designed for 44100 Hz until SetSampleRate, so that it is never used undefined.
  CEnvFollower() { SetSampleRate(44100); }
  void Release() override;
  void SetSampleRate(uint32_t rate) override;
  void Reset() override;
  void Process(float* buffer, int count) override;
  void ProcessStereo(float* buffer, int frames) override;

 private:
  double Step(double v);
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
  double a1_ = 0, a2_ = 0, b0_ = 0, b1_ = 0;
};

IEnvFollower* CreateEnvFollower();

}  // namespace dsp
