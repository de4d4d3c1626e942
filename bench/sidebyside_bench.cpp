// Our effects beside their closest guitarix-lv2 counterparts, in the same process, on the same
// guitar-like signal (plucked, decaying harmonic notes and chords over a little hiss), 48 kHz,
// 64-frame blocks. Every iteration takes the next block of a ten-second signal, so dynamics and
// pitch effects see changing material. Ours run as their real use sets them up; a mono
// reference runs once per channel beside a stereo effect of ours, so both sides do the same
// channels' work. Times are the process's CPU time, so work a plug-in hands to threads of its
// own counts, and a busy machine's preemption does not. The table at the end gives ours / theirs
// per frame with the target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "bench/EngineBenchEnvironment.h"
#include "bench/lv2/Lv2Host.h"
#include "dsp/TDelayEffect.h"
#include "dsp/TFeedbackDelayNetwork.h"
#include "dsp/TOscillator.h"
#include "dsp/TPhaser.h"
#include "dsp/TWaveShaper.h"
#include "engine/dsp/MixerEffects.h"
#include "engine/dsp/MixerReverbs.h"
#include "engine/dsp/TunerEngine.h"
#include "engine/models/amp/Amp.h"
#include "engine/module/Cabinet.h"
#include "plugins/tubeamp/AmpEffect.h"

namespace {

constexpr uint32_t kBlock = 64;
constexpr float kRate = 48000.0f;
constexpr uint32_t kSignalFrames = 10 * 48000 / kBlock * kBlock;
constexpr double kTarget = 0.8;
const std::string kGx = "http://guitarix.sourceforge.net/plugins/";

// ------------------------------------------------------------------------------------------------
// The signal

// A deterministic generator, so every run and both sides see the same notes.
struct Lcg {
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    double Uniform() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    }
};

// Plucked notes and chords: each partial k of a string plucked at a fifth of its length starts
// at sin(pi k / 5) / k and decays faster the higher it is; a short noise burst marks the pick.
std::vector<float> GuitarSignal(uint32_t frames, uint64_t seed) {
    std::vector<double> x(frames, 0.0);
    Lcg random;
    random.state ^= seed;
    const double pi = 3.141592653589793;
    for (uint32_t start = 0; start < frames;) {
        const int voices = random.Uniform() < 0.3 ? 3 : 1;
        const double root = 82.41 * std::pow(2.0, std::floor(random.Uniform() * 30.0) / 12.0);
        const double velocity = 0.3 + 0.7 * random.Uniform();
        for (int v = 0; v < voices; ++v) {
            const double f0 = root * std::pow(2.0, (v == 0 ? 0 : v == 1 ? 7 : 12) / 12.0);
            const double tau = 0.6 + 1.4 * random.Uniform();
            for (int k = 1; k * f0 < 8000.0 && k <= 24; ++k) {
                const double w = 2 * pi * k * f0 / kRate;
                double amplitude = velocity * std::sin(pi * k / 5.0) / k;
                const double decay = std::exp(-(1.0 + 0.4 * (k - 1)) / (tau * kRate));
                double c = std::cos(random.Uniform() * 2 * pi), s = std::sin(std::acos(c));
                const double cw = std::cos(w), sw = std::sin(w);
                const uint32_t end =
                    std::min<uint32_t>(frames, start + static_cast<uint32_t>(4 * tau * kRate));
                for (uint32_t i = start; i < end; ++i) {
                    x[i] += amplitude * s;
                    const double nc = c * cw - s * sw;
                    s = s * cw + c * sw;
                    c = nc;
                    amplitude *= decay;
                }
            }
        }
        for (uint32_t i = start; i < std::min(frames, start + 240); ++i)
            x[i] += velocity * 0.2 * (random.Uniform() - 0.5) * (1.0 - (i - start) / 240.0);
        start += static_cast<uint32_t>((0.25 + 0.75 * random.Uniform()) * kRate);
    }
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    std::vector<float> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(0.5 * x[i] / peak + 0.001 * (random.Uniform() - 0.5));
    return out;
}

struct Signal {
    std::vector<float> left, right, interleaved;
    // The program's effects take TBuffers from their ports: the same blocks, made once.
    std::vector<std::unique_ptr<TDSP::TBuffer>> leftBlocks, rightBlocks;

