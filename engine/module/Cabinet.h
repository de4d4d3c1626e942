#pragma once
// The cabinet module: convolves the chain's mono signal with one response of the bank (a
// cabinet impulse times a microphone, with or without the cabinet's impedance response, cut
// down to "Points" samples). The module factory wraps it in the section shell.
//
// Threads: SetParameter and Process run on the audio thread, between and during slices.
// Choosing a response there is a copy into the convolver's memory, reserved at construction for
// the longest response. The bank is built
// where it allocates freely: synchronously by SelectProcess and SampleRateChanged (set-up and a
// rate change, both under the engine's lock but not during a slice), and for a "Points" change by
// the bank worker the module was given; the new bank is swapped in at the start of a later
// slice, and the old response plays until then. With no worker (SetBankWorker(nullptr)) a
// "Points" change builds the bank at once on the calling thread.

#include <memory>
#include <string_view>

#include "engine/framework/Module.h"
#include "engine/module/CabinetBank.h"
#include "engine/module/CabinetBankWorker.h"
#include "engine/dsp/PartitionedConvolver.h"
#include "engine/module/ImpulseSet.h"

namespace AudioEngine {

namespace VL2 {
struct ConvolverVL2Traits {
  using ImpulseSet = VL2::ImpulseSet;
};
}  // namespace VL2

template <class Traits>
class CabSeriesVL2 : public ModuleBasic {
 public:
  using ImpulseSet = typename Traits::ImpulseSet;

  CabSeriesVL2();
  CabSeriesVL2(const CabSeriesVL2& other);
  ~CabSeriesVL2() override;

  // The longest response; the convolver reserves room for it once.
  static constexpr int kMaxTaps = VL2::CabinetBank::kMaxLength;

  void SetParameter(std::string_view name, float value) override;
  void BindPorts() override;
  void SampleRateChanged() override;
  void CreateInputs() override;
  void DeclareParameters() override;
  void SelectProcess() override;
  void CreateOutputsBuffered() override;
  void CreateOutputsInPlace() override;
  void ProcessScalar() override;

  // Off the audio thread. Null: a "Points" change builds the bank on the thread that sets it.
  void SetBankWorker(VL2::CabinetBankWorker* worker);

  // What plays and what is built (tests and the probe program read these).
  const VL2::CabinetBank* Bank() const { return bank_.get(); }
  const dsp::PartitionedConvolver& Convolver() const { return convolver_; }
  int ChosenSlot() const { return chosenSlot_; }
  bool SwapPending() const { return swapPending_; }

 private:
  int WantedLength() const;
  bool BankMatches(const VL2::CabinetBank* bank) const {
    return bank && bank->Length() == WantedLength() && bank->SampleRate() == rate_;
  }
  void ReserveConvolver();
  void BuildNow();
  void AdoptBuiltBank();
  void ChooseResponse();

  const ImpulseSet& set_;
  std::unique_ptr<VL2::CabinetBank> bank_;
  dsp::PartitionedConvolver convolver_;
  VL2::CabinetBankExchange exchange_;
  VL2::CabinetBankWorker* worker_;
  float rate_ = 0.0f;
  bool impedance_ = true;
  bool swapPending_ = false;
  int chosenSlot_ = -1;
  // The bank the chosen slot was copied from: choosing the same slot of it again keeps the
  // convolver's history, so parameters that do not change the response are inaudible.
  const VL2::CabinetBank* chosenBank_ = nullptr;
  Input* in_ = nullptr;
  Output* out_ = nullptr;
};

extern template class CabSeriesVL2<VL2::ConvolverVL2Traits>;

namespace VL2 {
// The module the factory registers (under "Convolver", inside the section shell).
using CabinetConvolverModule = CabSeriesVL2<ConvolverVL2Traits>;
}  // namespace VL2

}  // namespace AudioEngine
