// Frames per second of the collaboration connection:
//   the frame writer (message to bytes) and the frame reader (bytes to messages) on a run of
//   mixed frames in memory, and
//   the loopback exchange: the client and a test peer each send 100,000 numbered frames of mixed
//   sizes while a thread makes procedure calls and a file crosses; none may be lost, reordered
//   or damaged (the run fails otherwise).
// Measured on the 8-core development machine (Release, other builds running beside it): writer
// 0.8 to 1.1 M frames/s, reader 0.64 to 0.84 M frames/s, loopback exchange 0.14 to 0.21 M
// frames/s (both directions together, 200 calls and an 8 MB file crossing during the run).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "net/DFrame.h"
#include "net/tests/LoadExchange.h"

namespace {

using namespace quillfen;

std::vector<DMessagePtr> MixedMessages(size_t count) {
    std::vector<DMessagePtr> messages;
    for (uint64_t i = 0; i < count; ++i) {
        auto m = DMessage::Make(nettest::kLoadCode);
        m->AddInt64("seq", static_cast<int64_t>(i));
        m->AddString("filler", nettest::LoadFiller(i));
        const std::string tail = nettest::LoadTail(i);
        if (!tail.empty())
            AddFrameBytes(*m, std::make_shared<std::vector<char>>(tail.begin(), tail.end()));
        messages.push_back(m);
    }
    return messages;
}

void FrameWriter(benchmark::State& state) {
    const auto messages = MixedMessages(1000);
    std::string frame;
    int64_t frames = 0;
    for (auto _ : state) {
        for (const auto& m : messages) {
            DMessage copy(*m);
            BuildFrame(copy, frame);
            benchmark::DoNotOptimize(frame.data());
        }
        frames += static_cast<int64_t>(messages.size());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(FrameWriter)->Unit(benchmark::kMillisecond);

void FrameReader(benchmark::State& state) {
    std::string wire;
    for (const auto& m : MixedMessages(1000)) {
        DMessage copy(*m);
        std::string frame;
        BuildFrame(copy, frame);
        wire += frame;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        DFrameReader reader;
        // Delivered as a socket would: blocks of up to 64 KiB.
        for (size_t at = 0; at < wire.size(); at += 65536) {
            reader.Append(wire.data() + at, std::min<size_t>(65536, wire.size() - at));
            DMessagePtr m;
            while (reader.Next(m) == DFrameReader::kMessage) ++frames;
        }
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(FrameReader)->Unit(benchmark::kMillisecond);

void LoopbackExchange(benchmark::State& state) {
    const int64_t frames = 100000;
    for (auto _ : state) {
        const nettest::LoadResult r = nettest::RunLoadExchange(frames, 200, 8u << 20);
        if (r.clientToPeer != frames || r.peerToClient != frames || r.bad != 0 || r.calls != 200 ||
            !r.fileWhole) {
            state.SkipWithError(
                "frames lost, reordered or damaged, a call unanswered or the file not whole");
            return;
        }
        state.SetIterationTime(r.seconds);
        state.counters["frames/s"] = 2.0 * static_cast<double>(frames) / r.seconds;
    }
}
BENCHMARK(LoopbackExchange)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
