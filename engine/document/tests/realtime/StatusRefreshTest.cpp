// The status refresh that the audio thread runs after each block, under the try-locked document
// lock, must not allocate, free, lock or touch a file: not with the editor's listeners connected,
// not the first time, and not when the lock is busy and the refresh is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/realtime/AudioThreadProbe.h"
#include "engine/document/Document.h"
#include "engine/document/UnitView.h"
#include "engine/document/tests/DocumentTestKit.h"

namespace {

using namespace Vosk::Application::DocView;
using namespace Vosk::VL2SPM::Document;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

// Engine values that move every block, read without allocating.
class MovingFacade : public DocumentTest::RecordingFacade {
 public:
  float GetParameter(const std::string& parameter) override {
    return DocumentTest::RecordingFacade::GetParameter(parameter) + level;
  }
  float level = 0.0f;
};

// Stands for the editor's adapters: they store what the audio thread wrote and the editor picks
// it up on its own thread.
class EditorPickUp : public Adapter {
 public:
  explicit EditorPickUp(Parameter& parameter) : Adapter(parameter) {
    Track(parameter.Changed(), [this](Parameter* p) { shown.store(p->GetValue()); });
  }
  std::atomic<float> shown{0.0f};
};

struct Rig {
  Rig() : document(DocumentTest::TestPreferences()), unit(&facade, "Engine") {
    facade.engineValues = {{"Meter_Amp", 10.0f}, {"Gate_Input", 0.0f}, {"Note_Tuner", 3.0f}};
    std::vector<std::pair<std::string, Parameter*>> statuses = {
        {"Meter_Amp", &document.ampA.Meter},
        {"Meter_Amp_B", &document.ampB.Meter},
        {"Gate_Input", &document.input.GateStatus},
        {"Level_Input", &document.input.InputLevelMeter},
        {"Left_Output", &document.output.OutputLevelMeterL},
        {"Right_Output", &document.output.OutputLevelMeterR},
        {"Note_Tuner", &document.tuner.Note},
        {"Cents_Tuner", &document.tuner.Cents},
        {"Meter0_Rack", &document.rackA.RackMeter[0]}};
    for (auto& [name, parameter] : statuses) {
      unit.AddParamStatus(name, *parameter);
      editor.AddAdapter(new EditorPickUp(*parameter));
    }
    // One listener that went away leaves a dead connection behind in the meter's signal.
    auto* gone = new EditorPickUp(document.ampA.Meter);
    editor.AddAdapter(gone);
    editor.RemoveAdapter(gone);
  }

  // What the engine does after each block.
  void AfterBlock() {
    facade.level += 0.25f;
    if (document.GetMutex()->TryLock()) {
      unit.Update();
      document.GetMutex()->Unlock();
    }
  }

  Main document;
  MovingFacade facade;
  UnitMAF unit;
  UnitView editor;
};

TEST(StatusRefresh, NeitherAllocatesNorWaitsUnderTheTryLockedDocumentLock) {
  Rig rig;
  const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
    for (int block = 0; block < 16; ++block) rig.AfterBlock();
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.fileCalls, 0u);
  // Not even the connection of the listener that went away is freed here.
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_FLOAT_EQ(rig.document.ampA.Meter.GetValue(), 14.0f);  // the values did move
  EXPECT_FLOAT_EQ(rig.document.tuner.Note.GetValue(), 7.0f);
}

TEST(StatusRefresh, IsSkippedWithoutWaitingWhileTheEditorHoldsTheLock) {
  Rig rig;
  std::mutex handshake;
  std::condition_variable changed;
  bool held = false, done = false;
  std::thread editor([&] {
    rig.document.GetMutex()->Lock();
    std::unique_lock<std::mutex> lock(handshake);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return done; });
    rig.document.GetMutex()->Unlock();
  });
  {
    std::unique_lock<std::mutex> lock(handshake);
    changed.wait(lock, [&] { return held; });
  }
  const AudioThreadCounts counts = AudioThreadProbe::CountOnNewThread([&] {
    for (int block = 0; block < 4; ++block) rig.AfterBlock();
  });
  {
    std::lock_guard<std::mutex> lock(handshake);
    done = true;
  }
  changed.notify_all();
  editor.join();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(rig.document.ampA.Meter.GetValue(), 0.0f);  // nothing was refreshed
  rig.AfterBlock();
  EXPECT_FLOAT_EQ(rig.document.ampA.Meter.GetValue(), 11.25f);
}

}  // namespace
