#pragma once
// The cabinet module's impulse set: 87 constant responses of 8192 samples at 44100 Hz, embedded
// in the library (made by tools/impulses/make_impulses.py; see engine/module/data/). The set is
// read-only and shared by every cabinet module; any thread may read it at any time.
//
// Order (an entry's index is the value of its named state in the cabinet's impulse parameters):
// 0 "Flat"; 1 .. 64 the cabinet impulses, four positions (NearAxis, FarAxis, NearOff, FarOff) per
// cabinet in the cabinet order of the impedance entries, except that the 1x12 bass cabinet's
// NearAxis entry stands last, at 64; 65 .. 70 the microphones; 71 .. 86 one impedance response
// per cabinet.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace AudioEngine::VL2 {

class ImpulseSet {
 public:
  enum class Kind : std::uint8_t { kFlat, kCabinet, kMicrophone, kImpedance };

  struct Entry {
    std::string name;
    Kind kind;
    // The cabinet (0 .. 15) of a cabinet impulse or impedance response; -1 otherwise.
    int cabinet;
    std::span<const float> samples;
    float sampleRate;
    // Constants the convolver does not use: 3 for cabinet and microphone entries, else 0; 1000;
    // 1.
    float unused0;
    float unused1;
    float unused2;
    bool isImpedance;
  };

  static constexpr int kLength = 8192;
  static constexpr float kSampleRate = 44100.0f;
  static constexpr int kEntries = 87;
  static constexpr int kCabinetImpulses = 64;
  static constexpr int kMicrophones = 6;
  static constexpr int kImpedances = 16;
  static constexpr int kCabinets = 16;
  static constexpr int kFirstMicrophone = 65;
  static constexpr int kFirstImpedance = 71;

  // The one set of the library, built on first use (thread-safe).
  static const ImpulseSet& Get();

  const Entry& operator[](int index) const { return entries_[static_cast<std::size_t>(index)]; }
  int Count() const { return kEntries; }
  int CabinetImpulseCount() const { return kCabinetImpulses; }
  int MicrophoneCount() const { return kMicrophones; }
  int ImpedanceCount() const { return kImpedances; }
  // The impedance entry of the cabinet that a cabinet impulse (1 .. 64) belongs to.
  int ImpedanceOf(int cabinetImpulse) const {
    return kFirstImpedance + entries_[static_cast<std::size_t>(cabinetImpulse)].cabinet;
  }

 private:
  ImpulseSet();

  std::array<Entry, kEntries> entries_;
};

}  // namespace AudioEngine::VL2
