#include "platform/vst/VstScan.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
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
  AEffect* effect = library.mainEntry()(&checkHost);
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
  std::vector<float> buffers[4];
  for (auto& b : buffers) b.assign(kBlockFrames, 0.0f);
  float* in[kChannels] = {buffers[0].data(), buffers[1].data()};
  float* out[kChannels] = {buffers[2].data(), buffers[3].data()};
  for (int block = 0; block < kBlocks; ++block) {
    for (int i = 0; i < kBlockFrames; ++i)
      buffers[0][size_t(i)] = buffers[1][size_t(i)] =
          0.25f * std::sin(float(block * kBlockFrames + i) * 0.0627f);
    effect->processReplacing(effect, in, out, kBlockFrames);
  }
  stage(4);
  dispatch(effect, effMainsChanged, 0, 0);
  dispatch(effect, effClose);
  stage(5);
  library.unload();
  writeLine(outputFd, std::string("usable ") + name);
  return 0;
}

}  // namespace Vst::Scan
