// lutemill-vstscan <plug-in file>: checks one plug-in file in a process of its own, for a host
// that must not run a plug-in that crashes, hangs, aborts or exits (platform/vst/VstScan.h).

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/vst/VstScan.h"

// In a sanitizer build a plug-in's crash must end the checker as it would end the program, by its
// signal, rather than as the sanitizer's own report; and what a plug-in leaks is not ours.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:detect_leaks=0";
}
extern "C" const char* __tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0";
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <plug-in file>\n", argv[0]);
    return 2;
  }
  // A plug-in that crashes here is expected; it leaves no core file behind.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Whatever the plug-in starts comes back to this process when its parent goes, so the check
  // can end it rather than leave it running.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  return Vst::Scan::checkHere(argv[1], STDOUT_FILENO);
}
