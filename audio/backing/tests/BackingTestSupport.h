#pragma once
// Loops and part files written to a fresh folder for one test, and signal helpers.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/DString.h"
#include "platform/rex/Rex.h"

namespace quillfen::test {

namespace rex = platform::rex;

// A folder under the system's temporary folder, removed with the object.
struct TempFolder {
    TempFolder() {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("lm-backing-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    DString File(const std::string& name) const { return DString((path / name).string()); }
    DString Folder() const { return DString(path.string() + "/"); }
    std::filesystem::path path;
};

// A loop whose slices are steps of a constant level (minus half of it on the right), each
// `frames` long at 44.1 kHz, so that a slice's onset is the sample before its first non-zero one.
inline rex::Loop StepLoop(uint32_t loopTicks, const std::vector<uint32_t>& ticks,
                          uint32_t channels = 1, uint32_t frames = 2000, float level = 0.5f) {
    rex::Loop loop;
    loop.channels = channels;
    loop.loopTicks = loopTicks;
    for (size_t s = 0; s < ticks.size(); ++s) {
        loop.slices.push_back({ticks[s], uint32_t(s * frames), frames});
        for (uint32_t i = 0; i < frames; ++i) {
            loop.samples.push_back(level);
            if (channels == 2) loop.samples.push_back(-0.5f * level);
        }
    }
    return loop;
}

inline DString WriteLoop(const TempFolder& folder, const std::string& name, const rex::Loop& loop) {
    const std::vector<char> bytes = rex::EncodeLoop(loop);
    const DString path = folder.File(name);
    std::ofstream(path.c_str(), std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

inline void WriteText(const DString& path, const std::string& text) {
    std::ofstream(path.c_str(), std::ios::binary) << text;
}

// Sample indices where a silent stretch (at least `gap` samples at 0) gives way to sound: the
// onsets of separate slices.
inline std::vector<int64_t> Onsets(const std::vector<float>& signal, int64_t gap = 8) {
    std::vector<int64_t> onsets;
    int64_t quiet = gap;
    for (size_t i = 0; i < signal.size(); ++i) {
        if (signal[i] != 0.0f) {
            if (quiet >= gap) onsets.push_back(int64_t(i) - 1);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// The library is open for every test of the program, as the application opens it at start.
struct OpenRexLibrary : ::testing::Environment {
    void SetUp() override { rex::LoadLibrary(); }
};

}  // namespace quillfen::test
