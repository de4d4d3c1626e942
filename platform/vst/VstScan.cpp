#include "platform/vst/VstScan.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vst/VstHost.h"

namespace Vst::Scan {

namespace {

void writeLine(int fd, const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  const char* at = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= size_t(n);
  }
}

// The host a plug-in meets in the check: the rate and block the blocks run at, nothing else.
IntPtr checkHost(AEffect*, Int32 opcode, Int32, IntPtr, void*, float) {
  switch (opcode) {
    case audioMasterVersion:
      return kInterfaceVersion;
    case audioMasterGetSampleRate:
      return 44100;
    case audioMasterGetBlockSize:
      return kBlockFrames;
    default:
      return 0;
  }
}

// The processes whose parent is this one (with the checker a subreaper, whatever the plug-in
// started and left behind comes back here).
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    std::getline(stat, text);
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
      found.push_back(pid_t(pid));
  }
  closedir(proc);
  return found;
}

// Ends every process the plug-in started, and theirs as they come back; how many there were.
int endDescendants() {
  int ended = 0;
  for (int round = 0; round < 64; ++round) {
    const std::vector<pid_t> found = children();
    if (found.empty()) break;
    for (pid_t pid : found) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ++ended;
    }
  }
  return ended;
}

// Guard zones around every audio block handed to the plug-in: a bit pattern no arithmetic
// writes (a signalling NaN with a payload), checked after every call.
constexpr int kGuardFrames = 64;
constexpr std::uint32_t kGuardBits = 0x7fa5c3e1u;

float guardValue() {
  float value;
  std::memcpy(&value, &kGuardBits, sizeof value);
  return value;
}

struct GuardedBlock {
  std::vector<float> storage = std::vector<float>(kBlockFrames + 2 * kGuardFrames, guardValue());
  float* data() { return storage.data() + kGuardFrames; }
  // Where the guard zones were written: "before" or "past the end of", or null when intact.
  const char* damage() const {
    for (int i = 0; i < kGuardFrames; ++i) {
      std::uint32_t before, after;
      std::memcpy(&before, &storage[size_t(i)], sizeof before);
      std::memcpy(&after, &storage[size_t(kGuardFrames + kBlockFrames + i)], sizeof after);
      if (after != kGuardBits) return "past the end of";
      if (before != kGuardBits) return "before";
    }
    return nullptr;
  }
};

}  // namespace

int checkHere(const std::string& path, int outputFd) {
  const auto stage = [&](int step) { writeLine(outputFd, std::string("stage ") + kStages[step]); };
  const auto refuse = [&](const std::string& reason) {
    writeLine(outputFd, "refused " + reason);
    return 1;
  };
  stage(0);
  PluginLibrary library;
  if (!library.load(path)) return refuse("it cannot be loaded: " + library.error());
  stage(1);
  const pid_t checker = getpid();
  AEffect* effect = library.mainEntry()(&checkHost);
  // A copy of this process made inside the entry goes no further than the entry did.
  if (getpid() != checker) _exit(0);
  if (endDescendants() > 0)
    return refuse("it started a process of its own while starting (its entry function)");
  const std::string refusal = refusalOf(effect, kChannels);
  if (!refusal.empty()) return refuse(refusal);
  stage(2);
  dispatch(effect, effOpen);
  dispatch(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
  dispatch(effect, effSetBlockSize, 0, kBlockFrames);
  char name[256] = {};
  dispatch(effect, effGetEffectName, 0, 0, name);
  name[255] = 0;
  dispatch(effect, effMainsChanged, 0, 1);
  stage(3);
  GuardedBlock buffers[2 * kChannels];
  float* in[kChannels] = {buffers[0].data(), buffers[1].data()};
  float* out[kChannels] = {buffers[2].data(), buffers[3].data()};
  for (int block = 0; block < kBlocks; ++block) {
    for (int i = 0; i < kBlockFrames; ++i)
      in[0][i] = in[1][i] = 0.25f * std::sin(float(block * kBlockFrames + i) * 0.0627f);
    effect->processReplacing(effect, in, out, kBlockFrames);
    // A plug-in that writes outside the blocks it was given corrupts whatever a host keeps
    // beside them; here only the zones around them.
    for (int b = 0; b < 2 * kChannels; ++b)
      if (const char* where = buffers[b].damage())
        return refuse(std::string("it wrote ") + where + " the " +
                      (b < kChannels ? "input" : "output") + " block of channel " +
                      std::to_string(b % kChannels + 1) + " while processing audio");
  }
  stage(4);
  dispatch(effect, effMainsChanged, 0, 0);
  dispatch(effect, effClose);
  stage(5);
  library.unload();
  if (endDescendants() > 0)
    return refuse("it started a process of its own that was still running after it closed");
  writeLine(outputFd, std::string("usable ") + name);
  return 0;
}

}  // namespace Vst::Scan
