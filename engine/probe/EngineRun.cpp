/*
 * Drives a loaded engine module from the command line: it renders a WAV file through one process
 * and lists or saves that process's state. RunEngine reads the options, the input and the state
 * text first and only then builds a LoadedEngine, whose process table all later calls go through.
 * Sample rate, block size and channel counts are set before the state, and the state before the
 * first block. The parameter list and the saved state are taken after the render, so they show
 * what the run left behind. The helpers report failures by throwing EngineRefusal, which RunEngine
 * turns into a message and a status.
 */
#include "engine/probe/EngineRun.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "engine/module/interface/SPM2.h"
#include "platform/SharedLibrary.h"

namespace Tubeforge::Probe {

namespace {

using namespace Vosk::SPM2;

// Its text is shown to the user as it is, so each throw names the option or file concerned.
// RunEngine catches only this type; other exceptions pass on to its caller.
struct EngineRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The defaults also serve a run without --in: RunEngine then still reads channels and sets up the
// process with one input channel.
struct WaveFile {
  float rate = 44100.0f;
  int channels = 1;
  std::vector<float> samples;  // interleaved
};

// Reads four bytes, lowest first, whatever the host's byte order: 44 AC 00 00 in hex gives 44100.
// Each byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by 24
// as an int would run into the sign bit.
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Walks the chunks until the first data chunk and returns its samples as floats, nominally from -1
// to 1. Chunks of other kinds are stepped over, and whatever follows the data is not looked at.
WaveFile ReadWave(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EngineRefusal("--in: cannot read '" + path + "'");
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  // The length test comes first, so both comparisons stay inside the buffer. The size field
  // between the two tags is not used; the chunk walk relies on the real file length.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    throw EngineRefusal("--in: not a WAV file: '" + path + "'");
  WaveFile wave;
  int format = 0, bits = 0, frameBytes = 0;
  bool haveFormat = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = U32(&bytes[at + 4]);
    const std::size_t body = at + 8;
    // Written as a subtraction so that a huge size cannot wrap the sum. The loop condition
    // guarantees that body is not past the end, so the difference cannot go below zero.
    if (size > bytes.size() - body)
      throw EngineRefusal("--in: chunk past the end of '" + path + "'");
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      format = U16(&bytes[body]);
      wave.channels = U16(&bytes[body + 2]);
      wave.rate = static_cast<float>(U32(&bytes[body + 4]));
      frameBytes = U16(&bytes[body + 12]);
      bits = U16(&bytes[body + 14]);
      // 0xFFFE marks the extensible layout, where the real format code is the first two bytes of
      // the sub-format at offset 24. Those bytes exist only if the chunk has at least 26.
      if (format == 0xFFFE && size >= 26) format = U16(&bytes[body + 24]);
      haveFormat = true;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      // The sample width is known only from the format chunk, so the data cannot be decoded ahead
      // of it.
      if (!haveFormat) throw EngineRefusal("--in: data before format in '" + path + "'");
      const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
      const bool real = format == 3 && bits == 32;
      // Past this test bits is 16, 24 or 32, so step below cannot be 0. The frame size has to
      // agree with the other fields: stereo at 24 bits needs 2 * 24 / 8 = 6 bytes.
      if ((!pcm && !real) || wave.channels < 1 || wave.channels > 8 || !(wave.rate > 0.0f) ||
          frameBytes != wave.channels * bits / 8)
        throw EngineRefusal("--in: unsupported sample format in '" + path + "'");
      const int step = bits / 8;
      // Whole samples only; leftover bytes at the end of the chunk are dropped, which keeps the
      // four-byte reads below inside it.
      const std::size_t count = size / static_cast<std::size_t>(step);
      wave.samples.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = &bytes[body + i * static_cast<std::size_t>(step)];
        float v = 0.0f;
        if (real) {
          std::uint32_t word = U32(p);
          std::memcpy(&v, &word, 4);
        } else if (bits == 16) {
          // Through int16_t to get the sign back: 0xC000 is 49152 unsigned but -16384 signed,
          // which gives -0.5.
          v = static_cast<float>(static_cast<std::int16_t>(U16(p))) / 32768.0f;
        } else if (bits == 24) {
          // The three bytes go into the upper part of the word, so the sample's sign bit lands in
          // bit 31 and the 32-bit divisor fits. 0x400000 becomes 0x40000000, which is 0.5.
          const std::int32_t word = static_cast<std::int32_t>(
              (static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 24));
          v = static_cast<float>(word) / 2147483648.0f;
        } else {
          v = static_cast<float>(static_cast<std::int32_t>(U32(p))) / 2147483648.0f;
        }
        wave.samples[i] = v;
      }
      return wave;
    }
    // RIFF chunks start at even offsets and the padding byte is not counted in size: after a
    // 5-byte body the walk moves on by 6.
    at = body + size + (size & 1u);
  }
  throw EngineRefusal("--in: no samples in '" + path + "'");
}

