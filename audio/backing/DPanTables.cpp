/*
 * Builds each pan law by sampling a shape function at 100 points over -1..1 into a left and a
 * right buffer, then making one lookup table per side that spans the law's own input range.
 */
#include "audio/backing/DPanTables.h"

#include <cmath>

#include "dsp/TBuffer.h"

namespace quillfen {

namespace {

constexpr float kHalfPi = 1.57079632679f;
constexpr float kStep = 0.02020202f;  // 2/99 as the tables have always used it

template <class Shape>
DPanTables Make(float minimum, float maximum, Shape shape) {
    auto left = TDSP::CreateTBuffer(100, 44100.0f, "Left Panner Shape");
    auto right = TDSP::CreateTBuffer(100, 44100.0f, "Right Panner Shape");
    for (uint32_t i = 0; i < 100; ++i) {
        const float x = float(i) * kStep - 1.0f;
        shape(x, (*left)[i], (*right)[i]);
    }
    DPanTables tables;
    tables.left = TDSP::CreateTLookupTable(left.get(), minimum, maximum, 0, "LeftGains");
    tables.right = TDSP::CreateTLookupTable(right.get(), minimum, maximum, 0, "RightGains");
    return tables;
}

}  // namespace

const DPanTables& DPanTables::Section() {
    static const DPanTables tables = Make(0.0f, 1.0f, [](float x, float& l, float& r) {
        // The angle stays within 0..π/2 and l² + r² stays 1: x = 0 gives 0.707 on both sides, x =
        // -0.5 gives 0.831 left and 0.556 right.
        const float a = (x * std::fabs(x) + 1.0f) * 0.5f * kHalfPi;
        l = std::cos(a);
        r = std::sin(a);
    });
    return tables;
}

const DPanTables& DPanTables::Drummer() {
    static const DPanTables tables = Make(-1.0f, 1.0f, [](float x, float& l, float& r) {
        const float c = std::cos(x * kHalfPi);
        // At x = -0.5 the left is 1 and the right 0.707; at x = 1 the left is about 0.
        l = x <= 0.0f ? 1.0f : c;
        r = x <= 0.0f ? c : 1.0f;
    });
    return tables;
}

}  // namespace quillfen
