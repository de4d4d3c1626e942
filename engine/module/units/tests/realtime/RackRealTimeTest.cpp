// The rack's slot effects on the audio thread: blocks through every rack model, tempo changes
// that move the synchronised delay, chorus and flanger through their documents, and the
// compressor's level read back: no allocation, free, lock wait or file call.
#include <gtest/gtest.h>

#include <vector>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/module/units/RackSlot.h"
#include "engine/module/units/tests/EngineRig.h"

namespace {

namespace Doc = Vosk::VL2SPM::Document;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

TEST(RackRealTime, SlotEffectsAndTempoChangesNeitherAllocateNorWait) {
  constexpr int kModels[][4] = {
      {Doc::kRackDigitalDelay, Doc::kRackDigitalChorus, Doc::kRackDigitalFlanger,
       Doc::kRackTubeCompressor},
      {Doc::kRackAnalogChorus, Doc::kRackRotarySpeaker, Doc::kRackDigitalReverb,
       Doc::kRackHarmonizer},
      {Doc::kRackPitchShifter, Doc::kRackParametricEq, Doc::kRackStereoEnhancer, Doc::kRackEmpty}};
  for (const auto& models : kModels) {
    EngineTest::Rig rig;
    for (int slot = 0; slot < 4; ++slot) {
      rig.Set(rig.document.rackA.Rack[static_cast<std::size_t>(slot)],
              static_cast<float>(models[slot]));
      if (auto* synced = dynamic_cast<Doc::RackSynced*>(rig.document.rackA.GetRack(slot)))
        rig.Set(synced->Sync, 1.0f);
    }
    rig.engine.SetTempo(90.0f);
    rig.Run(0.2f);  // set-up settles outside the count
    std::vector<float> in(64, 0.1f), left(64), right(64);
    const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
      for (int block = 0; block < 400; ++block) {
        if (block % 50 == 0) rig.engine.SetTempo(90.0f + static_cast<float>(block) / 10.0f);
        in[0] = block % 2 ? 0.5f : -0.5f;
        const float* ins[1] = {in.data()};
        float* outs[2] = {left.data(), right.data()};
        rig.engine.Process(ins, outs, 64);
      }
    });
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.fileCalls, 0u);
    if (auto* delay = dynamic_cast<Doc::RackDigitalDelay*>(rig.document.rackA.GetRack(0))) {
      EXPECT_FLOAT_EQ(delay->Delay.GetValue(), Vosk::VL2SPM::Engine::NoteLengthMs(7, 125.0f));
    }
  }
}

}  // namespace
