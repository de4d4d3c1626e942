// Every vector form of the FIR against the plain loop, on random input of awkward sizes: the lane
// and tail handling is where such kernels go wrong.
#include "plugins/tubeamp/FirKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Emberamp;

TEST(FirKernel, EveryFormMatchesThePlainLoopAtAwkwardSizes) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    ASSERT_GE(firKernelCount(), 2);
    for (int form = 1; form < firKernelCount(); ++form) {
        const FirFunction fir = firKernelAt(form);
        for (int count : {1, 2, 7, 16, 32, 256}) {
            std::vector<double> taps(static_cast<std::size_t>(count));
            for (double& t : taps) t = value(random);
            for (int n : {1, 2, 3, 4, 5, 15, 31, 32, 33, 63, 64, 65, 100}) {
                // Past inputs, the block, then the padding the kernel may read (poisoned: it must not
                // reach an output inside the block).
                std::vector<double> x(static_cast<std::size_t>(count - 1 + n + kFirPadding), NAN);
                for (int i = 0; i < count - 1 + n; ++i)
                    x[static_cast<std::size_t>(i)] = value(random);
                const double* block = x.data() + count - 1;
                std::vector<double> expected(static_cast<std::size_t>(n)),
                    got(static_cast<std::size_t>(n + kFirPadding));
                firPlain(taps.data(), count, block, expected.data(), n);
                fir(taps.data(), count, block, got.data(), n);
                for (int i = 0; i < n; ++i) {
                    double scale = 0.0;
                    for (int j = 0; j < count; ++j)
                        scale += std::fabs(taps[static_cast<std::size_t>(j)] * block[i - j]);
                    ASSERT_NEAR(got[static_cast<std::size_t>(i)],
                                expected[static_cast<std::size_t>(i)], 1e-14 * scale)
                        << "form " << form << " taps " << count << " n " << n << " at " << i;
                }
            }
        }
    }
}

// The chosen form is one of those checked above.
TEST(FirKernel, ChosenFormIsTheWidestAvailable) {
    EXPECT_EQ(firKernel(), firKernelAt(firKernelCount() - 1));
}

}  // namespace
