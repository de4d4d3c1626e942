#include <iostream>
#include <string>
#include <vector>

#include "engine/module/ModuleRegistry.h"
#include "engine/probe/Probe.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Later engine libraries add their keys and model sets to the registry before this call.
  return Tubeforge::Probe::Run(args, AudioEngine::VL2::Application::EngineRegistry(), std::cout,
                               std::cerr);
}
