/*
 * Measures the loudness of one layer file on a thread of its own. The constructor opens the stream
 * and works out the frame count, Loop reads block after block and appends a level under
 * mLevelsLock, and the const readers copy levels out under the same lock while the list grows. A
 * file that cannot be opened leaves the object without a stream, and Loop then returns at once.
 */
#include "audio/riffs/DAudioFileAnalysisLooper.h"

#include <algorithm>
#include <cmath>

#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DWavPackStream.h"
#include "dsp/TBuffer.h"

namespace quillfen {

DAudioFileAnalysisLooper::DAudioFileAnalysisLooper(const DString& path, int32_t blockFrames,
                                                   int64_t startOffset)
    : DLooper("FileAnalysisLooper"),
      mStartOffset(startOffset),
      mBlockFrames(std::max(blockFrames, 1)) {
    SetPriority(2);
    const DString extension = DPath::Extension(path);
    // An unknown extension or a missing file is no error here: mStream stays null and mFrameCount
    // stays 0.
    if (DPath::Exists(path) && LayerLayoutFor(extension, mLayout)) {
        try {
            if (extension == "wv") {
                mStream = OpenWavPackStream(path, DWavPackStream::kRead, 0, true);
            } else {
                mStream = DFileStream::OpenExisting(path, DFileStream::kRead);
            }
        } catch (const DException& e) {
            e.Log();
            mStream.reset();
        }
    }
    // Bytes over frame size, so 800 bytes of "psf" at 8 bytes a frame make 100 frames; a negative
    // size counts as 0.
    if (mStream)
        mFrameCount =
            uint64_t(std::max<int64_t>(mStream->Size64(), 0)) / uint64_t(mLayout.frameSize);
    mLeft = TDSP::CreateTBuffer(uint32_t(mBlockFrames), 44100.0f, "analysis left");
    mRight = TDSP::CreateTBuffer(uint32_t(mBlockFrames), 44100.0f, "analysis right");
    // Two values a frame, as the stereo readers interleave both channels here.
    mScratch = TDSP::CreateTBuffer(uint32_t(2 * mBlockFrames), 44100.0f, "analysis scratch");
}

DAudioFileAnalysisLooper::~DAudioFileAnalysisLooper() {
    // The thread uses the buffers, the lock and the list, so it must have ended before these
    // members are destroyed.
    if (IsRunning()) Quit(false);
    WaitForThread(INT64_MAX);
}

void DAudioFileAnalysisLooper::Loop() {
    if (!mStream) return;
    mLeft->Zero();
    mRight->Zero();
    int64_t done = 0;
    while (IsRunning()) {
        int64_t k = ReadLayerFrames(*mStream, mLayout, mLeft->Data(), mRight->Data(), mBlockFrames,
                                    *mScratch);
        if (k > 0 && k < mBlockFrames) {
            // A short last block is measured with silence after it, not with the block before.
            mLeft->Zero(uint32_t(k), uint32_t(mBlockFrames));
            mRight->Zero(uint32_t(k), uint32_t(mBlockFrames));
        }
        mLeft->Add(*mRight);
        const float level = 20.0f * std::log10(mLeft->RMS());
        {
            // The level is computed before the lock is taken, so a reader waits no longer than one
            // append.
            std::lock_guard<std::mutex> guard(mLevelsLock);
            // With a start offset of 1000 and blocks of 512 frames the positions run 1000, 1512,
            // 2024.
            mLevels.emplace_back(mStartOffset + done, level);
        }
        if (k <= 0) break;
        done += k;
    }
}

std::vector<DAudioFileAnalysisLooper::Level> DAudioFileAnalysisLooper::Levels() const {
    std::lock_guard<std::mutex> guard(mLevelsLock);
    return mLevels;
}

size_t DAudioFileAnalysisLooper::LevelCount() const {
    std::lock_guard<std::mutex> guard(mLevelsLock);
    return mLevels.size();
}

size_t DAudioFileAnalysisLooper::CopyLevelsFrom(size_t first, std::vector<Level>& out) const {
    std::lock_guard<std::mutex> guard(mLevelsLock);
    // 'first' is the count the reader already has: with 10 levels and first 7, three are appended
    // and 3 is returned.
    if (first >= mLevels.size()) return 0;
    out.insert(out.end(), mLevels.begin() + std::ptrdiff_t(first), mLevels.end());
    return mLevels.size() - first;
}

}  // namespace quillfen
