#pragma once
// The command line of tubeforge-probe, fixed because scripts drive it:
//
//   tubeforge-probe [--rate HZ] [--slice FRAMES | --block FRAMES[,FRAMES...]]
//       (--module FACTORYKEY | --model SETKEY:MODELKEY)
//       [--input impulse|step|silence|sine:HZ:AMP|noise:SEED:AMP|f32:PATH]
//       [--output csv|f32:PATH] STEP...
//
// Steps run in order: --set NAME=VALUE (applied before the next slice; VALUE a number or a
// state's name), --run FRAMES (that many frames in slices of --slice, default 64), --read NAME
// (prints NAME=VALUE), --params (name,min,max,default,value per parameter), --coeffs CHILD
// (b0,b1,b2,a1,a2 of the named filter child, the first of that name depth-first; a path
// PARENT/CHILD looks for CHILD under the child PARENT, so "ToneEq/Filter0" reaches the tone
// stack's section past a preamp's own "Filter0"; a first-order filter prints b2 = a2 = 0).
// With --block, --run FRAMES (any count) goes through the engine's own slicing instead, as host
// blocks of the given lengths (1 to 4096, a list repeating) from the start of each run: the
// output comes 4 frames late, as the engine's host hears it, and is the same however the blocks
// cut the signal, except where a model ramps a parameter change over its slices.
// Every input port reads the --input signal;
// the samples of all runs go to --output (csv: one line per frame, one column per output port
// in name order; f32: interleaved 32-bit floats, the file replaced only once complete). Numbers
// print with %.9g. An unknown key or name, or a malformed option, exits 2 with a message.

#include <iosfwd>
#include <string>
#include <vector>

#include "engine/module/ModuleRegistry.h"

namespace Tubeforge::Probe {

// Runs the probe over `args` (without the program name) against `registry`; returns the exit
// status.
int Run(const std::vector<std::string>& args,
        const AudioEngine::VL2::Application::ModuleRegistry& registry, std::ostream& out,
        std::ostream& err);

}  // namespace Tubeforge::Probe
