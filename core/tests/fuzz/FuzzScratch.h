#pragma once
// The scratch folder of a fuzzer that unpacks its input: the input written as a file, and a box
// folder that the code under test may unpack into. Anything that appears in the box beside the
// one target, or beside the box and the input, escaped the target folder: a finding. The folder
// goes when the fuzzer exits.

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillfen::fuzz {

class FuzzScratch {
public:
    // `name` names the folder in /tmp; `input` is the input file's name in it.
    FuzzScratch(const std::string& name, const std::string& input) {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data())) mFolder = pattern;
        mInput = mFolder + "/" + input;
    }
    ~FuzzScratch() { RemoveTree(mFolder); }
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

    // Writes the input file and makes the empty box; false where it cannot.
    bool Write(const uint8_t* data, size_t size) {
        if (mFolder.empty()) return false;
        FILE* f = std::fopen(mInput.c_str(), "wb");
        if (!f) return false;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        ::mkdir(Box().c_str(), 0700);
        return true;
    }
    const std::string& Input() const { return mInput; }
    std::string Box() const { return mFolder + "/box"; }

    // Aborts (a finding) when anything but the one target appeared in the box, or anything
    // beside the box and the input.
    void CheckContained() const {
        if (CountEntries(Box()) > 1 || CountEntries(mFolder) != 2) std::abort();
    }
    void EmptyBox() const { RemoveTree(Box()); }

private:
    static int RemoveOne(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }
    static void RemoveTree(const std::string& path) {
        if (!path.empty()) ::nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    // Names directly in a folder.
    static int CountEntries(const std::string& folder) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return 0;
        int count = 0;
        while (struct dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
        }
        ::closedir(dir);
        return count;
    }

    std::string mFolder;
    std::string mInput;
};

}  // namespace quillfen::fuzz
