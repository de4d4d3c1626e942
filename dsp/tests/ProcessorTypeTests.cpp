#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DLog.h"
#include "dsp/TBuffer.h"
#include "dsp/TClipper.h"
#include "dsp/TComplexBuffer.h"
#include "dsp/TFifoBuffer.h"
#include "dsp/TFourierTransform.h"
#include "dsp/TLookupTable.h"
#include "dsp/TWindow.h"
#include "DspTestSupport.h"

namespace TDSP {
namespace {

// Installed before main, so the one detection of this process is seen whichever test runs it.
std::mutex gEntriesLock;
std::vector<std::string> gEntries;
void Capture(const char* entry, void*) {
    std::lock_guard<std::mutex> guard(gEntriesLock);
    gEntries.emplace_back(entry);
}
const int gSinkInstalled = (quillfen::SetLogSink(Capture, nullptr), 0);

int ProcessorLines() {
    std::lock_guard<std::mutex> guard(gEntriesLock);
    int count = 0;
    for (const std::string& e : gEntries)
        if (e.find("ProcessorType = ") != std::string::npos) ++count;
    return count;
}

TEST(ProcessorType, DetectedOnceAcrossThreadsAndLoggedOnce) {
    std::vector<int32_t> seen(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = DetectProcessorType(); });
    for (auto& t : threads) t.join();
    for (int32_t type : seen) {
        EXPECT_EQ(type, seen[0]);
        EXPECT_TRUE(type == kDefault || type == kSSEEnabled || type == kSSE2Enabled);
    }
    std::unique_ptr<TBuffer> b(CreateTBuffer(8, 44100, ""));
    EXPECT_EQ(DetectProcessorType(), seen[0]);
    EXPECT_EQ(ProcessorLines(), 1);

    std::lock_guard<std::mutex> guard(gEntriesLock);
    const char* expected = seen[0] == kSSE2Enabled  ? "ProcessorType = kSSE2Enabled\n"
                           : seen[0] == kSSEEnabled ? "ProcessorType = kSSEEnabled\n"
                                                    : "ProcessorType = kDefault\n";
    bool found = false;
    for (const std::string& e : gEntries) {
        size_t at = e.find(" : ");
        if (at != std::string::npos && e.substr(at + 3) == expected) found = true;
    }
    EXPECT_TRUE(found);
}

#if defined(__x86_64__)
TEST(ProcessorType, ThisMachineRunsTheSimdFamily) { EXPECT_EQ(DetectProcessorType(), kSSE2Enabled); }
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
        if (!c.generic && !UseSimdFamily() && !IsGenericFamilyForced()) continue;
        support::GenericFamilyScope scope(c.generic);
        std::unique_ptr<TBuffer> b(CreateTBuffer(64, 44100, ""));
        EXPECT_EQ(b->Name(), c.buffer);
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

TEST(ProcessorType, FactoriesRefuseWhatTheyCannotBuild) {
    EXPECT_EQ(CreateTFourierTransform(-1, "x"), nullptr);
    EXPECT_EQ(CreateTFourierTransform(40, "x"), nullptr);
}

}  // namespace
}  // namespace TDSP
