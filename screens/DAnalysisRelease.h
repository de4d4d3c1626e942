#pragma once
// Ends a waveform analysis without letting a stuck file read hold up the window thread: the
// analysis is told to quit (it stops after the block it is reading) and waited for a bounded
// time; one that has not ended by then is kept on a process-wide list and freed by a later call
// once its thread has ended, instead of being waited for.
//
// Threads: any thread but the analysis's own; the list has a lock of its own.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/riffs/DAudioFileAnalysisLooper.h"

namespace quillfen {

// Answers whether the analysis ended within the wait (then it is freed here).
bool ReleaseAnalysisWithin(std::unique_ptr<DAudioFileAnalysisLooper> analysis,
                           int64_t waitMicroseconds);
// Frees the kept analyses whose threads have ended; answers how many are still kept.
size_t ReapReleasedAnalyses();

}  // namespace quillfen
