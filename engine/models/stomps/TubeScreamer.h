#pragma once
// The tube screamer stomp: input level, a 15.91 Hz high-pass, the op-amp clipping stage solved
// per sample by the K-method ("NonLinear", plain or four times oversampled), a tone biquad and
// the output level. The clipping stage is a two-state circuit (the 4.7 k + 47 nF leg and the
// feedback network of 51 pF, 51 k + 500 k x "Drive" and two antiparallel diodes); the shear by K
// turns its implicit diode equation into one spline lookup per sample, without iteration.
//
// A "Drive" change never allocates: each stage owns two solver slots, sized at construction,
// fills the idle one for the new drive (the diode curve is computed once, so only the
// discretisation and a 201-knot spline are rebuilt) and swaps a pointer between slices; the
// circuit's state moves over, so a knob move does not restart the circuit. A rate change or a
// process selection starts from rest; a reset keeps the state.
//
// Threads: SetParameter and Process on the audio thread, between slices.

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "engine/framework/KMethodKit.h"
#include "engine/framework/Module.h"
#include "engine/framework/MultiRate.h"
#include "engine/framework/ParameterChanges.h"
#include "engine/framework/SplineCubic.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterVariable.h"
#include "engine/models/stomps/FilterZeroPole.h"
#include "engine/models/stomps/GainLinear.h"
#include "engine/models/stomps/SplineShearedLookup.h"

namespace AudioEngine::VL2 {

namespace TubeScreamerTraitsDetails {

struct LevelDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 1.0f;
  static constexpr float kDefault = 0.1f;
};
struct VolumeDescriptor {
  static constexpr float kMinimum = 0.0f;
  static constexpr float kMaximum = 1.0f;
  static constexpr float kDefault = 0.5f;
};

// s / (s + 2 pi 15.91), no parameters.
class FilterPre : public FilterVariable<ZeroPole> {
 public:
  FilterPre() = default;
  FilterPre(const FilterPre& other) : FilterVariable<ZeroPole>(other) {}
  void UpdateCoefficients() override;
  // By fused multiply-adds where the processor has them (see RunFused).
  void ProcessScalar() override;
  void ProcessOptimised() override { ProcessScalar(); }
};

// (10000 + N1 s) / (11000 + D1 s + D2 s^2): 10/11 at low frequencies for every "Tone"; 0 is the
// brightest setting, 1 the darkest.
class FilterPost : public FilterVariable<Biquad> {
 public:
  FilterPost() = default;
  FilterPost(const FilterPost& other) : FilterVariable<Biquad>(other) {}
  void DeclareParameters() override {
    tone_ = AddParameter(Parameter("Tone", "", 0.0f, 1.0f, 0.5f), "Tone");
  }
  void UpdateCoefficients() override;
  // By fused multiply-adds where the processor has them (see RunFused).
  void ProcessScalar() override;
  void ProcessOptimised() override { ProcessScalar(); }

 private:
  ParameterBase* tone_ = nullptr;
};

// The diode pair's current at v = -1 .. 1 in steps of 0.01: f(v) - f(-v) with
// f(v) = 2.55e-9 (exp(v / 0.0455) - 1).
inline constexpr std::size_t kDiodeKnots = 201;
// Cells of the solver's lookup, each with its first segment's record (64 kB): enough that a
// knot seldom shares the cell of the diode voltage, few enough that the records stay close.
inline constexpr std::size_t kDiodeCells = 2048;
struct DiodeCurve {
  std::array<float, kDiodeKnots> v, i;
};
const DiodeCurve& Diodes();

// One discretised clipping stage for a rate and a drive, with its state.
//
// The circuit's state is x(n) = t(n) + Cd i(n) with t(n) = Ad x(n-1) + Bd w(n) + Cd i(n-1) and
// w(n) = u(n) + u(n-1); the diode voltage is p = D t = t[1] (D = (0, 1), E = 0). The solver keeps
// t rather than x and steps t(n) = Ad t(n-1) + G i(n-1) + Bd w(n) with G = Ad Cd + Cd, which is
// the same recursion regrouped: from one sample's current to the next sample's diode voltage is
// then one multiply and one add instead of the whole matrix product, and that path, with the
// spline lookup, is what bounds the speed of a per-sample solver. The regrouping rounds
// differently from the x form by a few units in the last place, never more (a test bounds it).
struct KAlgorithm {
  struct State {
    KMethodDetails::Vector2 t;  // t(n-1); guarded against subnormals
    float u1 = 0.0f, i1 = 0.0f;
    // Left by the fused recursion with feedback cubics: i1 is the lookup's of t1 (see Run).
    bool chained = false;
  };

