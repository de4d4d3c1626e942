#pragma once
// Process-wide records and constants of the engine, made once when the engine is loaded and
// read-only afterwards (the silence buffer, which grows, lives with the sample buffers).

#include <array>
#include <cstdint>
#include <string>

#include "engine/framework/Module.h"

namespace AudioEngine {

// Kind records of the filter modules.
const ModuleInfo& BiquadFilterKind();    // "BiquadFilter", "Biquadratic filter", 82
const ModuleInfo& FilterZeroPoleKind();  // "FilterZeroPole", "Zero-pole filter", 83
const ModuleInfo& FilterAllPassKind();   // "FilterAllPass", "Biquadratic filter", 82

namespace Constants {
extern const float kPi;             // acos(-1)
extern const float kScaleMinimum;   // 10^-6
extern const float kScaleMaximum;   // 10^0
extern const float kScaleDefault;   // 10^0
extern const float kMinus22dBGain;  // 10^(-22 x 0.05)
}  // namespace Constants

// The value text shown when a value cannot be read.
const std::string& NotAvailableText();

namespace VL2::DynacompCompSectionTraits {
// The compressor section's circuit record; every section holds its own copy.
struct Components {
  float values[21] = {500000.0f, 27000.0f, 150000.0f,    1000000.0f, 0.00000001f, 0.00001f, 0.026f,
                      300.0f,    9.0f,     0.65f,        0.55f,      1.2f,        2.142f,   6.864f,
                      -100.0f,   100.0f,   100000000.0f, -1.0f,      1.0f,        0.0f,     50.0f};
};
}  // namespace VL2::DynacompCompSectionTraits

// 10 x 10 glyphs of the editor's menus, 32-bit pixels with alpha in the top byte.
enum class GlyphShape { kRightTriangle, kUpTriangle, kDownTriangle, kCircle };
enum class GlyphColour { kBlack, kWhite };
using GlyphImage = std::array<std::uint32_t, 100>;
const GlyphImage& MenuGlyph(GlyphShape shape, GlyphColour colour);

}  // namespace AudioEngine
