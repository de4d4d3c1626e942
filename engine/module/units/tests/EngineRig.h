#pragma once
// A whole engine over a fresh document, for the units' tests: runs blocks of a test signal and
// reads engine values back. The registry layers live under a temporary folder of the program's
// own, so no test reads or writes a user's settings.

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/document/Document.h"
#include "engine/module/units/EngineMain.h"

namespace EngineTest {

inline const std::string& ConfigDir() {
  static const std::string dir = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tubeforge-units-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(path / "machine");
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    ::setenv("LUTEMILL_MACHINE_CONFIG_DIR", (path / "machine").c_str(), 1);
    return path.string();
  }();
  return dir;
}

struct Rig {
  Rig()
      : document((ConfigDir(), Vosk::VL2SPM::Document::Preferences::Shared())), engine(document) {}

  // `seconds` of a 220 Hz sine at `level` in blocks of 64 frames; returns the last block's left.
  std::vector<float> Run(float seconds, float level = 0.3f) {
    const int blocks = static_cast<int>(seconds * 44100.0f / 64.0f) + 1;
    std::vector<float> in(64), left(64), right(64);
    for (int b = 0; b < blocks; ++b) {
      for (int k = 0; k < 64; ++k)
        in[static_cast<std::size_t>(k)] =
            level * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(phase++) / 44100.0f);
      const float* ins[1] = {in.data()};
      float* outs[2] = {left.data(), right.data()};
      engine.Process(ins, outs, 64);
    }
    lastRight = right;
    return left;
  }
  float Get(const std::string& path) { return engine.GetFacade().GetParameter(path); }
  float State(const std::string& path, const std::string& label) {
    return engine.GetFacade().FindParameterValue(path, label);
  }
  // A document change as the editor makes it, under the document lock.
  void Set(Vosk::Application::DocView::Parameter& parameter, float value) {
    Vosk::MutexGuard guard(*document.GetMutex());
    parameter.SetValue(value, true);
  }

  Vosk::VL2SPM::Document::Main document;
  Vosk::VL2SPM::Engine::Main engine;
  std::vector<float> lastRight;
  long phase = 0;
};

// Another thread (standing for the editor) holds the document lock from construction until
// Release or destruction.
class DocumentLockHolder {
 public:
  explicit DocumentLockHolder(Vosk::Mutex& lock)
      : thread_([this, &lock] {
          Vosk::MutexGuard guard(lock);
          std::unique_lock<std::mutex> hold(handshake_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(hold, [this] { return done_; });
        }) {
    std::unique_lock<std::mutex> hold(handshake_);
    changed_.wait(hold, [this] { return held_; });
  }
  DocumentLockHolder(const DocumentLockHolder&) = delete;
  DocumentLockHolder& operator=(const DocumentLockHolder&) = delete;
  ~DocumentLockHolder() { Release(); }
  void Release() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(handshake_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex handshake_;
  std::condition_variable changed_;
  bool held_ = false, done_ = false;
  std::thread thread_;
};

inline float Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(x.size())));
}

}  // namespace EngineTest