    Signal()
        : left(GuitarSignal(kSignalFrames, 1)),
          right(kSignalFrames),
          interleaved(2 * kSignalFrames) {
        // The right channel: the same playing 5 ms later with its own hiss, so mid/side and
        // cross-channel paths have work to do.
        const auto hiss = GuitarSignal(kSignalFrames, 2);
        for (uint32_t i = 0; i < kSignalFrames; ++i) {
            right[i] = (i >= 240 ? left[i - 240] : 0.0f) + 0.05f * hiss[i];
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        for (uint32_t at = 0; at < kSignalFrames; at += kBlock) {
            leftBlocks.emplace_back(TDSP::CreateTBuffer(kBlock, kRate, "in"));
            rightBlocks.emplace_back(TDSP::CreateTBuffer(kBlock, kRate, "in"));
            std::memcpy(leftBlocks.back()->Data(), left.data() + at, kBlock * sizeof(float));
            std::memcpy(rightBlocks.back()->Data(), right.data() + at, kBlock * sizeof(float));
        }
    }
};

const Signal& TheSignal() {
    static const Signal signal;
    return signal;
}

// One block of processing at a frame position of the signal.
using Block = std::function<void(uint32_t at)>;

// ------------------------------------------------------------------------------------------------
// Ours, each set up as its real use sets it up

// The mixer library's effects run as the engine runs them: format, start, interleaved frames.
template <class Effect>
Block Mixer(int channels) {
    auto effect = std::make_shared<Effect>();
    effect->SetFormat(channels, static_cast<int>(kRate));
    effect->Start();
    auto out = std::make_shared<std::vector<float>>(2 * kBlock);
    return [effect, out, channels](uint32_t at) {
        const Signal& s = TheSignal();
        const float* in = channels == 2 ? s.interleaved.data() + 2 * at : s.left.data() + at;
        effect->Process(out->data(), in, kBlock);
        benchmark::DoNotOptimize(out->data());
    };
}

// The program's modulation effect at its defaults (range 0.6, depth 0.6, speed 500 ms: 2 Hz),
// both channels, as it drives oscillators, delay effects and phasers per block.
struct Modulation {
    static constexpr float kRange = 0.6f, kDepth = 0.6f, kHz = 2.0f;
    std::unique_ptr<TDSP::TOscillator> oscillators[2];
    std::unique_ptr<TDSP::TDelayEffect> delays[2];
    std::unique_ptr<TDSP::TPhaser> phasers[2];
    std::unique_ptr<TDSP::TBuffer> sweep, copy, outs[2];

