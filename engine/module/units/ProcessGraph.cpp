/*
 * Describes the engine's signal graph as a record of named modules and the links between their
 * ports; no audio runs here. Build lists the modules, wires them and copies out the result. The
 * signal runs from the input gain, gate and tuner through the stomp stage, the amps, the cabinets
 * and the rack stage to the master gain, in mono up to the cabinets and in stereo after them. The
 * units address parameters by these module names, so a renamed module needs the same change there.
 */
#include "engine/module/units/ProcessGraph.h"

#include <functional>

namespace Vosk::VL2SPM::Engine {

namespace {
// Instance names inside a unit: local name, "_", unit name.
std::string In(const std::string& local, const std::string& unit) { return local + "_" + unit; }
// For the unit "Tuner" this gives "Volume_PanVolume_Tuner", the module behind the tuner unit's
// path "Gain_Volume_PanVolume_Tuner".
std::string VolumeOf(const std::string& unit) { return "Volume_PanVolume_" + unit; }
// The level module of the stereo sections, the cabinets and racks; the mono sections use VolumeOf.
std::string PanVolumeOf(const std::string& unit) { return "PanVolume_" + unit; }

using StageLink = std::function<void(const std::string& from, const std::string& output,
                                     const std::string& to, const std::string& input)>;

// The stomp and the rack stages share one arrangement of their two units: the splitter feeds A
// and, beside it, the adder; A's level feeds a second splitter whose first output leaves the stage
// and whose second joins the adder; the adder feeds B, whose level leaves the stage beside A's.
// So B takes A in series or the stage's input in parallel, as the routers' balances set.
void WireStage(const StageLink& link, const std::string& splitter, const std::string& a,
               const std::string& levelA, const std::string& between, const std::string& adder,
               const std::string& b, const std::string& levelB, const std::string& join) {
  // Port names come without a channel, since the stereo link adds "L" or "R" itself. All module
  // arguments are plain strings, so the compiler does not notice two of them swapped.
  link(splitter, "Out1", a, "In");
  link(splitter, "Out2", adder, "In1");
  link(a, "Out", levelA, "In");
  link(levelA, "Out", between, "In");
  link(between, "Out1", join, "In1");
  // The adder has the stage's own input on "In1" and A's level on "In2"; its routing mode
  // therefore chooses between parallel and series for B.
  link(between, "Out2", adder, "In2");
  link(adder, "Out", b, "In");
  link(b, "Out", levelB, "In");
  link(levelB, "Out", join, "In2");
}
}  // namespace

ProcessGraph::ProcessGraph() = default;

void ProcessGraph::Build(AudioEngine::ProcessGraphRecord& record) {
  // Starts from an empty record, so a second Build does not list modules and links twice.
  graph_ = {};
  CreateRouters();
  Wire();
  record = graph_;
}

void ProcessGraph::AddModule(const std::string& key, const std::string& name) {
  graph_.modules.push_back({key, name});
}

void ProcessGraph::Connect(const std::string& from, const std::string& output,
                           const std::string& to, const std::string& input) {
  graph_.connections.push_back({from, output, to, input});
}

// Lists every module of the graph, not just the routers. The first argument is a key that
// ModuleCreators must know, the second the instance name that Wire and the units' parameter paths
// use.
void ProcessGraph::CreateRouters() {
  AddModule("Gain", In("Volume", input_));
  AddModule("LedMeter", In("Meter", input_));
  AddModule("NoiseGate", In("NoiseGate", input_));
  AddModule("Tuner", tuner_);
  AddModule("Gain", VolumeOf(tuner_));
  AddModule("Router1to2Mono", mainSplitter_);
  AddModule("Stomps", stompA_);
  AddModule("Gain", VolumeOf(stompA_));
  AddModule("Router1to2Mono", stompSplitter_);
  AddModule("Router2to1Mono", stompAdder_);
  AddModule("Stomps", stompB_);
  AddModule("Gain", VolumeOf(stompB_));
  AddModule("Router2to2Mono", adderSplitter1_);
  for (const std::string* amp : {&ampA_, &ampB_}) {
    AddModule("Amp", *amp);
    AddModule("VuMeter", In("Meter", *amp));
    AddModule("Gain", VolumeOf(*amp));
  }
  AddModule("Router2to2Mono", adderSplitter2_);
  for (const std::string* cab : {&cabA_, &cabB_}) {
    AddModule("Convolver", *cab);
    AddModule("Ambience", In("Ambience", *cab));
    AddModule("PanVolume", PanVolumeOf(*cab));
  }
  // From here on the routers are the stereo types, because the cabinets' ambience modules put out
  // two channels.
  AddModule("Router2to2Stereo", adderSplitter3_);
  AddModule("PostFx", rackA_);
  AddModule("PanVolume", PanVolumeOf(rackA_));
  AddModule("Router1to2Stereo", rackSplitter_);
  AddModule("Router2to1Stereo", rackAdder_);
  AddModule("PostFx", rackB_);
  AddModule("PanVolume", PanVolumeOf(rackB_));
  AddModule("Router2to1Stereo", mainAdder_);
  AddModule("GainStereo", In("Master", output_));
  AddModule("LedMeter", In("MeterL", output_));
  AddModule("LedMeter", In("MeterR", output_));
}

void ProcessGraph::Wire() {
  using Link = AudioEngine::ProcessGraphRecord::PortLink;
  // The engine's input goes to five ports under one outer name: "In" of the input volume and
  // "InDry" of both stomp and both rack modules. Those four thus also get the signal as it was
  // before input gain and gate.
  for (const std::string& dry : {In("Volume", input_), stompA_, stompB_, rackA_, rackB_})
    graph_.inputLinks.emplace("In", Link{dry, dry == In("Volume", input_) ? "In" : "InDry"});
  graph_.outputLinks.emplace("OutL", Link{In("Master", output_), "OutL"});
  graph_.outputLinks.emplace("OutR", Link{In("Master", output_), "OutR"});

  const std::string volumeIn = In("Volume", input_), gate = In("NoiseGate", input_);
  // The meter taps the signal after the input gain but before the gate, so it still shows what the
  // gate holds back.
  Connect(volumeIn, "Out", In("Meter", input_), "In");
  Connect(volumeIn, "Out", gate, "In");
  Connect(gate, "Out", tuner_, "In");
  Connect(tuner_, "Out", VolumeOf(tuner_), "In");
  Connect(VolumeOf(tuner_), "Out", mainSplitter_, "In");
  const StageLink mono = [this](const std::string& from, const std::string& output,
                                const std::string& to,
                                const std::string& input) { Connect(from, output, to, input); };
  // The stage ends at adderSplitter1_, with A's level on "In1" and B's on "In2".
  WireStage(mono, mainSplitter_, stompA_, VolumeOf(stompA_), stompSplitter_, stompAdder_, stompB_,
            VolumeOf(stompB_), adderSplitter1_);
  Connect(adderSplitter1_, "Out1", ampA_, "In");
  Connect(adderSplitter1_, "Out2", ampB_, "In");
  // Numbers the next router's inputs: amp A goes to "In1" and amp B to "In2".
  int side = 1;
  for (const std::string* amp : {&ampA_, &ampB_}) {
    // The meter takes the amp's output ahead of its volume module, so that volume does not move
    // the meter.
    Connect(*amp, "Out", In("Meter", *amp), "In");
    Connect(*amp, "Out", VolumeOf(*amp), "In");
    Connect(VolumeOf(*amp), "Out", adderSplitter2_, "In" + std::to_string(side++));
  }
  Connect(adderSplitter2_, "Out1", cabA_, "In");
  Connect(adderSplitter2_, "Out2", cabB_, "In");
  // Without this reset cabinet A would be linked to "In3".
  side = 1;
  for (const std::string* cab : {&cabA_, &cabB_}) {
    const std::string ambience = In("Ambience", *cab), panVolume = PanVolumeOf(*cab);
    const std::string to = "In" + std::to_string(side++);
    // The convolver's single output feeds both ambience inputs; this is where the mono signal
    // becomes two channels.
    Connect(*cab, "Out", ambience, "InL");
    Connect(*cab, "Out", ambience, "InR");
    Connect(ambience, "OutL", panVolume, "InL");
    Connect(ambience, "OutR", panVolume, "InR");
    // Router number and channel join into one port name, such as "In1L" for cabinet A's left side.
    Connect(panVolume, "OutL", adderSplitter3_, to + "L");
    Connect(panVolume, "OutR", adderSplitter3_, to + "R");
  }
  // Stereo from here on: each link below is made for the left and the right channel.
  const StageLink stereo = [this](const std::string& from, const std::string& output,
                                  const std::string& to, const std::string& input) {
    // A call with "Out1" and "In" thus links "Out1L" to "InL" and "Out1R" to "InR".
    Connect(from, output + "L", to, input + "L");
    Connect(from, output + "R", to, input + "R");
  };
  // The nine links of WireStage become eighteen here, one per channel.
  WireStage(stereo, adderSplitter3_, rackA_, PanVolumeOf(rackA_), rackSplitter_, rackAdder_, rackB_,
            PanVolumeOf(rackB_), mainAdder_);
  stereo(mainAdder_, "Out", In("Master", output_), "In");
  // Each output meter has a single input, so left and right get one each, taken after the master
  // gain.
  Connect(In("Master", output_), "OutL", In("MeterL", output_), "In");
  Connect(In("Master", output_), "OutR", In("MeterR", output_), "In");
}

// Build copies the record out, so it outlives the temporary ProcessGraph.
AudioEngine::ProcessGraphRecord MakeProcessGraph() {
  AudioEngine::ProcessGraphRecord record;
  ProcessGraph().Build(record);
  return record;
}

}  // namespace Vosk::VL2SPM::Engine
