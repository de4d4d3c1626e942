// Every option of tubeforge-probe, run in process against the engine registry (with the preamp
// library's model sets, as the program has them) and a test key with a filter child.
#include "engine/probe/Probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "engine/framework/BuildingBlocks.h"
#include "engine/models/amp/Amp.h"
#include "engine/framework/tests/TestKit.h"
#include "engine/models/preamp/FilterArray.h"
#include "engine/models/preamp/PreampRegistry.h"
#include "engine/models/preamp/PreampSet.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/preamp/ToneEqFilters.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/probe/tests/ModelVariants.h"

namespace {

using AudioEngine::VL2::Application::ModuleRegistry;

// The program's registry and a test key with a filter child.
const ModuleRegistry& Registry() {
  static const ModuleRegistry registry = [] {
    ModuleRegistry filled = ModelVariants::Registry();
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
  // The defaults named: silence in, text out.
  const Result named =
      Probe({"--module", "AdderStereo", "--input", "silence", "--output", "csv", "--run", "4"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, silence.out);
}

TEST(Probe, ModelsOfASetAndFilterCoefficients) {
  const Result model =
      Probe({"--model", "Stomp:Empty", "--input", "step", "--run", "4", "--read", "Stomp"});
  EXPECT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(model.out, "1\n1\n1\n1\nStomp=0\n");

  const Result coeffs = Probe({"--module", "Echo", "--set", "Freq=1000", "--coeffs", "Filter"});
  ASSERT_EQ(coeffs.status, 0) << coeffs.err;
  // The resonant low pass at 1000 Hz, "Q" 1, 44100 Hz.
  const double expected[] = {0.0047304, 0.0094608, 0.0047304, -1.8484969, 0.8674186};
  std::istringstream cells(coeffs.out);
  for (double value : expected) {
    std::string cell;
    std::getline(cells, cell, ',');
    EXPECT_NEAR(std::stod(cell), value, 1e-6);
  }
}

// Every power amp by key, at either detail level, with and without oversampling, and the whole
// amp unit.
TEST(Probe, PowerAmpsRunByKeyAtEitherLevelAndOversampling) {
  for (const char* key : {"SolidState", "MarshallJcm800-100W", "MarshallJcm800-50W", "FenderTwin",
                          "FenderTwin-50W", "VoxAC30", "Supro"})
    for (const char* level : {"Level0", "Level1"})
      for (const char* oversample : {"Off", "On"}) {
        const Result run =
            Probe({"--module", "PowerStage", "--input", "sine:440:0.8", "--set",
                   std::string("Oversample=") + oversample, "--set", std::string("Amp=") + key,
                   "--set", std::string("DSM=") + level, "--run", "128", "--read", "Amp"});
        ASSERT_EQ(run.status, 0) << key << " " << run.err;
        const std::vector<double> out = Column(run.out.substr(0, run.out.rfind("Amp=")), 0);
        ASSERT_EQ(out.size(), 128u) << key;
        double peak = 0;
        for (double v : out) peak = std::max(peak, std::fabs(v));
        EXPECT_TRUE(std::isfinite(peak) && peak > 1e-3) << key << " " << level << " " << oversample;
      }
  const Result model =
      Probe({"--model", "PowerAmp:VoxAC30", "--set", "DSM=Level1", "--run", "64", "--read", "DSM"});
  EXPECT_EQ(model.status, 0) << model.err;
  EXPECT_NE(model.out.find("DSM=1"), std::string::npos);
  const Result unit =
      Probe({"--module", "Amp", "--set", "Amp_Power=Supro", "--run", "64", "--read", "Amp_Power"});
  EXPECT_EQ(unit.status, 0) << unit.err;
  EXPECT_NE(unit.out.find("Amp_Power=6"), std::string::npos);
}

// The stomp array and the rack by their keys: models switched in by name, their knobs set between
// slices, a meter read after the run and a band's coefficients printed.
TEST(Probe, StompArrayAndRack) {
  const Result stomps =
      Probe({"--module", "Stomps",           "--input", "step",  "--set",  "Stomp_1=Volume",
             "--set",    "Volume_1=-6.0206", "--run",   "8192",  "--set",  "Stomp_4=EqGraphic",
             "--set",    "100_4=20",         "--set",   "Q_4=2", "--read", "Volume_1",
             "--coeffs", "Filter0"});
  ASSERT_EQ(stomps.status, 0) << stomps.err;
  EXPECT_NE(stomps.out.find("\nVolume_1=-6.0205"), std::string::npos) << stomps.out;
  // The last sample of the step after the settled pedal is one half.
  const std::size_t lastSample = stomps.out.rfind("\nVolume_1=");
  const std::size_t before = stomps.out.rfind('\n', lastSample - 1);
  EXPECT_NEAR(std::stod(stomps.out.substr(before + 1, lastSample - before - 1)), 0.5, 1e-4);
  // The 100 Hz band at +20 dB, Q 2: b1 equals a1 and b0 exceeds 1.
  const std::string row = stomps.out.substr(stomps.out.rfind('\n', stomps.out.size() - 2) + 1);
  std::istringstream cells(row);
  std::vector<double> c;
  for (std::string cell; std::getline(cells, cell, ',');) c.push_back(std::stod(cell));
  ASSERT_EQ(c.size(), 5u) << row;
  EXPECT_GT(c[0], 1.0);
  EXPECT_EQ(c[1], c[3]);

  const Result rack =
      Probe({"--module", "PostFx", "--input", "step", "--set", "Fx_0=Enhancer", "--set",
             "OutLevel_0=-6", "--run", "64", "--read", "Level_Meter0", "--read", "Enhance_0"});
  ASSERT_EQ(rack.status, 0) << rack.err;
  EXPECT_NE(rack.out.find("Enhance_0=0.5"), std::string::npos) << rack.out;
  EXPECT_NE(rack.out.find("Level_Meter0=0.501"), std::string::npos) << rack.out;
}

// The cabinet (in its section shell), the ambience and the tuner, each by its key.
TEST(Probe, CabinetAmbienceAndTunerRunByKey) {
  const Result cabinet =
      Probe({"--module", "Convolver", "--input", "impulse", "--set", "Points=512", "--run", "128"});
  ASSERT_EQ(cabinet.status, 0) << cabinet.err;
  const std::vector<double> response = Column(cabinet.out, 0);
  ASSERT_EQ(response.size(), 128u);
  double energy = 0.0;
  for (double x : response) {
    ASSERT_TRUE(std::isfinite(x));
    energy += x * x;
  }
  EXPECT_GT(energy, 1e-3);
  const Result bypassed =
      Probe({"--module", "Convolver", "--input", "step", "--set", "Process=Bypass", "--run", "4"});
  EXPECT_EQ(bypassed.out, "1\n1\n1\n1\n") << bypassed.err;

  const Result dry =
      Probe({"--module", "Ambience", "--input", "noise:3:0.5", "--set", "Level=0", "--run", "64"});
  const Result gain = Probe({"--module", "Gain", "--input", "noise:3:0.5", "--run", "64"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Column(dry.out, 0), Column(gain.out, 0));
  EXPECT_EQ(Column(dry.out, 1), Column(gain.out, 0));
  const Result wet = Probe({"--module", "Ambience", "--input", "impulse", "--run", "4096"});
  for (std::size_t side : {0u, 1u})
    for (double x : Column(wet.out, side)) ASSERT_TRUE(std::isfinite(x));

  const Result tuner =
      Probe({"--rate", "44100", "--module", "Tuner", "--input", "sine:445:0.5", "--set",
             "Reference=445", "--output", "f32:" + TempPath("tuner.f32"), "--run", "32768",
             "--read", "Note", "--read", "Cents", "--read", "Display"});
  ASSERT_EQ(tuner.status, 0) << tuner.err;
  EXPECT_EQ(tuner.out, "Note=9\nCents=0\nDisplay=0\n");
  std::remove(TempPath("tuner.f32").c_str());
}

// A tone stack by the set's key, and the same stack inside a preamp of the preamp set, print the
// coefficients its mapper gives; at "Mid" 0.5 the peak has unity gain, so b0 is the bank's
// -10 dB trim alone.
TEST(Probe, ToneStackAndPreampModelsPrintAFilterChildsCoefficients) {
  using AudioEngine::VL1::ToneEqEasyBassDetails::FilterMapperToneEq2;
  auto coefficients = [](const std::string& out) {
    std::vector<float> values;
    std::istringstream cells(out);
    for (std::string cell; std::getline(cells, cell, ',');)
      values.push_back(static_cast<float>(std::stod(cell)));
    return values;
  };
  for (float mid : {0.5f, 1.0f}) {
    SCOPED_TRACE(mid);
    AudioEngine::BiquadFilterDetails::CoeffsZ<float> c;
    FilterMapperToneEq2().Map(c, 0.5f, mid, 0.5f, 48000.0f);
    const std::vector<float> expected = {c.b0, c.b1, c.b2, c.a1, c.a2};
    const std::string setMid = "Mid=" + std::to_string(mid);
    const Result stack = Probe(
        {"--rate", "48000", "--model", "ToneEq:EasyBass", "--set", setMid, "--coeffs", "Filter2"});
    ASSERT_EQ(stack.status, 0) << stack.err;
    EXPECT_EQ(coefficients(stack.out), expected);
    const Result preamp = Probe({"--rate", "48000", "--model", "Preamp:Bypass", "--set",
                                 "EqModel=EasyBass", "--set", setMid, "--coeffs", "Filter2"});
    ASSERT_EQ(preamp.status, 0) << preamp.err;
    EXPECT_EQ(coefficients(preamp.out), expected);
  }
  const Result unity = Probe({"--model", "ToneEq:EasyBass", "--coeffs", "Filter2"});
  EXPECT_NEAR(coefficients(unity.out).at(0), 0.31622777, 1e-7);
  // The Bypass stack has no filter of that name; a preamp's linear trim is no filter.
  EXPECT_EQ(Probe({"--model", "ToneEq:Bypass", "--coeffs", "Filter2"}).status, 2);
  EXPECT_EQ(Probe({"--model", "Preamp:Bypass", "--coeffs", "GainPre"}).status, 2);
}

// Every model of the preamp set by its key: the first section of its filter bank, mapped from the
// knobs the probe sets, is what the same model built here holds.
TEST(Probe, EveryPreampKeyPrintsItsFilterBanksCoefficients) {
  const std::vector<std::string> keys = {"VoxAC30",           "FenderDeluxe65Bright",
                                         "ModernClean",       "FenderBassman",
                                         "MesaDualRectifier", "SolidStateClean",
                                         "VintageCrunch",     "ModernDist",
                                         "SolidStateDist",    "Fuzz",
                                         "SuproLate50",       "MarshallJcm900",
                                         "ThdBivalve",        "EasyBass"};
  auto made = std::make_unique<AudioEngine::VL1::PreampSelector>();
  auto* selector = made.get();
  TestKit::Host host(std::move(made), 48000.0f);
  host.Root().SetParameter("Gain", 0.7f);
  host.Root().SetParameter("Volume", 0.3f);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    host.Root().SetParameter("Model", static_cast<float>(i + 1));
    ASSERT_EQ(selector->CurrentKey(), keys[i]);
    auto* model = static_cast<AudioEngine::ModuleStructured*>(selector->GetCurrentModel());
    const auto* bank =
        dynamic_cast<const AudioEngine::VL1::FilterArrayBase*>(model->FindChild("FiltersPre"));
    ASSERT_NE(bank, nullptr);
    const auto c = bank->Section(0)->GetCoefficients();
    const Result probe = Probe({"--rate", "48000", "--model", "Preamp:" + keys[i], "--set",
                                "Gain=0.7", "--set", "Volume=0.3", "--coeffs", "Filter0"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::vector<float> printed;
    std::istringstream cells(probe.out);
    for (std::string cell; std::getline(cells, cell, ',');)
      printed.push_back(static_cast<float>(std::stod(cell)));
    EXPECT_EQ(printed, (std::vector<float>{c.b0, c.b1, c.b2, c.a1, c.a2}));
  }
}

// The first-order presence stages print as a biquad whose second-order terms are zero, so the
// five columns mean the same for every filter child.
TEST(Probe, FirstOrderFilterChildrenPrintAsABiquad) {
  for (const char* key : {"VoxAC30", "THDBivalve"}) {
    SCOPED_TRACE(key);
    const Result probe = Probe({"--rate", "44100", "--model", std::string("ToneEq:") + key, "--set",
                                "Presence=0.3", "--coeffs", "Presence"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::vector<double> c;
    std::istringstream cells(probe.out);
    for (std::string cell; std::getline(cells, cell, ',');) c.push_back(std::stod(cell));
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[2], 0.0);
    EXPECT_EQ(c[4], 0.0);
    EXPECT_LT(std::fabs(c[3]), 1.0);  // a stable pole
    // The THDBivalve stage is a low-pass with unity gain at direct current; the VoxAC30 stage
    // passes it with 1.32e11 / 9.0e10.
    EXPECT_NEAR((c[0] + c[1]) / (1.0 + c[3]), key[0] == 'T' ? 1.0 : 1.32e11 / 9.0e10, 1e-5);
  }
}

// A path reaches a filter that a same-named child found first would hide: the EasyBass tone stack
// inside the EasyBass preamp, whose filter bank has a "Filter0" of its own.
TEST(Probe, APathNamesAFilterBelowAGivenChild) {
  const Result stack =
      Probe({"--model", "ToneEq:EasyBass", "--set", "Bass=0.8", "--coeffs", "Filter0"});
  const Result inside = Probe({"--model", "Preamp:EasyBass", "--set", "EqModel=EasyBass", "--set",
                               "Bass=0.8", "--coeffs", "ToneEq/Filter0"});
  const Result bank = Probe({"--model", "Preamp:EasyBass", "--set", "EqModel=EasyBass", "--set",
                             "Bass=0.8", "--coeffs", "Filter0"});
  ASSERT_EQ(stack.status, 0) << stack.err;
  ASSERT_EQ(inside.status, 0) << inside.err;
  ASSERT_EQ(bank.status, 0) << bank.err;
  EXPECT_EQ(inside.out, stack.out);
  EXPECT_NE(bank.out, stack.out);
  for (const char* path : {"ToneEq/Nothing", "Nothing/Filter0", "ToneEq/", "/Filter0"})
    EXPECT_EQ(Probe({"--model", "Preamp:EasyBass", "--coeffs", path}).status, 2) << path;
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

// Host blocks go through the engine's own slicing: any cut gives the same output, 4 frames later
// than slices given directly, and any frame count runs.
TEST(Probe, HostBlocksOfAnyLengthGiveTheSameOutput) {
  auto run = [](std::vector<std::string> cut) {
    std::vector<std::string> args = {"--model", "Preamp:MarshallJcm900", "--input", "noise:5:0.5"};
    args.insert(args.end(), cut.begin(), cut.end());
    args.insert(args.end(), {"--run", "3001"});
    const Result r = Probe(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return Column(r.out, 0);
  };
  const std::vector<double> whole = run({"--block", "4096"});
  ASSERT_EQ(whole.size(), 3001u);
  EXPECT_EQ(run({"--block", "1"}), whole);
  EXPECT_EQ(run({"--block", "63,64,5,4096,2"}), whole);
  const Result direct = Probe({"--model", "Preamp:MarshallJcm900", "--input", "noise:5:0.5",
                               "--slice", "64", "--run", "3000"});
  const std::vector<double> sliced = Column(direct.out, 0);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(whole[k], 0.0) << k;
  for (std::size_t k = 4; k < whole.size(); ++k) ASSERT_EQ(whole[k], sliced[k - 4]) << k;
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
      {"--module", "Gain", "--block", "0", "--run", "4"},
      {"--module", "Gain", "--block", "4097", "--run", "4"},
      {"--module", "Gain", "--block", "64,", "--run", "4"},
      {"--module", "Gain", "--block", "64", "--slice", "64", "--run", "4"},
  };
  for (const auto& args : refused) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    const Result r = Probe(args);
    EXPECT_EQ(r.status, 2) << line;
    EXPECT_NE(r.err.find("tubeforge-probe: "), std::string::npos) << line;
    // Nothing before the refusal printed anything: no half line for a script to misread.
    EXPECT_EQ(r.out, "") << line;
  }
}

// A pipe (or a device) named as the output receives the samples and stays what it was.
TEST(Probe, AnOutputThatIsAPipeIsWrittenNotReplaced) {
  const std::string fifo = TempPath("pipe.f32");
  std::remove(fifo.c_str());
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  std::promise<std::vector<char>> received;
  std::future<std::vector<char>> bytes = received.get_future();
  std::thread reader([&fifo, &received] {
    std::ifstream file(fifo, std::ios::binary);
    received.set_value(std::vector<char>(std::istreambuf_iterator<char>(file), {}));
  });
  const Result r =
      Probe({"--module", "Gain", "--input", "step", "--output", "f32:" + fifo, "--run", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  if (!std::filesystem::is_fifo(fifo)) {
    // The reader waits on a pipe nobody can open any more.
    reader.detach();
    std::remove(fifo.c_str());
    FAIL() << "the pipe was replaced by a file";
  }
  reader.join();
  const std::vector<char> got = bytes.get();
  ASSERT_EQ(got.size(), 16u);
  std::vector<float> samples(4);
  std::memcpy(samples.data(), got.data(), 16);
  EXPECT_EQ(samples, std::vector<float>(4, 1.0f));
  std::remove(fifo.c_str());
}

TEST(Probe, AnOutputThatCannotBeWrittenLeavesNoPartialFile) {
  const std::string out = TempPath("missing_dir/out.f32");
  const Result r = Probe({"--module", "Gain", "--output", "f32:" + out, "--run", "4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::ifstream(out + ".partial").good());
}

}  // namespace