    explicit Modulation(float rightPhase) {
        for (int c = 0; c < 2; ++c) {
            oscillators[c] = TDSP::CreateTOscillator(TDSP::kSineWave, 0.0f, 1.0f, "");
            oscillators[c]->SetFrequency(kHz);
            delays[c] = TDSP::CreateTDelayEffect(kRate, 50, "");
            phasers[c] = TDSP::CreateTPhaser("Phaser");
            outs[c] = TDSP::CreateTBuffer(kBlock, kRate, "out");
        }
        oscillators[1]->SetPhase(rightPhase);
        sweep = TDSP::CreateTBuffer(kBlock, kRate, "OscBuffer");
        copy = TDSP::CreateTBuffer(kBlock, kRate, "OscBuffer");
    }
    const TDSP::TBuffer& In(int c, uint32_t at) const {
        return *(c == 0 ? TheSignal().leftBlocks : TheSignal().rightBlocks)[at / kBlock];
    }
};

Block Chorus() {
    auto m = std::make_shared<Modulation>(0.25f);
    for (auto& d : m->delays) d->SetFeedback(-0.4f);
    return [m](uint32_t at) {
        for (int c = 0; c < 2; ++c) {
            m->oscillators[c]->SetFrequency(Modulation::kHz);
            m->oscillators[c]->Generate(*m->sweep);
            m->delays[c]->SetDelayTime(8 * Modulation::kRange / Modulation::kHz);
            m->delays[c]->SetMix(Modulation::kDepth);
            m->delays[c]->Process(m->In(c, at), *m->sweep, *m->outs[c]);
        }
        benchmark::DoNotOptimize(m->outs[1]->Data());
    };
}

Block Flanger() {
    auto m = std::make_shared<Modulation>(0.0f);
    for (auto& d : m->delays) d->SetShaper(TDSP::CreateTTapeShaper(0.75f, 0.2f, ""));
    return [m](uint32_t at) {
        m->oscillators[0]->SetFrequency(Modulation::kHz);
        m->oscillators[0]->Generate(*m->sweep);
        for (int c = 0; c < 2; ++c) {
            m->delays[c]->SetDelayTime(3 * Modulation::kRange / Modulation::kHz);
            m->delays[c]->SetFeedback(-0.05f - 0.9f * Modulation::kDepth);
            m->delays[c]->SetMix(0.5f);
        }
        // As the modulation effect runs it: both channels on one sweep, side by side.
        m->delays[0]->ProcessPair(*m->delays[1], m->In(0, at), m->In(1, at), *m->sweep, *m->outs[0],
                                  *m->outs[1]);
        benchmark::DoNotOptimize(m->outs[1]->Data());
    };
}

Block ProgramPhaser() {
    auto m = std::make_shared<Modulation>(0.0f);
    return [m](uint32_t at) {
        m->oscillators[0]->SetFrequency(Modulation::kHz);
        m->oscillators[0]->Generate(*m->sweep);
        // As the modulation effect runs it: one phaser, both channels on one sweep side by side.
        m->phasers[0]->SetWetLevel(Modulation::kDepth);
        m->phasers[0]->SetRange(80, 80 + 200 * Modulation::kRange);
        m->copy->Copy(*m->sweep);
        m->phasers[0]->ProcessStereo(m->In(0, at), m->In(1, at), *m->copy, *m->outs[0],
                                     *m->outs[1]);
        benchmark::DoNotOptimize(m->outs[1]->Data());
    };
}

// The program's echo at its defaults: four lines of 500 ms (taps 1, 0.5, 0.5, 1), feedback 0.375
// with the cross-feedback between the channels, damping 1000 Hz, mix 0.5 (dry and wet at unity).
Block StereoDelay() {
    struct Echo {
        std::unique_ptr<TDSP::TFeedbackDelayNetwork> network;
        std::unique_ptr<TDSP::TBuffer> outs[2];
    };
    auto e = std::make_shared<Echo>();
    const float longest[4] = {2000, 2000, 2000, 2000};
    e->network = TDSP::CreateTFeedbackDelayNetwork(4, longest, kBlock, kRate, "");
    const float fb = 0.375f, d = 1000.0f;
    const float matrix[16] = {fb, 0, 0, 0, 0, 0, -fb, 0, 0, -fb, 0, 0, 0, 0, 0, fb};
    e->network->SetFeedbackMatrix(matrix);
    e->network->SetAllLineGains(1.0f);
    e->network->SetAllOutputGains(1.0f);
    const float lowpass[4] = {d, 2 * d, 2 * d, d};
    e->network->SetLowpassFrequencies(lowpass);
    const float times[4] = {500, 500, 500, 500};
    e->network->SetDelayTimes(times);
    const float taps[4] = {1.0f, 0.5f, 0.5f, 1.0f};
    e->network->SetInputGains(taps);
    for (auto& o : e->outs) o = TDSP::CreateTBuffer(kBlock, kRate, "out");
    return [e](uint32_t at) {
        const Signal& s = TheSignal();
        TDSP::TBuffer* ins[2] = {s.leftBlocks[at / kBlock].get(), s.rightBlocks[at / kBlock].get()};
        TDSP::TBuffer* outs[2] = {e->outs[0].get(), e->outs[1].get()};
        e->network->Process(ins, outs, 2);
        for (int c = 0; c < 2; ++c) {
            float* out = outs[c]->Data();
            const float* in = ins[c]->Data();
            for (uint32_t i = 0; i < kBlock; ++i) out[i] += in[i];
        }
        benchmark::DoNotOptimize(e->outs[1]->Data());
    };
}

Block Tuner() {
    auto tuner = std::make_shared<dsp::TunerEngine>();
    tuner->SetSampleRate(kRate);
    auto out = std::make_shared<std::vector<float>>(kBlock);
    return [tuner, out](uint32_t at) {
        tuner->Process(out->data(), TheSignal().left.data() + at, kBlock);
        benchmark::DoNotOptimize(out->data());
    };
}

Vst::IntPtr VstHostCallback(Vst::AEffect*, Vst::Int32 opcode, Vst::Int32, Vst::IntPtr, void*,
                            float) {
    return opcode == Vst::audioMasterVersion ? 2400 : 0;
}

// Emberamp as a stereo host runs it: the guitar on the first input, both outputs written.
Block EmberampBlock() {
    struct Amp {
        Emberamp::AmpEffect effect{&VstHostCallback};
        std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    };
    auto amp = std::make_shared<Amp>();
    amp->effect.setSampleRate(kRate);
    return [amp](uint32_t at) {
        float* ins[] = {const_cast<float*>(TheSignal().left.data() + at), nullptr};
        float* outs[] = {amp->left.data(), amp->right.data()};
        amp->effect.processReplacing(ins, outs, kBlock);
        benchmark::DoNotOptimize(amp->left.data());
    };
}

// One engine chain as guitarists set it: the amp unit (preamp with its tone stack, spring reverb,
// tube power amp) into the cabinet, the modules set up as the host does it. The heaviest setting
// oversamples the preamp four times and the power amp twice.
struct ChainSetting {
    float preamp, toneStack, powerAmp;  // model indices
    bool heaviest;
    float points;
};

Block EngineChain(ChainSetting setting) {
    struct Chain {
        lm_bench::EngineBenchEnvironment environment{kBlock, kRate};
        AudioEngine::OutputBuffered source{kBlock, "Source", ""};
        AudioEngine::VL2::AmpUnit amp;
        AudioEngine::VL2::CabinetConvolverModule cabinet;
        const float* out = nullptr;
    };
    auto chain = std::make_shared<Chain>();
    auto setUp = [&](AudioEngine::Module& module, AudioEngine::Port* source) {
        module.Initialise(&chain->environment);
        module.ConnectInput("In", source);
        module.Connect();
        module.ResolvePorts();
        module.BindPorts();
        module.ResetParameters();
    };
    setUp(chain->amp, &chain->source);
    setUp(chain->cabinet, chain->amp.FindOutput("Out"));
    auto set = [](AudioEngine::Module& module, const char* name, float value) {
        if (!module.FindParameter(name)) std::fprintf(stderr, "chain: no parameter %s\n", name);
        module.SetParameter(name, value);
    };
    set(chain->amp, "Model_Preamp", setting.preamp);
    set(chain->amp, "EqModel_Preamp", setting.toneStack);
    set(chain->amp, "Amp_Power", setting.powerAmp);
    set(chain->amp, "DSM_Power", 1.0f);  // "Level1", the default detail level
    set(chain->amp, "Oversample_Preamp", setting.heaviest ? 1.0f : 0.0f);
    set(chain->amp, "Oversample_Power", setting.heaviest ? 1.0f : 0.0f);
    chain->cabinet.SetBankWorker(nullptr);  // the bank is built at once, before timing
    set(chain->cabinet, "Points", setting.points);
    set(chain->cabinet, "Impulse1", 12);
    set(chain->cabinet, "Impulse0", 66);
    chain->out = chain->cabinet.FindOutput("Out")->GetData();
    return [chain](uint32_t at) {
        std::memcpy(chain->source.GetData(), TheSignal().left.data() + at, kBlock * sizeof(float));
        chain->amp.Process();
        chain->cabinet.Process();
        benchmark::DoNotOptimize(chain->out);
    };
}

// The preamp, tone-stack and power-amp sets' indices of the chain's models.
constexpr float kJcm900 = 12, kJcm800Stack = 1, kJcm800Power = 1;
constexpr float kMesa = 5, kMesaStack = 7;

// ------------------------------------------------------------------------------------------------
// Theirs: guitarix-lv2 plug-ins through the bench's LV2 host

struct Stage {
    std::string uri;
    std::vector<std::pair<std::string, float>> controls;
};

// How many copies of each reference run side by side, by pair (for the table).
std::map<std::string, int>& Copies() {
    static std::map<std::string, int> copies;
    return copies;
}

// The stages run in series; a mono chain runs once per channel when the effect is stereo.
// Null (with the reason printed) when a plug-in cannot be loaded.
Block Theirs(const std::string& pair, const std::vector<Stage>& stages, int channels) {
    struct Chain {
        std::vector<std::unique_ptr<lmbench::Lv2Plugin>> plugins;  // per copy, per stage
        std::vector<std::vector<float>> buffers;
        int copies = 1;
        bool stereo = false;
    };
    auto chain = std::make_shared<Chain>();
    for (const Stage& stage : stages) {
        lmbench::Lv2Settings settings;
        settings.sampleRate = kRate;
        settings.maxBlockLength = kBlock;
        settings.controls = stage.controls;
        std::string error;
        auto first = lmbench::Lv2Plugin::Load(stage.uri, settings, error);
        if (!first) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return nullptr;
        }
        chain->stereo = first->AudioInputCount() == 2 && first->AudioOutputCount() == 2;
        if (!chain->stereo && (first->AudioInputCount() != 1 || first->AudioOutputCount() != 1)) {
            std::fprintf(stderr, "%s: neither mono nor stereo\n", stage.uri.c_str());
            return nullptr;
        }
        chain->copies = chain->stereo ? 1 : channels;
        chain->plugins.push_back(std::move(first));
        for (int c = 1; c < chain->copies; ++c)
            chain->plugins.push_back(lmbench::Lv2Plugin::Load(stage.uri, settings, error));
    }
    Copies()[pair] = chain->copies;
    chain->buffers.assign(2 * stages.size(), std::vector<float>(kBlock));
    // Work scheduled while the plug-ins start (impulse responses, tables) is done before timing.
    const Signal& s = TheSignal();
    for (uint32_t at = 0; at < 16 * kBlock; at += kBlock)
        for (size_t k = 0; k < stages.size(); ++k)
            for (int c = 0; c < chain->copies; ++c) {
                lmbench::Lv2Plugin& p = *chain->plugins[k * chain->copies + c];
                const float* in[2] = {s.left.data() + at, s.right.data() + at};
                float* out[2] = {chain->buffers[2 * k].data(), chain->buffers[2 * k + 1].data()};
                p.Run(in + c, out + c, kBlock);
            }
    for (auto& p : chain->plugins) p->Settle();
    const size_t count = stages.size();
    return [chain, count](uint32_t at) {
        const Signal& sig = TheSignal();
        const float* in[2] = {sig.left.data() + at, sig.right.data() + at};
        for (size_t k = 0; k < count; ++k) {
            float* out[2] = {chain->buffers[2 * k].data(), chain->buffers[2 * k + 1].data()};
            if (chain->stereo) {
                chain->plugins[k]->Run(in, out, kBlock);
            } else {
                for (int c = 0; c < chain->copies; ++c)
                    chain->plugins[k * chain->copies + c]->Run(in + c, out + c, kBlock);
            }
            in[0] = out[0];
            in[1] = out[1];
        }
        benchmark::DoNotOptimize(chain->buffers.back().data());
    };
}

