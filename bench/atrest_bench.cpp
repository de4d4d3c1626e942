// What the Lutemill program costs while the user does nothing: the real program on the display
// (the test services' virtual one), its audio on the JACK dummy server, with a two-riff song of
// eight layers a riff open. Its share of a core is taken from the kernel's count of its CPU time
// over a stated time, first with the song stopped, then while the song plays (the space key typed
// on its window); each is set against the display server's own share over the same time, the
// cost of the screen that every window program pays. Its resident memory is read with that song,
// and with a song of one riff more, to give the cost of an extra riff of eight layers.
// Targets: <= 1 % of a core at rest, <= 5 % while playing, <= 150 MB with the song.
//
// The time each phase lasts: 3 minutes, or LM_BENCH_MIN_TIME seconds when set (shorter runs are
// noisier).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSong.h"
#include "platform/Process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Figures {
    double restShare = -1, restDisplayShare = -1, playShare = -1, playDisplayShare = -1;
    double residentMb = -1, extraRiffMb = -1, seconds = 0, startUpSeconds = 0;
    std::string failure;
};
Figures gFigures;

std::string AtRestShell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Seconds of CPU (user and system) the process has used, from /proc; -1 once it is gone.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// Whether the process has a child: at its first start the program checks every amp plug-in it
// finds, each in a child process of its own, and rest begins once that start-up job is done.
bool HasChild(pid_t pid) {
    std::istringstream lines(AtRestShell("pgrep -P " + std::to_string(pid)));
    std::string line;
    return bool(std::getline(lines, line)) && !line.empty();
}

// Waits (up to ten minutes) until the program has had no child for two seconds; answers the
// seconds waited.
double WaitForStartUpChecks(pid_t pid) {
    const auto start = std::chrono::steady_clock::now();
    auto quietSince = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::minutes(10)) {
        if (HasChild(pid)) quietSince = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - quietSince >= std::chrono::seconds(2)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ResidentMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// The display server that DISPLAY names: the one the test services started (they say which), else
// the one whose lock file for that display number holds its process id, else the one with the
// number among its arguments.
pid_t DisplayServer() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return 0;
    if (const char* started = std::getenv("LM_DISPLAY_PID"); started && std::atol(started) > 0)
        return pid_t(std::atol(started));
    const std::string number(display + 1, display + 1 + std::strcspn(display + 1, "."));
    std::ifstream lock("/tmp/.X" + number + "-lock");
    if (long pid = 0; lock >> pid && pid > 0) return pid_t(pid);
    std::istringstream lines(AtRestShell("pgrep -a Xvfb"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid, word;
        words >> pid;
        while (words >> word)
            if (word == display) return pid_t(std::atoi(pid.c_str()));
    }
    return 0;
}

double PhaseSeconds() {
    if (const char* s = std::getenv("LM_BENCH_MIN_TIME"); s && std::atof(s) > 0)
        return std::atof(s);
    return 180.0;
}

// Each thread's CPU seconds by its id and name, to tell where a share goes.
std::map<std::string, double> ThreadSeconds(pid_t pid) {
    std::map<std::string, double> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    std::istringstream ids(AtRestShell("ls " + tasks + " 2>/dev/null"));
    for (std::string tid; ids >> tid;) {
        std::ifstream comm(tasks + tid + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream in(tasks + tid + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::stoull(field);
            if (i == 15) system = std::stoull(field);
        }
        out[tid + " " + name] = double(user + system) / double(::sysconf(_SC_CLK_TCK));
    }
    return out;
}

// Both shares of a core over the same wall time; the threads that took the most are printed.
std::pair<double, double> Shares(pid_t program, pid_t display, double seconds, const char* phase) {
    const auto start = std::chrono::steady_clock::now();
    const auto threads0 = ThreadSeconds(program);
    const double p0 = CpuSeconds(program), d0 = CpuSeconds(display);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double p1 = CpuSeconds(program), d1 = CpuSeconds(display);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [thread, used] : ThreadSeconds(program)) {
        const auto before = threads0.find(thread);
        const double share = (used - (before == threads0.end() ? 0.0 : before->second)) / wall;
        if (share > 0) busiest.emplace_back(share, thread);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    std::printf("%s, the busiest threads:", phase);
    for (size_t i = 0; i < busiest.size() && i < 6; ++i)
        std::printf(" %s %.2f %%;", busiest[i].second.c_str(), 100 * busiest[i].first);
    std::printf("\n");
    if (p0 < 0 || p1 < 0) return {-1, -1};
    return {(p1 - p0) / wall, d0 < 0 || d1 < 0 ? -1 : (d1 - d0) / wall};
}

struct Program {
    pid_t pid = 0;
    std::string window;
    ~Program() { Stop(); }
    bool Start(const std::string& home, const std::string& song) {
        std::vector<std::string> settings;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
                entry.rfind("LM_HEADLESS=", 0) == 0 || entry.rfind("LM_QUIT_WHEN_READY=", 0) == 0 ||
                entry.rfind("LM_ASIO_JACK_SERVERS=", 0) == 0)
                continue;
            settings.push_back(entry);
        }
        settings.push_back("HOME=" + home);
        settings.push_back("XDG_RUNTIME_DIR=" + home + "/run");
        const char* jack = std::getenv("LM_JACK_SERVER");
        settings.push_back(std::string("LM_ASIO_JACK_SERVERS=") + (jack ? jack : ""));
        std::vector<char*> env,
            argv{const_cast<char*>(LUTEMILL_PROGRAM), const_cast<char*>(song.c_str()), nullptr};
        for (std::string& entry : settings) env.push_back(entry.data());
        env.push_back(nullptr);
        if (::posix_spawn(&pid, LUTEMILL_PROGRAM, nullptr, nullptr, argv.data(), env.data()) != 0)
            return false;
        // Shown once the window carries the song's name; then given time to settle (the song's
        // layers read, the first paints done).
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            window = AtRestShell("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                 " --name '^Lutemill' 2>/dev/null | head -n 1");
            while (!window.empty() && (window.back() == '\n' || window.back() == ' '))
                window.pop_back();
            if (!window.empty()) break;
            std::this_thread::sleep_for(100ms);
        }
        if (window.empty()) return false;
        std::this_thread::sleep_for(5s);
        return true;
    }
    void Stop() {
        if (pid <= 0) return;
        if (!window.empty()) std::system(("wmctrl -i -c " + window + " >/dev/null 2>&1").c_str());
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        pid = 0;
    }
};

