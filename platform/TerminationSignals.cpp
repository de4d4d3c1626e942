/*
 * Routes SIGINT, SIGTERM and SIGHUP to one detached thread that takes them with sigwait; the
 * signals must already be blocked when other threads start, or one of those could receive them
 * instead.
 */
#include "platform/TerminationSignals.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace quillfen::platform {

namespace {

sigset_t TerminationSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockTerminationSignals() {
    const sigset_t set = TerminationSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchTerminationSignals(std::function<void()> onSignal) {
    std::thread([onSignal = std::move(onSignal)] {
        const sigset_t set = TerminationSignalSet();
        int signal = 0;
        if (sigwait(&set, &signal) != 0) return;
        // A further signal stays pending while this runs; the second sigwait takes it once
        // onSignal returns.
        onSignal();
        // A second request means the orderly shutdown is stuck: leave now.
        if (sigwait(&set, &signal) == 0) _exit(128 + signal);
    }).detach();
}

}  // namespace quillfen::platform
