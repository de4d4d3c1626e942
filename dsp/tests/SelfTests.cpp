#include <gtest/gtest.h>

#include <string>

#include "dsp/TBuffer.h"
#include "dsp/TClipper.h"
#include "dsp/TComplexBuffer.h"
#include "dsp/TConvolver.h"
#include "dsp/TFourierTransform.h"
#include "dsp/TWindow.h"

namespace TDSP {
namespace {

TEST(SelfTests, PassAndSayWhatTheyChecked) {
    struct Case {
        bool (*run)();
        const char* opening;
        int passes;
    };
    const Case cases[] = {
        {TBuffer::UnitTest, "<TBuffer Tests>\n\tComparing TBuffer to TBuffer", 2},
        {TComplexBuffer::UnitTest, "<TComplexBuffer Tests>\n", 2},
        {TFourierTransform::UnitTest, "<TFourierTransform Tests>\n\timpulse test PASSED!\n\tDC test PASSED!\n", 2},
        {TConvolver::UnitTest, "<TConvolver Tests>\n\tImpulse test PASSED!\n", 7},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        bool passed = c.run();
        std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(passed) << printed;
        EXPECT_EQ(printed.find(c.opening), 0u) << printed;
        size_t count = 0;
        for (size_t at = printed.find("PASSED!"); at != std::string::npos; at = printed.find("PASSED!", at + 1)) ++count;
        EXPECT_EQ(count, static_cast<size_t>(c.passes)) << printed;
        EXPECT_EQ(printed.find("FAILED!"), std::string::npos);
    }
    EXPECT_TRUE(TWindow::UnitTest());
    EXPECT_TRUE(TClipper::UnitTest());
}

}  // namespace
}  // namespace TDSP
