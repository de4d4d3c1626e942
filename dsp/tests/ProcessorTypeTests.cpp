/*
 * Checks that processor detection gives one answer on several threads and is logged a single time,
 * and that factories make and name objects of the SIMD or the generic family as selected. A log
 * sink set during static initialisation gathers entries in a shared list under a mutex, and the
 * detection test searches that list afterwards. The family test switches the selection for each
 * row of its table before it calls the factories. Ownership rules are checked by the compiler, so
 * a factory returning another pointer type breaks the build and not a run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/DLog.h"
#include "dsp/TBiquadFilter.h"
#include "dsp/TBuffer.h"
#include "dsp/TClipper.h"
#include "dsp/TComplexBuffer.h"
#include "dsp/TCompressor.h"
#include "dsp/TConvolver.h"
#include "dsp/TDelay.h"
#include "dsp/TDelayEffect.h"
#include "dsp/TEnvelopeDetector.h"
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
#include "dsp/TWindow.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

// Installed before main, so the one detection of this process is seen whichever test runs it.
std::mutex gEntriesLock;
std::vector<std::string> gEntries;
// Copies the text, so the entry pointer is not needed after the call. The lock matters because
// detection may log from one of several threads.
void Capture(const char* entry, void*) {
    std::lock_guard<std::mutex> guard(gEntriesLock);
    gEntries.emplace_back(entry);
}
// The comma expression calls SetLogSink for its effect and yields 0 for the int. It must stay
// below gEntries: globals in one file are constructed from top to bottom, and an entry arriving
// sooner would be appended to a vector not yet constructed.
const int gSinkInstalled = (quillfen::SetLogSink(Capture, nullptr), 0);

// Takes gEntriesLock itself. The mutex is not recursive, so a caller must not already hold it.
int ProcessorLines() {
    std::lock_guard<std::mutex> guard(gEntriesLock);
    int count = 0;
    for (const std::string& e : gEntries)
        if (e.find("ProcessorType = ") != std::string::npos) ++count;
    return count;
}

TEST(ProcessorType, DetectedOnceAcrossThreadsAndLoggedOnce) {
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<int32_t> seen(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = DetectProcessorType(); });
    // Joining makes the writes to seen visible here; destroying a thread that is still joinable
    // would end the process.
    for (auto& t : threads) t.join();
    for (int32_t type : seen) {
        EXPECT_EQ(type, seen[0]);
        EXPECT_TRUE(type == kDefault || type == kSSEEnabled || type == kSSE2Enabled);
    }
    // Neither a factory call nor a further detection may change the answer or add a second line.
    std::unique_ptr<TBuffer> b(CreateTBuffer(8, 44100, ""));
    EXPECT_EQ(DetectProcessorType(), seen[0]);
    EXPECT_EQ(ProcessorLines(), 1);

    std::lock_guard<std::mutex> guard(gEntriesLock);
    const char* expected = seen[0] == kSSE2Enabled  ? "ProcessorType = kSSE2Enabled\n"
                           : seen[0] == kSSEEnabled ? "ProcessorType = kSSEEnabled\n"
                                                    : "ProcessorType = kDefault\n";
    bool found = false;
    for (const std::string& e : gEntries) {
        // Compares everything after the first " : ", including the newline. The npos test has to
        // come first: npos + 3 wraps round to 2, which would compare from the wrong place or throw
        // on a very short entry.
        size_t at = e.find(" : ");
        if (at != std::string::npos && e.substr(at + 3) == expected) found = true;
    }
    EXPECT_TRUE(found);
}

#if defined(__x86_64__)
// SSE2 belongs to the x86-64 baseline, so no lesser result is acceptable on that target.
TEST(ProcessorType, ThisMachineRunsTheSimdFamily) {
    EXPECT_EQ(DetectProcessorType(), kSSE2Enabled);
}
#endif

TEST(ProcessorType, FactoriesNameObjectsAfterTheClassMade) {
    struct Case {
        bool generic;
        const char* buffer;
        const char* complex;
        const char* clipper;
    };
    const Case cases[] = {
        {false, "TBufferSSE", "TComplexBufferSSE", "TClipperSSE"},
        {true, "TBuffer", "TComplexBuffer", "TClipper"},
    };
    for (const Case& c : cases) {
        // UseSimdFamily() can be false merely because the generic family is forced. The SIMD row
        // is therefore skipped only when nothing is forced, and otherwise the scope below makes
        // the selection.
        if (!c.generic && !UseSimdFamily() && !IsGenericFamilyForced()) continue;
        // Lives until the end of the pass, so every object below is made under this row's
        // selection.
        support::GenericFamilyScope scope(c.generic);
        std::unique_ptr<TBuffer> b(CreateTBuffer(64, 44100, ""));
        EXPECT_EQ(b->Name(), c.buffer);
        // The name is only a string; the cast checks the class really made.
        EXPECT_EQ(dynamic_cast<TBufferSSE*>(b.get()) != nullptr, !c.generic);
        std::unique_ptr<TBuffer> named(CreateTBuffer(64, 44100, "input"));
        EXPECT_EQ(named->Name(), "input");
        std::unique_ptr<TComplexBuffer> cb(CreateTComplexBuffer(16, 44100, ""));
        EXPECT_EQ(cb->Name(), c.complex);
        EXPECT_EQ(cb->Real().Name(), "Real");
        EXPECT_EQ(cb->Imaginary().Name(), "Imaginary");
        std::unique_ptr<TClipper> clipper(CreateTClipper(-1, 1, ""));
        EXPECT_EQ(clipper->Name(), c.clipper);
        // Classes with one variant are named the same on every processor.
        std::unique_ptr<TFourierTransform> fft(CreateTFourierTransform(5, ""));
        EXPECT_EQ(fft->Name(), "TFourierTransformIPP");
        EXPECT_NE(dynamic_cast<TFourierTransformIPP*>(fft.get()), nullptr);
        std::unique_ptr<TWindow> window(CreateTWindow(kHamming, 8, ""));
        EXPECT_EQ(window->Name(), "TWindow");
        std::unique_ptr<TFifoBuffer> fifo(CreateTFifoBuffer(4, ""));
        EXPECT_EQ(fifo->Name(), "TFifoBuffer");
        std::unique_ptr<TLookupTable> table(CreateTLookupTable(nullptr, 0, 1, 1, ""));
        EXPECT_EQ(table->Name(), "TLookupTable");
    }
}

// Every factory hands its object over in the type, so no caller can leak or double-free it; the
// setters that adopt an object take it the same way and refuse a bare pointer.
template <typename T, typename Made>
constexpr bool kHandsOver = std::is_same_v<Made, std::unique_ptr<T>>;
// decltype does not evaluate its operand, so no factory runs and the arguments only have to
// compile.
static_assert(kHandsOver<TBiquadFilter, decltype(CreateTBiquadFilter(""))>);
static_assert(kHandsOver<TBuffer, decltype(CreateTBuffer(1, 1, ""))>);
static_assert(kHandsOver<TClipper, decltype(CreateTClipper(0, 1, ""))>);
static_assert(kHandsOver<TComplexBuffer, decltype(CreateTComplexBuffer(1, 1, ""))>);
static_assert(kHandsOver<TCompressor, decltype(CreateTCompressor(""))>);
static_assert(kHandsOver<TCompressor, decltype(CreateTCompressorWithParameters(1, 1, 1, 1, ""))>);
static_assert(
    kHandsOver<TConvolver, decltype(CreateTConvolver(std::declval<const TBuffer&>(), 1, 0, ""))>);
static_assert(kHandsOver<TDelay, decltype(CreateTDelay(1, 1, 0, ""))>);
static_assert(kHandsOver<TDelayEffect, decltype(CreateTDelayEffect(1, 1, ""))>);
static_assert(kHandsOver<TEnvelopeDetector, decltype(CreateTEnvelopeDetector(1, 1, 1, ""))>);
static_assert(
    kHandsOver<TFeedbackDelayNetwork, decltype(CreateTFeedbackDelayNetwork(1, nullptr, 1, 1, ""))>);
static_assert(kHandsOver<TFifoBuffer, decltype(CreateTFifoBuffer(1, ""))>);
static_assert(kHandsOver<TFirstOrderFilter, decltype(CreateTFirstOrderFilter(""))>);
static_assert(kHandsOver<TFourierTransform, decltype(CreateTFourierTransform(1, ""))>);
static_assert(kHandsOver<TLimiter, decltype(CreateTLimiter(""))>);
static_assert(kHandsOver<TLimiter, decltype(CreateTLimiterWithParameters(1, 1, 1, 1, ""))>);
static_assert(kHandsOver<TLookupTable, decltype(CreateTLookupTable(nullptr, 0, 1, 1, ""))>);
static_assert(kHandsOver<TOscillator, decltype(CreateTOscillator(0, 0, 1, ""))>);
static_assert(kHandsOver<TParametricFilter, decltype(CreateTParametricFilter(1, ""))>);
static_assert(kHandsOver<TPhaser, decltype(CreateTPhaser(""))>);
static_assert(kHandsOver<TSpectrumSplitter, decltype(CreateTSpectrumSplitter(""))>);
static_assert(kHandsOver<TUniversalCombFilter, decltype(CreateTUniversalCombFilter(0, 1, 1, ""))>);
static_assert(kHandsOver<TWaveShaper, decltype(CreateTWaveShaper(nullptr, 0, 1, 1, ""))>);
// The match is exact: a unique_ptr to the base TWaveShaper would fail here, although the derived
// pointer converts to it.
static_assert(kHandsOver<TTapeShaper, decltype(CreateTTapeShaper(1, 1, ""))>);
static_assert(kHandsOver<TTubeShaper, decltype(CreateTTubeShaper(1, 0, 1, ""))>);
static_assert(kHandsOver<TFuzzShaper, decltype(CreateTFuzzShaper(0, 1, 1, ""))>);
static_assert(kHandsOver<TPitchShaper, decltype(CreateTPitchShaper(1, 1, 1, 1, 1, ""))>);
static_assert(kHandsOver<TWindow, decltype(CreateTWindow(0, 1, ""))>);

// Both halves are needed, since a setter with an unrelated signature would also refuse the bare
// pointer. The refusal works because unique_ptr's constructor from a raw pointer is explicit.
template <typename Owner, typename Setter, typename Adopted>
constexpr bool kAdoptsOnlyOwned = std::is_invocable_v<Setter, Owner&, std::unique_ptr<Adopted>> &&
                                  !std::is_invocable_v<Setter, Owner&, Adopted*>;
static_assert(kAdoptsOnlyOwned<TDelayEffect, decltype(&TDelayEffect::SetShaper), TTapeShaper>);
static_assert(
    kAdoptsOnlyOwned<TCompressor, decltype(&TCompressor::SetEnvelopeDetector), TEnvelopeDetector>);

// An unusable order gives a null pointer, not an exception, so a caller with an unchecked order
// must test the result.
TEST(ProcessorType, FactoriesRefuseWhatTheyCannotBuild) {
    EXPECT_EQ(CreateTFourierTransform(-1, "x"), nullptr);
    EXPECT_EQ(CreateTFourierTransform(40, "x"), nullptr);
}

}  // namespace
}  // namespace TDSP
