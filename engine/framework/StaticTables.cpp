/*
 * Builds the shared records, constants, fallback text and menu glyphs that other code reads by
 * reference. Records, text and glyphs are function-local statics, so each is made on the first
 * call to its function and the same object is returned from then on. Glyphs start as short run
 * tables, which Build expands into pixel arrays in one colour.
 */
#include "engine/framework/StaticTables.h"

#include <cmath>

namespace AudioEngine {

const ModuleInfo& BiquadFilterKind() {
  static const ModuleInfo kind("BiquadFilter", "Biquadratic filter", 82);
  return kind;
}
const ModuleInfo& FilterZeroPoleKind() {
  static const ModuleInfo kind("FilterZeroPole", "Zero-pole filter", 83);
  return kind;
}
const ModuleInfo& FilterAllPassKind() {
  static const ModuleInfo kind("FilterAllPass", "Biquadratic filter", 82);
  return kind;
}

namespace Constants {
const float kPi = static_cast<float>(std::acos(-1.0));
const float kScaleMinimum = static_cast<float>(std::pow(10.0, -6.0));
const float kScaleMaximum = static_cast<float>(std::pow(10.0, 0.0));
const float kScaleDefault = static_cast<float>(std::pow(10.0, 0.0));
const float kMinus22dBGain = std::pow(10.0f, -22.0f * 0.05f);
}  // namespace Constants

const std::string& NotAvailableText() {
  static const std::string text = "N/A";
  return text;
}

namespace {
// Set columns per row, as (row, first, last) runs.
struct Run {
  int row, first, last;
};
// The run widths 1, 2, 3, 4, 3, 2, 1 make a triangle of 16 pixels pointing right.
const Run kRight[] = {{2, 4, 4}, {3, 4, 5}, {4, 4, 6}, {5, 4, 7}, {6, 4, 6}, {7, 4, 5}, {8, 4, 4}};
const Run kUp[] = {{3, 4, 4}, {4, 3, 5}, {5, 2, 6}, {6, 1, 7}};
const Run kDown[] = {{3, 1, 7}, {4, 2, 6}, {5, 3, 5}, {6, 4, 4}};
const Run kCircle[] = {{3, 4, 6}, {4, 3, 7}, {5, 3, 7}, {6, 3, 7}, {7, 4, 6}};

template <std::size_t N>
GlyphImage Build(const Run (&runs)[N], std::uint32_t colour) {
  std::array<std::uint8_t, 100> mask{};
  // Both ends of a run are included: {5, 4, 7} sets mask[54] to mask[57].
  for (const Run& run : runs)
    for (int column = run.first; column <= run.last; ++column)
      mask[static_cast<std::size_t>(run.row * 10 + column)] = 1;
  GlyphImage image{};
  // Unset pixels become 0, transparent whatever the colour.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = mask[i] ? colour : 0u;
  return image;
}
}  // namespace

const GlyphImage& MenuGlyph(GlyphShape shape, GlyphColour colour) {
  static const GlyphImage images[4][2] = {
      {Build(kRight, 0xFF000000u), Build(kRight, 0xFFFFFFFFu)},
      {Build(kUp, 0xFF000000u), Build(kUp, 0xFFFFFFFFu)},
      {Build(kDown, 0xFF000000u), Build(kDown, 0xFFFFFFFFu)},
      {Build(kCircle, 0xFF000000u), Build(kCircle, 0xFFFFFFFFu)},
  };
  // The shape's enum value picks the row, so the rows above must keep the order of GlyphShape.
  return images[static_cast<int>(shape)][colour == GlyphColour::kWhite ? 1 : 0];
}

}  // namespace AudioEngine