  KAlgorithm();
  // Allocates nothing: the spline's storage exists from construction. The state is left alone.
  void Build(float sampleRate, float drive);
  // The circuit's state x(n-1) = t(n-1) + Cd i(n-1).
  KMethodDetails::Vector2 CircuitState() const {
    return {
        {state.t.v[0] + discrete.cd.v[0] * state.i1, state.t.v[1] + discrete.cd.v[1] * state.i1}};
  }
  // Takes over another discretisation's circuit state (x, u1 and i1), so that a drive change
  // does not restart the circuit.
  void CarryStateFrom(const KAlgorithm& other) {
    const KMethodDetails::Vector2 x = other.CircuitState();
    state.u1 = other.state.u1;
    state.i1 = other.state.i1;
    state.chained = false;
    state.t.v[0] = x.v[0] - discrete.cd.v[0] * state.i1;
    state.t.v[1] = x.v[1] - discrete.cd.v[1] * state.i1;
  }
  float Step(float u) { return Step(state, u); }
  // The samples of a slice. Ad and Cd are lower triangular (the first state does not feel the
  // diodes), so the solver is one scalar recursion: the first state and the input's term of the
  // diode voltage are computed beside it, the recursion is t1 = e + ad3 t1 + g1 f(t1) alone, and
  // the output hangs off it. Fused multiply-adds shorten that path where the processor has them.
  // The subnormal guard of t1 acts once a slice, off the path. Where the discretisation is not
  // triangular (it always is), the reference runs.
  void Run(const float* in, float* out, std::uint32_t n);
  // Step by step, every state through the matrix product: the reference the recursion is tested
  // against. The state is held in locals: through `state` itself the compiler would store and
  // reload it every sample, as `out` might alias it.
  void RunReference(const float* in, float* out, std::uint32_t n) {
    State local = state;
    for (std::uint32_t k = 0; k < n; ++k) out[k] = Step(local, in[k]);
    state = local;
  }
  // Tests choose the recursion's plain arithmetic where the processor could fuse.
  void SetFused(bool fused);
  bool Triangular() const { return triangular; }
  float Step(State& st, float u) const {
    constexpr float kGuard = 1e-18f;
    const KMethodDetails::Discrete2& s = discrete;
    const float w = u + st.u1;
    // The current's term is added last, so it alone lies on the path from the last lookup.
    const float t0 =
        (s.ad.m[0] * st.t.v[0] + s.ad.m[1] * st.t.v[1] + s.bd.v[0] * w) + g.v[0] * st.i1;
    const float t1 =
        (s.ad.m[2] * st.t.v[0] + s.ad.m[3] * st.t.v[1] + s.bd.v[1] * w) + g.v[1] * st.i1;
    const float i = lookup.Evaluate(spline, t1);
    st.t.v[0] = (t0 + kGuard) - kGuard;
    st.t.v[1] = (t1 + kGuard) - kGuard;
    st.u1 = u;
    st.i1 = i;
    return u + (t1 + s.cd.v[1] * i);
  }

