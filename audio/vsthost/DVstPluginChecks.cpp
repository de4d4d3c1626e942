/*
 * Judges a plug-in file by running it in a separate scanner program and reading what that program
 * printed and how it ended. Check asks Known first and runs the scanner only when no stored
 * verdict matches the file's present size and modification time; Judge turns the run into a
 * verdict. Verdicts live in a map under one lock, loaded from the cache file at construction and
 * written back whole after each conclusive check. A run that never started or was cancelled leaves
 * the map and the file untouched.
 */
#include "audio/vsthost/DVstPluginChecks.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/DLog.h"
#include "core/DPath.h"
#include "platform/vst/VstScan.h"

namespace quillfen {

namespace {

// Where the scanner was, in the words that finish "while ...".
const char* StagePhrase(const std::string& stage) {
    if (stage == "load") return "loading its library (start-up code)";
    if (stage == "entry") return "starting (its entry function)";
    if (stage == "open") return "opening";
    if (stage == "process") return "processing audio";
    if (stage == "close") return "closing";
    if (stage == "unload") return "unloading its library";
    // Also reached with an empty stage, when the scanner ended or hung before printing its first
    // stage line.
    return "starting the check";
}

// Gives the words that Judge puts between "it " and " while ...": SIGSEGV in stage "open" reads
// "it crashed (invalid memory access) while opening".
std::string SignalText(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "crashed (invalid memory access)";
        case SIGBUS:
            return "crashed (bus error)";
        case SIGILL:
            return "crashed (illegal instruction)";
        case SIGFPE:
            return "crashed (arithmetic error)";
        case SIGABRT:
            return "aborted";
        case SIGKILL:
            return "was killed";
        default:
            return "was ended by signal " + std::to_string(signal);
    }
}

}  // namespace

DVstPluginChecks::DVstPluginChecks(const DString& scanner, const DString& cacheFile,
                                   int timeLimitMilliseconds)
    : mScanner(scanner), mCacheFile(cacheFile), mTimeLimit(timeLimitMilliseconds) {
    ReadCache();
}

bool DVstPluginChecks::CanCheck() const { return !mScanner.empty() && DPath::IsFile(mScanner); }

// Both outputs are set only once both queries succeed, so a failure leaves the caller's values
// alone. The time is a raw tick count of the file clock, fit for comparing for equality but not
// for showing as a date.
bool DVstPluginChecks::Identity(const DString& path, std::int64_t& size, std::int64_t& modified) {
    std::error_code error;
    const std::filesystem::path file(path.c_str());
    const auto bytes = std::filesystem::file_size(file, error);
    if (error) return false;
    const auto time = std::filesystem::last_write_time(file, error);
    if (error) return false;
    size = std::int64_t(bytes);
    modified = std::int64_t(time.time_since_epoch().count());
    return true;
}

bool DVstPluginChecks::Known(const DString& path, Verdict& verdict) const {
    std::int64_t size = 0, modified = 0;
    if (!Identity(path, size, modified)) return false;
    std::lock_guard<std::mutex> lock(mLock);
    const auto found = mEntries.find(path);
    if (found == mEntries.end() || found->second.size != size || found->second.modified != modified)
        return false;
    // Reached only on a match; on every false return the caller's verdict keeps what it held,
    // which Check relies on for its default answer.
    verdict = found->second.verdict;
    return true;
}

DVstPluginChecks::Verdict DVstPluginChecks::Check(const DString& path,
                                                  const std::atomic<bool>* cancel) {
    Verdict verdict;
    // Known takes the lock itself, and the mutex is not recursive, so this call must stay outside
    // the locked part below.
    if (Known(path, verdict)) return verdict;
    if (!CanCheck()) return verdict;
    std::int64_t size = 0, modified = 0;
    // Read before the scanner runs: if the file is replaced meanwhile, the entry carries the old
    // size and time, no longer matches, and the next Check scans again.
    if (!Identity(path, size, modified)) return verdict;
    std::string output;
    const platform::ProgramOutcome outcome =
        platform::RunProgramWithin({mScanner, path}, mTimeLimit, output, cancel);
    verdict = Judge(output, outcome, mTimeLimit);
    if (!verdict.checked) return verdict;
    if (!verdict.usable)
        Log("DVSTEffectBay: %s cannot be used: %s\n", path.c_str(), verdict.reason.c_str());
    std::lock_guard<std::mutex> lock(mLock);
    mEntries[path] = Entry{size, modified, verdict};
    WriteCache();
    return verdict;
}

