// The impulse set's order, its unit impulses, and the physical plausibility of the modelled
// responses, measured on their spectra.
#include "engine/module/ImpulseSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/dsp/RealFFT.h"

namespace {

using AudioEngine::VL2::ImpulseSet;

// Returns the first entry with this name, or -1. The uniqueness check relies on "first": a
// repeated name would yield the earlier index, not its own.
int IndexOf(const std::string& name) {
  const ImpulseSet& set = ImpulseSet::Get();
  for (int i = 0; i < set.Count(); ++i)
    if (set[i].name == name) return i;
  return -1;
}

// |X(k)|^2 of an entry zero-padded to n points, for k = 0 .. n/2 - 1.
std::vector<double> PowerSpectrum(const ImpulseSet::Entry& entry, int n) {
  // n must be at least the entry's length, or the copy would run past the buffer. The transform
  // then works in place.
  std::vector<float> data(static_cast<std::size_t>(n), 0.0f);
  std::copy(entry.samples.begin(), entry.samples.end(), data.begin());
  dsp::RealFFT::Forward(data.data(), n);
  std::vector<double> power(static_cast<std::size_t>(n / 2));
  // Bin 0 has only a real part, in data[0]; every later bin k keeps its two parts at 2k and 2k +
  // 1. data[1] belongs to no bin returned here, so it is not read.
  power[0] = double(data[0]) * data[0];
  for (int k = 1; k < n / 2; ++k)
    power[k] = double(data[2 * k]) * data[2 * k] + double(data[2 * k + 1]) * data[2 * k + 1];
  return power;
}

// The sum is not normalised, so it serves only to compare entries. Bins are about 5.38 Hz apart;
// for 5000 Hz the first one counted is k = 929, at about 5001 Hz.
double EnergyAbove(const ImpulseSet::Entry& entry, double hz) {
  constexpr int n = ImpulseSet::kLength;
  const std::vector<double> power = PowerSpectrum(entry, n);
  double sum = 0.0;
  for (int k = 0; k < n / 2; ++k)
    if (k * ImpulseSet::kSampleRate / n > hz) sum += power[static_cast<std::size_t>(k)];
  return sum;
}

// The first sample reaching a tenth of the entry's peak.
int Onset(const ImpulseSet::Entry& entry) {
  // The threshold is relative to the peak, so a quieter, more distant response is not judged late
  // merely for its level.
  float peak = 0.0f;
  for (float v : entry.samples) peak = std::max(peak, std::fabs(v));
  for (int i = 0; i < ImpulseSet::kLength; ++i)
    if (std::fabs(entry.samples[static_cast<std::size_t>(i)]) >= 0.1f * peak) return i;
  return -1;
}

TEST(ImpulseSet, EntriesStandInTheSetOrderWithTheirKinds) {
  const ImpulseSet& set = ImpulseSet::Get();
  // Fatal on purpose, as the fixed indices below need all 87 entries: 1 flat, 64 cabinet, 6
  // microphone and 16 impedance responses.
  ASSERT_EQ(set.Count(), 87);
  EXPECT_EQ(set.CabinetImpulseCount(), 64);
  EXPECT_EQ(set.MicrophoneCount(), 6);
  EXPECT_EQ(set.ImpedanceCount(), 16);
  // Cabinets take four indices each, except that the 1x12 bass one has its NearAxis at 64, after
  // all the others. From 12 on, (i - 1) / 4 therefore no longer gives the cabinet: it yields 2 for
  // index 12, which belongs to cabinet 3, counting from 0.
  const struct {
    int index;
    const char* name;
  } cases[] = {
      {0, "Flat"},
      {1, "Cabinet_1x6_Small_Combo_NearAxis"},
      {5, "Cabinet_1x8_Combo_Modern_NearAxis"},
      {9, "Cabinet_1x12_Bass_FarAxis"},
      {11, "Cabinet_1x12_Bass_FarOff"},
      {12, "Cabinet_1x12_Combo_NearAxis"},
      {63, "Cabinet_4x12_Closed_Vintage2_FarOff"},
      {64, "Cabinet_1x12_Bass_NearAxis"},
      {65, "Dynamic_441"},
      {66, "Condenser_84"},
      {67, "Condenser_87"},
      {68, "Condenser_414"},
      {69, "Dynamic_57"},
      {70, "Dynamic_421"},
      {71, "Cabinet_1x6_Small_Combo_Imped"},
      {73, "Cabinet_1x12_Bass_Imped"},
      {86, "Cabinet_4x12_Closed_Vintage2_Imped"},
  };
  for (const auto& c : cases) EXPECT_EQ(set[c.index].name, c.name) << c.index;

  for (int i = 0; i < set.Count(); ++i) {
    const ImpulseSet::Entry& entry = set[i];
    EXPECT_EQ(IndexOf(entry.name), i) << "names are unique";
    ASSERT_EQ(entry.samples.size(), 8192u) << entry.name;
    EXPECT_TRUE(std::all_of(entry.samples.begin(), entry.samples.end(), [](float v) {
      return std::isfinite(v);
    })) << entry.name;
    EXPECT_EQ(entry.sampleRate, 44100.0f);
    EXPECT_EQ(entry.isImpedance, i >= 71) << entry.name;
    // Every cabinet impulse pairs with the impedance response of its own cabinet.
    if (i >= 1 && i <= 64) {
      const std::string& name = entry.name;
      // Dropping the position leaves the cabinet's name: entry 64, "Cabinet_1x12_Bass_NearAxis",
      // must lead to "Cabinet_1x12_Bass_Imped" at 73, despite its displaced index.
      const std::string word = name.substr(0, name.rfind('_'));
      EXPECT_EQ(set[set.ImpedanceOf(i)].name, word + "_Imped") << name;
    }
  }
}

TEST(ImpulseSet, FlatAndCondenser414AreExactUnitImpulses) {
  const ImpulseSet& set = ImpulseSet::Get();
  // Convolving with a unit impulse returns the input unchanged, so these two entries must be
  // exact, without tolerance.
  for (int index : {0, 68}) {
    const auto samples = set[index].samples;
    EXPECT_EQ(samples[0], 1.0f) << set[index].name;
    EXPECT_TRUE(std::all_of(samples.begin() + 1, samples.end(), [](float v) { return v == 0.0f; }))
        << set[index].name;
  }
}

TEST(ImpulseSet, FarPositionsArriveLaterAndOffAxisOnesAreDarker) {
  const ImpulseSet& set = ImpulseSet::Get();
  // The impedance entries serve as the list of cabinets, one for each, and their names give the
  // stem for the four positions.
  for (int impedance = 71; impedance <= 86; ++impedance) {
    const std::string name = set[impedance].name;
    const std::string cabinet = name.substr(0, name.size() - std::string("_Imped").size());
    auto entry = [&](const char* position) -> const ImpulseSet::Entry& {
      const int index = IndexOf(cabinet + "_" + position);
      EXPECT_GE(index, 1) << cabinet << position;
      // A missing name is reported by the check above, which does not stop the test; index 0 then
      // stands in so that -1 never reaches the set.
      return set[std::max(index, 0)];
    };
    const auto& nearAxis = entry("NearAxis");
    const auto& farAxis = entry("FarAxis");
    const auto& nearOff = entry("NearOff");
    const auto& farOff = entry("FarOff");
    // 90 samples later is 2 ms, about 70 cm further away.
    EXPECT_GE(Onset(farAxis), Onset(nearAxis) + 80) << cabinet;
    EXPECT_GE(Onset(farOff), Onset(nearOff) + 80) << cabinet;
    // Each off-axis response is compared with the on-axis one at the same distance, so only the
    // angle differs. Half the energy is a drop of 3 dB.
    EXPECT_LT(EnergyAbove(nearOff, 5000.0), 0.5 * EnergyAbove(nearAxis, 5000.0)) << cabinet;
    EXPECT_LT(EnergyAbove(farOff, 5000.0), 0.5 * EnergyAbove(farAxis, 5000.0)) << cabinet;
  }
}

// The resonances stand in the order of the impedance entries: the third, 75 Hz, belongs to entry
// 73, the 1x12 bass cabinet.
TEST(ImpulseSet, EachImpedanceResponsePeaksAtItsCabinetsLowResonance) {
  // The cabinets' low resonances as the generator models them.
  const double resonances[16] = {150, 120, 75,  95, 100, 105, 55, 90,
                                 100, 110, 115, 65, 80,  85,  88, 92};
  const ImpulseSet& set = ImpulseSet::Get();
  // Zero-padding to eight times the length narrows the bin spacing. At 8192 points it would be 5.4
  // Hz, too coarse for the 2 % tolerance, which is 1.1 Hz at 55 Hz.
  constexpr int n = 65536;  // 0.67 Hz a bin
  for (int c = 0; c < 16; ++c) {
    const ImpulseSet::Entry& impedance = set[71 + c];
    const std::vector<double> power = PowerSpectrum(impedance, n);
    // The search skips bin 0, the constant part, but the distance is taken from begin(), so peak
    // remains a true bin number: 111 for 75 Hz.
    const auto peak = std::max_element(power.begin() + 1, power.end()) - power.begin();
    const double hz = double(peak) * ImpulseSet::kSampleRate / n;
    EXPECT_NEAR(hz, resonances[c], 0.02 * resonances[c]) << impedance.name;
    // The same resonance shows as the low peak of the cabinet's own near, on-axis response.
    const ImpulseSet::Entry& cabinet =
        set[IndexOf(impedance.name.substr(0, impedance.name.size() - 6) + "_NearAxis")];
    const std::vector<double> response = PowerSpectrum(cabinet, n);
    // Limits the search to an octave above the resonance, so that stronger peaks higher up cannot
    // win. For 150 Hz it ends before bin 445, about 300 Hz.
    const int below = static_cast<int>(2.0 * resonances[c] * n / ImpulseSet::kSampleRate);
    const auto low =
        std::max_element(response.begin() + 1, response.begin() + below) - response.begin();
    // The tolerance is wider than for the impedance: 150 Hz may show anywhere from 127.5 to 172.5
    // Hz.
    EXPECT_NEAR(double(low) * ImpulseSet::kSampleRate / n, resonances[c], 0.15 * resonances[c])
        << cabinet.name;
  }
}

}  // namespace
