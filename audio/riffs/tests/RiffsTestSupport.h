/*
 * Gives tests temporary folders, shell output, whole-file reads and writes, and a view of the log.
 * ScratchFolder and LogCapture tie their effect to their own lifetime: the folder goes and the log
 * sink is cleared when the object is destroyed. The file and command helpers keep no state between
 * calls and report a failed open as an empty string or not at all.
 */
#pragma once
// Scratch folders and outside programs for the riff tests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quillfen::test {

// A fresh folder under the build tree, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = std::string(LM_BINARY_DIR) + "/riffs-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated buffer.
        name.push_back('\0');
        const char* made = ::mkdtemp(name.data());
        // On failure the path stays empty, which also keeps the destructor from running rm.
        if (made) mPath = made;
    }
    ~ScratchFolder() {
        if (!mPath.empty()) (void)std::system(("rm -rf '" + mPath + "'").c_str());
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// Runs a shell command and answers what it printed.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    // Mode "r" captures standard output; error output is not collected unless the command
    // redirects it.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

}  // namespace quillfen::test

#include <fstream>
#include <mutex>

#include "core/DLog.h"

namespace quillfen::test {

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects log entries while it lives.
class LogCapture {
public:
    LogCapture() { SetLogSink(&LogCapture::Sink, this); }
    // Clears the sink rather than restoring an earlier one, so captures do not nest.
    ~LogCapture() { SetLogSink(nullptr, nullptr); }
    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> guard(mLock);
        for (const std::string& entry : mEntries)
            if (entry.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> guard(mLock);
        // Copied under the lock, so the caller can walk the result while new entries arrive.
        return mEntries;
    }

private:
    static void Sink(const char* entry, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->mLock);
        self->mEntries.emplace_back(entry);
    }
    mutable std::mutex mLock;
    std::vector<std::string> mEntries;
};

}  // namespace quillfen::test

namespace quillfen::test {
inline bool PathExistsOnDisk(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
}  // namespace quillfen::test
