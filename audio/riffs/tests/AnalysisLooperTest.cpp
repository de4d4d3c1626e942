/*
 * Runs the analysis looper on small files in a scratch folder and checks the positions and levels
 * it reports. The tests start it with Run and wait for IsFinished before they look at the results.
 * Expected levels are in decibels, taken from the sum of left and right.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/riffs/DAudioFileAnalysisLooper.h"
#include "audio/riffs/tests/RecorderRig.h"

namespace quillfen {
namespace {

using test::ScratchFolder;
using test::WaitFor;
using test::WriteFile;

// Uses EXPECT because the ASSERT macros can't be used in a function that returns a value.
std::vector<DAudioFileAnalysisLooper::Level> Analyse(const std::string& path, int32_t block,
                                                     int64_t start) {
    DAudioFileAnalysisLooper looper(DString(path), block, start);
    looper.Run();
    EXPECT_TRUE(WaitFor([&] { return looper.IsFinished(); }));
    return looper.Levels();
}

TEST(DAudioFileAnalysisLooper, OneEntryPerBlockAndOneForTheEnd) {
    ScratchFolder folder;
    // 16384 frames: the first 256 silent, then a constant 0.25 on the left and 0.25 on the right.
    std::string bytes(16384 * 4, '\0');
    // Indexes 16-bit samples, two per frame, so the start at 512 leaves the first 256 frames
    // silent. The value 8192 is 0.25 of full scale.
    for (size_t i = 256 * 2; i < 16384 * 2; ++i) {
        int16_t v = 8192;
        std::memcpy(&bytes[2 * i], &v, 2);
    }
    const std::string path = folder.Path() + "/layer.psi";
    WriteFile(path, bytes);
    auto levels = Analyse(path, 256, 1000);
    // 16384 / 256 = 64 blocks, plus the entry for the end.
    ASSERT_EQ(levels.size(), 65u);
    for (size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(levels[i].first, 1000 + int64_t(i) * 256);
    EXPECT_EQ(levels[0].second, -std::numeric_limits<float>::infinity()) << "digital silence";
    EXPECT_NEAR(levels[1].second, 20.0f * std::log10(0.5f), 1e-4) << "left + right of 0.25 each";
    EXPECT_NEAR(levels[63].second, 20.0f * std::log10(0.5f), 1e-4);
}

TEST(DAudioFileAnalysisLooper, CopyLevelsFromAppendsOnlyTheLevelsNotYetCopied) {
    ScratchFolder folder;
    const std::string path = folder.Path() + "/layer.psi";
    WriteFile(path, std::string(1024 * 4, '\x10'));
    DAudioFileAnalysisLooper looper(DString(path), 256, 0);
    looper.Run();
    ASSERT_TRUE(WaitFor([&] { return looper.IsFinished(); }));
    std::vector<DAudioFileAnalysisLooper::Level> copy;
    // 1024 frames of 4 bytes make four blocks and the end entry.
    EXPECT_EQ(looper.CopyLevelsFrom(0, copy), 5u);
    EXPECT_EQ(looper.CopyLevelsFrom(copy.size(), copy), 0u);
    // The start index refers to the looper's list, not to the copy, so entries 3 and 4 are
    // appended a second time and the copy grows to 7.
    EXPECT_EQ(looper.CopyLevelsFrom(3, copy), 2u);
    ASSERT_EQ(copy.size(), 7u);
    EXPECT_EQ(copy[5], copy[3]);
    EXPECT_EQ(copy[6].first, 1024);
    EXPECT_EQ(looper.CopyLevelsFrom(99, copy), 0u);
}

TEST(DAudioFileAnalysisLooper, MonoFloatIsAnalysedAsEqualChannels) {
    ScratchFolder folder;
    std::vector<float> samples(1000, 0.1f);
    const std::string path = folder.Path() + "/layer.paf";
    WriteFile(path, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4));
    auto levels = Analyse(path, 256, 0);
    // Blocks start at 0, 256, 512 and 768, and the last holds 1000 - 768 = 232 frames; the fifth
    // entry marks the end.
    ASSERT_EQ(levels.size(), 5u);
    EXPECT_EQ(levels[3].first, 768);
    EXPECT_EQ(levels[4].first, 1000) << "the positions advance by the frames read";
    EXPECT_NEAR(levels[0].second, 20.0f * std::log10(0.2f), 1e-4);
    // The short last block is measured with silence after it.
    EXPECT_NEAR(levels[3].second, 20.0f * std::log10(0.2f * std::sqrt(232.0f / 256.0f)), 1e-3);
}

TEST(DAudioFileAnalysisLooper, NoStreamGivesNoLevels) {
    ScratchFolder folder;
    WriteFile(folder.Path() + "/notes.txt", std::string(4096, 'x'));
    // One path doesn't exist and the other is a text file. Run must still reach the finished state
    // without a stream, or a waiting caller would hang.
    for (const std::string& path : {folder.Path() + "/missing.psi", folder.Path() + "/notes.txt"}) {
        DAudioFileAnalysisLooper looper(DString(path), 256, 0);
        EXPECT_FALSE(looper.HasStream());
        looper.Run();
        EXPECT_TRUE(WaitFor([&] { return looper.IsFinished(); }));
        EXPECT_EQ(looper.LevelCount(), 0u);
    }
}

}  // namespace
}  // namespace quillfen