// ------------------------------------------------------------------------------------------------

struct Pair {
    const char* name;
    std::function<Block()> ours;
    std::vector<Stage> theirs;
    int channels;
    double target = kTarget;        // ours / theirs
    double targetNsPerFrame = 0.0;  // or, when set, ours per frame
};

std::vector<Pair> Pairs() {
    return {
        {"compressor",
         [] { return Mixer<mixer::StereoCompressor>(2); },
         {{kGx + "gx_compressor#_compressor", {}}},
         2},
        {"chorus", Chorus, {{kGx + "gx_chorus_stereo#_chorus_stereo", {}}}, 2},
        {"flanger", Flanger, {{kGx + "gx_flanger#_flanger", {}}}, 2},
        {"phaser_program", ProgramPhaser, {{kGx + "gx_phaser#_phaser", {}}}, 2},
        // The engine runs this phaser as a mono stomp.
        {"phaser_engine",
         [] { return Mixer<mixer::CPhaserMXR>(1); },
         {{kGx + "gx_phaser#_phaser", {}}},
         1},
        {"plate_reverb",
         [] { return Mixer<mixer::TPlateReverb>(2); },
         {{kGx + "gx_reverb_stereo#_reverb_stereo", {}}},
         2},
        {"stereo_delay", StereoDelay, {{kGx + "gx_delay_stereo#_delay_stereo", {}}}, 2},
        {"tuner", Tuner, {{kGx + "gxtuner#tuner", {}}}, 1},
        {"emberamp",
         EmberampBlock,
         {{kGx + "gx_amp#GUITARIX", {}}, {kGx + "gx_cabinet#CABINET", {}}},
         1},
        {"chain_512",
         [] {
             return EngineChain({kJcm900, kJcm800Stack, kJcm800Power, false, 512});
         },
         {{kGx + "gx_amp#GUITARIX", {}}, {kGx + "gx_cabinet#CABINET", {}}},
         1},
        {"chain_2048",
         [] {
             return EngineChain({kJcm900, kJcm800Stack, kJcm800Power, false, 2048});
         },
         {{kGx + "gx_amp#GUITARIX", {}}, {kGx + "gx_cabinet#CABINET", {}}},
         1,
         1.0},
        {"chain_heaviest",
         [] {
             return EngineChain({kMesa, kMesaStack, kJcm800Power, true, 2048});
         },
         {{kGx + "gx_amp#GUITARIX", {}}, {kGx + "gx_cabinet#CABINET", {}}},
         1,
         kTarget,
         400.0},
    };
}

