/*
 * Runs a single module, or one model of a selector, on a test signal and prints or stores what
 * comes out. Parse checks the whole command line and collects the actions as steps; Session then
 * builds the module inside a runner, applies the steps in the order given and writes a sample file
 * at the end if one was asked for. Module state and signal position carry over from one step to
 * the next, so the order of --set, --run and --read matters. Bad requests travel as Refusal up to
 * Run.
 */
#include "engine/probe/Probe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "engine/framework/ModuleSelector.h"
#include "engine/framework/ServiceModules.h"
#include "engine/models/stomps/BiquadFilter.h"
#include "engine/models/stomps/FilterZeroPole.h"
#include "engine/module/ModuleRunner.h"

namespace Tubeforge::Probe {

namespace {

using AudioEngine::Module;
using AudioEngine::ParameterBase;
using AudioEngine::VL2::Application::ModuleRegistry;
using AudioEngine::VL2::Application::ModuleRunner;

constexpr double kPi = 3.14159265358979323846;

// A message for the user and exit status 2.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Nine significant digits are enough to read a float back as exactly the same value; 0.1f prints
// as 0.100000001.
std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Accepts only text that is a finite number from start to end. "12x" fails on the unused x, "nan"
// and "inf" parse but fail the finite test, and "1e999" makes stod throw.
double ParseNumber(const std::string& text, const std::string& what) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || !std::isfinite(value))
    throw Refusal(what + ": not a number: '" + text + "'");
  return value;
}

// Anything ParseNumber reads as a whole value will do, so "1e3" is 1000 while "2.5" is refused.
// The upper limit keeps the cast inside 32 bits.
std::uint32_t ParseCount(const std::string& text, const std::string& what) {
  const double value = ParseNumber(text, what);
  if (value < 0 || value > 1e9 || value != std::floor(value))
    throw Refusal(what + ": not a whole count: '" + text + "'");
  return static_cast<std::uint32_t>(value);
}

