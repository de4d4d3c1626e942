#pragma once
// The engine's whole signal path as data: one flat set of 37 modules under the root, their
// wiring, where the host's mono input enters (the input gain and the dry inputs of both stomp
// arrays and both racks) and where the stereo pair leaves. The units and the chain address the
// modules by the instance names given here. The graph never changes after it is built: routing,
// model choices and section states act through module parameters.
//
// Threads: built once by the thread that creates the engine.

#include <string>

#include "engine/framework/ProcessGraphRecord.h"

namespace Vosk::VL2SPM::Engine {

class ProcessGraph {
 public:
  ProcessGraph();
  // Fills the record's four lists (any earlier content is replaced).
  void Build(AudioEngine::ProcessGraphRecord& record);

 private:
  void CreateRouters();
  void Wire();
  void AddModule(const std::string& key, const std::string& name);
  void Connect(const std::string& from, const std::string& output, const std::string& to,
               const std::string& input);

  const std::string input_ = "Input", output_ = "Output", tuner_ = "Tuner";
  const std::string stompA_ = "StompModuleA", stompB_ = "StompModuleB";
  const std::string ampA_ = "AmpModuleA", ampB_ = "AmpModuleB";
  const std::string cabA_ = "CabModuleA", cabB_ = "CabModuleB";
  const std::string rackA_ = "RackModuleA", rackB_ = "RackModuleB";
  const std::string mainSplitter_ = "MainSplitter", mainAdder_ = "MainAdder";
  const std::string adderSplitter1_ = "AdderSplitter1", adderSplitter2_ = "AdderSplitter2",
                    adderSplitter3_ = "AdderSplitter3";
  const std::string stompSplitter_ = "StompSplitter", stompAdder_ = "StompAdder";
  const std::string rackSplitter_ = "RackSplitter", rackAdder_ = "RackAdder";
  AudioEngine::ProcessGraphRecord graph_;
};

// A record of the engine's graph.
AudioEngine::ProcessGraphRecord MakeProcessGraph();

}  // namespace Vosk::VL2SPM::Engine