  KMethodDetails::Continuous2 system;
  KMethodDetails::Discrete2 discrete;
  KMethodDetails::Vector2 g;  // Ad Cd + Cd
  AudioMath::SplineCubic spline;
  SplineShearedLookup lookup;  // rebuilt with the spline
  State state;
  bool triangular = false;  // set by Build
  bool fused = false;       // set at construction where the processor has fused multiply-adds
  bool feedback = false;    // the lookup's feedback cubics are built (see Run)
};

// The chain at the plain rate, gains, input filter, clipping stage and tone filter, in one
// per-sample loop (see TubeScreamer::Process): the filters and gains hang off the clipping
// stage's sample-to-sample path, so the processor overlaps them with it, where one pass each
// adds their time to the stage's. Each stage's arithmetic is its own fused pass's, operation
// for operation, so the output is theirs bit for bit. False, touching nothing, where the stage
// would not run its fused recursion with feedback cubics (no fused multiply-adds, a discretisation
// not triangular): the children then run one after another.
struct ChainFused {
  float level = 0, volume = 0;
  FilterPre* pre = nullptr;
  KAlgorithm* solver = nullptr;
  FilterPost* post = nullptr;
  bool firstFramesFinite = true;  // set by the run: every stage's first output frame
};
bool RunChainFused(ChainFused& chain, const float* in, float* out, std::uint32_t n);

template <class Algorithm>
class NonLinear : public ModuleBasic {
 public:
  NonLinear() : ModuleBasic(ModuleInfo("NonLinear", "", 19)) {}
  NonLinear(const NonLinear& other) : ModuleBasic(other) {}

  void DeclareParameters() override {
    // Applied at once, not ramped: one rebuild per change.
    drive_ = AddParameter(
        Parameter("Drive", "", 0.0f, 1.0f, 1.0f, ModuleHostDetails::kParameterNoRamp), "Drive");
  }
  void BindPorts() override {
    in_ = FindInput("In");
    out_ = FindOutput("Out");
  }
  // A drive change fills the idle slot and carries the state over; no allocation.
  void SetParameter(std::string_view name, float value) override {
    ParameterHandler::SetParameter(name, value);
    if (name != "Drive" || !current_) return;
    Algorithm* idle = current_ == &slots_[0] ? &slots_[1] : &slots_[0];
    idle->Build(SampleRate(), drive_->GetValue());
    idle->CarryStateFrom(*current_);
    current_ = idle;
  }
  void SampleRateChanged() override { Rebuild(); }
  void Reset() override {}
  void Rest() override {
    if (current_) current_->state = {};
  }
  void SelectProcess() override {
    ChooseProcess();
    Rebuild();
  }
  void ProcessScalar() override {
    const float* x = in_->GetData();
    float* y = out_->GetData();
    const std::uint32_t n = CurrentFrames();
    current_->Run(x, y, n);
  }

  const Algorithm* Solver() const { return current_; }
  Algorithm* Solver() { return current_; }

 private:
  void Rebuild() {
    if (!drive_) return;
    Algorithm* slot = current_ ? current_ : &slots_[0];
    slot->Build(SampleRate(), drive_->GetValue());
    slot->state = {};
    current_ = slot;
  }

  Input* in_ = nullptr;
  Output* out_ = nullptr;
  ParameterBase* drive_ = nullptr;
  std::array<Algorithm, 2> slots_;
  Algorithm* current_ = nullptr;
};

}  // namespace TubeScreamerTraitsDetails

struct TubeScreamerTraits {
  using NonLinearStage =
      TubeScreamerTraitsDetails::NonLinear<TubeScreamerTraitsDetails::KAlgorithm>;
};

template <class Traits>
class TubeScreamer : public ModuleStructured {
 public:
  using Stage = VL2::Application::ModuleOversampled<typename Traits::NonLinearStage,
                                                    MultiRate::ModuleMultiRateTraits<2, 2, 2>>;

  TubeScreamer() : ModuleStructured(ModuleInfo("TubeScreamer", "", 0)) {}
  TubeScreamer(const TubeScreamer& other)
      : ModuleStructured(other), chainFused_(other.chainFused_) {}