// Empty pieces are kept: "64,,32" gives three parts, and the empty one is refused later as a
// number. Even an empty text yields one part, so callers may read parts[0].
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The signal every input reads, frame by frame across all runs.
class Source {
 public:
  // Gives silence; it lets Session hold a Source before its constructor assigns the real one.
  Source() = default;
  // Checks the whole description up front, so that Next has no errors to report.
  Source(const std::string& spec, float rate) : rate_(rate) {
    const std::vector<std::string> parts = Split(spec, ':');
    kind_ = parts[0];
    if (kind_ == "impulse" || kind_ == "step" || kind_ == "silence") {
      if (parts.size() != 1) throw Refusal("--input " + spec + ": takes no arguments");
    } else if (kind_ == "sine") {
      if (parts.size() != 3) throw Refusal("--input sine:HZ:AMP expected, got " + spec);
      frequency_ = ParseNumber(parts[1], "--input sine frequency");
      amplitude_ = ParseNumber(parts[2], "--input sine amplitude");
    } else if (kind_ == "noise") {
      if (parts.size() != 3) throw Refusal("--input noise:SEED:AMP expected, got " + spec);
      seed_ = ParseCount(parts[1], "--input noise seed");
      amplitude_ = ParseNumber(parts[2], "--input noise amplitude");
    } else if (kind_ == "f32") {
      // Cut from the full text and not taken from parts, so a path may contain colons.
      const std::string path = spec.substr(4);
      std::ifstream file(path, std::ios::binary);
      if (spec.size() <= 4 || !file) throw Refusal("--input f32: cannot read '" + path + "'");
      // The file is plain floats in the host's byte order. The loop ends at the first read that
      // gets fewer than four bytes, so a 10-byte file yields 2 samples.
      float sample;
      while (file.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples_.push_back(sample);
    } else {
      throw Refusal("--input: unknown signal '" + spec + "'");
    }
  }
  // Returns one frame and moves on by one. The count is not reset between runs, so an impulse
  // appears once in the whole session and not at the start of each --run.
  float Next() {
    const std::uint64_t n = frame_++;
    if (kind_ == "impulse") return n == 0 ? 1.0f : 0.0f;
    if (kind_ == "step") return 1.0f;
    // The phase comes from the frame number and not from a running sum, so rounding errors do not
    // build up. 441 Hz at a rate of 44100 reaches its first peak at frame 25, a quarter of a turn.
    if (kind_ == "sine")
      return static_cast<float>(amplitude_ *
                                std::sin(2.0 * kPi * frequency_ * static_cast<double>(n) / rate_));
    if (kind_ == "noise") {
      // Unsigned arithmetic wraps at 32 bits by definition, so the same seed gives the same noise
      // everywhere.
      seed_ = seed_ * 1664525u + 1013904223u;
      // Maps the full 32-bit range to -1 up to just below 1 before scaling: 0 gives -1 and
      // 2147483648 gives 0.
      return static_cast<float>(amplitude_ * (static_cast<double>(seed_) / 2147483648.0 - 1.0));
    }
    // Past the end of the file the signal continues as zeros, so a run may be longer than its
    // input, for example to hear a tail.
    if (kind_ == "f32") return n < samples_.size() ? samples_[n] : 0.0f;
    return 0.0f;
  }

 private:
  std::string kind_ = "silence";
  double rate_ = 44100.0;
  double frequency_ = 0.0;
  double amplitude_ = 0.0;
  std::uint32_t seed_ = 0;
  std::vector<float> samples_;
  std::uint64_t frame_ = 0;
};

// An action to carry out in its turn, as opposed to a setting that holds for the whole session.
// The argument is empty for --params.
struct Step {
  std::string option;
  std::string argument;
};

// Everything the command line says, already checked by Parse except for the keys, parameter names
// and step arguments, which are checked when they are used.
struct Options {
  float rate = 44100.0f;
  std::uint32_t slice = 64;
  // Host block lengths, repeating; empty for slices given directly.
  std::vector<std::uint32_t> blocks;
  // Exactly one of module and model is filled after Parse; Make and Session choose their path by
  // which one it is.
  std::string module;
  std::string model;
  std::string input = "silence";
  std::string output = "csv";
  std::vector<Step> steps;
};

// Settings may stand anywhere and the last one wins, while steps keep their order: "--run 64
// --rate 48000" runs at 48000.
Options Parse(const std::vector<std::string>& args) {
  Options options;
  // Needed because slice has a default: its value alone cannot tell whether the user asked for 64.
  bool sliceGiven = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& option = args[k];
    // The one option without an argument; for it the next word is left to be read as an option.
    const bool isFlag = option == "--params";
    if (!isFlag && k + 1 >= args.size()) throw Refusal(option + ": missing its argument");
    const std::string argument = isFlag ? std::string() : args[++k];
    if (option == "--rate") {
      const double rate = ParseNumber(argument, "--rate");
      if (rate < 1000.0 || rate > 384000.0) throw Refusal("--rate: out of range: " + argument);
      options.rate = static_cast<float>(rate);
    } else if (option == "--slice") {
      sliceGiven = true;
      options.slice = ParseCount(argument, "--slice");
      if (options.slice < 4 || options.slice > 64 || options.slice % 4 != 0)
        throw Refusal("--slice: a multiple of 4 from 4 to 64 expected, got " + argument);
    } else if (option == "--block") {
      // A second --block replaces the first list and does not extend it.
      options.blocks.clear();
      for (const std::string& part : Split(argument, ',')) {
        const std::uint32_t block = ParseCount(part, "--block");
        if (block < 1 || block > 4096)
          throw Refusal("--block: lengths from 1 to 4096 expected, got " + argument);
        options.blocks.push_back(block);
      }
    } else if (option == "--module") {
      options.module = argument;
    } else if (option == "--model") {
      options.model = argument;
    } else if (option == "--input") {
      options.input = argument;
    } else if (option == "--output") {
      options.output = argument;
    } else if (option == "--set" || option == "--run" || option == "--read" ||
               option == "--params" || option == "--coeffs") {
      options.steps.push_back({option, argument});
    } else {
      throw Refusal("unknown option '" + option + "'");
    }
  }
  if (!options.blocks.empty() && sliceGiven)
    throw Refusal("--slice and --block exclude each other");
  // Equal means both empty or both given, and either is refused.
  if (options.module.empty() == options.model.empty())
    throw Refusal("exactly one of --module FACTORYKEY and --model SETKEY:MODELKEY is needed");
  if (options.output != "csv" && options.output.rfind("f32:", 0) != 0)
    throw Refusal("--output: csv or f32:PATH expected, got " + options.output);
  return options;
}

