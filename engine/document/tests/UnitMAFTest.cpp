/*
 * Runs the unit and its adapters against a facade that records every send, so each test can
 * compare the exact sequence of names and values. Adding a sending adapter transfers the
 * parameter's current value at once. After that, notified changes flow from the parameter through
 * its signal to the facade. Status adapters work the other way: Update pulls engine values into
 * their parameters. The unit owns its adapters, and removing one, or ending the unit, cuts its
 * connections.
 */
#include "engine/document/UnitView.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/document/Document.h"
#include "engine/document/tests/DocumentTestKit.h"

namespace {

using namespace Vosk::Application::DocView;
using Sent = std::vector<std::pair<std::string, float>>;

// Sets the value without notification, so a listener that is already connected does not see this
// setup step.
Parameter& KnobOf(Parameter& p, float min, float max, float value) {
  p.SetRange(RangeFloat(min, max));
  p.SetValue(value, false);
  return p;
}

TEST(UnitMAF, ParamSendsAtOnceOnNotifiedChangesAndOnSync) {
  DocumentTest::RecordingFacade facade;
  Parameter gain;
  KnobOf(gain, 0.0f, 10.0f, 2.0f);
  UnitMAF unit(&facade, "AmpModuleA");
  auto* adapter = static_cast<AdapterMAF*>(unit.AddParam("Gain_Amp_AmpModuleA", gain));
  // Adding the adapter has already sent 2, so this notified change is the second entry.
  gain.SetValue(3.0f, true);
  gain.SetValue(4.0f, false);  // silent until the next Sync
  EXPECT_EQ(facade.sent, (Sent{{"Gain_Amp_AmpModuleA", 2.0f}, {"Gain_Amp_AmpModuleA", 3.0f}}));
  adapter->Sync();
  EXPECT_EQ(facade.sent.back(), (std::pair<std::string, float>{"Gain_Amp_AmpModuleA", 4.0f}));

  // Blocking stops both routes, the notified change and the explicit Sync, so the count stays at
  // the three sends of 2, 3 and 4.
  adapter->SetBlocked(true);
  gain.SetValue(5.0f, true);
  adapter->Sync();
  EXPECT_EQ(facade.sent.size(), 3u);

  Parameter level;
  KnobOf(level, 0.0f, 10.0f, 1.0f);
  // The conversion is 20 * log10(value): 1 becomes 0 dB on adding, and 10 becomes 20 dB below.
  unit.AddParamConverted("Level", level, ConverterdB());
  EXPECT_NEAR(facade.sent.back().second, 0.0f, 1e-6f);
  level.SetValue(10.0f, true);
  EXPECT_NEAR(facade.sent.back().second, 20.0f, 1e-5f);
  // The second argument comes first in the joined name.
  EXPECT_EQ(JoinWithUnderscore("Input", "Threshold"), "Threshold_Input");
}

TEST(UnitMAF, EnumSendsTheTableValueAndNothingOutsideTheTable) {
  DocumentTest::RecordingFacade facade;
  Parameter mode;
  KnobOf(mode, -5.0f, 10.0f, 0.0f);  // wider than the table, to reach outside it
  UnitMAF unit(&facade, "RackModuleA");
  const float values[] = {0.0f, 3.0f, 1.0f, 4.0f, 2.0f};
  unit.AddParamEnumArray("Mode", mode, values, 5);
  // The value is cut down to an index, not rounded: 1.9 picks entry 1, which is 3, where rounding
  // would pick entry 2 and send 1. Index 4 sends 2, while 5 and -1 lie outside the five entries
  // and send nothing.
  mode.SetValue(1.9f, true);
  mode.SetValue(4.0f, true);
  mode.SetValue(5.0f, true);
  mode.SetValue(-1.0f, true);
  EXPECT_EQ(facade.sent, (Sent{{"Mode", 0.0f}, {"Mode", 3.0f}, {"Mode", 2.0f}}));

  // These must be in place before the adapter is added, because adding already sends the value for
  // state 1, "Type/Plate", which is 9.
  facade.stateValues = {{"Type/Spring", 7.0f}, {"Type/Plate", 9.0f}};
  Parameter type;
  KnobOf(type, 0.0f, 1.0f, 1.0f);
  const char* const states[] = {"Spring", "Plate"};
  unit.AddParamEnum("Type", type, states, 2);
  type.SetValue(0.0f, true);
  EXPECT_EQ(facade.sent.back(), (std::pair<std::string, float>{"Type", 7.0f}));
  EXPECT_EQ(facade.sent[facade.sent.size() - 2], (std::pair<std::string, float>{"Type", 9.0f}));
}

TEST(UnitMAF, UpdateReadsStatusesInOrderAndABlockedOneLeavesItsParameter) {
  DocumentTest::RecordingFacade facade;
  facade.engineValues = {{"Meter", 0.5f}, {"Status", 1.0f}};
  Parameter meter, status;
  KnobOf(meter, 0.0f, 1.0f, 0.0f);
  KnobOf(status, 0.0f, 1.0f, 0.0f);
  // The listeners are connected meter first but the adapters are added status first, so the
  // recorded order can only come from the adapters.
  std::vector<std::string> order;
  meter.Changed().connect([&](Parameter*) { order.push_back("meter"); });
  status.Changed().connect([&](Parameter*) { order.push_back("status"); });
  UnitMAF unit(&facade, "Input");
  unit.Update();  // no status adapters yet
  EXPECT_EQ(facade.reads, 0);
  unit.AddParamStatus("Status", status);
  Adapter* meterAdapter = unit.AddParamStatus("Meter", meter);
  EXPECT_EQ(facade.reads, 0);  // no initial transfer
  unit.Update();
  EXPECT_EQ(order, (std::vector<std::string>{"status", "meter"}));

  // A blocked adapter does not even read the engine: this Update adds one read, and the meter
  // keeps 0.5 although the engine now holds 0.9.
  meterAdapter->SetBlocked(true);
  facade.engineValues["Meter"] = 0.9f;
  unit.Update();
  EXPECT_EQ(meter.GetValue(), 0.5f);
  unit.RemoveAdapter(meterAdapter);
  unit.RemoveAdapter(nullptr);
  unit.Update();               // the removed adapter is no longer refreshed
  EXPECT_EQ(facade.reads, 4);  // two, then the status alone twice
}

TEST(UnitMAF, AnAdapterAddedTwiceIsDeletedOnceAndItsConnectionsEnd) {
  DocumentTest::RecordingFacade facade;
  Parameter p;
  UnitMAF unit(&facade, "Output");
  // The unit takes ownership of the raw pointer. Building the adapter directly and adding it sends
  // nothing, as the empty record at the end shows.
  auto* adapter = new AdapterMAFParam(p, &facade, "Master");
  unit.AddAdapter(adapter);
  unit.AddAdapter(adapter);
  unit.RemoveAdapter(adapter);  // AddressSanitizer reports a second delete
  p.SetValue(0.5f, true);
  EXPECT_TRUE(facade.sent.empty());
}

TEST(UnitMAF, CabinetLoadSendsUpdateOffThenTheModelsThenUpdateOn) {
  using namespace Vosk::VL2SPM::Document;
  Main document(DocumentTest::TestPreferences());
  DocumentTest::RecordingFacade facade;
  {
    UnitMAF unit(&facade, "CabModuleA");
    CabModule& cab = document.cabA;
    // Each entry equals its index, so the values sent show directly which list position the
    // preset's names were resolved to.
    const float cabinets[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    unit.AddParam("Update_Cabinet_CabModuleA", cab.Update);
    unit.AddParamEnumArray("Model_Cabinet_CabModuleA", cab.CabinetModel, cabinets, 16);
    unit.AddParamEnumArray("Mic_Cabinet_CabModuleA", cab.MicModel, cabinets, 6);
    // Drops the three initial transfers, leaving only what the load sends.
    facade.sent.clear();
    std::istringstream preset(
        "<?xml version=\"1.0\" ?><Preset><CabA CabinetModel=\"1x12 Bass\" "
        "MicModel=\"Dynamic 57\" /></Preset>");
    document.Load(preset);
    EXPECT_EQ(facade.sent, (Sent{{"Update_Cabinet_CabModuleA", 0.0f},
                                 {"Model_Cabinet_CabModuleA", 15.0f},
                                 {"Mic_Cabinet_CabModuleA", 3.0f},
                                 {"Update_Cabinet_CabModuleA", 1.0f}}));
  }
  facade.sent.clear();
  document.cabA.CabinetModel.SetValue(2.0f, true);  // the unit is gone: nothing is sent
  EXPECT_TRUE(facade.sent.empty());
}

}  // namespace
