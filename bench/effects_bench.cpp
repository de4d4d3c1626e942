// The layer chain's built-in effects: the whole chain (all nine on) per frame at 64 and 512
// frames, and each effect beside its closest guitarix-lv2 counterpart, in the same process on the
// same guitar-like stereo signal at 48 kHz in 64-frame blocks. Ours run their effect operations
// directly (what the nub calls once per block, without the graph around it); theirs run through
// the bench's LV2 host, a mono plug-in once per channel. The table at the end gives ours / theirs
// per frame against the target of 0.8.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/effects/DAutoWahBay.h"
#include "audio/effects/DAutomationGainBay.h"
#include "audio/effects/DCompressorBay.h"
#include "audio/effects/DDistortionBay.h"
#include "audio/effects/DEQBay.h"
#include "audio/effects/DEchoBay.h"
#include "audio/effects/DModulatorBay.h"
#include "audio/effects/DPannerBay.h"
#include "audio/effects/DReverbBay.h"
#include "bench/lv2/Lv2Host.h"

namespace {

using namespace quillfen;

// Measures the effects as a chain and one by one, and sets the single ones against LV2 plug-ins.
// Effects lists how to build each effect and which plug-in it is compared with; a Runner owns one
// built effect with its buffers and takes it through init, reset, process and release. Chain links
// several Runners, OursAlone drives one, and Theirs drives the plug-in over the same shared
// signal. Table gathers CPU time per block under the benchmark's name, and main looks those names
// up after the run, so registration and printing must agree on them.
constexpr float kRate = 48000.0f;
// 4 * 48000 = 192000 frames, a whole number of blocks at both sizes used: 3000 of 64 and 375 of
// 512.
constexpr uint32_t kSeconds = 4;
// The highest passing value of our time divided by theirs.
constexpr double kTarget = 0.8;
const std::string kGx = "http://guitarix.sourceforge.net/plugins/";

// Strummed notes with a few harmonics each, decaying, a new one every quarter second, with a
// touch of hiss; the right channel plays a fifth higher. Changing material keeps envelopes,
// compressors and sweeps working as they do on a guitar.
std::vector<float> Strum(uint32_t frames, float interval) {
    std::vector<float> x(frames, 0.0f);
    uint32_t seed = 12345;
    // Notes start 12000 frames apart and ring for 48000, so up to four sound at once. The last
    // ones are cut off at the end of the signal.
    for (uint32_t start = 0, note = 0; start < frames; start += uint32_t(kRate / 4), ++note) {
        // The pitch climbs seven semitones per note and folds back within two octaves: 0, 7, 14,
        // 21, then 28 % 24 = 4.
        const float f0 = 82.41f * interval * std::pow(2.0f, float((note * 7) % 24) / 12.0f);
        for (uint32_t i = start; i < frames && i < start + uint32_t(kRate); ++i) {
            const float t = float(i - start) / kRate;
            float v = 0.0f;
            // No limit at half the sample rate is needed: the highest note, 22 semitones up in the
            // right channel, is about 440 Hz, and its sixth harmonic about 2.6 kHz.
            for (int k = 1; k <= 6; ++k)
                v += std::sin(2.0f * float(M_PI) * f0 * float(k) * t) / float(k);
            x[i] += 0.4f * std::exp(-4.0f * t) * v;
        }
    }
    for (float& v : x) {
        // The multiplication wraps modulo 2^32 by design of such a generator. The top 24 bits,
        // scaled to 0..1 and centred, give hiss within plus or minus 0.001, the same on every run.
        seed = seed * 1664525u + 1013904223u;
        v += 0.002f * (float(seed >> 8) / float(1u << 24) - 0.5f);
    }
    return x;
}

struct Signal {
    std::vector<float> left = Strum(kSeconds * uint32_t(kRate), 1.0f);
    std::vector<float> right = Strum(kSeconds * uint32_t(kRate), 1.5f);
};

// Built on the first call and only read afterwards. main calls it before running anything, so the
// synthesis falls into no measurement.
const Signal& TheSignal() {
    static const Signal signal;
    return signal;
}

// Sets a string node as a notice would: the node, then the effect's own handling of the notice.
void Choose(DEffectBay& effect, DControlStringNode& node, const char* value) {
    // The factory calls this before a Runner exists, so the choice is made ahead of EffectInit.
    node.SetValue(value);
    auto notice = DMessage::Make(kValueMessage);
    notice->AddString(node.Path(), value);
    effect.Notify(notice);
}

// One effect's operations over blocks of the signal, as the nub drives them.
class Runner {
public:
    // Takes over a fully configured effect: control values are read here once, so a control
    // changed later would not reach the blocks passed to EffectProcess.
    Runner(std::unique_ptr<DEffectBay> effect, uint32_t block)
        : mEffect(std::move(effect)), mBlock(block) {
        for (int c = 0; c < 2; ++c) {
            mIn[c] = TDSP::CreateTBuffer(block, kRate, "in");
            mOut[c] = TDSP::CreateTBuffer(block, kRate, "out");
        }
        for (size_t j = 0; j < mEffect->ControlCount(); ++j) {
            mControls.push_back(TDSP::CreateTBuffer(block, kRate, "control"));
            // The whole block holds the control's current value, so the effect sees steady
            // controls throughout the measurement.
            mControls.back()->Set(mEffect->Control(j)->Value());
            // The raw pointer stays valid when mControls grows, because growing moves the owning
            // pointers and not the buffers.
            mControlArray.push_back(mControls.back().get());
        }
        for (int c = 0; c < 2; ++c) {
            mInArray[c] = mIn[c].get();
            mOutArray[c] = mOut[c].get();
        }
        // Init and reset come before the first EffectProcess, and the block size given here is the
        // one each later call uses.
        mEffect->EffectInit(block, kRate, DMessage::Make(0));
        mEffect->EffectReset();
    }
    // The release runs before any member is destroyed, so the effect still has its buffers and
    // control arrays at that point.
    ~Runner() { mEffect->EffectRelease(DMessage::Make(0)); }
    DEffectBay& Effect() { return *mEffect; }
    TDSP::TBuffer* const* Inputs() { return mInArray; }
    TDSP::TBuffer* const* Outputs() { return mOutArray; }
    // Copies one block of each channel. The caller must keep at + mBlock within the signal, as
    // nothing is checked here.
    void Load(uint32_t at) {
        const Signal& s = TheSignal();
        mIn[0]->Copy(s.left.data() + at, mBlock);
        mIn[1]->Copy(s.right.data() + at, mBlock);
    }
    // Processes in place of the inputs given (a chain passes one effect's outputs on).
    void Process(TDSP::TBuffer* const* in) {
        // Results land in this runner's own outputs even when the inputs belong to another runner,
        // so a neighbour's buffers are not the target.
        mEffect->EffectProcess(in, mOutArray, mControlArray.data(), 0, 0, mBlock, 0);
    }

private:
    std::unique_ptr<DEffectBay> mEffect;
    uint32_t mBlock;
    std::unique_ptr<TDSP::TBuffer> mIn[2];
    std::unique_ptr<TDSP::TBuffer> mOut[2];
    // Plain pointer views of mIn and mOut in the form EffectProcess expects; they own nothing.
    TDSP::TBuffer* mInArray[2] = {};
    TDSP::TBuffer* mOutArray[2] = {};
    std::vector<std::unique_ptr<TDSP::TBuffer>> mControls;
    std::vector<TDSP::TBuffer*> mControlArray;
};

// A recipe and not an effect: each call of make builds a new instance, so no state passes from one
// benchmark run to the next.
struct Ours {
    const char* name;
    std::function<std::unique_ptr<DEffectBay>()> make;
    // Only the first entry is used. Effects with an empty list have no benchmark of their own and
    // are measured in the chain alone.
    std::vector<std::string> theirs;  // the counterpart, or none
};

std::vector<Ours> Effects() {
    return {
        {"autogain", [] { return std::make_unique<DAutomationGainBay>("AutoGain"); }, {}},
        {"autowah",
         [] { return std::make_unique<DAutoWahBay>("AutoWah"); },
         {kGx + "gx_colwah_#_colwah_"}},
        {"distortion",
         [] {
             auto d = std::make_unique<DDistortionBay>("Overdrive");
             // Switches on all three bands, so that the measurement covers each of them.
             for (int b = 0; b < 3; ++b) d->On(b).SetValue("on");
             d->Compression(1).SetValue(10.0f);
             return d;
         },
         {kGx + "gx_mbdistortion_#_mbdistortion_"}},
        {"panner",
         [] {
             auto p = std::make_unique<DPannerBay>("Panner");
             p->FindControl("pan")->SetValue(0.3f);
             return p;
         },
         {}},
        {"phaser",
         [] { return std::make_unique<DModulatorBay>("Modulator"); },
         {kGx + "gx_phaser#_phaser"}},
        {"tremolo",
         [] {
             auto m = std::make_unique<DModulatorBay>("Modulator");
             // Phaser and tremolo come from the same class; this choice is what separates the two
             // entries.
             Choose(*m, m->Effect(), "Tremolo");
             return m;
         },
         {kGx + "gx_tremolo#_tremolo"}},
        {"echo",
         [] { return std::make_unique<DEchoBay>("Echo"); },
         {kGx + "gx_echo_stereo#_echo_stereo"}},
        {"reverb",
         [] { return std::make_unique<DReverbBay>("Reverb"); },
         {kGx + "gx_reverb_stereo#_reverb_stereo"}},
        {"compressor",
         [] { return std::make_unique<DCompressorBay>("Compressor"); },
         {kGx + "gx_compressor#_compressor"}},
        {"eq",
         [] {
             auto eq = std::make_unique<DEQBay>("Eq");
             const char* bands[] = {"80", "110", "1600", "12000", "8000"};
             // The list follows the band index, not rising frequency: band 3 gets 12000 and band 4
             // gets 8000.
             for (int b = 0; b < 5; ++b) eq->Frequency(b).SetValue(bands[b]);
             return eq;
         },
         {kGx + "gx_graphiceq_#_graphiceq_"}},
    };
}

void OursAlone(benchmark::State& state, const Ours& ours) {
    Runner runner(ours.make(), 64);
    const uint32_t frames = uint32_t(TheSignal().left.size());
    uint32_t at = 0;
    for (auto _ : state) {
        // Copying the input into the runner's buffers is timed along with the effect.
        runner.Load(at);
        runner.Process(runner.Inputs());
        benchmark::DoNotOptimize(runner.Outputs()[0]->Data());
        // Starts over after the last whole block: at 191936, adding 64 reaches 192000, so the next
        // block is at 0.
        at = at + 64 >= frames ? 0 : at + 64;
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void Theirs(benchmark::State& state, const std::string& uri) {
    lmbench::Lv2Settings settings;
    settings.sampleRate = kRate;
    settings.maxBlockLength = 64;
    std::string error;
    std::vector<std::unique_ptr<lmbench::Lv2Plugin>> plugins;
    plugins.push_back(lmbench::Lv2Plugin::Load(uri, settings, error));
    if (!plugins[0]) {
        // A plug-in that cannot be loaded marks the run as failed. The loop below then runs no
        // iterations, Table leaves the run out, and main prints the effect as not measured.
        state.SkipWithError(error.c_str());
        for (auto _ : state) {}
        return;
    }
    const bool stereo = plugins[0]->AudioInputCount() == 2;
    // A second instance gives the right channel its own state, so a mono plug-in costs two runs
    // per block.
    if (!stereo) plugins.push_back(lmbench::Lv2Plugin::Load(uri, settings, error));
    std::vector<float> out[2] = {std::vector<float>(64), std::vector<float>(64)};
    const Signal& s = TheSignal();
    const uint32_t frames = uint32_t(s.left.size());
    auto run = [&](uint32_t at) {
        const float* in[2] = {s.left.data() + at, s.right.data() + at};
        float* o[2] = {out[0].data(), out[1].data()};
        if (stereo) {
            plugins[0]->Run(in, o, 64);
        } else {
            // in + c and o + c are one-element pointer lists, which hand each mono instance its
            // own channel.
            for (int c = 0; c < 2; ++c) plugins[size_t(c)]->Run(in + c, o + c, 64);
        }
    };
    // 32 blocks, 2048 frames, pass through before the clock starts, and Settle is called on each
    // instance; the timed loop then starts again from the beginning of the signal.
    for (uint32_t at = 0; at < 32 * 64; at += 64) run(at);
    for (auto& p : plugins) p->Settle();
    uint32_t at = 0;
    for (auto _ : state) {
        run(at);
        benchmark::DoNotOptimize(out[0].data());
        at = at + 64 >= frames ? 0 : at + 64;
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

// The nine in the layer's order, each feeding the next.
void Chain(benchmark::State& state) {
    const uint32_t block = uint32_t(state.range(0));
    std::vector<std::unique_ptr<Runner>> chain;
    // The order of these names is the order of processing. Tremolo is left out because the phaser
    // already takes the modulator's place. Comparing with a std::string compares the text and not
    // the pointers.
    for (const char* name : {"autogain", "autowah", "distortion", "panner", "phaser", "echo",
                             "reverb", "compressor", "eq"})
        for (const Ours& ours : Effects())
            if (ours.name == std::string(name))
                chain.push_back(std::make_unique<Runner>(ours.make(), block));
    // Rounded down to whole blocks, so that Load stays inside the signal for a block size that
    // does not divide it.
    const uint32_t frames = uint32_t(TheSignal().left.size()) / block * block;
    uint32_t at = 0;
    for (auto _ : state) {
        chain[0]->Load(at);
        // Only the first runner reads the signal. From there the pointer moves to each runner's
        // outputs in turn and ends at the last effect's result.
        TDSP::TBuffer* const* in = chain[0]->Inputs();
        for (auto& runner : chain) {
            runner->Process(in);
            in = runner->Outputs();
        }
        benchmark::DoNotOptimize(in[0]->Data());
        at = at + block >= frames ? 0 : at + block;
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations() * block),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class Table : public benchmark::ConsoleReporter {
public:
    // Stores one time per benchmark, and a later report replaces an earlier one; the library
    // reports the median after the single runs, so it is what remains. The key is built from
    // function name and arguments, such as "chain/64", because the full run name would also carry
    // a suffix for the process time setting.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            // With --benchmark_repetitions the median stands for the benchmark.
            if (!r.error_occurred && r.iterations > 0 &&
                (r.run_type == Run::RT_Iteration ||
                 (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")))
                nanos[r.run_name.args.empty() ? r.run_name.function_name
                                              : r.run_name.function_name + "/" + r.run_name.args] =
                    r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanos;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TheSignal();
    const auto effects = Effects();
    // Process CPU time counts the work of all threads, so an effect that used helper threads would
    // not look cheaper than it is.
    benchmark::RegisterBenchmark("chain", Chain)->Arg(64)->Arg(512)->MeasureProcessCPUTime();
    for (const Ours& ours : effects) {
        if (ours.theirs.empty()) continue;
        const std::string name = ours.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [ours](benchmark::State& state) {
            OursAlone(state, ours);
        })->MeasureProcessCPUTime();
        // Copies the URI into the lambda; the check for an empty list above guarantees that there
        // is a first entry.
        benchmark::RegisterBenchmark((name + "/theirs").c_str(), [uri = ours.theirs[0]](
                                                                     benchmark::State& state) {
            Theirs(state, uri);
        })->MeasureProcessCPUTime();
    }
    Table table;
    benchmark::RunSpecifiedBenchmarks(&table);

    std::printf("\nThe layer chain, all nine on (CPU ns per frame; a frame lasts %.0f ns)\n",
                1e9 / kRate);
    // These sizes must match the arguments registered for the chain. The stored time is per block,
    // so 6400 ns at 64 frames prints as 100.0.
    for (int block : {64, 512}) {
        const auto it = table.nanos.find("chain/" + std::to_string(block));
        if (it != table.nanos.end())
            std::printf("  %4d frames  %8.1f\n", block, it->second / block);
    }
    std::printf("\nOurs against guitarix-lv2, 64-frame blocks at %.0f Hz (CPU ns per frame)\n",
                kRate);
    std::printf("  %-12s %10s %10s %7s %7s\n", "effect", "ours", "theirs", "ratio", "target");
    for (const Ours& ours : effects) {
        if (ours.theirs.empty()) continue;
        const std::string name = ours.name;
        const auto a = table.nanos.find(name + "/ours");
        const auto b = table.nanos.find(name + "/theirs");
        // Either side may be absent, for instance after a command-line filter or a failed load;
        // without both there is no ratio to print.
        if (a == table.nanos.end() || b == table.nanos.end()) {
            std::printf("  %-12s %10s\n", ours.name, "(not measured)");
            continue;
        }
        // Both times cover 64 frames, so the block size cancels out: 30 against 50 ns per frame
        // gives 0.60 and passes, 45 against 50 gives 0.90 and is marked as missed.
        const double ratio = a->second / b->second;
        std::printf("  %-12s %10.1f %10.1f %7.2f %7.2f %s\n", ours.name, a->second / 64,
                    b->second / 64, ratio, kTarget, ratio <= kTarget ? "" : "missed");
    }
    benchmark::Shutdown();
    return 0;
}
