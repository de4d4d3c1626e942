/*
 * Convolves a mono signal with one response picked from a prebuilt bank. Set-up and rate changes
 * build the bank at once, while a new length is normally requested from the worker through the
 * exchange and adopted by a later slice. Impulse and depth changes lead to a choice of slot, which
 * copies a response into the convolver only when the slot or the bank differs from the last
 * choice. A bank counts as usable only while both its length and its rate are the wanted ones.
 */
#include "engine/module/Cabinet.h"

#include <new>
#include <string>

namespace AudioEngine {

template <class Traits>
CabSeriesVL2<Traits>::CabSeriesVL2()
    : ModuleBasic(ModuleInfo("CabSeriesVL2", "", 18)),
      set_(ImpulseSet::Get()),
      worker_(&VL2::CabinetBankWorker::Shared()) {
  // Reserved before attaching: if this throws, the destructor does not run, and the worker would
  // keep a pointer to an exchange that is gone.
  ReserveConvolver();
  worker_->Attach(&exchange_);
}

// A copy gets its own exchange and starts without a bank; its own SelectProcess builds one.
template <class Traits>
CabSeriesVL2<Traits>::CabSeriesVL2(const CabSeriesVL2& other)
    : ModuleBasic(other), set_(other.set_), worker_(other.worker_) {
  ReserveConvolver();
  if (worker_) worker_->Attach(&exchange_);
}

template <class Traits>
void CabSeriesVL2<Traits>::ReserveConvolver() {
  // Without the reservation a choice would allocate on the audio thread: the module is not
  // made at all (whoever builds the graph hears of it).
  if (!convolver_.Reserve(kMaxTaps)) throw std::bad_alloc();
}

template <class Traits>
CabSeriesVL2<Traits>::~CabSeriesVL2() {
  // The exchange is destroyed with this object, so the worker has to let go of it first.
  if (worker_) worker_->Detach(&exchange_);
}

template <class Traits>
void CabSeriesVL2<Traits>::SetBankWorker(VL2::CabinetBankWorker* worker) {
  if (worker_) worker_->Detach(&exchange_);
  worker_ = worker;
  if (worker_) worker_->Attach(&exchange_);
}

template <class Traits>
void CabSeriesVL2<Traits>::DeclareParameters() {
  AddParameter(Parameter("Points", "", 1.0f, 2048.0f, 512.0f, 4), "Points");
  ParameterBase::States impulses;
  for (int i = 0; i < set_.Count(); ++i) impulses.Add(set_[i].name);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "Impulse" + std::to_string(i);
    AddParameter(Parameter(name, "", impulses, "Flat", 0), name);
  }
  ParameterBase::States update;
  update.Add("Off");
  update.Add("On");
  AddParameter(Parameter("Update", "", update, "On", 0), "Update");
  AddParameter(Parameter("Depth", "", 0.0f, 1.0f, 1.0f, 4), "Depth");
}

template <class Traits>
void CabSeriesVL2<Traits>::CreateInputs() {
  AddInput(Port("In", ""), "In");
}

template <class Traits>
void CabSeriesVL2<Traits>::CreateOutputsBuffered() {
  AddBufferedOutput(OutputBuffered(static_cast<std::uint32_t>(blockSize_), "Out", ""));
}

template <class Traits>
void CabSeriesVL2<Traits>::CreateOutputsInPlace() {
  AddInPlaceOutput(OutputInPlace(FindInput("In"), "Out", ""));
}

template <class Traits>
void CabSeriesVL2<Traits>::BindPorts() {
  in_ = FindInput("In");
  out_ = FindOutput("Out");
}

template <class Traits>
int CabSeriesVL2<Traits>::WantedLength() const {
  const ParameterBase* points = FindParameter("Points");
  // The length is rounded down to a power of two, so 1000 points ask for 512 samples.
  return VL2::CabinetBank::LengthForPoints(points ? points->GetValue() : 512.0f);
}

