#pragma once
// Scratch folders and outside programs for the riff tests.

#include <gtest/gtest.h>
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
        name.push_back('\0');
        const char* made = ::mkdtemp(name.data());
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
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

}  // namespace quillfen::test
