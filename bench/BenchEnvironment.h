#pragma once
// What a bench figure depends on besides the code: the tree's commit, the machine's cores and
// load, and the cores the bench may run on. Every Google Benchmark program prints these in its
// context header (BenchEnvironment.cpp, linked into each); other benches print Describe().

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lm_bench {

inline std::string FirstLineOf(const std::string& command) {
    std::string line;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, pipe)) line = buffer;
        ::pclose(pipe);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

inline std::string StatusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return "";
}

// Key and value pairs, in the order they are printed.
inline std::vector<std::pair<std::string, std::string>> Environment() {
    std::vector<std::pair<std::string, std::string>> e;
    std::string commit =
        FirstLineOf("git -C '" LM_SOURCE_DIR "' describe --always --dirty --abbrev=12 2>/dev/null");
    e.emplace_back("commit", commit.empty() ? "unknown (no git checkout)" : commit);
    const unsigned cores = std::thread::hardware_concurrency();
    e.emplace_back("cores", std::to_string(cores));
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    e.emplace_back("load", one + " " + five + " " + fifteen + " (1, 5, 15 min)");
    const std::string allowed = StatusField("Cpus_allowed_list");
    const std::string all = cores > 1 ? "0-" + std::to_string(cores - 1) : "0";
    e.emplace_back("pinning",
                   allowed.empty() || allowed == all ? "none (any core)" : "cores " + allowed);
    return e;
}

inline std::string Describe() {
    std::ostringstream out;
    for (const auto& [key, value] : Environment()) out << key << ": " << value << "\n";
    return out.str();
}

}  // namespace lm_bench
