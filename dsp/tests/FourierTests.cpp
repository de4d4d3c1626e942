/*
 * Checks complex buffers and the Fourier transform against hand-worked values, a naive transform
 * and a round trip. The parameterized suites run each body twice, inside a scope built from a
 * bool, so what the Create functions return is exercised under both settings. Forward divides by
 * the length and Inverse does not, so one after the other gives the input back. A spectrum of n
 * real samples takes n / 2 + 1 bins, and callers size the buffers to match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "dsp/TComplexBuffer.h"
#include "dsp/TFourierTransform.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

using support::BufferOf;
using support::RandomSignal;

class ComplexFamily : public ::testing::TestWithParam<bool> {
protected:
    // Being a member, the scope opens before the test body and closes after it, so every Create
    // call in a body runs inside it.
    support::GenericFamilyScope mScope{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Families, ComplexFamily, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Generic" : "Simd"; });

// The factory hands back a raw pointer, which the unique_ptr owns from here on. Real and imaginary
// parts go into two separate arrays.
std::unique_ptr<TComplexBuffer> ComplexOf(std::vector<std::complex<float>> values) {
    std::unique_ptr<TComplexBuffer> c(CreateTComplexBuffer(static_cast<uint32_t>(values.size()), 44100, ""));
    for (uint32_t i = 0; i < values.size(); ++i) {
        c->Real()[i] = values[i].real();
        c->Imaginary()[i] = values[i].imag();
    }
    return c;
}

std::complex<float> At(const TComplexBuffer& c, uint32_t i) { return {c.Real()[i], c.Imaginary()[i]}; }

TEST_P(ComplexFamily, OperationsFollowTheWorkedValues) {
    auto a = ComplexOf({{1, 2}, {3, 4}, {0, -1}});
    auto b = ComplexOf({{3, 4}, {3, 4}, {2, 0}});
    auto product = ComplexOf({{0, 0}, {0, 0}, {0, 0}});
    // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i. The in-place form below must reach the
    // same buffer.
    product->Multiply(*a, *b);
    EXPECT_EQ(At(*product, 0), std::complex<float>(-5, 10));
    a->Multiply(*b);
    EXPECT_TRUE(a->IsEqual(*product));
    // Adds to what a already holds: -5 + 10i plus (-5 + 10i)(3 + 4i) = -55 + 10i gives -60 + 20i.
    a->MultiplyAccumulate(*product, *b);
    EXPECT_EQ(At(*a, 0), std::complex<float>(-5, 10) + std::complex<float>(-5, 10) * std::complex<float>(3, 4));

    auto z = ComplexOf({{3, 4}, {0, -1}, {0, 0}});
    std::unique_ptr<TBuffer> out(CreateTBuffer(3, 44100, ""));
    z->Magnitude(*out);
    EXPECT_EQ((*out)[0], 5.0f);
    z->Power(*out);
    EXPECT_EQ((*out)[0], 25.0f);
    // Ten times the base-ten logarithm of the power: 25 gives 13.9794. Element 2 is zero, and its
    // logarithm must come out as minus infinity, not as a floor value.
    z->PowerDecibels(*out);
    EXPECT_NEAR((*out)[0], 13.9794, 1e-4);
    EXPECT_TRUE(std::isinf((*out)[2]) && (*out)[2] < 0);
    z->Phase(*out);
    EXPECT_FLOAT_EQ((*out)[1], static_cast<float>(-M_PI / 2));

    auto s = ComplexOf({{1, 5}, {2, 6}, {3, 7}});
    auto t = ComplexOf({{0, 0}, {0, 0}, {0, 0}});
    // The two scalars are offsets for the real and imaginary parts, not factors: (2, 6) becomes (2
    // + 2, 6 + 0) = (4, 6).
    t->Add(*s, 2.0f, 0.0f);
    EXPECT_EQ(At(*t, 1), std::complex<float>(4, 6));
    t->Add(1.0f, 1.0f);
    EXPECT_EQ(At(*t, 1), std::complex<float>(5, 7));
    // With one buffer the sum builds on the earlier steps: element 2 goes (5, 7), (6, 8), then (9,
    // 15). With two buffers, as in the next call, the old contents are replaced.
    t->Add(*s);
    EXPECT_EQ(At(*t, 2), std::complex<float>(9, 15));
    t->Add(*s, *s);
    EXPECT_EQ(At(*t, 0), std::complex<float>(2, 10));
    t->Multiply(*s, 0.5f);
    EXPECT_EQ(At(*t, 2), std::complex<float>(1.5f, 3.5f));
    t->Multiply(2.0f);
    EXPECT_EQ(At(*t, 2), std::complex<float>(3, 7));

    t->Resize(17);
    EXPECT_EQ(t->Size(), 17u);
    EXPECT_EQ(t->Real().Size(), t->Imaginary().Size());
    t->Zero();
    EXPECT_EQ(At(*t, 16), std::complex<float>(0, 0));
}

// Odd lengths, generic against SIMD, every operation.
TEST(ComplexFamilies, AgreeOnRandomInput) {
    for (uint32_t n : {1u, 5u, 17u, 33u, 1025u}) {
        std::unique_ptr<TComplexBuffer> g[3], k[3];
        for (int i = 0; i < 3; ++i) {
            // The classes are named directly instead of going through the factory, so both kinds
            // exist side by side in one test.
            g[i].reset(new TComplexBuffer(n, 44100, ""));
            k[i].reset(new TComplexBufferSSE(n, 44100, ""));
            auto re = RandomSignal(n, 100 + i), im = RandomSignal(n, 200 + i);
            for (TComplexBuffer* c : {g[i].get(), k[i].get()}) {
                c->Real().Copy(re.data(), n);
                c->Imaginary().Copy(im.data(), n);
            }
        }
        // Index 0 is the running result, so each step feeds the next and one comparison at the end
        // covers all four. Both sides must make the same calls in the same order.
        g[0]->Multiply(*g[1], *g[2]);
        k[0]->Multiply(*k[1], *k[2]);
        g[0]->Multiply(*g[1]);
        k[0]->Multiply(*k[1]);
        g[0]->Add(*g[2], 0.5f, -0.5f);
        k[0]->Add(*k[2], 0.5f, -0.5f);
        g[0]->MultiplyAccumulate(*g[1], *g[2]);
        k[0]->MultiplyAccumulate(*k[1], *k[2]);
        EXPECT_TRUE(g[0]->IsEqual(*k[0])) << n;
        TBuffer go(n, 44100, ""), ko(n, 44100, "");
        g[0]->Magnitude(go);
        k[0]->Magnitude(ko);
        EXPECT_TRUE(go.IsEqual(ko));
        g[0]->PowerDecibels(go);
        k[0]->PowerDecibels(ko);
        EXPECT_TRUE(go.IsEqual(ko));
    }
}

// The spectrum may hold more bins than expected, but not fewer. A failed size check leaves this
// helper before any out-of-range read, while the calling test carries on.
void ExpectSpectrum(const TComplexBuffer& spectrum, const std::vector<std::complex<double>>& expected,
                    double tolerance) {
    ASSERT_GE(spectrum.Size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(spectrum.Real()[k], expected[k].real(), tolerance) << "bin " << k;
        EXPECT_NEAR(spectrum.Imaginary()[k], expected[k].imag(), tolerance) << "bin " << k;
    }
}

// Deriving keeps the inherited scope but gives the transform tests a suite name of their own,
// which needs its own instantiation.
class FourierFamily : public ComplexFamily {};
INSTANTIATE_TEST_SUITE_P(Families, FourierFamily, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Generic" : "Simd"; });

TEST_P(FourierFamily, ImpulseAndConstantAtOrderFive) {
    std::unique_ptr<TFourierTransform> fft(CreateTFourierTransform(5, "fft"));
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(fft->Length(), 32u);
    std::vector<float> impulse(32, 0.0f);
    impulse[0] = 1.0f;
    auto in = BufferOf(impulse, "input");
    std::unique_ptr<TComplexBuffer> spectrum(CreateTComplexBuffer(17, 44100, "complex"));
    fft->Forward(*in, *spectrum);
    // An impulse has equal energy in every bin, and the forward scaling turns its 1 into 1/32.
    ExpectSpectrum(*spectrum, std::vector<std::complex<double>>(17, {1.0 / 32, 0.0}), 1e-7);
    // Filled with 9 so that samples the inverse failed to write would show up.
    auto out = BufferOf(std::vector<float>(32, 9.0f), "output");
    fft->Inverse(*spectrum, *out);
    EXPECT_TRUE(out->IsApproxEqual(*in, 1e-6f));

    auto ones = BufferOf(std::vector<float>(32, 1.0f));
    fft->Forward(*ones, *spectrum);
    std::vector<std::complex<double>> dc(17, {0.0, 0.0});
    // Thirty-two ones sum to 32, and dividing by the length leaves exactly 1 in bin 0 and nothing
    // elsewhere.
    dc[0] = 1.0;
    ExpectSpectrum(*spectrum, dc, 1e-7);
    fft->Inverse(*spectrum, *out);
    EXPECT_TRUE(out->IsApproxEqual(*ones, 1e-6f));
}

TEST_P(FourierFamily, RandomSignalsMatchTheNaiveTransformAndRoundTrip) {
    // Order 0 is a single sample with a single bin, so bin 0 and bin n / 2 are then the same one.
    for (int32_t order : {0, 1, 2, 3, 6, 9, 12}) {
        SCOPED_TRACE(order);
        const uint32_t n = 1u << order;
        std::unique_ptr<TFourierTransform> fft(CreateTFourierTransform(order, ""));
        auto x = RandomSignal(n, 7 + order);
        auto in = BufferOf(x);
        std::unique_ptr<TComplexBuffer> spectrum(CreateTComplexBuffer(n / 2 + 1, 44100, ""));
        fft->Forward(*in, *spectrum);
        ExpectSpectrum(*spectrum, support::NaiveSpectrum(x), 2e-6);
        // For real input the first and last bins have no imaginary part, and this is asked for
        // exactly, not within the tolerance.
        EXPECT_EQ(spectrum->Imaginary()[0], 0.0f);
        EXPECT_EQ(spectrum->Imaginary()[n / 2], 0.0f);
        std::unique_ptr<TComplexBuffer> kept(CreateTComplexBuffer(n / 2 + 1, 44100, ""));
        kept->Copy(*spectrum);
        auto out = BufferOf(std::vector<float>(n, 0.0f));
        fft->Inverse(*spectrum, *out);
        EXPECT_TRUE(out->IsApproxEqual(*in, 2e-6f));
        EXPECT_TRUE(spectrum->IsEqual(*kept));  // the inverse leaves its spectrum alone
        EXPECT_TRUE(in->IsEqual(*BufferOf(x)));  // and the forward its input
    }
}

TEST(Fourier, CopiesBuildTheirOwnPlansAndTheBaseDoesNothing) {
    TFourierTransformIPP original(4, "fft");
    TFourierTransformIPP copy(original);
    EXPECT_EQ(copy.Name(), "fft");
    EXPECT_EQ(copy.Order(), 4);
    auto x = RandomSignal(16, 3);
    auto in = BufferOf(x);
    std::unique_ptr<TComplexBuffer> a(CreateTComplexBuffer(9, 44100, "")), b(CreateTComplexBuffer(9, 44100, ""));
    original.Forward(*in, *a);
    copy.Forward(*in, *b);
    EXPECT_TRUE(a->IsEqual(*b));

    TFourierTransform base(4, "base");
    // The base Inverse must leave this marker value in place.
    auto out = BufferOf(std::vector<float>(16, 5.0f));
    base.Inverse(*a, *out);
    base.Forward(*in, *b);
    EXPECT_EQ((*out)[3], 5.0f);
    EXPECT_TRUE(a->IsEqual(*b));
}

}  // namespace
}  // namespace TDSP
