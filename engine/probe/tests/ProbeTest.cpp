// Every option of tubeforge-probe, run in process against the engine registry and a test key
// with a filter child.
#include "engine/probe/Probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/framework/BuildingBlocks.h"

namespace {

using AudioEngine::VL2::Application::EngineRegistry;
using AudioEngine::VL2::Application::ModuleRegistry;

const ModuleRegistry& Registry() {
  static const ModuleRegistry registry = [] {
    ModuleRegistry filled = EngineRegistry();
    filled.Add<AudioEngine::DelayLineFiltered<AudioEngine::DelayLineFilteredTraits>>("Echo");
    return filled;
  }();
  return registry;
}

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result Probe(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = Tubeforge::Probe::Run(args, Registry(), out, err);
  return {status, out.str(), err.str()};
}

std::vector<double> Column(const std::string& csv, std::size_t column) {
  std::vector<double> values;
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    std::string cell;
    for (std::size_t c = 0; c <= column; ++c) std::getline(cells, cell, ',');
    values.push_back(std::stod(cell));
  }
  return values;
}

std::string TempPath(const char* name) { return std::string(LM_BINARY_DIR) + "/probe_" + name; }

TEST(Probe, SetReadAndParamsPrintWithNineDigits) {
  const Result r = Probe(
      {"--rate", "48000", "--module", "Gain", "--set", "Gain=-6", "--read", "Gain", "--params"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Gain=-6\nGain,-15,15,0,-6\n");
  // A state's name works as a value.
  const Result mode =
      Probe({"--module", "Router2to2Mono", "--set", "Mode=Cross21", "--read", "Mode"});
  EXPECT_EQ(mode.out, "Mode=9\n");
}

TEST(Probe, InputsAndSlicesReachEveryInputAndTheCsvHasAColumnPerOutput) {
  const Result impulse = Probe(
      {"--slice", "4", "--module", "Gain", "--input", "impulse", "--set", "Gain=6", "--run", "8"});
  ASSERT_EQ(impulse.status, 0) << impulse.err;
  // 10^(6 x 0.05) in single precision, printed with nine digits.
  EXPECT_EQ(impulse.out, "1.99526238\n0\n0\n0\n0\n0\n0\n0\n");

  const Result step = Probe({"--module", "Splitter", "--input", "step", "--run", "4"});
  EXPECT_EQ(step.out, "1,1\n1,1\n1,1\n1,1\n");

  const Result sine =
      Probe({"--rate", "48000", "--module", "Gain", "--input", "sine:12000:0.5", "--run", "8"});
  const std::vector<double> quarter = Column(sine.out, 0);
  ASSERT_EQ(quarter.size(), 8u);
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_NEAR(quarter[k], 0.5 * std::sin(M_PI / 2 * static_cast<double>(k)), 1e-6) << k;

  const Result noise = Probe({"--module", "Gain", "--input", "noise:7:0.25", "--run", "256"});
  const Result again = Probe({"--module", "Gain", "--input", "noise:7:0.25", "--run", "256"});
  const Result other = Probe({"--module", "Gain", "--input", "noise:8:0.25", "--run", "256"});
  EXPECT_EQ(noise.out, again.out);
  EXPECT_NE(noise.out, other.out);
  double peak = 0.0;
  for (double x : Column(noise.out, 0)) peak = std::max(peak, std::fabs(x));
  EXPECT_LE(peak, 0.25);
  EXPECT_GT(peak, 0.2);

  const Result silence = Probe({"--module", "AdderStereo", "--run", "4"});
  EXPECT_EQ(silence.out, "0,0\n0,0\n0,0\n0,0\n");
}

TEST(Probe, ModelsOfASetAndFilterCoefficients) {
  const Result model =
      Probe({"--model", "Stomp:Empty", "--input", "step", "--run", "4", "--read", "Model"});
  EXPECT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(model.out, "1\n1\n1\n1\nModel=0\n");

  const Result coeffs =
      Probe({"--module", "Echo", "--set", "Frequency=1000", "--coeffs", "Filter"});
  ASSERT_EQ(coeffs.status, 0) << coeffs.err;
  const double w = 2 * M_PI * 1000 / 44100, alpha = std::sin(w) / (2 * 0.70710678), a0 = 1 + alpha;
  const double expected[] = {(1 - std::cos(w)) / 2 / a0, (1 - std::cos(w)) / a0,
                             (1 - std::cos(w)) / 2 / a0, -2 * std::cos(w) / a0, (1 - alpha) / a0};
  std::istringstream cells(coeffs.out);
  for (double value : expected) {
    std::string cell;
    std::getline(cells, cell, ',');
    EXPECT_NEAR(std::stod(cell), value, 1e-6);
  }
}

// A file of samples through a unity gain comes back with the same bytes, then zeros.
TEST(Probe, Float32FilesRoundTrip) {
  const std::vector<float> samples = {0.25f, -0.5f, 1.0f, 1e-3f, -0.125f, 0.75f};
  const std::string in = TempPath("in.f32"), out = TempPath("out.f32");
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * 4));
  }
  const Result r = Probe({"--module", "Gain", "--input", "f32:" + in, "--output", "f32:" + out,
                          "--run", "4", "--run", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::ifstream file(out, std::ios::binary);
  std::vector<float> back(8);
  file.read(reinterpret_cast<char*>(back.data()), 32);
  EXPECT_EQ(file.gcount(), 32);
  std::vector<float> expected = samples;
  expected.resize(8, 0.0f);
  EXPECT_EQ(back, expected);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(Probe, UnknownKeysNamesAndMalformedOptionsExitTwoWithAMessage) {
  const std::vector<std::vector<std::string>> refused = {
      {"--module", "NoSuchKey", "--run", "4"},
      {"--model", "NoSuchSet:Empty", "--run", "4"},
      {"--model", "Stomp:NoSuchModel", "--run", "4"},
      {"--model", "StompEmpty"},
      {"--module", "Gain", "--read", "Volume"},
      {"--module", "Gain", "--set", "Volume=1"},
      {"--module", "Gain", "--set", "Gain=loud"},
      {"--module", "Gain", "--set", "Gain"},
      {"--module", "Echo", "--coeffs", "Nothing"},
      {"--module", "Echo", "--coeffs", "Delay"},
      {"--module", "Gain", "--slice", "5", "--run", "4"},
      {"--module", "Gain", "--rate", "fast"},
      {"--module", "Gain", "--run", "6"},
      {"--module", "Gain", "--input", "square:1:1"},
      {"--module", "Gain", "--input", "f32:/no/such/file"},
      {"--module", "Gain", "--output", "wav"},
      {"--module", "Gain", "--model", "Stomp:Empty"},
      {"--run", "4"},
      {"--module", "Gain", "--run"},
      {"--module", "Gain", "--frobnicate"},
  };
  for (const auto& args : refused) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    const Result r = Probe(args);
    EXPECT_EQ(r.status, 2) << line;
    EXPECT_NE(r.err.find("tubeforge-probe: "), std::string::npos) << line;
  }
}

TEST(Probe, AnOutputThatCannotBeWrittenLeavesNoPartialFile) {
  const std::string out = TempPath("missing_dir/out.f32");
  const Result r = Probe({"--module", "Gain", "--output", "f32:" + out, "--run", "4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::ifstream(out + ".partial").good());
}

}  // namespace