std::string ScratchHome() {
    const std::string home =
        std::string(LM_BINARY_DIR) + "/atrest-bench-home-" + std::to_string(::getpid());
    lm_bench::RunBenchCommand({"mkdir", "-p", home + "/run"});
    ::chmod((home + "/run").c_str(), 0700);
    return home;
}

lm_bench::BenchSongShape SongOf(int riffs) {
    lm_bench::BenchSongShape shape;
    shape.riffs = riffs;
    shape.takesPerRiff = 8;
    // Two bars at 120 beats a minute: four seconds of stereo a take.
    shape.takeFrames = 4 * 44100;
    shape.tempo = 120000;
    shape.bars = 2;
    shape.playlist = true;
    return shape;
}

void ProgramAtRest(benchmark::State& state) {
    Figures& f = gFigures;
    f.seconds = PhaseSeconds();
    for (auto _ : state) {
        const pid_t display = DisplayServer();
        if (!std::getenv("DISPLAY") || display == 0) {
            f.failure = "no Xvfb display to run the program on (DISPLAY)";
            state.SkipWithError(f.failure.c_str());
            return;
        }
        const std::string home = ScratchHome();
        const std::string two = home + "/two.lms", three = home + "/three.lms";
        lm_bench::MakeBenchSong(home, two, SongOf(2));
        lm_bench::MakeBenchSong(home, three, SongOf(3));
        {
            Program program;
            if (!program.Start(home, two)) {
                f.failure = "the program's window did not show";
                state.SkipWithError(f.failure.c_str());
                return;
            }
            f.startUpSeconds = WaitForStartUpChecks(program.pid);
            f.residentMb = ResidentMb(program.pid);
            std::tie(f.restShare, f.restDisplayShare) =
                Shares(program.pid, display, f.seconds, "stopped");
            std::system(("xdotool windowactivate --sync " + program.window +
                         " >/dev/null 2>&1; xdotool key --window " + program.window + " space")
                            .c_str());
            std::this_thread::sleep_for(1s);
            std::tie(f.playShare, f.playDisplayShare) =
                Shares(program.pid, display, f.seconds, "playing");
        }
        {
            Program program;
            if (program.Start(home, three)) f.extraRiffMb = ResidentMb(program.pid) - f.residentMb;
        }
        lm_bench::RunBenchCommand({"rm", "-rf", home});
        state.SetIterationTime(2 * f.seconds);
    }
    state.counters["rest_pct"] = 100 * f.restShare;
    state.counters["play_pct"] = 100 * f.playShare;
    state.counters["rss_mb"] = f.residentMb;
}
BENCHMARK(ProgramAtRest)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Figures& f = gFigures;
    if (!f.failure.empty() || f.restShare < 0) return 0;
    std::printf(
        "\nLutemill with a two-riff song of 8 layers a riff, %.0f s a phase, measured once"
        " its start-up plug-in checks ended (%.0f s after its window showed):\n",
        f.seconds, f.startUpSeconds);
    std::printf("  stopped: %.2f %% of a core (the display server: %.2f %%)\n", 100 * f.restShare,
                100 * f.restDisplayShare);
    std::printf(
        "  playing on the JACK dummy server: %.2f %% of a core (the display server: %.2f %%)\n",
        100 * f.playShare, 100 * f.playDisplayShare);
    std::printf("  resident memory: %.1f MB; an extra riff of 8 layers: %.1f MB\n", f.residentMb,
                f.extraRiffMb);
    std::printf("ratio: CPU share at rest, %% of a core = %.2f (target <= 1)\n", 100 * f.restShare);
    std::printf("ratio: CPU share while playing, %% of a core = %.2f (target <= 5)\n",
                100 * f.playShare);
    std::printf("ratio: resident memory with the song, MB = %.1f (target <= 150)\n", f.residentMb);
    return 0;
}