  // With "Oversample" off, the whole chain in one loop where it can (see RunChainFused); the
  // children one after another otherwise. The loop checks the first frame of each stage's output
  // as the children's run does, and leaves the children's own output buffers but the last alone.
  void Process() override {
    if constexpr (std::is_same_v<typename Traits::NonLinearStage,
                                 TubeScreamerTraitsDetails::NonLinear<
                                     TubeScreamerTraitsDetails::KAlgorithm>>) {
      if (chainFused_ && RunFused()) return;
    }
    ModuleStructured::Process();
  }
  // The children one after another in place of the one loop, for tests.
  void SetChainFused(bool on) { chainFused_ = on; }

  void BuildChildren() override {
    children_.AddCopy("Level", Gain<TubeScreamerTraitsDetails::LevelDescriptor>());
    children_.AddCopy("FilterPre", TubeScreamerTraitsDetails::FilterPre());
    children_.AddCopy("NonLinear", Stage());
    children_.AddCopy("FilterPost", TubeScreamerTraitsDetails::FilterPost());
    children_.AddCopy("Volume", Gain<TubeScreamerTraitsDetails::VolumeDescriptor>());
  }
  void DeclareParameters() override {
    AddLinked(ParameterLinked(FindChild("Level"), "Gain", "Level", ""), "Level");
    LinkParameters("NonLinear");
    AddLinked(ParameterLinked(FindChild("FilterPost"), "Tone", "Tone", ""), "Tone");
    AddLinked(ParameterLinked(FindChild("Volume"), "Gain", "Volume", ""), "Volume");
  }

 private:
  // The children's parts the fused loop reads, found again whenever the children change.
  struct Parts {
    std::uint64_t generation = ~std::uint64_t{0};
    Module *level = nullptr, *volume = nullptr;
    ParameterBase *levelGain = nullptr, *volumeGain = nullptr;
    TubeScreamerTraitsDetails::FilterPre* pre = nullptr;
    TubeScreamerTraitsDetails::FilterPost* post = nullptr;
    Stage* stage = nullptr;
    Input* in = nullptr;
    Output* out = nullptr;
  };
  bool RunFused() {
    if (parts_.generation != children_.Generation()) {
      parts_ = {};
      parts_.level = FindChild("Level");
      parts_.volume = FindChild("Volume");
      parts_.pre = dynamic_cast<TubeScreamerTraitsDetails::FilterPre*>(FindChild("FilterPre"));
      parts_.post = dynamic_cast<TubeScreamerTraitsDetails::FilterPost*>(FindChild("FilterPost"));
      parts_.stage = dynamic_cast<Stage*>(FindChild("NonLinear"));
      if (parts_.level && parts_.volume) {
        parts_.levelGain = parts_.level->FindParameter("Gain");
        parts_.volumeGain = parts_.volume->FindParameter("Gain");
        parts_.in = parts_.level->FindInput("In");
        parts_.out = parts_.volume->FindOutput("Out");
      }
      parts_.generation = children_.Generation();
    }
    const Parts& p = parts_;
    if (!p.levelGain || !p.volumeGain || !p.pre || !p.post || !p.stage || !p.in || !p.out)
      return false;
    // Model 0 of the choice is "Off", the stage at the plain rate.
    if (p.stage->RunningIndex() != 0) return false;
    auto* model = static_cast<typename Traits::NonLinearStage*>(p.stage->GetCurrentModel());
    if (!model || !model->Solver()) return false;
    const float* in = p.in->GetData();
    float* out = p.out->GetData();
    if (!in || !out) return false;
    TubeScreamerTraitsDetails::ChainFused chain;
    chain.level = p.levelGain->GetValue();
    chain.volume = p.volumeGain->GetValue();
    chain.pre = p.pre;
    chain.solver = model->Solver();
    chain.post = p.post;
    if (!TubeScreamerTraitsDetails::RunChainFused(chain, in, out, CurrentFrames())) return false;
    if (!chain.firstFramesFinite) EnvironmentLocal::StateNotFinite();
    return true;
  }

  Parts parts_;
  bool chainFused_ = true;
};

}  // namespace AudioEngine::VL2
