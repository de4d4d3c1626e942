/*
 * Loads VST 2 plug-ins from shared objects, checks whether an effect fits the host's limits, and
 * runs plug-in code so that a crash comes back as a signal number. PluginLibrary owns the dlopen
 * handle; refusalOf judges the effect its entry function returned. callGuarded swaps in signal
 * handlers for one call at a time and jumps out of a faulting body, sharing its state with the
 * handler through file-level variables.
 */
#include "platform/vst/VstHost.h"

#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <mutex>

namespace Vst {

PluginLibrary::~PluginLibrary() { unload(); }

// Returns the reason for a refusal, or an empty string for a usable effect. The order matters: the
// pointer and the magic number are tested before fields that mean nothing without them. With
// channels at 2, an effect with 4 outputs is refused.
std::string refusalOf(const AEffect* effect, Int32 channels) {
  if (effect == nullptr) return "its entry function returned no effect";
  if (effect->magic != kEffectMagic) return "it is not a VST 2 effect (wrong magic number)";
  if (effect->dispatcher == nullptr) return "it has no dispatcher function";
  if (effect->processReplacing == nullptr) return "it has no processing function";
  if (effect->numInputs < 0 || effect->numOutputs < 0 || effect->numInputs > channels ||
      effect->numOutputs > channels)
    return "it has " + std::to_string(effect->numInputs) + " inputs and " +
           std::to_string(effect->numOutputs) + " outputs; at most " + std::to_string(channels) +
           " of each can be used";
  if (effect->numParams < 0 || effect->numParams > kMaxParameters)
    return "it reports " + std::to_string(effect->numParams) + " parameters; at most " +
           std::to_string(kMaxParameters) + " can be used";
  if (effect->numPrograms < 0 || effect->numPrograms > kMaxPrograms)
    return "it reports " + std::to_string(effect->numPrograms) + " programs; at most " +
           std::to_string(kMaxPrograms) + " can be used";
  return std::string();
}

bool PluginLibrary::load(const std::string& path) {
  unload();
  error_.clear();
  // RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror hands out its message once and may return null, so it is called a single time and
    // its result tested.
    const char* message = dlerror();
    error_ = message ? message : "cannot load " + path;
    return false;
  }
  if (mainEntry() == nullptr) {
    error_ = path + ": no VST entry point";
    unload();
    return false;
  }
  return true;
}

// May be called repeatedly, as the handle is cleared. Entry pointers taken from the library are
// invalid afterwards.
void PluginLibrary::unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

PluginEntryProc PluginLibrary::entry(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  void* symbol = dlsym(handle_, name);
  return reinterpret_cast<PluginEntryProc>(symbol);
}

PluginEntryProc PluginLibrary::mainEntry() const {
  if (auto e = entry("VSTPluginMain")) return e;
  return entry("main");
}

namespace {

// The faults a crashing plug-in raises on the thread that called it.
constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kGuardedSignalCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];

// Owned by the one guarded call that runs (guardMutex); the handler reads them. No thread-local
// storage: the handler may run on any thread.
std::mutex guardMutex;
std::atomic<bool> guardActive{false};
pthread_t guardThread;
sigjmp_buf* guardJump = nullptr;
volatile sig_atomic_t guardCaught = 0;
// Holds the former handlers in the order of kGuardedSignals; both are read with the same index.
struct sigaction guardPrevious[kGuardedSignalCount];

void onGuardedSignal(int signal, siginfo_t* info, void* context) {
  if (guardActive.load() && pthread_equal(pthread_self(), guardThread)) {
    // Cleared before the jump, so that a later fault goes to the previous handler and not to a
    // jump buffer that is gone.
    guardActive.store(false);
    guardCaught = signal;
    siglongjmp(*guardJump, 1);
  }
  // Not the guarded call's fault: whoever handled this signal before decides.
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    if (kGuardedSignals[i] != signal) continue;
    const struct sigaction& previous = guardPrevious[i];
    // SA_SIGINFO tells which of the two handler forms was installed.
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
    } else {
      // The faulting instruction runs again and the default action ends the process.
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      sigaction(signal, &fallback, nullptr);
    }
    return;
  }
}

void restoreGuardedSignals() {
  for (int i = 0; i < kGuardedSignalCount; ++i)
    sigaction(kGuardedSignals[i], &guardPrevious[i], nullptr);
}

}  // namespace

// Returns 0 when the body finishes, otherwise the signal that stopped it. The body must not call
// callGuarded again, since the mutex is not recursive. After a fault the jump skips the
// destructors of the body's frames.
int callGuarded(void (*body)(void*), void* context) {
  std::lock_guard<std::mutex> lock(guardMutex);
  struct sigaction action {};
  action.sa_sigaction = &onGuardedSignal;
  // SA_ONSTACK uses the thread's alternate stack where it has one, so an overflowed stack can be
  // handled too.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kGuardedSignalCount; ++i)
    sigaction(kGuardedSignals[i], &action, &guardPrevious[i]);
  sigjmp_buf jump;
  guardJump = &jump;
  guardThread = pthread_self();
  guardCaught = 0;
  // The signal mask is saved with the jump: the handler's blocked signal is unblocked again.
  if (sigsetjmp(jump, 1) == 0) {
    guardActive.store(true);
    try {
      body(context);
    } catch (...) {
      // An exception leaves by this path, so the handlers must be put back here before it travels
      // on.
      guardActive.store(false);
      restoreGuardedSignals();
      throw;
    }
  }
  guardActive.store(false);
  restoreGuardedSignals();
  return guardCaught;
}

}  // namespace Vst
