#pragma once
// Stands for an older mixer effect under a stomp or rack adapter: records every control change,
// update, format and reset the adapter makes, and passes the interleaved signal unchanged.

#include <utility>
#include <vector>

namespace StompTest {

struct RecordingMixerEffect {
  std::vector<std::pair<int, int>> sent;
  int updates = 0, starts = 0, stops = 0, formats = 0, channels = 1, rate = 0, processed = 0;
  float gain = 1.0f;  // what Process applies
  int SendController(int controller, int value) {
    sent.emplace_back(controller, value);
    return 0;
  }
  void UpdateParameters() { ++updates; }
  int Process(float* out, const float* in, int frames) {
    for (int i = 0; i < frames * channels; ++i) out[i] = gain * in[i];
    processed += frames;
    return frames;
  }
  void SetFormat(int channelCount, int sampleRate) {
    ++formats;
    channels = channelCount;
    rate = sampleRate;
  }
  void SetInputChannels(int) {}
  void Start() { ++starts; }
  void Rest() {}
  void Stop() { ++stops; }
  void CopyMeter(float* destination, int frames) const {
    for (int i = 0; i < frames; ++i) destination[i] = 0.5f;
  }
  // The last value sent to a controller, or -1.
  int Last(int controller) const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->first == controller) return it->second;
    return -1;
  }
};

}  // namespace StompTest
