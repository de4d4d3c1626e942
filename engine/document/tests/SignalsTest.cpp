#include "engine/document/Signals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/document/Parameter.h"

namespace {

using namespace Vosk::Application::DocView;

TEST(Signal, SlotsRunInOrderAndChangesDuringAnEmissionTakeEffectAsPromised) {
  Signal<void(int)> signal;
  std::vector<std::string> calls;
  Connection second, late;
  signal.connect([&](int n) {
    calls.push_back("first " + std::to_string(n));
    if (n == 1) {
      second.disconnect();  // skipped in this very emission
      late = signal.connect([&](int m) { calls.push_back("late " + std::to_string(m)); });
      signal(2);  // nested: the disconnected slot stays out, the new one is in
    }
  });
  second = signal.connect([&](int n) { calls.push_back("second " + std::to_string(n)); });
  Connection self;
  self = signal.connect([&](int n) {
    calls.push_back("self " + std::to_string(n));
    self.disconnect();  // a slot may end its own connection while it runs
  });
  signal(1);
  signal(3);
  // The outer emission skips what the nested one disconnected and never reaches the late slot.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2", "self 2", "late 2", "first 3",
                                             "late 3"}));
  EXPECT_FALSE(second.connected());
  EXPECT_TRUE(late.connected());
  EXPECT_EQ(signal.num_slots(), 2u);
}

TEST(Signal, ADisconnectedSlotIsReleasedAtOnceSoNoEmissionFreesIt) {
  // The status refresh emits on the audio thread; a receiver that went away on the editor thread
  // must leave nothing there for that emission to free.
  Parameter meter;
  auto token = std::make_shared<int>(0);
  {
    Trackable receiver;
    receiver.Track(meter.Changed(), [token](Parameter*) { ++*token; });
    meter.SetValue(0.5f, true);
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);  // the slot and what it holds are gone with the receiver
  meter.SetValue(0.75f, true);
  EXPECT_EQ(*token, 1);

  Connection connection = meter.Changed().connect([token](Parameter*) {});
  connection.disconnect();
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(meter.Changed().num_slots(), 0u);
}

TEST(Signal, SurvivesItsOwnerGoingAwayDuringAnEmissionAndOutlivedConnections) {
  auto owner = std::make_unique<Parameter>();
  bool laterSlotRan = false;
  owner->Changed().connect([&](Parameter*) { owner.reset(); });
  owner->Changed().connect([&](Parameter*) { laterSlotRan = true; });
  Connection kept = owner->Changed().connect([](Parameter*) {});
  owner->Notify();  // AddressSanitizer reports any use of the freed slots here
  EXPECT_EQ(owner, nullptr);
  EXPECT_TRUE(laterSlotRan);
  EXPECT_FALSE(kept.connected());
  kept.disconnect();  // the signal is gone: nothing happens
  {
    Trackable outlives;
    auto parameter = std::make_unique<Parameter>();
    outlives.Track(parameter->Changed(), [](Parameter*) {});
  }  // the receiver ends after the parameter: its connection finds no signal
}

}  // namespace
