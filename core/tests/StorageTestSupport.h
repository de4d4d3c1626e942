/*
 * Gives storage tests a fixture that isolates each test, plus small helpers for reading, writing
 * and probing files. SetUp makes the folder, redirects the environment and then clears the
 * program's cached state, in that order; TearDown detaches the log before releasing caches and
 * deleting the folder. Log entries reach the fixture through a static callback and are searched
 * under a lock.
 */
#pragma once
// A private home for each storage test: HOME, the XDG folders and the system temporary folder
// point into a fresh folder, remembered folders are forgotten, and log entries are captured.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/DArchiveCache.h"
#include "core/DHttpStream.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DSearchPath.h"

namespace quillfen::storagetest {

// mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy. Failure gives
// an empty string, which SetUp turns into a fatal failure.
inline std::string MakeScratchFolder() {
    std::string pattern = std::string(LM_BINARY_DIR) + "/storage-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    char* made = ::mkdtemp(name.data());
    return made ? std::string(made) : std::string();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat does not follow links, so a dangling link still counts as present.
inline bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        mRoot = MakeScratchFolder();
        ASSERT_FALSE(mRoot.empty());
        mHome = mRoot + "/home";
        ::mkdir(mHome.c_str(), 0700);
        ::mkdir((mRoot + "/tmp").c_str(), 0700);
        ::mkdir((mRoot + "/app").c_str(), 0700);
        ::setenv("HOME", mHome.c_str(), 1);
        ::setenv("TMPDIR", (mRoot + "/tmp").c_str(), 1);
        ::setenv("LM_APPLICATION_PATH", (mRoot + "/app/").c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR",
                                 "XDG_MUSIC_DIR", "ALLUSERSPROFILE"}) {
            ::unsetenv(name);
        }
        // Has to follow the environment changes, or a folder remembered from an earlier test could
        // outlive them.
        DPath::ForgetRememberedFolders();
        DPath::SetPreferenceStore({});
        DSearchPath::DeleteAll();
        DHTTPStream::ForgetURLs();
        mLog.clear();
        SetLogSink(&StorageTest::Capture, this);
    }

    void TearDown() override {
        // Detached first, so that the cleanup below no longer logs into this fixture.
        SetLogSink(nullptr, nullptr);
        DArchiveCache::TearDown();
        DPath::ForgetRememberedFolders();
        DSearchPath::DeleteAll();
        std::string command = "rm -rf '" + mRoot + "'";
        // TearDown runs even when SetUp failed, hence the check for an empty root.
        if (!mRoot.empty() && std::system(command.c_str()) != 0)
            ADD_FAILURE() << "cannot clean " << mRoot;
    }

    // The sink takes a plain function, so the fixture travels as the context pointer.
    static void Capture(const char* entry, void* context) {
        auto* self = static_cast<StorageTest*>(context);
        std::lock_guard<std::mutex> guard(self->mLogLock);
        self->mLog.emplace_back(entry);
    }

    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(mLogLock);
        for (const std::string& e : mLog) {
            if (e.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::string mRoot;
    std::string mHome;
    std::mutex mLogLock;
    std::vector<std::string> mLog;
};

}  // namespace quillfen::storagetest
