#pragma once
// What the tests of the real program share: the skin panels they read to find where the program
// draws its controls, the program started as a child with its own folders, and the artefacts
// (screenshots, logs) a test keeps in the build's test-artefacts folder.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ui/framework/DColor.h"
#include "core/DGeometry.h"
#include "ui/framework/DPanelResource.h"

extern char** environ;

namespace quillfen::apptest {

// A panel of the program's skin of one width: its backdrop's size and its controls' rectangles,
// in pixels of the panel.
class SkinPanel {
public:
    SkinPanel(int width, const char* zip) {
        const std::string program = LUTEMILL_PROGRAM;
        resource = LoadPanelZip(program.substr(0, program.rfind('/')) + "/resources/" +
                                std::to_string(width) + "/" + zip);
    }
    int Backdrop(const char* key) const {
        int64_t v = 0;
        if (resource) resource->BackdropDescription()->FindInt64(key, v);
        return int(v);
    }
    int ControlCount() const { return resource ? resource->ControlCount() : 0; }
    DRect RectAt(int32_t i) const {
        DMessagePtr d = resource->ControlDescription(i);
        int64_t l = 0, t = 0, w = 0, h = 0;
        d->FindInt64("boundsleft", l);
        d->FindInt64("boundstop", t);
        d->FindInt64("boundswidth", w);
        d->FindInt64("boundsheight", h);
        return {float(l), float(t), float(w), float(h)};
    }
    // The control of that Name; {-1, -1, 0, 0} when there is none.
    DRect Rect(const char* name) const {
        for (int32_t i = 0; i < ControlCount(); ++i) {
            DString control;
            if (resource->ControlDescription(i)->FindString("Name", control) && control == name)
                return RectAt(i);
        }
        return {-1, -1, 0, 0};
    }
    // Whether a pixel of the panel lies under one of its controls.
    bool InControl(int x, int y) const {
        for (int32_t i = 0; i < ControlCount(); ++i)
            if (RectAt(i).Contains({float(x) + 0.5f, float(y) + 0.5f})) return true;
        return false;
    }
    std::pair<int, int> Middle(const char* name) const {
        const DRect r = Rect(name);
        if (r.left < 0) return {-1, -1};
        return {int(r.left + r.width / 2), int(r.top + r.height / 2)};
    }

    DPanelResourcePtr resource;
};

// Whether two screen colours differ by at most 'tolerance' summed over red, green and blue.
inline bool ColoursNear(const DColor& p, const DColor& q, int tolerance = 12) {
    return std::abs(p.red - q.red) + std::abs(p.green - q.green) + std::abs(p.blue - q.blue) <=
           tolerance;
}

// This process's environment for the program: without the settings that would point it at this
// test's own folders or answers ('dropped' names more, by prefix), with its runtime folder in the
// test's scratch folder 'root', and with 'added' last.
inline std::vector<std::string> ProgramEnvironment(const std::string& root,
                                                   const std::vector<std::string>& added,
                                                   const std::vector<std::string>& dropped = {}) {
    std::vector<std::string> settings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const char* name : {"LM_APPLICATION_PATH=", "LM_HEADLESS=", "XDG_RUNTIME_DIR=",
                                 "LM_QUIT_WHEN_READY=", "LM_USER_"})
            drop = drop || entry.rfind(name, 0) == 0;
        for (const std::string& name : dropped) drop = drop || entry.rfind(name, 0) == 0;
        if (!drop) settings.push_back(entry);
    }
    settings.push_back("XDG_RUNTIME_DIR=" + root + "/run");
    settings.insert(settings.end(), added.begin(), added.end());
    return settings;
}

// The whole program plays in real time on a dummy server; two such tests at once on a two-core
// machine starve each other's periods, and then measure the starving (a take heard as silence).
// A test process waits for its turn before its first program starts and keeps it until it ends;
// the lock's file is not handed to the programs, so one left running holds nobody up.
inline void TakeProgramTurn() {
    static const int held = [] {
        const int fd = ::open((std::string(LM_BINARY_DIR) + "/program-tests.lock").c_str(),
                              O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
        return fd;
    }();
    (void)held;
}

// Starts the program with its arguments in that environment (in the test's turn, see above);
// its process id, or -1.
inline pid_t SpawnProgram(const std::vector<std::string>& arguments,
                          std::vector<std::string> settings) {
    TakeProgramTurn();
    // The display outlives every program a test ends: a drag or a key a program was killed in the
    // middle of stays held for the next one, whose clicks then land as something else (a record
    // switch that never switched off), and the pointer rests where the last one was clicked.
    // Nothing is held, and the pointer is out of the way, when a program starts.
    std::system(
        "xdotool keyup Shift_L Shift_R Control_L Control_R Alt_L Alt_R Super_L Return space "
        ">/dev/null 2>&1; xdotool mousemove 0 0 mouseup 1 >/dev/null 2>&1");
    std::vector<std::string> args{LUTEMILL_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> env, argv;
    for (std::string& entry : settings) env.push_back(entry.data());
    env.push_back(nullptr);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, LUTEMILL_PROGRAM, nullptr, nullptr, argv.data(), env.data()) != 0)
        return -1;
    return child;
}

// Ends a program the test started, if it still runs.
inline void KillProgram(pid_t& child) {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    child = -1;
}

// The path of an artefact the test keeps, its folder made.
inline std::string ArtefactPath(const std::string& name) {
    const std::string folder = std::string(LM_BINARY_DIR) + "/test-artefacts";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

// The program's logs under the scratch home, kept as one artefact (for a failed test).
inline void KeepProgramLogs(const std::string& root, const std::string& name) {
    std::system(("find '" + root + "/home' -name '*.log' -exec cat {} + > '" +
                 ArtefactPath(name + ".log") + "' 2>/dev/null")
                    .c_str());
}

}  // namespace quillfen::apptest
