#pragma once
// Keeping the amp sections consistent without the user's help:
//   - MatchManager makes the tone stack, the power amp and, for two preamps, the cabinet follow
//     the chosen preamp while its match switches are on; it stands still from a load's start to
//     its end, so a loaded preset keeps its saved models;
//   - the trimming documents hold per-model level and bias corrections (from the built-in text)
//     and copy those of the current models into each amp section's unsaved trimming parameters.
// Their slots on "PreAmpModel" and "PowerAmpModel" are connected before any engine or editor
// binding, so the bindings see the matched and trimmed values.
//
// Threads: all slots run on the thread that changed the source parameter, under its lock.

#include <array>
#include <memory>

#include "engine/document/Sections.h"

namespace Vosk::VL2SPM::Document {

class Main;

// The built-in trimming text: the declaration with version and encoding, then the root
// "Trimming" in the compact printed form.
extern const char kBuiltInTrimmingText[];

class MatchManager : public Application::DocView::Trackable {
 public:
  MatchManager(Main& document, AmpModule& amp, CabModule& cabinet);
  ~MatchManager() override;

  bool IsActive() const { return active_; }

 private:
  void MatchToneStack();
  void MatchPowerAmp();
  void MatchCabinet();

  bool active_ = true;
  AmpModule& amp_;
  CabModule& cabinet_;
};

class TrimmingPreAmp : public UnitDoc {
 public:
  TrimmingPreAmp(AmpModule& ampA, AmpModule& ampB);
  ~TrimmingPreAmp() override;

  // Model m's corrections, in the preamp labels' order.
  std::array<Parameter, CountOf(kPreAmpLabels)> PreGain, PostGain;
};

class TrimmingPowerAmp : public UnitDoc {
 public:
  TrimmingPowerAmp(AmpModule& ampA, AmpModule& ampB);
  ~TrimmingPowerAmp() override;

  std::array<Parameter, CountOf(kPowerAmpLabels)> PreGain, PostGain, PlateCurrentGain,
      ScreenCurrentGain, Variac;
};

class TrimmingMain : public Application::DocView::Serializable, public UnitDoc {
 public:
  // Loads the built-in text at once, which hands both amp sections their corrections.
  TrimmingMain(AmpModule& ampA, AmpModule& ampB);

  using UnitDoc::Load;
  using UnitDoc::Save;
  bool Load(std::istream& in) override;
  // Version and encoding declaration, root "Trimming".
  void Save(std::ostream& out) override;

  TrimmingPreAmp PreAmp;
  TrimmingPowerAmp PowerAmp;
};

}  // namespace Vosk::VL2SPM::Document