void Put32(std::ostream& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}
void Put16(std::ostream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.write(b, 2);
}

// Writes a neighbouring .part file and renames it over path at the end, so a failed write leaves
// an existing file at path as it was.
void WriteWave(const std::string& path, float rate, const std::vector<float>& stereo) {
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    const auto dataBytes = static_cast<std::uint32_t>(stereo.size() * 4);
    file.write("RIFF", 4);
    // The bytes after this field: 4 for WAVE, 8 + 16 for the format chunk and 8 for the data
    // header make 36. Two stereo frames add 16, which gives 52.
    Put32(file, 36 + dataBytes);
    file.write("WAVEfmt ", 8);
    Put32(file, 16);
    // The format fields in file order: code 3 for IEEE float, 2 channels, the rate, bytes per
    // second (rate * 8), 8 bytes per frame and 32 bits per sample. A change to the sample type or
    // the channel count has to touch all that depend on it.
    Put16(file, 3);
    Put16(file, 2);
    Put32(file, static_cast<std::uint32_t>(std::lround(rate)));
    Put32(file, static_cast<std::uint32_t>(std::lround(rate)) * 8);
    Put16(file, 8);
    Put16(file, 32);
    file.write("data", 4);
    Put32(file, dataBytes);
    for (float v : stereo) {
      std::uint32_t word = 0;
      // Copies the float's bits, so Put32 can write them lowest byte first like the other fields.
      std::memcpy(&word, &v, 4);
      Put32(file, word);
    }
    // A stream stays failed after an error, so this one test covers the opening, each write and
    // the last buffered bytes. The enclosing scope then closes the file before the rename.
    if (!file.flush()) {
      std::filesystem::remove(temporary);
      throw EngineRefusal("--out: cannot write '" + path + "'");
    }
  }
  std::error_code failed;
  std::filesystem::rename(temporary, path, failed);
  if (failed) throw EngineRefusal("--out: cannot write '" + path + "'");
}

// Binary mode hands over the bytes unchanged, including a closing NUL if the file has one.
std::string ReadText(const std::string& path, const char* option) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EngineRefusal(std::string(option) + ": cannot read '" + path + "'");
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The whole text has to be a number: "512x" stops after 3 of its 4 characters and is refused. The
// range test is written as a negated "inside", so a NaN, for which both comparisons are false, is
// refused too.
double RangedNumber(const std::string& text, const std::string& what, double low, double high) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || !(value >= low && value <= high))
    throw EngineRefusal(what + ": expected a number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", got '" + text + "'");
  return value;
}

// The host table this program hands the engine: no tempo, automation ignored.
const Entry kHost[kHostEntries] = {
    reinterpret_cast<Entry>(+[](Table) { return 1; }),
    reinterpret_cast<Entry>(+[](Table) { return 0.0f; }),
    reinterpret_cast<Entry>(+[](Table, int, float, float) { return 0; })};

// Owns the library, the plug-in table and one process. The tables and functions come from the
// library, so library_ has to outlive them; the destructor's body runs before any member is
// destroyed.
class LoadedEngine {
 public:
  explicit LoadedEngine(const std::string& path) {
    if (!library_.Open(path)) throw EngineRefusal("--library: " + library_.Error());
    auto acquire = reinterpret_cast<AcquireFn>(library_.Symbol(kAcquireName));
    // Kept as a member because the destructor needs it. Both symbols must be present before either
    // is called.
    release_ = reinterpret_cast<ReleaseFn>(library_.Symbol(kReleaseName));
    if (!acquire || !release_)
      throw EngineRefusal("--library: '" + path + "' is not an engine module");
    int version = 0;
    plugin_ = acquire(kInterfaceVersion, &version);
    if (!plugin_) throw EngineRefusal("--library: the module refused interface version 1");
    process_ = At<PlugInFn::CreateProcess>(plugin_, kPlugInCreateProcess)(plugin_, kHost, 0);
    if (!process_) throw EngineRefusal("the module could not create a process");
  }
  ~LoadedEngine() {
    // The reverse of the order of creation: the process goes back to the plug-in that made it
    // while that plug-in still exists, and release_ comes last.
    if (process_) At<PlugInFn::DestroyProcess>(plugin_, kPlugInDestroyProcess)(plugin_, process_);
    if (plugin_) release_();
  }
  // Borrowed: the table must not be used after this object is gone.
  Table process() const { return process_; }

 private:
  quillfen::platform::SharedLibrary library_;
  ReleaseFn release_ = nullptr;
  Table plugin_ = nullptr;
  Table process_ = nullptr;
};

}  // namespace

