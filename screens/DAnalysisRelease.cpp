#include "screens/DAnalysisRelease.h"

#include <mutex>
#include <vector>

#include "core/DLog.h"

namespace quillfen {

namespace {

struct AnalysisReleaseList {
    std::mutex lock;
    std::vector<std::unique_ptr<DAudioFileAnalysisLooper>> lingering;
};

// Never destroyed: an analysis still stuck at exit is left to the process's end rather than
// waited for by a static destructor.
AnalysisReleaseList& TheAnalysisReleaseList() {
    static auto* list = new AnalysisReleaseList;
    return *list;
}

}  // namespace

size_t ReapReleasedAnalyses() {
    std::vector<std::unique_ptr<DAudioFileAnalysisLooper>> ended;
    AnalysisReleaseList& list = TheAnalysisReleaseList();
    size_t left = 0;
    {
        std::lock_guard<std::mutex> guard(list.lock);
        auto& kept = list.lingering;
        for (auto it = kept.begin(); it != kept.end();) {
            if ((*it)->IsFinished()) {
                ended.push_back(std::move(*it));
                it = kept.erase(it);
            } else {
                ++it;
            }
        }
        left = kept.size();
    }
    // Freed outside the lock: each destructor joins a thread that has already left its loop.
    ended.clear();
    return left;
}

bool ReleaseAnalysisWithin(std::unique_ptr<DAudioFileAnalysisLooper> analysis,
                           int64_t waitMicroseconds) {
    ReapReleasedAnalyses();
    if (!analysis) return true;
    analysis->Quit(false);
    if (analysis->WaitForThread(waitMicroseconds)) return true;
    Log("ReleaseAnalysisWithin - the analysis of a layer file did not stop in time; it is freed "
        "once its read returns\n");
    AnalysisReleaseList& list = TheAnalysisReleaseList();
    std::lock_guard<std::mutex> guard(list.lock);
    list.lingering.push_back(std::move(analysis));
    return false;
}

}  // namespace quillfen