// Builds the module only. For --model it passes the model key back unchecked, since the valid keys
// are states of a parameter on the module that is being made.
std::unique_ptr<Module> Make(const Options& options, const ModuleRegistry& registry,
                             std::string& modelKey) {
  if (!options.module.empty()) {
    const ModuleRegistry::Make* make = registry.Find(options.module);
    if (!make) throw Refusal("unknown factory key '" + options.module + "'");
    return (*make)();
  }
  // Split at the first colon, so the model key may hold further ones: "a:b:c" is set "a" and key
  // "b:c".
  const std::size_t colon = options.model.find(':');
  if (colon == std::string::npos) throw Refusal("--model: SETKEY:MODELKEY expected");
  const std::string setKey = options.model.substr(0, colon);
  modelKey = options.model.substr(colon + 1);
  const ModuleRegistry::Make* make = registry.FindModelSet(setKey);
  if (!make) throw Refusal("unknown model set '" + setKey + "'");
  return (*make)();
}

// Depth-first through composites and the current models of selectors.
Module* FindDescendant(Module& module, const std::string& name) {
  if (auto* composite = dynamic_cast<AudioEngine::ModuleStructured*>(&module)) {
    for (const auto& entry : composite->GetChildren()) {
      // A child is compared before its own descendants are searched, and the first match ends the
      // search. The same name further on is reached only by a path, as in Coefficients.
      if (entry.name == name) return entry.object.get();
      if (Module* found = FindDescendant(*entry.object, name)) return found;
    }
  }
  // A selector's current model is not compared by name, only searched. The models that are not
  // selected are not looked at, so the result depends on the choice made before.
  if (auto* selector = dynamic_cast<AudioEngine::ModuleSelectorBase*>(&module))
    if (Module* current = selector->GetCurrentModel()) return FindDescendant(*current, name);
  return nullptr;
}

// The engine's filters report through BiquadCoefficients; the model library's sections hold
// theirs in the same recurrence's form. A first-order section is the biquad whose second-order
// terms are zero, so the five columns read the same for every filter.
AudioEngine::BiquadCoefficients::Values CoefficientsOf(const Module& found,
                                                       const std::string& name) {
  if (const auto* filter = dynamic_cast<const AudioEngine::BiquadCoefficients*>(&found))
    return filter->Coefficients();
  if (const auto* section = dynamic_cast<const AudioEngine::Biquad*>(&found)) {
    const auto& c = section->GetCoefficients();
    return {c.b0, c.b1, c.b2, c.a1, c.a2};
  }
  if (const auto* section = dynamic_cast<const AudioEngine::ZeroPole*>(&found)) {
    const auto& c = section->GetCoefficients();
    return {c.b0, c.b1, 0.0f, c.a1, 0.0f};
  }
  throw Refusal("child '" + name + "' is not a filter");
}

// State names come first: a state whose name looks like a number is taken as the state, not as
// that number.
float ValueOf(const ParameterBase& parameter, const std::string& text, const std::string& name) {
  if (const float* state = parameter.GetStates().Find(text)) return *state;
  return static_cast<float>(ParseNumber(text, "--set " + name));
}