int RunEngine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    std::string library = LM_TUBEFORGE_LIBRARY, state, saveState, in, outPath;
    double rate = 0.0;
    int block = 256;
    bool params = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string& option = args[k];
      // The switch that selects this mode may still be among the arguments, and it takes no value.
      if (option == "--engine") continue;
      if (option == "--params") {
        params = true;
        continue;
      }
      if (k + 1 >= args.size()) throw EngineRefusal(option + ": needs an argument");
      const std::string& value = args[++k];
      if (option == "--library")
        library = value;
      else if (option == "--state")
        state = value;
      else if (option == "--save-state")
        saveState = value;
      else if (option == "--rate")
        rate = RangedNumber(value, "--rate", 8000.0, 384000.0);
      else if (option == "--block")
        block = static_cast<int>(RangedNumber(value, "--block", 1.0, 65536.0));
      else if (option == "--in")
        in = value;
      else if (option == "--out")
        outPath = value;
      else
        throw EngineRefusal("unknown option '" + option + "'");
    }
    // The two differ only when exactly one was given. With neither, the engine is still loaded for
    // --params, --state or --save-state.
    if (in.empty() != outPath.empty()) throw EngineRefusal("--in and --out go together");

    WaveFile wave;
    if (!in.empty()) wave = ReadWave(in);
    // 0 stands for "not given"; it cannot clash with a real choice because RangedNumber refuses
    // rates below 8000.
    if (rate == 0.0) rate = in.empty() ? 44100.0 : wave.rate;
    const std::string stateText = state.empty() ? std::string() : ReadText(state, "--state");

    LoadedEngine session(library);
    const Table p = session.process();
    At<ProcessFn::SetSampleRate>(p, kProcessSetSampleRate)(p, static_cast<float>(rate));
    At<ProcessFn::SetInt>(p, kProcessSetBlockSize)(p, block);
    At<ProcessFn::SetInt>(p, kProcessSetInputChannels)(p, wave.channels >= 2 ? 2 : 1);
    At<ProcessFn::SetInt>(p, kProcessSetOutputChannels)(p, 2);
    if (!stateText.empty()) {
      std::string text = stateText;
      // The length passed on includes a closing NUL, so one is added unless the file already ends
      // in one: "abc" goes over as 4 bytes. An empty state file counts as no state.
      if (text.back() != '\0') text.push_back('\0');
      At<ProcessFn::SetState>(p, kProcessSetState)(p, text.data(), static_cast<int>(text.size()));
    }

    if (!in.empty()) {
      const auto channels = static_cast<std::size_t>(wave.channels);
      // Rounds down, so an unfinished last frame is left out: 7 samples in stereo make 3 frames.
      const std::size_t frames = wave.samples.size() / channels;
      std::vector<float> left(frames), right(frames), inL(frames), inR(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        inL[i] = wave.samples[i * channels];
        // Mono input is copied to both sides. With more than two channels only the first two are
        // read.
        inR[i] = wave.samples[i * channels + (channels >= 2 ? 1 : 0)];
      }
      int reserved = 0;
      for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(block)) {
        // The last block takes what is left: 1000 frames in blocks of 256 run as 256, 256, 256 and
        // 232.
        const int n =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - at));
        float* ins[2] = {inL.data() + at, inR.data() + at};
        float* outs[2] = {left.data() + at, right.data() + at};
        At<ProcessFn::ProcessBlock>(p, kProcessProcessBlock)(p, ins, outs, n, &reserved);
      }
      std::vector<float> stereo(frames * 2);
      for (std::size_t i = 0; i < frames; ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
      }
      WriteWave(outPath, static_cast<float>(rate), stereo);
      out << "rendered " << frames << " frames at " << rate << " Hz in blocks of " << block << "\n";
    }

    if (params) {
      const int count = At<ProcessFn::GetInt>(p, kProcessGetParameterCount)(p);
      out << "parameters: " << count << "\n";
      for (int i = 0; i < count; ++i)
        out << i << "," << At<ProcessFn::GetIndexedText>(p, kProcessGetParameterName)(p, i) << ","
            << At<ProcessFn::GetIndexedText>(p, kProcessGetParameterDisplay)(p, i) << ","
            << At<ProcessFn::GetIndexedFloat>(p, kProcessGetParameterValue)(p, i) << "\n";
    }
    if (!saveState.empty()) {
      void* buffer = nullptr;
      // The engine supplies the buffer, and it has to be copied out before the ReleaseState call
      // below. The length counts the closing NUL.
      const int length = At<ProcessFn::GetState>(p, kProcessGetState)(p, &buffer);
      std::ofstream file(saveState, std::ios::binary | std::ios::trunc);
      // The text without its closing NUL.
      if (length > 0) file.write(static_cast<const char*>(buffer), length - 1);
      // Comes before the test of the file, so that a failed write does not skip the release.
      At<ProcessFn::Notify>(p, kProcessReleaseState)(p);
      if (!file.flush()) throw EngineRefusal("--save-state: cannot write '" + saveState + "'");
    }
    return 0;
  } catch (const EngineRefusal& refused) {
    err << "tubeforge-probe: " << refused.what() << "\n";
    return 2;
  }
}

}  // namespace Tubeforge::Probe
