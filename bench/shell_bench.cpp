// The engine's parameters and blocks as a VST host meets them through the Wrapfold shell:
//  - getParameter and getParameterDisplay while another thread holds the document lock in spans
//    of 100 ms, as the flush thread or the editor may (served from the cache: microseconds at
//    most, never the lock's wait);
//  - setParameter (one comparison, one queue append, one wake-up);
//  - the shell's forwarding overhead: its processReplacing against the engine's own block, and
//    processEvents with 512 MIDI events plus the block against the block alone, as ratios. The
//    engine's own block is measured twice: the same process behind the shell called through its
//    process table (what the shell adds, and nothing else), and a process built in this program.
// The engine behind the shell is the built Tubeforge.so, installed by our script in a registry
// layer of the benchmark's own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatios.h"
#include "bench/GuitarSignal.h"
#include "engine/document/Document.h"
#include "engine/module/plugin/Process.h"
#include "platform/vst/VstHost.h"
#include "plugins/shell/Shell.h"

namespace {

constexpr int kFrames = 64;
constexpr float kRate = 48000.0f;

Vst::IntPtr HostCallback(Vst::AEffect*, Vst::Int32 opcode, Vst::Int32, Vst::IntPtr, void*, float) {
    return opcode == Vst::audioMasterVersion ? 2400 : 0;
}

// Ramps and the cabinet banks built on the worker, before anything is measured.
template <class Block>
void Settle(Block block) {
    std::vector<float> silence(kFrames, 0.0f), left(kFrames), right(kFrames);
    float* ins[] = {silence.data(), silence.data()};
    float* outs[] = {left.data(), right.data()};
    for (int b = 0; b < 1500; ++b) block(ins, outs);
}

// The engine installed for the shell under a temporary machine layer; the effect, resumed.
Vst::AEffect* Shell() {
    static Vst::AEffect* effect = [] {
        namespace fs = std::filesystem;
        const fs::path root =
            fs::temp_directory_path() / ("wrapfold-bench-" + std::to_string(std::rand()));
        fs::create_directories(root / "machine");
        fs::create_directories(root / "lib");
        for (const fs::path& p : {root, root / "machine", root / "lib"})
            fs::permissions(p, static_cast<fs::perms>(0755), fs::perm_options::replace);
        fs::copy_file(TUBEFORGE_SO, root / "lib" / "Tubeforge.so",
                      fs::copy_options::overwrite_existing);
        ::setenv("LUTEMILL_MACHINE_CONFIG_DIR", (root / "machine").c_str(), 1);
        const std::string install = std::string("'") + INSTALL_SCRIPT + "' '" +
                                    (root / "lib" / "Tubeforge.so").string() + "' Bench >/dev/null";
        if (std::system(install.c_str()) != 0) std::abort();
        Vst::AEffect* e = Wrapfold::CreateEffect(&HostCallback, "Bench");
        if (e == nullptr) std::abort();
        Vst::dispatch(e, Vst::effSetSampleRate, 0, 0, nullptr, kRate);
        Vst::dispatch(e, Vst::effSetBlockSize, 0, kFrames);
        Vst::dispatch(e, Vst::effMainsChanged, 0, 1);
        Settle([e](float** ins, float** outs) { e->processReplacing(e, ins, outs, kFrames); });
        return e;
    }();
    return effect;
}

// One engine process in this program, for reads under a held document lock and for the block
// the shell is compared with.
Vosk::VL2SPM::Process& Engine() {
    static Vosk::VL2SPM::Process* process = [] {
        auto* p = new Vosk::VL2SPM::Process(nullptr);
        p->SetSampleRate(kRate);
        p->SetBlockSize(kFrames);
        int reserved = 0;
        Settle([p, &reserved](float** ins, float** outs) {
            p->ProcessBlock(ins, outs, kFrames, &reserved);
        });
        return p;
    }();
    return *process;
}

// Holds the document lock in spans of 100 ms while the benchmark runs.
class Holder {
public:
    Holder()
        : thread_([this] {
              Vosk::Mutex& lock = *Engine().GetDocument().GetMutex();
              while (!stop_) {
                  lock.Lock();
                  held_ = true;
                  const auto until =
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                  while (!stop_ && std::chrono::steady_clock::now() < until)
                      std::this_thread::yield();
                  lock.Unlock();
                  std::this_thread::yield();
              }
          }) {
        while (!held_) std::this_thread::yield();
    }
    ~Holder() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false}, held_{false};
    std::thread thread_;
};

void BM_GetParameterWhileDocumentHeld(benchmark::State& state) {
    Vosk::VL2SPM::Process& p = Engine();
    Holder holder;
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(p.GetParameterNormalized(i++ % 22));
}
BENCHMARK(BM_GetParameterWhileDocumentHeld)->UseRealTime();

