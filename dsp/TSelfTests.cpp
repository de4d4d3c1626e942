// The library's self-tests, kept for diagnostics: they print what they check to standard output
// and answer whether everything matched. The program never runs them; the unit tests do.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "dsp/TBuffer.h"
#include "dsp/TComplexBuffer.h"
#include "dsp/TConvolver.h"
#include "dsp/TFourierTransform.h"

namespace TDSP {

namespace {

// Hands its argument back, so a caller can print a verdict and fold it into the running result in
// one expression.
bool Report(bool passed) {
    std::printf(passed ? "PASSED!\n" : "FAILED!\n");
    return passed;
}

// The values lie between 0.5 and 2.5, so a buffer filled here can serve as a divisor without
// coming near zero.
void Fill(TBuffer& b, float seed) {
    for (uint32_t i = 0; i < b.Size(); ++i) b[i] = std::sin(seed * static_cast<float>(i + 1)) + 1.5f;
}

// Runs the arithmetic and statistics forms on both buffers (which start equal) and compares.
bool CompareForms(TBuffer& g, TBuffer& k, const TBuffer& ga, const TBuffer& ka) {
    bool same = true;
    auto step = [&](auto operation) {
        // Both operations run before the comparison, which is skipped once a mismatch is found.
        // The buffers are not refilled between steps, so each form works on the results of the
        // ones before it.
        operation(g, ga);
        operation(k, ka);
        same = same && g.IsApproxEqual(k, 1e-5f);
    };
    step([](TBuffer& s, const TBuffer& a) { s.Add(a); });
    step([](TBuffer& s, const TBuffer& a) { s.Subtract(a, 0.5f); });
    step([](TBuffer& s, const TBuffer& a) { s.Multiply(a); });
    step([](TBuffer& s, const TBuffer& a) { s.Divide(a); });
    step([](TBuffer& s, const TBuffer& a) { s.MultiplyAdd(a, 0.25f); });
    // Here the target is also passed as the last argument, so this form runs with its output
    // aliasing an input.
    step([](TBuffer& s, const TBuffer& a) { s.MultiplyAdd(a, a, s); });
    step([](TBuffer& s, const TBuffer&) { s.Sqrt(); });
    // The extremes are held to an absolute 1e-6, while the RMS tolerance grows with the value: an
    // RMS of 9 allows a difference of 1e-4.
    same = same && std::fabs(g.Max() - k.Max()) <= 1e-6f && std::fabs(g.Min() - k.Min()) <= 1e-6f &&
           std::fabs(g.MaxAbs() - k.MaxAbs()) <= 1e-6f && std::fabs(g.MinAbs() - k.MinAbs()) <= 1e-6f &&
           std::fabs(g.RMS() - k.RMS()) <= 1e-5f * (1.0f + g.RMS());
    return same;
}

}  // namespace

bool TBuffer::UnitTest() {
    std::printf("<TBuffer Tests>\n");
    bool passed = true;
    // Pass 0 constructs the buffers at their full size; pass 1 constructs them with one element
    // and lets Resize bring them there, so both routes go through the same comparison.
    for (int pass = 0; pass < 2; ++pass) {
        bool walk = true, named = false;
        // The sizes run 6, 31, 56 and so on up to 1006. As 25 is one more than a multiple of 8,
        // successive sizes step through every remainder modulo 8, which varies the tail left over
        // by a loop working in groups.
        for (uint32_t size = 6; size < 1024; size += 25) {
            TBuffer g(pass ? 1 : size, 44100, "TBuffer"), ga(pass ? 1 : size, 44100, "TBuffer");
            std::unique_ptr<TBuffer> k(CreateTBuffer(pass ? 1 : size, 44100, "")),
                ka(CreateTBuffer(pass ? 1 : size, 44100, ""));
            if (pass) {
                for (TBuffer* b : {&g, &ga, k.get(), ka.get()}) b->Resize(size);
            }
            if (!named) {
                std::printf(pass ? "\tComparing %s to %s using Resize() " : "\tComparing %s to %s ",
                            g.Name().CStr(), k->Name().CStr());
                named = true;
            }
            Fill(g, 0.1f);
            Fill(*k, 0.1f);
            Fill(ga, 0.37f);
            Fill(*ka, 0.37f);
            // The call stands left of && so that the remaining sizes are still run after a
            // failure.
            walk = CompareForms(g, *k, ga, *ka) && walk;
        }
        passed = Report(walk) && passed;
    }
    std::printf("</TBuffer Tests>\n");
    return passed;
}

bool TComplexBuffer::UnitTest() {
    std::printf("<TComplexBuffer Tests>\n");
    bool passed = true;
    for (int pass = 0; pass < 2; ++pass) {
        bool walk = true, named = false;
        for (uint32_t size = 6; size < 1024; size += 25) {
            TComplexBuffer g(pass ? 1 : size, 44100, "TComplexBuffer"), ga(pass ? 1 : size, 44100, "");
            std::unique_ptr<TComplexBuffer> k(CreateTComplexBuffer(pass ? 1 : size, 44100, "")),
                ka(CreateTComplexBuffer(pass ? 1 : size, 44100, ""));
            if (pass) {
                for (TComplexBuffer* b : {&g, &ga, k.get(), ka.get()}) b->Resize(size);
            }
            if (!named) {
                std::printf(pass ? "\tComparing %s to %s using Resize() " : "\tComparing %s to %s ",
                            g.Name().CStr(), k->Name().CStr());
                named = true;
            }
            // Both sides get the same contents, with different seeds for the real and imaginary
            // parts, so swapping the parts would alter the values.
            for (TComplexBuffer* b : {&g, k.get()}) {
                Fill(b->Real(), 0.2f);
                Fill(b->Imaginary(), 0.3f);
            }
            for (TComplexBuffer* b : {&ga, ka.get()}) {
                Fill(b->Real(), 0.5f);
                Fill(b->Imaginary(), 0.7f);
            }
            // The result buffers have their full size in both passes; only the complex operands go
            // through Resize.
            TBuffer go(size, 44100, ""), ko(size, 44100, "");
            g.Add(ga);
            k->Add(*ka);
            g.Multiply(ga);
            k->Multiply(*ka);
            g.Add(0.5f, -0.25f);
            k->Add(0.5f, -0.25f);
            g.Multiply(0.75f);
            k->Multiply(0.75f);
            // The four arithmetic forms are checked together here, on their accumulated result.
            // Magnitude, phase and decibels below are then derived from that same result.
            walk = g.IsApproxEqual(*k, 1e-4f) && walk;
            g.Magnitude(go);
            k->Magnitude(ko);
            walk = go.IsApproxEqual(ko, 1e-4f) && walk;
            g.Phase(go);
            k->Phase(ko);
            walk = go.IsApproxEqual(ko, 1e-5f) && walk;
            g.PowerDecibels(go);
            k->PowerDecibels(ko);
            walk = go.IsApproxEqual(ko, 1e-4f) && walk;
        }
        passed = Report(walk) && passed;
    }
    std::printf("</TComplexBuffer Tests>\n");
    return passed;
}

bool TFourierTransform::UnitTest() {
    std::printf("<TFourierTransform Tests>\n");
    // Order 5 stands for 2^5 = 32 samples, whose real-input spectrum has 32 / 2 + 1 = 17 bins.
    std::unique_ptr<TFourierTransform> fft(CreateTFourierTransform(5, "fft"));
    std::unique_ptr<TBuffer> input(CreateTBuffer(32, 44100, "input")), output(CreateTBuffer(32, 44100, "output"));
    std::unique_ptr<TComplexBuffer> complex(CreateTComplexBuffer(17, 44100, "complex")),
        expected(CreateTComplexBuffer(17, 44100, "testcomplex"));
    input->Zero();
    (*input)[0] = 1.0f;
    // A unit impulse has a flat spectrum. The expected 1/32 in each bin shows that Forward carries
    // the whole 1/N scaling, so Inverse must restore the input without scaling again.
    expected->Real().Set(1.0f / 32.0f);
    expected->Imaginary().Zero();
    fft->Forward(*input, *complex);
    bool impulse = complex->IsApproxEqual(*expected, 1e-6f);
    fft->Inverse(*complex, *output);
    impulse = output->IsApproxEqual(*input, 1e-6f) && impulse;
    std::printf("\timpulse test ");
    bool passed = Report(impulse);
    input->Set(1.0f);
    expected->Zero();
    // Thirty-two ones sum to 32, and the forward scaling by 1/32 makes that 1 in bin 0, with
    // nothing in the other bins.
    expected->Real()[0] = 1.0f;
    fft->Forward(*input, *complex);
    bool dc = complex->IsApproxEqual(*expected, 1e-6f);
    fft->Inverse(*complex, *output);
    dc = output->IsApproxEqual(*input, 1e-5f) && dc;
    std::printf("\tDC test ");
    passed = Report(dc) && passed;
    std::printf("</TFourierTransform Tests>\n");
    return passed;
}

namespace {

// One block through a fresh convolver against the direct sum.
bool ConvolverCase(const char* title, uint32_t impulseLength, int kind) {
    std::unique_ptr<TBuffer> impulse(CreateTBuffer(impulseLength, 44100, impulseLength > 32 ? "longimpulse" : "impulse"));
    std::unique_ptr<TBuffer> input(CreateTBuffer(32, 44100, "input")), output(CreateTBuffer(32, 44100, "output")),
        test(CreateTBuffer(32, 44100, "test"));
    impulse->Zero();
    input->Zero();
    // Sixty-four input samples make two blocks of 32, enough to see a response carry over from the
    // first into the second.
    std::vector<float> x(64, 0.0f), h(impulseLength, 0.0f);
    if (kind == 0) {  // impulse: a unit impulse copies the input
        h[0] = 1.0f;
        for (uint32_t i = 0; i < 64; ++i) x[i] = static_cast<float>(i % 7) - 3.0f;
    } else if (kind == 1) {  // DC: ones through ones settle at the impulse length
        // With 16 ones the output climbs 1, 2, 3 up to 16 at sample 15 and then stays there.
        std::fill(h.begin(), h.end(), 1.0f);
        std::fill(x.begin(), x.end(), 1.0f);
    } else {  // cross boundary: the response of the last input sample continues in the next block
        // For a length of 16, the input at sample 31 comes out as 1 at sample 32 and as 0.5 at
        // sample 31 + 15 = 46, both in the second block.
        h[impulseLength - 1] = 0.5f;
        h[1] = 1.0f;
        x[31] = 1.0f;
    }
    impulse->Copy(h.data(), impulseLength);
    std::unique_ptr<TConvolver> conv(CreateTConvolver(*impulse, 32, 0, "conv"));
    bool same = true;
    // The same convolver takes both blocks in order, since the second block's output depends on
    // what it kept from the first.
    for (uint32_t block = 0; block < 2; ++block) {
        input->Copy(x.data() + 32 * block, 32);
        conv->Process(*input, *output);
        for (uint32_t i = 0; i < 32; ++i) {
            const uint32_t t = 32 * block + i;
            double sum = 0.0;
            // The bound k <= t treats the signal before sample 0 as silence and keeps the index
            // from going below zero. At t = 40 with 16 taps the sum reads x[40] down to x[25],
            // across the block boundary at 32. Summing in double keeps the reference's own
            // rounding small.
            for (uint32_t k = 0; k < impulseLength && k <= t; ++k) sum += static_cast<double>(h[k]) * x[t - k];
            (*test)[i] = static_cast<float>(sum);
        }
        same = output->IsApproxEqual(*test, 1e-4f) && same;
    }
    std::printf("\t%s ", title);
    return Report(same);
}

}  // namespace

bool TConvolver::UnitTest() {
    std::printf("<TConvolver Tests>\n");
    bool passed = ConvolverCase("Impulse test", 16, 0);
    passed = ConvolverCase("DC test", 16, 1) && passed;
    passed = ConvolverCase("Cross boundary test", 16, 2) && passed;
    // From here the impulse is 64 samples long, twice the block, so its response spans more than
    // one block.
    passed = ConvolverCase("Partitioned Impulse test", 64, 0) && passed;
    passed = ConvolverCase("Partitioned DC test", 64, 1) && passed;
    passed = ConvolverCase("Partitioned Cross boundary test", 64, 2) && passed;

    // 256 samples through a 64-sample impulse, once whole and once in eight blocks of 32.
    std::vector<float> x(256), h(64);
    // Squares modulo 97 make an irregular but repeatable signal: i = 10 gives 100 % 97 = 3, hence
    // sin(0.15).
    for (uint32_t i = 0; i < 256; ++i) x[i] = std::sin(0.05f * static_cast<float>(i * i % 97));
    for (uint32_t i = 0; i < 64; ++i) h[i] = std::exp(-0.05f * static_cast<float>(i)) * ((i % 2) ? -1.0f : 1.0f);
    std::unique_ptr<TBuffer> impulse(CreateTBuffer(64, 44100, "longimpulse")), whole(CreateTBuffer(256, 44100, "input")),
        wholeOut(CreateTBuffer(256, 44100, "output")), small(CreateTBuffer(32, 44100, "smallinput")),
        smallOut(CreateTBuffer(32, 44100, "smalloutput")), test(CreateTBuffer(256, 44100, "test"));
    impulse->Copy(h.data(), 64);
    whole->Copy(x.data(), 256);
    // The block length must not alter the result, so these two convolvers differ in it alone and
    // are compared with each other instead of with a direct sum.
    std::unique_ptr<TConvolver> once(CreateTConvolver(*impulse, 256, 0, "once")), blocks(CreateTConvolver(*impulse, 32, 0, "blocks"));
    once->Process(*whole, *wholeOut);
    for (uint32_t b = 0; b < 8; ++b) {
        small->Copy(x.data() + 32 * b, 32);
        blocks->Process(*small, *smallOut);
        // Block b lands at offset 32·b, so the eight pieces fill the 256 samples in their original
        // order.
        test->Copy(*smallOut, 0, 32, 32 * b);
    }
    std::printf("\tLong Convolution Comparison ");
    passed = Report(test->IsApproxEqual(*wholeOut, 1e-4f)) && passed;
    std::printf("</TConvolver Tests>\n");
    return passed;
}

}  // namespace TDSP
