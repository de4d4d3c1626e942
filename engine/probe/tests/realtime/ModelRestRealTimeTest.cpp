// Every model of every set, on the audio thread, through a slice of non-finite input (which
// brings it back to rest) and the slices after: no allocation, no free, no lock wait, no file
// call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/probe/tests/ModelVariants.h"

namespace {

using namespace ModelVariants;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

TEST(ModelRestRealTime, RestingAfterNonFiniteInputAllocatesNothing) {
  for (const char* set : {"ToneEq", "Preamp", "PowerAmp", "Stomp", "PostFx", "Units"})
    for (const Variant& variant : VariantsOf(set)) {
      auto runner = Start(variant, 44100.0f);
      std::vector<float*> inputs;
      for (const std::string& name : runner->InputNames()) inputs.push_back(runner->In(name));
      auto fill = [&](int slice) {
        for (float* in : inputs)
          for (int k = 0; k < 64; ++k)
            in[k] = slice == 1   ? (k % 2 ? std::numeric_limits<float>::quiet_NaN()
                                          : std::numeric_limits<float>::infinity())
                    : slice == 2 ? -std::numeric_limits<float>::infinity()
                                 : 0.25f * std::sin(0.1f * static_cast<float>(64 * slice + k));
      };
      fill(0);
      runner->Run(64);
      const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
        for (int slice = 1; slice < 12; ++slice) {
          fill(slice);
          runner->Run(64);
        }
      });
      EXPECT_EQ(counts.allocations, 0u) << variant.name;
      EXPECT_EQ(counts.frees, 0u) << variant.name;
      EXPECT_EQ(counts.locks, 0u) << variant.name;
      EXPECT_EQ(counts.fileCalls, 0u) << variant.name;
      const std::vector<std::string> outputs = runner->OutputNames();
      for (const std::string& name : outputs)
        EXPECT_TRUE(std::isfinite(runner->Out(name)[63])) << variant.name << " " << name;
    }
}

}  // namespace