void BM_GetParameterDisplayWhileDocumentHeld(benchmark::State& state) {
    Vosk::VL2SPM::Process& p = Engine();
    Holder holder;
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(p.GetParameterDisplay(i++ % 22));
}
BENCHMARK(BM_GetParameterDisplayWhileDocumentHeld)->UseRealTime();

const std::vector<float>& Guitar() {
    static const std::vector<float> guitar = lm_bench::GuitarLike(kFrames, kRate, 1.0);
    return guitar;
}

void BM_EngineBlock(benchmark::State& state) {
    Vosk::VL2SPM::Process& p = Engine();
    std::vector<float> in(Guitar()), left(kFrames), right(kFrames);
    float* ins[] = {in.data(), in.data()};
    float* outs[] = {left.data(), right.data()};
    int reserved = 0;
    for (auto _ : state) p.ProcessBlock(ins, outs, kFrames, &reserved);
}
BENCHMARK(BM_EngineBlock);

// The shell's own engine process, called as the shell calls it but without the shell.
void BM_EngineBlockThroughItsTable(benchmark::State& state) {
    Vst::AEffect* e = Shell();
    const Vosk::SPM2::Table process =
        static_cast<Wrapfold::VST*>(static_cast<Vst::AudioEffect*>(e->object))->ProcessTable();
    const auto block = Vosk::SPM2::At<Vosk::SPM2::ProcessFn::ProcessBlock>(
        process, Vosk::SPM2::kProcessProcessBlock);
    std::vector<float> in(Guitar()), left(kFrames), right(kFrames);
    float* ins[] = {in.data(), in.data()};
    float* outs[] = {left.data(), right.data()};
    int reserved = 0;
    for (auto _ : state) block(process, ins, outs, kFrames, &reserved);
}
BENCHMARK(BM_EngineBlockThroughItsTable);

void BM_ShellBlock(benchmark::State& state) {
    Vst::AEffect* e = Shell();
    std::vector<float> in(Guitar()), left(kFrames), right(kFrames);
    float* ins[] = {in.data(), in.data()};
    float* outs[] = {left.data(), right.data()};
    for (auto _ : state) e->processReplacing(e, ins, outs, kFrames);
}
BENCHMARK(BM_ShellBlock);

void BM_ShellEventsAndBlock(benchmark::State& state) {
    Vst::AEffect* e = Shell();
    std::vector<Vst::VstMidiEvent> notes(512);
    std::vector<char> storage(sizeof(Vst::VstEvents) + notes.size() * sizeof(void*));
    auto* events = reinterpret_cast<Vst::VstEvents*>(storage.data());
    events->numEvents = static_cast<Vst::Int32>(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        notes[i].type = Vst::kVstMidiType;
        notes[i].deltaFrames = static_cast<Vst::Int32>(i % kFrames);
        notes[i].midiData[0] = static_cast<char>(0x90);
        events->events[i] = reinterpret_cast<Vst::VstEvent*>(&notes[i]);
    }
    std::vector<float> in(Guitar()), left(kFrames), right(kFrames);
    float* ins[] = {in.data(), in.data()};
    float* outs[] = {left.data(), right.data()};
    for (auto _ : state) {
        e->dispatcher(e, Vst::effProcessEvents, 0, 0, events, 0.0f);
        e->processReplacing(e, ins, outs, kFrames);
    }
}
BENCHMARK(BM_ShellEventsAndBlock);

// Last: the flush thread is still applying the writes queued here when the benchmark ends, and
// would take the processor from anything measured after it.
void BM_SetParameter(benchmark::State& state) {
    Vst::AEffect* e = Shell();
    int n = 0;
    for (auto _ : state) {
        e->setParameter(e, n % 22, static_cast<float>(n % 5) * 0.2f);
        ++n;
    }
}
BENCHMARK(BM_SetParameter)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lm_bench::RatioReporter reporter(lm_bench::RatioReporter::Clock::kReal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double read = reporter.Nanos("BM_GetParameterWhileDocumentHeld");
    const double text = reporter.Nanos("BM_GetParameterDisplayWhileDocumentHeld");
    const double write = reporter.Nanos("BM_SetParameter");
    const double engine = reporter.Nanos("BM_EngineBlock");
    const double table = reporter.Nanos("BM_EngineBlockThroughItsTable");
    const double shell = reporter.Nanos("BM_ShellBlock");
    const double events = reporter.Nanos("BM_ShellEventsAndBlock");
    std::printf(
        "\nWith the document held in 100 ms spans: getParameter %.3f us, getParameterDisplay %.3f "
        "us\n",
        read / 1e3, text / 1e3);
    std::printf("setParameter %.3f us\n", write / 1e3);
    if (table > 0 && shell > 0)
        std::printf("shell block / its engine's block        %6.3fx (64 frames)\n", shell / table);
    if (table > 0 && events > 0)
        std::printf("shell 512 events + block / its engine's block %6.3fx\n", events / table);
    if (engine > 0 && shell > 0)
        std::printf("shell block / an engine in this program %6.3fx\n", shell / engine);
    benchmark::Shutdown();
    return 0;
}
