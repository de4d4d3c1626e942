// The plug-in's sound is kept across rewrites of its processing: its output on a guitar-like
// signal is compared with a stored recording of the chain as first written (per-sample double
// precision, no block processing, no SIMD). The recording is made by the disabled test below.
#include "plugins/tubeamp/AmpEffect.h"
#include "plugins/tubeamp/tests/GuitarSignal.h"
#include "plugins/tubeamp/tests/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace Emberamp;

struct Setting {
    const char* file;
    float rate;
    float knobs[kKnobCount];  // negative: the program's default
};
const Setting kSettings[] = {
    {"reference_44100_default.f32", 44100.0f, {-1, -1, -1, -1, -1, -1}},
    {"reference_48000_default.f32", 48000.0f, {-1, -1, -1, -1, -1, -1}},
    {"reference_48000_bright.f32", 48000.0f, {1.0f, 0.2f, 0.9f, 0.3f, 0.1f, 0.4f}},
    {"reference_96000_default.f32", 96000.0f, {-1, -1, -1, -1, -1, -1}},
};
constexpr double kSeconds = 0.25;

std::string dataPath(const char* file) {
    return std::string(LM_SOURCE_DIR) + "/plugins/tubeamp/tests/data/" + file;
}

std::vector<float> render(const Setting& s, int block) {
    AmpEffect effect(&EmberampTest::TestHost::callback);
    effect.setSampleRate(s.rate);
    for (int k = 0; k < kKnobCount; ++k)
        if (s.knobs[k] >= 0.0f) effect.setParameter(k, s.knobs[k]);
    const std::vector<float> in = EmberampTest::guitarSignal(s.rate, kSeconds);
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += static_cast<std::size_t>(block)) {
        const auto frames = static_cast<Vst::Int32>(
            std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - at));
        float* ins[] = {const_cast<float*>(in.data()) + at, nullptr};
        float* outs[] = {out.data() + at, nullptr};
        effect.processReplacing(ins, outs, frames);
    }
    return out;
}

std::vector<float> readFloats(const std::string& path) {
    std::vector<float> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        float buffer[1024];
        std::size_t got;
        while ((got = std::fread(buffer, sizeof(float), 1024, f)) > 0)
            data.insert(data.end(), buffer, buffer + got);
        std::fclose(f);
    }
    return data;
}

// Run with --gtest_also_run_disabled_tests to record the current chain's output as the reference.
TEST(ReferenceOutput, DISABLED_Record) {
    for (const Setting& s : kSettings) {
        const std::vector<float> out = render(s, 64);
        FILE* f = std::fopen(dataPath(s.file).c_str(), "wb");
        ASSERT_NE(f, nullptr) << s.file;
        ASSERT_EQ(std::fwrite(out.data(), sizeof(float), out.size(), f), out.size());
        std::fclose(f);
    }
}

// Compared from 50 ms on: a new instance fades in from rest, where the first recording started
// with its output stages charged; both are settled long before. Tolerance: 1e-5 of the sample,
// with a floor of 1e-5 of 1 % of the recording's peak so that zero crossings do not count.
TEST(ReferenceOutput, MatchesTheRecordedChainAtAnyBlockSize) {
    for (const Setting& s : kSettings) {
        const std::vector<float> reference = readFloats(dataPath(s.file));
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(s.rate * kSeconds)) << s.file;
        float peak = 0.0f;
        for (float v : reference) peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.1f) << s.file;
        const auto from = static_cast<std::size_t>(0.05 * s.rate);
        for (int block : {64, 1, 63, 4096}) {
            const std::vector<float> out = render(s, block);
            double worst = 0.0;
            std::size_t where = 0;
            for (std::size_t i = from; i < out.size(); ++i) {
                const double error =
                    std::fabs(static_cast<double>(out[i]) - reference[i]) /
                    std::max(std::fabs(static_cast<double>(reference[i])), 0.01 * peak);
                if (error > worst) worst = error, where = i;
            }
            EXPECT_LT(worst, 1e-5) << s.file << " block " << block << " at sample " << where;
        }
    }
}

}  // namespace
