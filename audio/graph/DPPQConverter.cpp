/*
 * Converts between sample counts, ticks, bars, seconds and display text. Quotients are formed in
 * double precision and reach an integer through TruncateToInt64, which keeps the final cast
 * defined. DPPQConverter reads tempo and rate through its virtual getters, so a subclass's values
 * are the ones used, while the MusicalTime functions take theirs as arguments.
 */
#include "audio/graph/DPPQConverter.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace quillfen {

namespace {
// The nearest double to 1/60000, applied as a multiplication: stored lengths were computed this
// way, and a division would move some of them by one sample.
constexpr double kPerMinute = 1.6666666666666667e-05;
}  // namespace

// A C++ cast from NaN or from a double out of range is undefined, so those cases are settled
// before it. The upper limit is the largest double below 2^63.
int64_t MusicalTime::TruncateToInt64(double v) {
    if (std::isnan(v)) return 0;
    // A zero rate or tempo gives an infinite quotient; clamp rather than overflow.
    if (v >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547748e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Half a second at 120 BPM, 22050 samples at 44100, gives 15360 ticks; FromPPQ turns them back
// into 22050.
int64_t DPPQConverter::ToPPQ(int64_t samples) const {
    const double numerator = static_cast<double>(Tempo()) * static_cast<double>(samples) * 15360.0;
    const double denominator = static_cast<double>(SampleRate()) * 60000.0;
    if (denominator == 0.0) return 0;
    return MusicalTime::TruncateToInt64(numerator / denominator);
}

int64_t DPPQConverter::FromPPQ(int64_t ticks) const {
    const double numerator = static_cast<double>(SampleRate()) * static_cast<double>(ticks) * 60000.0;
    const double denominator = static_cast<double>(Tempo()) * 15360.0;
    if (denominator == 0.0) return 0;
    return MusicalTime::TruncateToInt64(numerator / denominator);
}

// A bar of 6/8 is 6 * 4 / 8 = 3 quarter notes, so 46080 ticks.
int64_t MusicalTime::LengthInTicks(int64_t bars, int64_t numerator, int64_t denominator) {
    if (denominator == 0) return 0;
    return TruncateToInt64(static_cast<double>(bars * numerator) * 4.0 / static_cast<double>(denominator) *
                           15360.0);
}

double MusicalTime::LengthInSeconds(int64_t bars, int64_t numerator, int64_t denominator, int64_t tempo) {
    if (denominator == 0 || tempo == 0) return 0.0;
    const double quarters = static_cast<double>(bars * numerator) * 4.0 / static_cast<double>(denominator);
    return quarters / (static_cast<double>(tempo) * kPerMinute);
}

int64_t MusicalTime::LengthInSamples(int64_t bars, int64_t numerator, int64_t denominator, int64_t tempo,
                                     float sampleRate) {
    return TruncateToInt64(std::floor(LengthInSeconds(bars, numerator, denominator, tempo) * sampleRate));
}

int64_t MusicalTime::BarsInSamples(int64_t samples, int64_t numerator, int64_t denominator, int64_t tempo,
                                   float sampleRate) {
    if (sampleRate == 0.0f || denominator == 0 || numerator == 0) return 0;
    const float asFloat = static_cast<float>(samples);
    const double seconds = static_cast<double>(asFloat) / static_cast<double>(sampleRate);
    const double quarters = static_cast<double>(tempo) * kPerMinute * seconds;
    // Beats have the denominator's size, and the integer division drops an unfinished bar: 200000
    // samples at 44100 and 120 BPM in 4/4 are about 9.07 quarters, so 9 beats and 2 bars.
    const int64_t beats = TruncateToInt64(quarters / (4.0 / static_cast<double>(denominator)));
    return beats / numerator;
}

// Splits off whole minutes and pads both parts with a zero below ten: 75.5 gives "01:15.5".
DString MusicalTime::FormatTime(double seconds) {
    const long minutes = static_cast<long>(TruncateToInt64(std::floor(seconds * 0.016666666666666666)));
    const double rest = seconds - static_cast<double>(minutes) * 60.0;
    char text[64];
    std::snprintf(text, sizeof text, "%s%ld:%s%.1f", minutes < 10 ? "0" : "", minutes, rest < 10.0 ? "0" : "",
                  rest);
    return DString(text);
}

}  // namespace quillfen
