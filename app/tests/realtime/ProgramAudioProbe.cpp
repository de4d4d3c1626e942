// The audio-thread probe for the real program: preloaded into Lutemill (LD_PRELOAD), it puts
// itself between libjack and the program's process callback, so that each period the program's
// audio path runs inside a probe scope, and every counted allocation, free, lock or wait and file
// call is added up. A thread of its own writes the sums, ten times a second, to the file named by
// LM_PROGRAM_PROBE_REPORT as one line:
//   periods N allocations N frees N locks N files N first-allocation NAME first-lock NAME
//   first-file NAME
// (NAME "-" while there is none), then one line for each of the first periods that counted any
// call, for finding its cause:
//   period N at-ms N allocations N frees N locks N files N first NAME
// (at-ms on the monotonic clock), written beside and renamed into place, so that a reader never
// sees half a report. Only the program's own callback is counted: libjack's waits between periods
// are not the program's.
//
// Threads: the callback runs on the JACK client's process thread and touches only atomics
// outside its scope; the reporter thread owns the file; jack_set_process_callback runs wherever
// the program opens its client.

#include <dlfcn.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "core/tests/realtime/AudioThreadProbe.h"

namespace {

struct Callback {
    JackProcessCallback process = nullptr;
    void* argument = nullptr;
};

// A program opens one JACK client at a time; a few slots cover a reopened driver.
constexpr int kSlots = 8;
Callback gSlots[kSlots];
std::atomic<int> gUsed{0};

std::atomic<uint64_t> gPeriods{0}, gAllocations{0}, gFrees{0}, gLocks{0}, gFiles{0};
std::atomic<const char*> gFirstAllocation{nullptr}, gFirstLock{nullptr}, gFirstFile{nullptr};

// The first periods that counted a call, filled in by the process thread only.
struct Event {
    uint64_t period, atMs, allocations, frees, locks, files;
    const char* first;
};
constexpr int kEvents = 32;
Event gEvents[kEvents];
std::atomic<int> gEventCount{0};

void Add(std::atomic<uint64_t>& sum, uint64_t count, std::atomic<const char*>& first,
         const char* name) {
    if (count == 0) return;
    sum.fetch_add(count);
    const char* none = nullptr;
    if (name) first.compare_exchange_strong(none, name);
}

int Counted(jack_nframes_t frames, void* argument) {
    const Callback* callback = static_cast<const Callback*>(argument);
    int result = 0;
    quillfen::test::AudioThreadCounts counts;
    {
        quillfen::test::AudioThreadProbe::Scope scope;
        result = callback->process(frames, callback->argument);
        counts = scope.Counts();
    }
    Add(gAllocations, counts.allocations, gFirstAllocation, counts.firstAllocation);
    Add(gLocks, counts.locks, gFirstLock, counts.firstLock);
    Add(gFiles, counts.fileCalls, gFirstFile, counts.firstFileCall);
    gFrees.fetch_add(counts.frees);
    const uint64_t period = gPeriods.fetch_add(1);
    const int at = gEventCount.load();
    if (at < kEvents && counts.allocations + counts.frees + counts.locks + counts.fileCalls > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);  // the vDSO's: no system call
        const char* first = counts.firstAllocation ? counts.firstAllocation
                            : counts.firstLock     ? counts.firstLock
                            : counts.firstFileCall ? counts.firstFileCall
                                                   : "free";
        gEvents[at] = {period,
                       uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000,
                       counts.allocations,
                       counts.frees,
                       counts.locks,
                       counts.fileCalls,
                       first};
        gEventCount.store(at + 1);
    }
    return result;
}

void Report(const std::string& path) {
    const auto name = [](const std::atomic<const char*>& first) {
        const char* n = first.load();
        return n ? n : "-";
    };
    for (;;) {
        const std::string partial = path + ".part";
        if (FILE* out = std::fopen(partial.c_str(), "w")) {
            std::fprintf(out,
                         "periods %llu allocations %llu frees %llu locks %llu files %llu "
                         "first-allocation %s first-lock %s first-file %s\n",
                         static_cast<unsigned long long>(gPeriods.load()),
                         static_cast<unsigned long long>(gAllocations.load()),
                         static_cast<unsigned long long>(gFrees.load()),
                         static_cast<unsigned long long>(gLocks.load()),
                         static_cast<unsigned long long>(gFiles.load()), name(gFirstAllocation),
                         name(gFirstLock), name(gFirstFile));
            for (int i = 0, n = gEventCount.load(); i < n; ++i) {
                const Event& e = gEvents[i];
                std::fprintf(out,
                             "period %llu at-ms %llu allocations %llu frees %llu locks %llu files "
                             "%llu first %s\n",
                             static_cast<unsigned long long>(e.period),
                             static_cast<unsigned long long>(e.atMs),
                             static_cast<unsigned long long>(e.allocations),
                             static_cast<unsigned long long>(e.frees),
                             static_cast<unsigned long long>(e.locks),
                             static_cast<unsigned long long>(e.files), e.first);
            }
            std::fclose(out);
            std::rename(partial.c_str(), path.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback process,
                                         void* argument) {
    using Real = int (*)(jack_client_t*, JackProcessCallback, void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
    if (!real) return -1;
    static const bool reporting = [] {
        const char* path = std::getenv("LM_PROGRAM_PROBE_REPORT");
        if (!path || !*path) return false;
        std::thread(Report, std::string(path)).detach();
        return true;
    }();
    (void)reporting;
    const int slot = gUsed.fetch_add(1);
    if (!process || slot >= kSlots) return real(client, process, argument);
    gSlots[slot] = {process, argument};
    return real(client, &Counted, &gSlots[slot]);
}
