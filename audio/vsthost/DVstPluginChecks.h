#pragma once
// Which plug-in files may enter the program: each is checked once by the scanner program
// (platform/vst/VstScan.h) in a child process with a time limit, and the verdict is kept per
// file (path, size and modification time) in a cache file, so a file is checked again only once
// it changes. A plug-in that crashes, hangs, aborts, exits or is refused there is unusable, with
// a reason a user can read.
//
// Threads: any thread but the audio thread; the lock guards the verdicts and the cache file. A
// check runs without the lock, so two threads may check one file at once (the later verdict is
// kept; both are the same).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/DString.h"
#include "platform/Process.h"

namespace quillfen {

class DVstPluginChecks {
public:
    struct Verdict {
        bool usable = true;
        bool checked = false;  // false: no scanner, or the check was cancelled
        DString reason;        // for an unusable plug-in: "it crashed (...) while opening"
        // Refused cleanly by the check (no effect from the entry, a library that does not load):
        // that depends on the machine as much as on the file (an installation key, a library it
        // needs), so the verdict is kept only while the object lives and the next start checks
        // the file again; a crash, hang or exit is kept in the cache file.
        bool refused = false;
    };

    static constexpr int kDefaultTimeLimitMilliseconds = 5000;
    // The scanner's file name beside the program.
    static constexpr const char* kScannerName = "lutemill-vstscan";

    // cacheFile empty: verdicts are kept only while the object lives.
    DVstPluginChecks(const DString& scanner, const DString& cacheFile,
                     int timeLimitMilliseconds = kDefaultTimeLimitMilliseconds);

    // True when the scanner program is there to run.
    bool CanCheck() const;
    // The verdict kept for the file as it is now; false when it has none (never checked, or
    // changed since).
    bool Known(const DString& path, Verdict& verdict) const;
    // Known, else the scanner's verdict (the calling thread waits up to the time limit), kept.
    // Without a scanner every file is usable and unchecked. *cancel ends a running check.
    Verdict Check(const DString& path, const std::atomic<bool>* cancel = nullptr);

    // What the scanner's output and its end mean.
    static Verdict Judge(const std::string& output, const platform::ProgramOutcome& outcome,
                         int timeLimitMilliseconds);

private:
    struct Entry {
        std::int64_t size = 0, modified = 0;
        Verdict verdict;
    };
    // The file's size and modification time; false when it cannot be read.
    static bool Identity(const DString& path, std::int64_t& size, std::int64_t& modified);
    void ReadCache();
    // Lock held.
    void WriteCache();

    DString mScanner;
    DString mCacheFile;
    int mTimeLimit;
    mutable std::mutex mLock;
    std::map<std::string, Entry> mEntries;
};

}  // namespace quillfen
