/*
 * Starts other programs through the posix_spawn family, and holds a few small process-wide helpers
 * for signals, raw writes and shared libraries. The launchers share one path: the argument strings
 * become a null-terminated pointer array, the child is spawned with this process's environment,
 * and a waitpid call reaps it. They differ in who waits: a detached thread, the caller after
 * reading the output to its end, or a polling loop with a deadline and a cancel flag. Captured
 * output comes through a pipe and is appended to the caller's string, which is not cleared first.
 */
#include "platform/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace quillfen::platform {

bool IgnoreBrokenPipeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// Loops because write may take only part of the text: if it takes 4 of 10 bytes, the pointer moves
// on 4 and 6 remain. An interrupted call is retried; any other error silently drops the rest.
void WriteText(int fd, const char* text) {
    if (fd < 0 || !text) return;
    size_t length = std::strlen(text);
    while (length) {
        ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

bool KeepLibraryLoaded(const std::string& path) {
    // The extra reference is never given back, so the library outlives every other handle.
    return dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

namespace {

// The pointers borrow the strings' own storage, so the arguments must stay alive and unchanged
// until the spawn call has returned.
std::vector<char*> ArgumentVector(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Blocks until the child ends and reaps it. An exit with status 3 gives 3; death by a signal gives
// -1, the same as a failed wait.
int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool StartProgram(const std::vector<std::string>& arguments) {
    return StartProgram(arguments, nullptr);
}

bool StartProgram(const std::vector<std::string>& arguments, std::function<void(int)> ended) {
    if (arguments.empty()) return false;
    std::vector<char*> argv = ArgumentVector(arguments);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The callback runs on this detached thread, not the caller's, so whatever it captures must
    // still be valid whenever the program ends.
    std::thread([pid, ended = std::move(ended)] {
        const int status = WaitFor(pid);
        if (ended) ended(status);
    }).detach();
    return true;
}

int RunProgram(const std::vector<std::string>& arguments, std::string& output) {
    if (arguments.empty()) return -1;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> argv = ArgumentVector(arguments);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(pipeEnds[1]);
    if (started != 0) {
        close(pipeEnds[0]);
        return -1;
    }
    char buffer[4096];
    // Reads to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    for (;;) {
        ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    return WaitFor(pid);
}

ProgramOutcome RunProgramWithin(const std::vector<std::string>& arguments, int timeoutMilliseconds,
                                std::string& output, const std::atomic<bool>* cancel) {
    ProgramOutcome outcome;
    if (arguments.empty()) return outcome;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that the time limit also ends whatever the program started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is why kill(-pid) below
    // reaches the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv = ArgumentVector(arguments);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return outcome;
    }
    outcome.started = true;
    // Non-blocking, so the final drain stops with EAGAIN when the pipe is empty but still held
    // open elsewhere.
    fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    bool open = true, ended = false;
    int status = 0;
    char buffer[4096];
    while (!ended) {
        // Cancellation is tested before the deadline, so when both hold only cancelled is set. A
        // timeout of 0 still starts the program, then ends it on the first pass.
        if (cancel && cancel->load()) {
            outcome.cancelled = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.timedOut = true;
            break;
        }
        if (open) {
            pollfd readable{pipeEnds[0], POLLIN, 0};
            if (poll(&readable, 1, 10) > 0) {
                const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
                if (n > 0) {
                    output.append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    // The program may close its output and run on. From here the loop sleeps
                    // instead of polling, since a hung-up pipe would make poll return at once each
                    // time.
                    open = false;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid) ended = true;
    }
    if (!ended) {
        kill(-pid, SIGKILL);
        // Also names the child directly, in case it has moved to another group; it is not reaped
        // yet, so the pid is still its own.
        kill(pid, SIGKILL);
        WaitFor(pid);
    } else {
        kill(-pid, SIGKILL);  // anything it left behind in its group
        // What the program wrote just before it ended (the end never blocks: a process that left
        // the group may still hold the pipe).
        for (ssize_t n; open && (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(n));
        if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    }
    close(pipeEnds[0]);
    return outcome;
}

}  // namespace quillfen::platform
