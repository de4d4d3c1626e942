/*
 * Picks one of two runners for the command line and returns its result as the exit status.
 * RunEngine gets no registry and is chosen before any registration; Run needs the preamp, amp,
 * stomp and post-effect models, so they are added to the shared EngineRegistry() first.
 */
#include <iostream>
#include <string>
#include <vector>

#include "engine/models/amp/Amp.h"
#include "engine/models/postfx/PostFxSet.h"
#include "engine/models/preamp/PreampRegistry.h"
#include "engine/models/stomps/StompSet.h"
#include "engine/module/ModuleRegistry.h"
#include "engine/probe/EngineRun.h"
#include "engine/probe/Probe.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Selects this mode only as the first argument, and stays in args.
  if (!args.empty() && args[0] == "--engine")
    return Tubeforge::Probe::RunEngine(args, std::cout, std::cerr);
  // Every engine library above the module library adds its keys and model sets here.
  AudioEngine::VL1::RegisterPreampModels(AudioEngine::VL2::Application::EngineRegistry());
  AudioEngine::VL2::RegisterAmpModels(AudioEngine::VL2::Application::EngineRegistry());
  AudioEngine::VL2::Application::RegisterStompModels(
      AudioEngine::VL2::Application::EngineRegistry());
  AudioEngine::VL2::Application::RegisterPostFxModels(
      AudioEngine::VL2::Application::EngineRegistry());
  return Tubeforge::Probe::Run(args, AudioEngine::VL2::Application::EngineRegistry(), std::cout,
                               std::cerr);
}
