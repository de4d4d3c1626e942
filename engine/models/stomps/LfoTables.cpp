/*
 * Holds the waveform tables that LfoTremolo and LfoSquare turn into splines when they are
 * constructed. The two accessors return views of static arrays, so the spans stay valid while
 * Spline copies the points to double. Points lie evenly over phase 0 to 1 with both ends included,
 * so 101 points are 0.01 apart and entry 78 is phase 0.78.
 */
#include <array>
#include <span>

#include "engine/models/stomps/Lfo.h"

namespace AudioEngine {

namespace {

// The tremolo's gain curve over one period: a fast fall, a short dip and a long, slowly
// flattening rise; minimum 0.171827 at both ends, maximum 1 at 0.78.
constexpr std::array<float, 101> kLfoTablesTremolo = {
    0.171827f, 0.1719f,   0.172087f, 0.173049f, 0.176141f, 0.181733f, 0.190113f, 0.202191f,
    0.219071f, 0.242632f, 0.274932f, 0.316101f, 0.363981f, 0.415085f, 0.466249f, 0.514617f,
    0.559884f, 0.602144f, 0.641087f, 0.67636f,  0.708009f, 0.735499f, 0.759336f, 0.781179f,
    0.801203f, 0.818955f, 0.834979f, 0.848777f, 0.860222f, 0.870605f, 0.880678f, 0.890117f,
    0.898592f, 0.906083f, 0.912068f, 0.917209f, 0.922587f, 0.928013f, 0.933309f, 0.938141f,
    0.941962f, 0.944788f, 0.947838f, 0.951218f, 0.95468f,  0.957937f, 0.960632f, 0.962383f,
    0.963948f, 0.966054f, 0.96851f,  0.970874f, 0.972998f, 0.974317f, 0.9751f,   0.976291f,
    0.978039f, 0.979883f, 0.981602f, 0.982916f, 0.98343f,  0.984102f, 0.985436f, 0.987064f,
    0.988656f, 0.990113f, 0.990684f, 0.991124f, 0.991991f, 0.993268f, 0.994607f, 0.995881f,
    0.996498f, 0.996353f, 0.996659f, 0.997515f, 0.998565f, 0.999512f, 1.0f,      0.999374f,
    0.997272f, 0.991616f, 0.974194f, 0.935373f, 0.87153f,  0.787948f, 0.694618f, 0.602062f,
    0.517122f, 0.442969f, 0.380553f, 0.329448f, 0.287934f, 0.254818f, 0.2294f,   0.210423f,
    0.196541f, 0.186543f, 0.17943f,  0.174416f, 0.171827f,
};

// The length must match the included list: surplus values fail to compile, but missing ones become
// zeros at the end, which the spline would follow as part of the curve.
constexpr std::array<float, 335> kLfoTablesSquare = {
#include "engine/models/stomps/data/LfoSquare.inc"
};

}  // namespace

std::span<const float> TremoloLfoCurve() { return kLfoTablesTremolo; }
std::span<const float> SquareLfoCurve() { return kLfoTablesSquare; }

}  // namespace AudioEngine
