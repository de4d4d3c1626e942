// The shell's audio entries with the real engine behind them, on a thread standing for the host's
// audio thread: no allocation, lock or file call in any period while another thread writes
// parameters and reads their texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "plugins/shell/Shell.h"
#include "plugins/shell/tests/ShellTestKit.h"

namespace {

using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;
using namespace ShellTest;

TEST(AudioThread, ProcessingAndEventsStayFreeOfAllocationsLocksAndFileCalls) {
    // The install has to come first and use the same base name that CreateEffect is given below.
    ASSERT_TRUE(Install(PlaceEngine(), "Realtime"));
    Vst::AEffect* effect = Wrapfold::CreateEffect(&Host::Callback, "Realtime");
    ASSERT_NE(effect, nullptr);
    Vst::dispatch(effect, Vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    // The largest block processed below; the shorter periods stay within it.
    Vst::dispatch(effect, Vst::effSetBlockSize, 0, 512);
    Vst::dispatch(effect, Vst::effMainsChanged, 0, 1);

    // Built once at the largest size, outside the counted code; First then only changes the
    // announced count.
    NoteList notes(5000);

    std::vector<float> in(512), left(512), right(512);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));

    std::atomic<bool> stop{false};
    std::thread host([&] {
        char text[64];
        for (int n = 0; !stop.load(); ++n) {
            // At least 1, so the remainder below never divides by zero. With 4 parameters, n = 13
            // writes 0.3 to parameter 1.
            const int count = std::max(1, effect->numParams);
            effect->setParameter(effect, n % count, static_cast<float>(n % 10) / 10.0f);
            Vst::dispatch(effect, Vst::effGetParamDisplay, n % count, 0, text);
            std::this_thread::yield();
        }
    });
    for (int eventCount : {0, 3, 600, 5000}) {
        Vst::VstEvents* events = notes.First(eventCount);
        // Each event count meets a full block, a single frame and a short block, so events can far
        // outnumber the frames: 5000 against 1.
        for (int frames : {512, 1, 64}) {
            const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
                for (int period = 0; period < 8; ++period) {
                    float* ins[] = {in.data(), in.data()};
                    float* outs[] = {left.data(), right.data()};
                    // Events go in ahead of the block they belong to, and both calls are inside
                    // the counted run.
                    effect->dispatcher(effect, Vst::effProcessEvents, 0, 0, events, 0.0f);
                    effect->processReplacing(effect, ins, outs, frames);
                }
            });
            EXPECT_EQ(counts.allocations, 0u) << eventCount << " events, " << frames << " frames";
            EXPECT_EQ(counts.frees, 0u) << eventCount << " events, " << frames << " frames";
            EXPECT_EQ(counts.locks, 0u) << eventCount << " events, " << frames << " frames";
            EXPECT_EQ(counts.fileCalls, 0u) << eventCount << " events, " << frames << " frames";
        }
    }
    // The writer thread uses the effect until it is joined, so the close must come after the join.
    stop = true;
    host.join();
    Vst::dispatch(effect, Vst::effClose);
}

}  // namespace