void RunBlocks(benchmark::State& state, const Block& block) {
    uint32_t at = 0;
    for (auto _ : state) {
        block(at);
        at += kBlock;
        if (at >= kSignalFrames) at = 0;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

}  // namespace

namespace {

// Kept out of line, so that callgrind can count these blocks alone.
[[gnu::noinline]] void RunFixedBlocks(const Block& block, int blocks) {
    uint32_t at = 0;
    for (int k = 0; k < blocks; ++k) {
        block(at);
        at += kBlock;
        if (at >= kSignalFrames) at = 0;
    }
}

// Our side of one pair for a fixed number of blocks, for instruction counts that repeat from run
// to run (the machines are shared and noisy):
//   valgrind --tool=callgrind --toggle-collect='*RunFixedBlocks*'
//       build/bench/sidebyside_bench --fixed-run 1500 chain_512
// (one command line).
int FixedRun(int blocks, const char* name) {
    for (const Pair& pair : Pairs()) {
        if (std::strcmp(pair.name, name) != 0) continue;
        TheSignal();
        const Block block = pair.ours();
        RunFixedBlocks(block, blocks);
        std::printf("%s, %d blocks\n", name, blocks);
        return 0;
    }
    std::fprintf(stderr, "no pair named %s\n", name);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    for (int k = 1; k + 2 < argc; ++k)
        if (std::strcmp(argv[k], "--fixed-run") == 0)
            return FixedRun(std::atoi(argv[k + 1]), argv[k + 2]);
    benchmark::Initialize(&argc, argv);
    const auto pairs = Pairs();
    TheSignal();
    for (const Pair& pair : pairs) {
        const std::string name = pair.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), [make = pair.ours](
                                                                   benchmark::State& state) {
            RunBlocks(state, make());
        })->MeasureProcessCPUTime();
        const auto stages = pair.theirs;
        const int channels = pair.channels;
        benchmark::RegisterBenchmark((name + "/theirs").c_str(), [name, stages, channels](
                                                                     benchmark::State& state) {
            Block block = Theirs(name, stages, channels);
            if (!block) {
                state.SkipWithError("the guitarix-lv2 plug-in could not be loaded");
                for (auto _ : state) {}
                return;
            }
            RunBlocks(state, block);
        })->MeasureProcessCPUTime();
    }
    lm_bench::RatioReporter table(lm_bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&table);

    std::printf(
        "\nOurs against guitarix-lv2, %d-frame blocks at %.0f Hz (CPU ns per frame; a frame lasts "
        "%.0f ns)\n",
        kBlock, kRate, 1e9 / kRate);
    std::printf("  %-16s %10s %10s %7s %7s  %s\n", "effect", "ours", "theirs", "ratio", "target",
                "");
    for (const Pair& pair : pairs) {
        const std::string name = pair.name;
        auto ours = table.times.find(name + "/ours");
        auto theirs = table.times.find(name + "/theirs");
        if (ours == table.times.end() || theirs == table.times.end()) continue;
        const double ratio = ours->second / theirs->second;
        const double perFrame = ours->second / kBlock;
        std::string reference;
        for (const Stage& stage : pair.theirs)
            reference += (reference.empty() ? "" : " + ") + stage.uri.substr(kGx.size());
        if (Copies()[name] > 1) reference += " (mono, once per channel)";
        if (pair.targetNsPerFrame > 0) {
            std::printf("  %-16s %10.2f %10.2f %7.2f %5.0fns  %-6s  %s\n", pair.name, perFrame,
                        theirs->second / kBlock, ratio, pair.targetNsPerFrame,
                        perFrame <= pair.targetNsPerFrame ? "met" : "missed", reference.c_str());
            continue;
        }
        std::printf("  %-16s %10.2f %10.2f %7.2f %7.2f  %-6s  %s\n", pair.name, perFrame,
                    theirs->second / kBlock, ratio, pair.target,
                    ratio <= pair.target ? "met" : "missed", reference.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
