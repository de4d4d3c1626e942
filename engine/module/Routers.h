#pragma once
// The switch points of the engine's chains. A router moves no samples for a plain connection:
// each output is a buffered output that presents an input's buffer, the shared silence, another
// output, or its own buffer, which only the averaging states fill ((In1 + In2) x 0.5).
// "Mode" picks the routing; a value is clamped by the parameter and its integer part names the
// state, so a ramp of "Mode" passes through the states in between.
//
// Threads: SetParameter and Process both run on the engine's audio thread (between slices and
// within one), so re-pointing an output never races a read of it.

#include <array>
#include <cstdint>
#include <string>

#include "engine/framework/Module.h"

namespace AudioEngine::VL2 {

namespace RouterDetails {

// Where one output of one state reads from (stereo routers apply it per side).
enum Source : std::int8_t {
  kSilent = -1,
  kIn1 = 0,  // "In" on a one-input router
  kIn2 = 1,
  kOwn = 2,   // the average of the two inputs, written by Process
  kOut1 = 3,  // the router's own first output
};

struct Layout {
  int inputs;   // 1 or 2
  int outputs;  // 1 or 2
  int states;
  const char* const* stateNames;
  // routes[state][output]
  const std::array<Source, 2>* routes;
};

extern const Layout kOneToTwo;
extern const Layout kTwoToOne;
extern const Layout kTwoToTwo;

}  // namespace RouterDetails

class RouterBase : public ModuleBasic {
 public:
  RouterBase(const char* name, const RouterDetails::Layout& layout, bool stereo);
  RouterBase(const RouterBase& other);

  void SetParameter(std::string_view name, float value) override;
  void BindPorts() override {}
  void CreateInputs() override;
  void CreateOutputsBuffered() override;
  void DeclareParameters() override;
  void ProcessScalar() override;

  std::int32_t CurrentMode() const { return mode_; }

 private:
  void Apply(std::int32_t mode);
  int Sides() const { return stereo_ ? 2 : 1; }

  const RouterDetails::Layout& layout_;
  bool stereo_;
  std::int32_t mode_ = 0;
  bool averaging_ = false;
  // [side][index]; null where the layout has no such port.
  std::array<std::array<Input*, 2>, 2> in_{};
  std::array<std::array<OutputBuffered*, 2>, 2> out_{};
};

template <int InputCount, int OutputCount, bool Stereo>
class Router : public RouterBase {
 public:
  static const RouterDetails::Layout& TheLayout() {
    if constexpr (InputCount == 1) return RouterDetails::kOneToTwo;
    if constexpr (OutputCount == 1) return RouterDetails::kTwoToOne;
    return RouterDetails::kTwoToTwo;
  }
  static const char* KindName() {
    if constexpr (InputCount == 1) return Stereo ? "Router1to2Stereo" : "Router1to2Mono";
    if constexpr (OutputCount == 1) return Stereo ? "Router2to1Stereo" : "Router2to1Mono";
    return Stereo ? "Router2to2Stereo" : "Router2to2Mono";
  }
  Router() : RouterBase(KindName(), TheLayout(), Stereo) {}
  Router(const Router& other) : RouterBase(other) {}
};

using Router1to2Mono = Router<1, 2, false>;
using Router1to2Stereo = Router<1, 2, true>;
using Router2to1Mono = Router<2, 1, false>;
using Router2to1Stereo = Router<2, 1, true>;
using Router2to2Mono = Router<2, 2, false>;
using Router2to2Stereo = Router<2, 2, true>;

}  // namespace AudioEngine::VL2
