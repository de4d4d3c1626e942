#pragma once
// Reads one layer file block by block on a thread of its own and lists, for every block, its loop
// position and its loudness in decibels, so that a waveform view can draw the layer while the
// list grows. Made with the layer's start offset, run, read, deleted (which stops it).
//
// Threads: the levels are appended on the looper's thread and read from the view's thread under
// a lock of their own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/riffs/DLayerFile.h"
#include "core/DLooper.h"

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DStream;

class DAudioFileAnalysisLooper : public DLooper {
public:
    using Level = std::pair<int64_t, float>;  // loop position in frames, level in dB

    DAudioFileAnalysisLooper(const DString& path, int32_t blockFrames, int64_t startOffset);
    ~DAudioFileAnalysisLooper() override;

    void Init() override {}
    // The whole analysis, on the looper's thread; nothing without a stream.
    void Loop() override;

    bool HasStream() const { return mStream != nullptr; }
    uint64_t FrameCount() const { return mFrameCount; }
    const DLayerLayout& Layout() const { return mLayout; }
    std::vector<Level> Levels() const;
    size_t LevelCount() const;
    // Appends the levels from index 'first' on to 'out' and answers how many it appended, so a
    // reader on another thread copies each level once while the list grows.
    size_t CopyLevelsFrom(size_t first, std::vector<Level>& out) const;

private:
    std::unique_ptr<DStream> mStream;
    DLayerLayout mLayout;
    uint64_t mFrameCount = 0;
    int64_t mStartOffset;
    int32_t mBlockFrames;
    std::unique_ptr<TDSP::TBuffer> mLeft;
    std::unique_ptr<TDSP::TBuffer> mRight;
    std::unique_ptr<TDSP::TBuffer> mScratch;
    mutable std::mutex mLevelsLock;
    std::vector<Level> mLevels;
};

}  // namespace quillfen