template <class Traits>
void CabSeriesVL2<Traits>::BuildNow() {
  // A request still with the worker is for a length or rate no longer wanted.
  swapPending_ = false;
  if (BankMatches(bank_.get())) return;
  // A failed build keeps the bank that plays.
  if (std::unique_ptr<VL2::CabinetBank> bank = VL2::CabinetBank::Build(WantedLength(), rate_)) {
    bank_ = std::move(bank);
    // Cleared so that a later bank placed at the same address is not taken for the one already
    // copied.
    chosenBank_ = nullptr;
  }
}

template <class Traits>
void CabSeriesVL2<Traits>::SelectProcess() {
  ChooseProcess();
  rate_ = SampleRate();
  BuildNow();
}

template <class Traits>
void CabSeriesVL2<Traits>::SampleRateChanged() {
  // The response that plays stays until the next choice.
  rate_ = SampleRate();
  BuildNow();
}

template <class Traits>
void CabSeriesVL2<Traits>::SetParameter(std::string_view name, float value) {
  ParameterHandler::SetParameter(name, value);
  // "Impulse2" passes this test too, but the slot is worked out from "Impulse0" and "Impulse1", so
  // it does not change the slot.
  if (name.find("Impulse") != std::string_view::npos) {
    ChooseResponse();
  } else if (name == "Points") {
    if (BankMatches(bank_.get())) {
      // Going from 512 to 1024 and back before the new bank is adopted ends here: the pending swap
      // is dropped and the current bank stays.
      swapPending_ = false;
      ChooseResponse();
    } else if (worker_) {
      exchange_.Request(WantedLength(), rate_);
      worker_->Wake();
      swapPending_ = true;
    } else {
      BuildNow();
      ChooseResponse();
    }
  } else if (name == "Depth") {
    const ParameterBase* depth = FindParameter("Depth");
    // The value is truncated, so 0.9 counts as off and 1.0 as on.
    impedance_ = depth && static_cast<int>(depth->GetValue()) != 0;
    ChooseResponse();
  }
}

template <class Traits>
void CabSeriesVL2<Traits>::AdoptBuiltBank() {
  std::unique_ptr<VL2::CabinetBank> built = exchange_.TakeReady();
  if (!built) return;
  // A bank built for a length or rate that is no longer wanted goes back unused.
  if (BankMatches(built.get())) {
    std::swap(built, bank_);
    chosenBank_ = nullptr;
    swapPending_ = false;
    ChooseResponse();
  }
  // After a swap this is the old bank, otherwise the unwanted one; either way it is handed to the
  // exchange, not deleted here. After a mismatch swapPending_ stays set, so later slices keep
  // looking for the wanted bank.
  exchange_.Retire(std::move(built));
  worker_->Wake();
}

template <class Traits>
void CabSeriesVL2<Traits>::ChooseResponse() {
  if (!bank_) return;
  const ParameterBase* microphone = FindParameter("Impulse0");
  const ParameterBase* cabinet = FindParameter("Impulse1");
  if (!microphone || !cabinet) return;
  // Microphone value 66 with cabinet value 1 gives slot 2 with the impedance response and slot 3
  // without it.
  const int slot =
      VL2::CabinetBank::SlotFor(microphone->GetValue(), cabinet->GetValue(), impedance_);
  if (slot == chosenSlot_ && bank_.get() == chosenBank_) return;
  chosenSlot_ = slot;
  chosenBank_ = bank_.get();
  const std::span<const float> response = bank_->Slot(chosenSlot_);
  convolver_.SetImpulse(response.data(), static_cast<int>(response.size()));
}

template <class Traits>
void CabSeriesVL2<Traits>::ProcessScalar() {
  // Done before the convolution, so the whole slice plays through one response.
  if (swapPending_ && worker_) AdoptBuiltBank();
  const int frames = static_cast<int>(CurrentFrames());
  convolver_.Process(out_->GetData(), in_->GetData(), frames);
}

template class CabSeriesVL2<VL2::ConvolverVL2Traits>;

}  // namespace AudioEngine