DVstPluginChecks::Verdict DVstPluginChecks::Judge(const std::string& output,
                                                  const platform::ProgramOutcome& outcome,
                                                  int timeLimitMilliseconds) {
    Verdict verdict;
    // Such a run says nothing about the plug-in, so the default goes back: usable but unchecked,
    // which Check does not store.
    if (!outcome.started || outcome.cancelled) return verdict;
    verdict.checked = true;
    std::string stage, last;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("stage ", 0) == 0) stage = line.substr(6);
        last = line;
    }
    // Exit status 0 alone is not enough. A plug-in that calls exit(0) in its entry function leaves
    // "stage entry" as the last line, and is reported as having ended the program.
    if (outcome.exitStatus == 0 && last.rfind("usable", 0) == 0) return verdict;
    verdict.usable = false;
    std::string reason;
    if (outcome.exitStatus == 1 && last.rfind("refused ", 0) == 0) {
        reason = last.substr(8);
        std::replace(reason.begin(), reason.end(), '\t', ' ');
        verdict.refused = true;
    } else if (outcome.timedOut) {
        // Tested before the signal, so an outcome carrying both reads as a hang. The limit is
        // rounded up to whole seconds: 2500 ms gives 3499 / 1000 = 3 s, 5000 ms gives 5 s.
        reason = std::string("it hung while ") + StagePhrase(stage) + " (no answer within " +
                 std::to_string((timeLimitMilliseconds + 999) / 1000) + " s)";
    } else if (outcome.signal != 0) {
        reason = "it " + SignalText(outcome.signal) + " while " + StagePhrase(stage);
    } else {
        reason = "it ended the program (exit status " + std::to_string(outcome.exitStatus) +
                 ") while " + StagePhrase(stage);
    }
    verdict.reason = reason;
    return verdict;
}

// One verdict a line: size, modification time, 1 usable or 0, reason, path (last: the only
// field that may hold a tab). Paths and reasons with line breaks, and refusals, are never kept.
void DVstPluginChecks::ReadCache() {
    if (mCacheFile.empty() || !DPath::IsFile(mCacheFile)) return;
    DString text;
    try {
        text = DPath::ReadTextFile(mCacheFile);
    } catch (...) {
        return;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t tab = line.find('\t', at);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(at, tab - at));
            at = tab + 1;
        }
        // Four tabs must be found and a path must follow the last; an empty reason still counts as
        // a field.
        if (fields.size() != 4 || at >= line.size()) continue;
        try {
            Entry entry;
            entry.size = std::stoll(fields[0]);
            entry.modified = std::stoll(fields[1]);
            entry.verdict.usable = fields[2] == "1";
            entry.verdict.checked = true;
            entry.verdict.reason = fields[3];
            // Reached only if both numbers parsed: stoll throws on bad or oversized text, which
            // drops that line alone. A later line for the same path replaces the earlier one.
            mEntries[line.substr(at)] = entry;
        } catch (const std::exception&) {}
    }
}

void DVstPluginChecks::WriteCache() {
    if (mCacheFile.empty()) return;
    std::string text;
    for (const auto& [path, entry] : mEntries) {
        const std::string reason = entry.verdict.reason;
        if (entry.verdict.refused || path.find('\n') != std::string::npos ||
            reason.find_first_of("\t\n") != std::string::npos)
            continue;
        text += std::to_string(entry.size) + '\t' + std::to_string(entry.modified) + '\t' +
                (entry.verdict.usable ? "1" : "0") + '\t' + reason + '\t' + path + '\n';
    }
    try {
        DPath::CreateFolder(DPath::ParentFolder(mCacheFile));
        DPath::WriteTextToPath(mCacheFile, text);
    } catch (...) {
        // A failed write costs only persistence: the verdicts stay in the map for this run.
        Log("DVSTEffectBay: the plug-in checks could not be kept in %s\n", mCacheFile.c_str());
    }
}

}  // namespace quillfen
