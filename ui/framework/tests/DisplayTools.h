#pragma once
// Outside tools that the display tests drive (xdotool, xwininfo, xwd, wmctrl), run through the
// shell as a user would run them.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillfen::testing {

inline bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output, whole.
inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace quillfen::testing