// Holds the module and the signal for the length of one command. It keeps a reference to the
// options, so they must outlive it; Run declares them first for that reason.
class Session {
 public:
  Session(const Options& options, const ModuleRegistry& registry, std::ostream& out)
      : options_(options), out_(out) {
    std::string modelKey;
    runner_ = std::make_unique<ModuleRunner>(Make(options, registry, modelKey), options.rate);
    source_ = Source(options.input, options.rate);
    if (!options.model.empty()) {
      // The cast makes no check at run time: it relies on each maker registered as a model set
      // building a selector.
      auto& selector = static_cast<AudioEngine::ModuleSelectorBase&>(runner_->Get());
      const ParameterBase* choice = selector.FindParameter(selector.ChoiceName());
      const float* state = choice ? choice->GetStates().Find(modelKey) : nullptr;
      // Covers both a missing choice parameter and a key that it has no state for.
      if (!state) throw Refusal("unknown model key '" + modelKey + "'");
      runner_->Set(selector.ChoiceName(), *state);
    }
    // This order fixes the columns of the output, and Emit addresses them by index.
    outputs_ = runner_->OutputNames();
  }

  void RunSteps() {
    for (const Step& step : options_.steps) {
      if (step.option == "--set")
        Set(step.argument);
      else if (step.option == "--run")
        RunFrames(ParseCount(step.argument, "--run"));
      else if (step.option == "--read")
        Read(step.argument);
      else if (step.option == "--params")
        Params();
      else if (step.option == "--coeffs")
        Coefficients(step.argument);
    }
  }

