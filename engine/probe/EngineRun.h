#pragma once
// tubeforge-probe --engine: the whole engine as a shell sees it, for outside testers. The built
// Tubeforge.so is loaded and reached through SPM2Acquire alone; one process renders a WAV file:
//
//   tubeforge-probe --engine [--library PATH] [--state FILE] [--save-state FILE]
//       [--rate HZ] [--block FRAMES] [--in WAV --out WAV] [--params]
//
// --state applies a saved state text first; --rate defaults to the input's rate (else 44100);
// --block is the host block size (default 256). The input (16-, 24- or 32-bit integer or 32-bit
// float, one or two channels; two are averaged as a host's pair is) is rendered to a stereo
// 32-bit float WAV, written to a new file that replaces --out only once complete. --params
// prints the process's parameter list (index, name, display text, value). --save-state writes
// the state text after the run. A bad option or file exits 2 with a message.

#include <iosfwd>
#include <string>
#include <vector>

namespace Tubeforge::Probe {

int RunEngine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace Tubeforge::Probe
