/*
 * Holds the routing tables and applies them by re-pointing output ports. A change of Mode goes
 * from SetParameter to Apply, which takes the state's row and connects each output, alike on both
 * sides of a stereo router. ProcessScalar then has work only in states with an averaging output.
 * The ports have to be created before a mode is applied, because Apply skips outputs that do not
 * exist yet.
 */
#include "engine/module/Routers.h"

#include <cmath>

#include "engine/framework/Parameter.h"

namespace AudioEngine::VL2 {

namespace RouterDetails {
namespace {

// Short aliases that keep each table row readable as {first output, second output}.
constexpr Source S = kSilent;
constexpr Source I1 = kIn1;
constexpr Source I2 = kIn2;
constexpr Source O = kOwn;
constexpr Source O1 = kOut1;

// Names and routes are parallel: entry k of one describes row k of the other, so a state must be
// added to both at the same place. "Off" stays first, as mode 0 is the starting mode.
const char* const kNamesA[] = {"Off", "Thru1", "Thru2", "Split"};
const std::array<Source, 2> kRoutesA[] = {{S, S}, {I1, S}, {S, I1}, {I1, I1}};
const char* const kNamesB[] = {"Off", "Thru1", "Thru2", "Add"};
// With a single output the second column is never read. "Thru2" here selects the second input,
// whereas in the table above it feeds the second output.
const std::array<Source, 2> kRoutesB[] = {{S, S}, {I1, S}, {I2, S}, {O, S}};
const char* const kNamesC[] = {"Off",    "Thru",   "Thru1",   "Thru2",   "Add1",       "Add2",
                               "Split1", "Split2", "Cross12", "Cross21", "AddAndSplit"};
// "Cross12" sends In1 to Out2 and "Cross21" sends In2 to Out1, with the other output silent. In
// "AddAndSplit" the average is computed once, into Out1, and Out2 presents that same buffer.
const std::array<Source, 2> kRoutesC[] = {{S, S},   {I1, I2}, {I1, S}, {S, I2}, {O, S}, {S, O},
                                          {I1, I1}, {I2, I2}, {S, I1}, {I2, S}, {O, O1}};

}  // namespace

// The state count must match the length of both tables, since the pointers carry no length.
const Layout kOneToTwo{1, 2, 4, kNamesA, kRoutesA};
const Layout kTwoToOne{2, 1, 4, kNamesB, kRoutesB};
const Layout kTwoToTwo{2, 2, 11, kNamesC, kRoutesC};

}  // namespace RouterDetails

namespace {

// "In", "In1", "InL", "In2R", ...: the index is left out on a one-port side.
std::string PortName(const char* stem, int count, int index, bool stereo, int side) {
  std::string name = stem;
  if (count > 1) name += static_cast<char>('1' + index);
  if (stereo) name += side == 0 ? 'L' : 'R';
  return name;
}

}  // namespace

// The layout is kept by reference, so it must outlive the router.
RouterBase::RouterBase(const char* name, const RouterDetails::Layout& layout, bool stereo)
    : ModuleBasic(ModuleInfo(name, "", 18)), layout_(layout), stereo_(stereo) {}

// Mode and port pointers are left at their defaults: the copy has to create its own ports and must
// not point at those of the other router.
RouterBase::RouterBase(const RouterBase& other)
    : ModuleBasic(other), layout_(other.layout_), stereo_(other.stereo_) {}

void RouterBase::CreateInputs() {
  for (int side = 0; side < Sides(); ++side)
    for (int k = 0; k < layout_.inputs; ++k) {
      const std::string name = PortName("In", layout_.inputs, k, stereo_, side);
      in_[side][k] = AddInput(Port(name, ""), name);
    }
}

void RouterBase::CreateOutputsBuffered() {
  for (int side = 0; side < Sides(); ++side)
    for (int k = 0; k < layout_.outputs; ++k) {
      const std::string name = PortName("Out", layout_.outputs, k, stereo_, side);
      out_[side][k] = static_cast<OutputBuffered*>(
          AddBufferedOutput(OutputBuffered(static_cast<std::uint32_t>(blockSize_), name, "")));
    }
}

void RouterBase::DeclareParameters() {
  ParameterBase::States states;
  for (int k = 0; k < layout_.states; ++k) states.Add(layout_.stateNames[k]);
  AddParameter(Parameter("Mode", "", states, "Off", 0), "Mode");
  mode_ = 0;
}

// The base call comes first so that the value read back is the stored one: on a one-to-two router
// 9 becomes 3, "Split", and 2.7 selects state 2, "Thru2".
void RouterBase::SetParameter(std::string_view name, float value) {
  ModuleBasic::SetParameter(name, value);
  if (name != "Mode") return;
  const ParameterBase* mode = FindParameter("Mode");
  // The stored value is clamped to the states, so its integer part always names one.
  if (mode) Apply(static_cast<std::int32_t>(mode->GetValue()));
}

void RouterBase::Apply(std::int32_t mode) {
  if (mode < 0 || mode >= layout_.states) return;
  mode_ = mode;
  // Cleared first, then set again by any output of the new row that needs its own buffer.
  averaging_ = false;
  const std::array<RouterDetails::Source, 2>& route = layout_.routes[mode];
  for (int side = 0; side < Sides(); ++side)
    for (int k = 0; k < layout_.outputs; ++k) {
      OutputBuffered* out = out_[side][k];
      if (!out) continue;
      switch (route[k]) {
        case RouterDetails::kSilent:
          out->Connect(nullptr);
          break;
        case RouterDetails::kIn1:
        case RouterDetails::kIn2:
          // The values of kIn1 and kIn2 double as indices into the input table.
          out->Connect(in_[side][route[k]]);
          break;
        case RouterDetails::kOwn:
          out->Disconnect();
          averaging_ = true;
          break;
        case RouterDetails::kOut1:
          out->Connect(out_[side][0]);
          break;
      }
    }
}

void RouterBase::ProcessScalar() {
  if (!averaging_) return;
  const std::uint32_t n = CurrentFrames();
  const std::array<RouterDetails::Source, 2>& route = layout_.routes[mode_];
  for (int side = 0; side < Sides(); ++side) {
    const float* a = in_[side][0] ? in_[side][0]->GetData() : nullptr;
    const float* b = in_[side][1] ? in_[side][1]->GetData() : nullptr;
    for (int k = 0; k < layout_.outputs; ++k) {
      // An output that is not kOwn presents someone else's buffer, and writing there would
      // overwrite an input or the shared silence.
      if (route[k] != RouterDetails::kOwn || !a || !b) continue;
      float* out = out_[side][k]->GetData();
      for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
        // Halving keeps two full-scale inputs within full scale: 1.0 and 1.0 give 1.0, 0.8 and 0.4
        // give 0.6.
        out[i] = (a[i] + b[i]) * 0.5f;
        out[i + 1] = (a[i + 1] + b[i + 1]) * 0.5f;
        out[i + 2] = (a[i + 2] + b[i + 2]) * 0.5f;
        out[i + 3] = (a[i + 3] + b[i + 3]) * 0.5f;
      }
    }
  }
}

}  // namespace AudioEngine::VL2
