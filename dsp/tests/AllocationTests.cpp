// Nothing on the audio thread allocates: every processing call of the library is run with the
// global allocator watched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "dsp/TBiquadFilter.h"
#include "dsp/TComplexBuffer.h"
#include "dsp/TCompressor.h"
#include "dsp/TConvolver.h"
#include "dsp/TDelayEffect.h"
#include "dsp/TFeedbackDelayNetwork.h"
#include "dsp/TFifoBuffer.h"
#include "dsp/TFirstOrderFilter.h"
#include "dsp/TFourierTransform.h"
#include "dsp/TLimiter.h"
#include "dsp/TLookupTable.h"
#include "dsp/TOscillator.h"
#include "dsp/TParametricFilter.h"
#include "dsp/TPhaser.h"
#include "dsp/TSpectrumSplitter.h"
#include "dsp/TUniversalCombFilter.h"
#include "dsp/TWaveShaper.h"
#include "DspTestSupport.h"

namespace {
// Gates the counting, so that what gtest or the set-up allocates is ignored. Both atomics are
// constant-initialised, so an operator new that runs during static initialisation already finds
// the gate shut.
std::atomic<bool> gWatching{false};
std::atomic<long> gAllocations{0};
}  // namespace

// Replaces the program's allocator for this test binary: counts while watching. (The compiler
// cannot see that these deletes pair with the news above them.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Zero bytes are requested as one, because malloc(0) may return null and that would be taken here
// for a failure and thrown as bad_alloc. The count goes up before malloc, so a failed request
// counts too.
void* operator new(std::size_t size) {
    if (gWatching.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The array forms forward to the single-object forms, which do the counting; counting here as well
// would make one request look like two.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (gWatching.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// aligned_alloc is given a size rounded up to a multiple of the alignment: 20 bytes at alignment
// 16 become (20 + 15) / 16 * 16 = 32.
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (gWatching.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    const std::size_t a = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
// Each form of delete ends in free, which takes memory from malloc and from aligned_alloc alike.
// Releases are not counted.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace TDSP {
namespace {

using support::BufferOf;
using support::RandomSignal;

// Returns how many allocations work makes. The caller's lambda has already become a std::function
// when this body starts, so any storage for its captures falls outside the count; the counter is
// cleared before the gate opens.
long AllocationsDuring(const std::function<void()>& work) {
    gAllocations = 0;
    gWatching = true;
    work();
    gWatching = false;
    return gAllocations.load();
}

TEST(AudioThread, ProcessingAllocatesNothing) {
    // The volatile pointer keeps the optimiser from dropping the allocation and its release as a
    // pair. It is static so that the lambda can reach it without a capture.
    static void* volatile sink = nullptr;
    // ASSERT rather than EXPECT: if the replaced operator were not in use, the zero expected
    // further down would prove nothing.
    ASSERT_EQ(AllocationsDuring([] {
                  sink = ::operator new(16);
                  ::operator delete(sink);
              }),
              1);  // the watch sees allocations
    for (bool generic : {false, true}) {
        // Declared first in the round, so it covers every factory call below and is destroyed
        // after the objects they made.
        support::GenericFamilyScope scope(generic);
        const uint32_t n = 256;
        auto in = BufferOf(RandomSignal(n, 1)), out = BufferOf(RandomSignal(n, 2)), aux = BufferOf(RandomSignal(n, 3, 0, 1));
        auto aux2 = BufferOf(RandomSignal(n, 4));
        auto shortBlock = BufferOf(RandomSignal(100, 5));
        auto impulse = BufferOf(RandomSignal(1000, 6));
        std::unique_ptr<TConvolver> direct(CreateTConvolver(*impulse, n, 0, "a")), fifo(CreateTConvolver(*impulse, 64, 512, "b"));
        // The impulse buffer is a temporary that ends with this statement, while the convolver
        // runs later on.
        std::unique_ptr<TConvolver> shortImpulse(CreateTConvolver(*BufferOf(RandomSignal(50, 7)), n, 0, "c"));
        std::unique_ptr<TFourierTransform> fft(CreateTFourierTransform(8, ""));
        // 129 is 256 / 2 + 1, the number of bins that a real transform of 256 samples has.
        std::unique_ptr<TComplexBuffer> spectrum(CreateTComplexBuffer(129, 44100, "")), other(CreateTComplexBuffer(129, 44100, ""));
        std::unique_ptr<TBiquadFilter> biquad(CreateTBiquadFilter(""));
        std::unique_ptr<TFirstOrderFilter> first(CreateTFirstOrderFilter(""));
        std::unique_ptr<TParametricFilter> svf(CreateTParametricFilter(44100, ""));
        std::unique_ptr<TSpectrumSplitter> splitter(CreateTSpectrumSplitter(""));
        std::unique_ptr<TCompressor> compressor(CreateTCompressor(""));
        std::unique_ptr<TLimiter> limiter(CreateTLimiter(""));
        std::unique_ptr<TOscillator> oscillator(CreateTOscillator(kBrownNoise, -1, 1, ""));
        std::unique_ptr<TPhaser> phaser(CreateTPhaser(""));
        std::unique_ptr<TUniversalCombFilter> comb(CreateTUniversalCombFilter(1, 100, n, ""));
        const float times[] = {3, 4, 5};
        std::unique_ptr<TFeedbackDelayNetwork> fdn(CreateTFeedbackDelayNetwork(3, times, n, 44100, ""));
        fdn->SetAllDampingFrequencies(3000);
        fdn->SetAllLowpassFrequencies(3000);
        const TBuffer* impulses[] = {impulse.get(), nullptr, nullptr};
        fdn->SetFeedbackConvolvers(impulses);
        std::unique_ptr<TDelayEffect> effect(CreateTDelayEffect(44100, 20, ""));
        effect->SetDelayTime(3);
        effect->SetShaper(CreateTTubeShaper(1, 0.0f, 0.2f, ""));
        std::unique_ptr<TPitchShaper> pitch(CreateTPitchShaper(1024, 44100, n, 5000, 80, ""));
        std::unique_ptr<TFuzzShaper> fuzz(CreateTFuzzShaper(0.1f, 100, 3000, ""));
        std::unique_ptr<TFifoBuffer> ring(CreateTFifoBuffer(n, ""));
        std::unique_ptr<TLookupTable> table(CreateTLookupTable(aux.get(), -1, 1, 1, ""));
        int16_t samples16[256] = {};

        const long count = AllocationsDuring([&] {
            // Three rounds, so that the calls are also watched on state and buffers left behind by
            // an earlier round.
            for (int round = 0; round < 3; ++round) {
                out->Add(*in, *aux);
                out->MultiplyAdd(*in, 0.5f);
                out->FromInt16(samples16, n);
                out->ToInt16(samples16, n);
                out->Ramp(0, 1);
                direct->Process(*in, *out);
                // 100 samples in place, right after a block of 256: a length that does not fill
                // the convolver's block must not allocate either.
                direct->Process(*shortBlock, *shortBlock);
                fifo->Process(*in, *out);
                shortImpulse->Process(*shortBlock, *shortBlock);
                fft->Forward(*in, *spectrum);
                fft->Inverse(*spectrum, *out);
                other->Multiply(*spectrum, *spectrum);
                other->Magnitude(*aux2);
                biquad->ProcessInPlace(*out);
                first->Allpass(*aux, *in, *out);
                svf->LowpassModulated(*aux, 1, *in, *out);
                splitter->Split(*in, *out, *aux2);
                compressor->Process(*in, *out, *aux2);
                // These pointer arrays live on the stack and add nothing to the count.
                TBuffer* ins[] = {in.get(), aux.get()};
                TBuffer* outs[] = {out.get(), aux2.get()};
                limiter->ProcessLinkedTracked(ins, outs, 2);
                oscillator->Generate(*out);
                // The phaser scales its modulation buffer in place, so it gets a copy; aux keeps
                // its values for the calls that read it later and in the next round.
                aux2->Copy(*aux);
                phaser->Process(*in, *aux2, *out);
                comb->Process(*in, *out);
                fdn->Process(*in, *out);
                fdn->Process(*shortBlock, *shortBlock);
                effect->Process(*in, *aux, *out);
                pitch->ProcessInPlace(*out);
                fuzz->ProcessInPlace(*out, *aux);
                // Writes n samples and reads n back, so each round leaves the ring as full as it
                // found it.
                ring->Write(*in);
                ring->Read(*out);
                table->LookUp(*in, *out);
            }
        });
        // One total covers all the calls: a failure names the family, and the call at fault has to
        // be found by narrowing the lambda.
        EXPECT_EQ(count, 0) << (generic ? "generic" : "simd");
    }
}

}  // namespace
}  // namespace TDSP