  // Replaces the file only once every sample is written.
  void Finish() {
    if (options_.output == "csv") return;
    const std::string path = options_.output.substr(4);
    // The overload with an error code does not throw. For a path that does not exist yet, status
    // reports "not found" and the code goes on to the rename way below.
    std::error_code absent;
    const std::filesystem::file_status status = std::filesystem::status(path, absent);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      // A device or a pipe takes the samples where it is: renaming over it would replace the
      // node itself (as root, /dev/null would become a plain file).
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(samples_.data()),
                 static_cast<std::streamsize>(samples_.size() * sizeof(float)));
      if (!file.flush()) throw Refusal("--output: cannot write '" + path + "'");
      return;
    }
    // Placed beside the target, so the rename stays within one file system.
    const std::string partial = path + ".partial";
    {
      std::ofstream file(partial, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(samples_.data()),
                 static_cast<std::streamsize>(samples_.size() * sizeof(float)));
      // The flush brings out errors of bytes still in the buffer, which write alone may not have
      // reported.
      if (!file.flush()) {
        // A separate code, so that trouble with removing the partial file does not take the place
        // of the real message.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw Refusal("--output: cannot write '" + path + "'");
      }
    }
    std::error_code failed;
    std::filesystem::rename(partial, path, failed);
    if (failed) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      throw Refusal("--output: cannot replace '" + path + "'");
    }
  }

 private:
  const ParameterBase& Parameter(const std::string& name) {
    const ParameterBase* parameter = runner_->Get().FindParameter(name);
    if (!parameter) throw Refusal("unknown parameter '" + name + "'");
    return *parameter;
  }
  void Set(const std::string& assignment) {
    // Only the first equals sign separates; any later one belongs to the value.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) throw Refusal("--set: NAME=VALUE expected");
    const std::string name = assignment.substr(0, equals);
    runner_->Set(name, ValueOf(Parameter(name), assignment.substr(equals + 1), name));
  }
  void RunFrames(std::uint32_t frames) {
    // In block mode the rule of 4 below does not apply, since host blocks may have any length from
    // 1.
    if (!options_.blocks.empty()) return RunBlocks(frames);
    // Slice is a multiple of 4 as well, so each piece is one too: 100 frames with a slice of 64
    // run as 64 and 36.
    if (frames % 4 != 0) throw Refusal("--run: a multiple of 4 frames expected");
    const std::vector<std::string> inputs = runner_->InputNames();
    for (std::uint32_t done = 0; done < frames;) {
      const std::uint32_t n = std::min(options_.slice, frames - done);
      for (std::uint32_t k = 0; k < n; ++k) {
        // Drawn once per frame, outside the loop over the inputs. A call per input would advance
        // the source several times and give each input a different signal.
        const float x = source_.Next();
        for (const std::string& name : inputs) runner_->In(name)[k] = x;
      }
      runner_->Run(n);
      // Has to happen before the next round, because each slice uses the buffers from index 0
      // again.
      for (std::uint32_t k = 0; k < n; ++k)
        Emit([&](std::size_t c) { return runner_->Out(outputs_[c])[k]; });
      done += n;
    }
  }
  void RunBlocks(std::uint32_t frames) {
    ModuleRunner::Signals inputs;
    // The whole signal is held in memory here, as StreamBlocks takes all frames in one call and
    // gives all outputs back together.
    std::vector<float> signal(frames);
    for (float& x : signal) x = source_.Next();
    for (const std::string& name : runner_->InputNames()) inputs[name] = signal;
    const ModuleRunner::Signals outputs = runner_->StreamBlocks(inputs, options_.blocks);
    for (std::uint32_t k = 0; k < frames; ++k)
      Emit([&](std::size_t c) { return outputs.at(outputs_[c])[k]; });
  }
  // One frame out, column c's sample given by `sample`.
  template <class Sample>
  void Emit(Sample&& sample) {
    // For csv the row goes out at once. Otherwise the samples are appended frame by frame, so two
    // outputs end up alternating in the file.
    std::string line;
    for (std::size_t c = 0; c < outputs_.size(); ++c) {
      const float y = sample(c);
      if (options_.output == "csv")
        line += (c ? "," : "") + Number(y);
      else
        samples_.push_back(y);
    }
    if (options_.output == "csv") out_ << line << '\n';
  }
  void Read(const std::string& name) {
    // Looked up before anything is printed: an unknown name leaves no half line behind.
    const float value = Parameter(name).GetValue();
    out_ << name << '=' << Number(value) << '\n';
  }
  void Params() {
    for (const auto& [name, parameter] : runner_->Get().GetParameters())
      out_ << name << ',' << Number(parameter->GetMinimum()) << ','
           << Number(parameter->GetMaximum()) << ',' << Number(parameter->GetDefault()) << ','
           << Number(parameter->GetValue()) << '\n';
  }
  void Coefficients(const std::string& child) {
    Module* found = &runner_->Get();
    // Follows a path such as "eq/low": "eq" is searched at any depth below the module, then "low"
    // at any depth below "eq". The min turns "no more slashes" into the end of the text; here the
    // parts are cut at 0 to 2 and 3 to 6, and at = 7 ends the loop. With <= an empty text is still
    // looked up once and so refused if nothing has that name.
    for (std::size_t at = 0; found && at <= child.size();) {
      const std::size_t slash = std::min(child.find('/', at), child.size());
      found = FindDescendant(*found, child.substr(at, slash - at));
      at = slash + 1;
    }
    if (!found) throw Refusal("unknown child '" + child + "'");
    const auto c = CoefficientsOf(*found, child);
    out_ << Number(c.b0) << ',' << Number(c.b1) << ',' << Number(c.b2) << ',' << Number(c.a1) << ','
         << Number(c.a2) << '\n';
  }

  const Options& options_;
  std::ostream& out_;
  std::unique_ptr<ModuleRunner> runner_;
  Source source_;
  std::vector<std::string> outputs_;
  // Filled only for f32 output and kept until Finish, so its size grows with the frames run.
  std::vector<float> samples_;
};

}  // namespace

int Run(const std::vector<std::string>& args, const ModuleRegistry& registry, std::ostream& out,
        std::ostream& err) {
  try {
    const Options options = Parse(args);
    Session session(options, registry, out);
    session.RunSteps();
    // Reached only if all steps succeeded, so a refused step leaves an existing output file alone.
    // Rows already printed as csv stay printed.
    session.Finish();
    out.flush();
    return 0;
  } catch (const Refusal& refusal) {
    // Flushed before the message, so that results printed so far come ahead of it when both
    // streams share a terminal.
    out.flush();
    err << "tubeforge-probe: " << refusal.what() << '\n';
    return 2;
  } catch (const std::exception& failure) {
    out.flush();
    err << "tubeforge-probe: " << failure.what() << '\n';
    // Status 1 sets failures inside the modules or the library apart from a wrong request, which
    // gives 2.
    return 1;
  }
}

}  // namespace Tubeforge::Probe
