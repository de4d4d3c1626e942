// Emberamp's cost per sample at 64-frame blocks and 48 kHz, whole and by stage, against the
// real-time budget of a sample and against a plain 256-tap convolution of the same block (the
// cabinet's work done naively), printed as ratios at the end.
#include "plugins/tubeamp/AmpEffect.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 64;
constexpr float kRate = 48000.0f;

Vst::IntPtr host(Vst::AEffect*, Vst::Int32 opcode, Vst::Int32, Vst::IntPtr, void*, float) {
  return opcode == Vst::audioMasterVersion ? 2400 : 0;
}

std::vector<float> guitar() {
  std::vector<float> in(kFrames);
  for (int i = 0; i < kFrames; ++i) in[i] = 0.3f * std::sin(2.0f * 3.14159265f * 196.0f * i / kRate);
  return in;
}

void BM_Emberamp_ProcessReplacing(benchmark::State& state) {
  Emberamp::AmpEffect effect(&host);
  effect.setSampleRate(kRate);
  auto in = guitar();
  std::vector<float> left(kFrames), right(kFrames);
  float* ins[] = {in.data(), nullptr};
  float* outs[] = {left.data(), right.data()};
  for (auto _ : state) {
    effect.processReplacing(ins, outs, kFrames);
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Emberamp_ProcessReplacing);

void BM_TubePreamp(benchmark::State& state) {
  Emberamp::TubePreamp preamp;
  preamp.setSampleRate(kRate);
  auto in = guitar();
  double sink = 0;
  for (auto _ : state) {
    for (float x : in) sink += preamp.process(x);
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_TubePreamp);

void BM_Cabinet(benchmark::State& state) {
  Emberamp::CabinetFilter cabinet;
  cabinet.setSampleRate(kRate);
  auto in = guitar();
  double sink = 0;
  for (auto _ : state) {
    for (float x : in) sink += cabinet.process(x);
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Cabinet);

// Reference: a plain 256-tap convolution over a linear history buffer.
void BM_Reference_PlainFir256(benchmark::State& state) {
  const double* taps = Emberamp::CabinetFilter::taps(1);
  std::vector<double> history(256 + kFrames, 0.0);
  auto in = guitar();
  std::vector<double> out(kFrames);
  for (auto _ : state) {
    std::copy(history.end() - 256, history.end(), history.begin());
    for (int i = 0; i < kFrames; ++i) history[256 + i] = in[i];
    for (int i = 0; i < kFrames; ++i) {
      double sum = 0;
      for (int j = 0; j < 256; ++j) sum += taps[j] * history[256 + i - j];
      out[i] = sum;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Reference_PlainFir256);

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration)
        nanosPerBlock[run.benchmark_name()] = run.GetAdjustedRealTime();  // default unit: ns
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanosPerBlock;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto& t = recorder.nanosPerBlock;
  const double budget = 1e9 / kRate;  // ns per sample in real time
  auto perSample = [&](const char* name) { return t.count(name) ? t[name] / kFrames : 0.0; };
  const double whole = perSample("BM_Emberamp_ProcessReplacing");
  std::printf("\nEmberamp at %d-frame blocks, %.0f Hz\n", kFrames, kRate);
  std::printf("  whole chain: %.1f ns per sample = %.2f %% of the real-time budget (%.0f ns)\n", whole,
              100.0 * whole / budget, budget);
  if (perSample("BM_Reference_PlainFir256") > 0) {
    std::printf("  ratio whole chain / plain 256-tap FIR: %.2f\n", whole / perSample("BM_Reference_PlainFir256"));
    std::printf("  ratio cabinet / plain 256-tap FIR: %.2f\n",
                perSample("BM_Cabinet") / perSample("BM_Reference_PlainFir256"));
  }
  if (whole > 0) std::printf("  share of the preamp: %.0f %%\n", 100.0 * perSample("BM_TubePreamp") / whole);
  benchmark::Shutdown();
  return 0;
}
