/*
 * Runs the UnitTest functions built into the DSP classes and expects each to return true. Those in
 * the table must also print a report with a given beginning and a given number of passes; the
 * others are judged by their return value alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "dsp/TBuffer.h"
#include "dsp/TClipper.h"
#include "dsp/TComplexBuffer.h"
#include "dsp/TConvolver.h"
#include "dsp/TFourierTransform.h"
#include "dsp/TWindow.h"
#include "dsp/TBiquadFilter.h"
#include "dsp/TCompressor.h"
#include "dsp/TDelay.h"
#include "dsp/TParametricFilter.h"
#include "dsp/TPhaser.h"
#include "dsp/TSpectrumSplitter.h"
#include "dsp/TUniversalCombFilter.h"

namespace TDSP {
namespace {

TEST(SelfTests, PassAndSayWhatTheyChecked) {
    struct Case {
        bool (*run)();
        const char* opening;
        // Counts the passes in the whole report, including those already in the opening:
        // TConvolver shows one there and must reach 7.
        int passes;
    };
    const Case cases[] = {
        {TBuffer::UnitTest, "<TBuffer Tests>\n\tComparing TBuffer to TBuffer", 2},
        {TComplexBuffer::UnitTest, "<TComplexBuffer Tests>\n", 2},
        {TFourierTransform::UnitTest, "<TFourierTransform Tests>\n\timpulse test PASSED!\n\tDC test PASSED!\n", 2},
        {TConvolver::UnitTest, "<TConvolver Tests>\n\tImpulse test PASSED!\n", 7},
        {TParametricFilter::UnitTest, "<TParametricFilter Tests>\n\tLowPass test PASSED!\n", 4},
        {TBiquadFilter::UnitTest, "<TBiquadFilter Tests>\n\tLowpass tests PASSED!\n", 2},
        {TDelay::UnitTest, "<TDelay Tests>\n\tHold Interpolation Tests...\n\tuint32 based delay PASSED!\n", 6},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        bool passed = c.run();
        // Ends the capture before the first expectation, so failure messages reach the real output
        // and the next case can start its own capture.
        std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(passed) << printed;
        // Position 0 is required, so text printed ahead of the opening fails the case too.
        EXPECT_EQ(printed.find(c.opening), 0u) << printed;
        size_t count = 0;
        // Searching on from at + 1 finds each pass once, as the word cannot overlap itself.
        for (size_t at = printed.find("PASSED!"); at != std::string::npos; at = printed.find("PASSED!", at + 1)) ++count;
        EXPECT_EQ(count, static_cast<size_t>(c.passes)) << printed;
        EXPECT_EQ(printed.find("FAILED!"), std::string::npos);
    }
    EXPECT_TRUE(TWindow::UnitTest());
    EXPECT_TRUE(TClipper::UnitTest());
    EXPECT_TRUE(TCompressor::UnitTest());
    EXPECT_TRUE(TSpectrumSplitter::UnitTest());
    EXPECT_TRUE(TEnvelopeDetector::UnitTest());
    EXPECT_TRUE(TPhaser::UnitTest());
    EXPECT_TRUE(TUniversalCombFilter::UnitTest());
    EXPECT_TRUE(TFirstOrderFilter::UnitTest());
}

}  // namespace
}  // namespace TDSP
