// tubeforge-probe --engine against the built Tubeforge.so: a WAV rendered through the module's
// exports and tables, the state saved and applied again, and bad files refused without touching
// the output.
#include "engine/probe/EngineRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The static's initialiser runs once, on the first call; later calls return the same path. It also
// sets the environment, so a test must call this before it runs the probe; both do so by building
// their paths first. The random suffix keeps separate runs apart.
fs::path Folder() {
  static const fs::path folder = [] {
    const fs::path path = fs::temp_directory_path() /
                          ("tubeforge-engine-run-" + std::to_string(std::random_device()()));
    fs::create_directories(path / "machine");
    // No installation: the registry's layers are this test's own.
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    ::setenv("LUTEMILL_MACHINE_CONFIG_DIR", (path / "machine").c_str(), 1);
    return path;
  }();
  return folder;
}

// Writes the low bytes first, as RIFF stores integers, whatever the host's byte order: 48000
// (0xBB80) in 4 bytes becomes 80 BB 00 00.
void Put(std::ofstream& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
}

// A 16-bit two-channel WAV of a 196 Hz tone.
fs::path ToneWave(int frames) {
  const fs::path path = Folder() / "in.wav";
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 36 more header bytes plus 4 per frame, so
  // 96036 for 24000 frames.
  Put(out, 36 + static_cast<std::uint32_t>(frames) * 4, 4);
  out.write("WAVEfmt ", 8);
  Put(out, 16, 4);
  Put(out, 1, 2);
  Put(out, 2, 2);
  Put(out, 48000, 4);
  Put(out, 48000 * 4, 4);
  Put(out, 4, 2);
  Put(out, 16, 2);
  out.write("data", 4);
  Put(out, static_cast<std::uint32_t>(frames) * 4, 4);
  for (int i = 0; i < frames; ++i) {
    const auto v =
        static_cast<std::int16_t>(9000.0 * std::sin(2.0 * 3.14159265 * 196.0 * i / 48000.0));
    Put(out, static_cast<std::uint16_t>(v), 2);
    Put(out, static_cast<std::uint16_t>(v), 2);
  }
  return path;
}

// A file that can't be opened reads as an empty string, so its absence shows up as a failed
// comparison.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts --engine in front, as main passes it on, and joins both streams in printed, output before
// errors.
int RunProbe(const std::vector<std::string>& args, std::string* printed = nullptr) {
  std::ostringstream out, err;
  std::vector<std::string> all = {"--engine"};
  all.insert(all.end(), args.begin(), args.end());
  const int status = Tubeforge::Probe::RunEngine(all, out, err);
  if (printed) *printed = out.str() + err.str();
  return status;
}

TEST(EngineRun, RendersAWaveThroughTheModuleAndKeepsItsState) {
  const fs::path in = ToneWave(24000), out = Folder() / "out.wav", again = Folder() / "again.wav";
  const fs::path state = Folder() / "state.xml";
  std::string printed;
  ASSERT_EQ(RunProbe({"--in", in.string(), "--out", out.string(), "--block", "333", "--params",
                      "--save-state", state.string()},
                     &printed),
            0)
      << printed;
  EXPECT_NE(printed.find("parameters: 22\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\n2,Gate Release,200.00 ms,"), std::string::npos) << printed;
  const std::string rendered = Bytes(out);
  // A 44-byte header, then two 4-byte floats per frame: 192044 bytes, so the render is exactly as
  // long as its input.
  ASSERT_EQ(rendered.size(), 44u + 24000u * 8u);
  EXPECT_EQ(rendered.substr(0, 4), "RIFF");
  float peak = 0.0f;
  for (std::size_t at = 44; at < rendered.size(); at += 4) {
    float v = 0.0f;
    std::memcpy(&v, rendered.data() + at, 4);
    // Checked before the maximum, because std::max(peak, NaN) returns peak and would hide a NaN.
    ASSERT_TRUE(std::isfinite(v));
    peak = std::max(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.01f);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(Bytes(state).rfind("<?xml", 0), 0u);
  // The saved state applied again, another block size: the same samples.
  ASSERT_EQ(RunProbe({"--state", state.string(), "--in", in.string(), "--out", again.string(),
                      "--block", "64"}),
            0);
  // Compares whole files, so neither the reloaded state nor blocks of 64 instead of 333 may change
  // a single bit.
  EXPECT_EQ(Bytes(again), rendered);
}

TEST(EngineRun, RefusesBadFilesAndOptionsLeavingTheOutput) {
  const fs::path out = Folder() / "kept.wav";
  { std::ofstream(out) << "earlier"; }
  // Carries the RIFF and WAVE tags but no complete chunk after them, so checking the tags alone
  // would not refuse it.
  const fs::path junk = Folder() / "junk.wav";
  { std::ofstream(junk) << "RIFF0000WAVEnothing"; }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--in", junk.string(), "--out", out.string()},
        {"--in", (Folder() / "missing.wav").string(), "--out", out.string()},
        {"--library", (Folder() / "missing.so").string(), "--params"},
        {"--rate", "100", "--params"},
        {"--in", junk.string()},
        {"--frobnicate", "1"}}) {
    std::string printed;
    EXPECT_EQ(RunProbe(args, &printed), 2) << args[0];
    EXPECT_NE(printed.find("tubeforge-probe: "), std::string::npos);
  }
  // Only the first two cases name this file as output; it must still hold its earlier text after
  // both refusals.
  EXPECT_EQ(Bytes(out), "earlier");
}

}  // namespace
