/*
 * Checks how layer files on disk become playable frames: the sample conversion routines, the
 * checks on file names, and the opening of a layer into a recorder slot. The conversion tests run
 * on memory streams alone. The LayerOpen tests write real files into a scratch folder, call
 * OpenLayer on a recorder backed by a running worker looper, and then read the slot's layout and
 * stream or the logged failure. The recorder must be gone and the worker drained before the worker
 * quits, which TearDown sees to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/riffs/DLayerFile.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/tests/RecorderRig.h"
#include "core/DBufferedFileStream.h"
#include "core/DException.h"
#include "core/DLooper.h"
#include "core/DMemoryStream.h"
#include "core/DWavPackStream.h"
#include "dsp/TBuffer.h"

namespace quillfen {
namespace {

using test::LogCapture;
using test::ScratchFolder;
using test::WriteFile;

// Builds interleaved 16-bit stereo in the machine's own byte order, four bytes a frame: frame i
// has its left sample at byte 4i and its right at 4i + 2. memcpy is used because a string's bytes
// carry no promise of int16_t alignment.
std::string Int16Frames(size_t frames, int16_t left, int16_t right) {
    std::string bytes(frames * 4, '\0');
    for (size_t i = 0; i < frames; ++i) {
        std::memcpy(&bytes[4 * i], &left, 2);
        std::memcpy(&bytes[4 * i + 2], &right, 2);
    }
    return bytes;
}

// Reading divides by 32768, so 0x4000 (16384) gives 0.5 and 0x8000 gives exactly -1. The six
// values make three frames, so a request for four returns 3 and leaves the fourth entry of l and r
// unset.
TEST(LayerFile, ConversionRoutinesScaleAndInterleave) {
    std::unique_ptr<TDSP::TBuffer> scratch(TDSP::CreateTBuffer(64, 44100.0f, "scratch"));
    const int16_t raw[6] = {int16_t(0x8000), 0x4000, 0x7FFF, -1, 0, 0};
    DMemoryStream s(raw, sizeof raw);
    float l[4], r[4];
    EXPECT_EQ(ReadStereoInt16(s, l, r, 4, *scratch), 3) << "only whole frames";
    EXPECT_EQ(l[0], -1.0f);
    EXPECT_EQ(r[0], 0.5f);
    EXPECT_EQ(l[1], 32767.0f / 32768.0f);
    EXPECT_EQ(r[1], -1.0f / 32768.0f);

    // Writing multiplies by 32768 and clamps to the 16-bit range: 1.0 would be 32768, which does
    // not fit, so it becomes 32767, as does 2.0, while -1.0 fits exactly as -32768. The output
    // alternates left and right, so out[5] is right[2], -0.75 x 32768 = -24576.
    DMemoryStream w;
    const float left[3] = {1.0f, -1.0f, 0.25f}, right[3] = {0.5f, 2.0f, -0.75f};
    EXPECT_EQ(WriteStereoInt16(w, left, right, 3, *scratch), 3);
    int16_t out[6];
    std::memcpy(out, w.Bytes().data(), 12);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 16384);
    EXPECT_EQ(out[2], -32768);
    EXPECT_EQ(out[3], 32767);
    EXPECT_EQ(out[4], 8192);
    EXPECT_EQ(out[5], -24576);

    // Float frames are not clamped: the 2.0 that 16 bits cut to full scale comes back unchanged.
    DMemoryStream f;
    EXPECT_EQ(WriteStereoFloat(f, left, right, 3, *scratch), 3);
    f.Rewind();
    float gl[3], gr[3];
    EXPECT_EQ(ReadStereoFloat(f, gl, gr, 3, *scratch), 3);
    EXPECT_EQ(gr[1], 2.0f);
    EXPECT_EQ(gl[2], 0.25f);
    // Three floats are three mono frames here, and each one goes to both channels: gr[1] is
    // left[1].
    DMemoryStream m(left, sizeof left);
    EXPECT_EQ(ReadMonoFloat(m, gl, gr, 5), 3);
    EXPECT_EQ(gr[1], -1.0f);
}

// A leaf name may hold no separator of either kind, while a relative path may go down through
// subfolders with forward slashes. Both refuse the empty name and any step upwards, even one in
// the middle, as in "Layers/../../a.psi".
TEST(LayerFile, NamesFromOutsideStayInTheirFolder) {
    for (const char* good : {"a.psi", "20261213_1_0.psf"})
        EXPECT_TRUE(IsSafeLeafName(good)) << good;
    for (const char* bad : {"", ".", "..", "x/y.psi", "..\\x.psi", "a.zip?b"})
        EXPECT_FALSE(IsSafeLeafName(bad)) << bad;
    for (const char* good : {"Layers/a.psi", "a.psi", "song/Layers/b.wv"})
        EXPECT_TRUE(IsSafeRelativePath(good));
    for (const char* bad : {"", "/etc/passwd", "../a.psi", "Layers/../../a.psi", "a\\b"})
        EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
}

class LayerOpen : public ::testing::Test {
protected:
    // The worker runs before the recorder is built on it, since the recorder keeps a pointer to it
    // for its file jobs. The last argument gives four slots; the tests use 0 to 2.
    void SetUp() override {
        worker.SetIdleWait(50);
        worker.Run();
        recorder = std::make_unique<DRiffRecorderBay>("recorder", &worker, folder.Path() + "/",
                                                      folder.Path() + "/", 0, 2, 4);
    }
    // The order matters: the recorder goes first, while the worker can still take jobs its
    // destruction posts, then the drain waits for those jobs, and only then is the worker told to
    // quit and joined.
    void TearDown() override {
        recorder.reset();
        EXPECT_TRUE(test::DrainLooper(worker));
        worker.Quit(false);
        worker.WaitForThread(INT64_MAX);
    }
    std::string Path(const std::string& leaf) { return folder.Path() + "/" + leaf; }

    ScratchFolder folder;
    DLooper worker{"filelooper"};
    std::unique_ptr<DRiffRecorderBay> recorder;
};

// The frame count is the file size divided by the frame size its extension implies: 4 bytes for
// .psi (two 16-bit samples), 8 for .psf (two floats), 4 for .paf (one float). So 44104 bytes of
// .psf are 5513 frames.
TEST_F(LayerOpen, LayoutsGiveTheirFrameCounts) {
    struct Case {
        const char* leaf;
        size_t bytes;
        bool stereo, isFloat;
        int64_t frames;
    } cases[] = {{"a.psi", 65536, true, false, 16384},
                 {"b.psf", 65536, true, true, 8192},
                 {"c.paf", 65536, false, true, 16384},
                 {"d.psi", 100000, true, false, 25000},
                 // Shorter than a stream block: a short loop's take.
                 {"e.psi", 4, true, false, 1},
                 {"f.psf", 44104, true, true, 5513},
                 {"g.paf", 65532, false, true, 16383}};
    // Each case opens into the same slot, so OpenLayer must replace the length and both format
    // flags left there by the case before.
    for (const Case& c : cases) {
        WriteFile(Path(c.leaf), std::string(c.bytes, '\0'));
        ASSERT_TRUE(recorder->OpenLayer(1, Path(c.leaf))) << c.leaf;
        auto* slot = recorder->Slot(1);
        EXPECT_EQ(slot->length, c.frames) << c.leaf;
        EXPECT_EQ(slot->stereo, c.stereo) << c.leaf;
        EXPECT_EQ(slot->isFloat, c.isFloat) << c.leaf;
    }
}

TEST_F(LayerOpen, WavPackLayerPlaysTheSameOnBothChannels) {
    // A stereo take recorded as WavPack: the mono sample is the average of left and right.
    std::string path = Path("take.wv");
    {
        // The inner scope destroys the writing stream before OpenLayer reads the same path.
        std::unique_ptr<DWavPackStream> s(OpenWavPackStream(path, DWavPackStream::kWrite, 0, true));
        ASSERT_TRUE(s);
        std::string frames = Int16Frames(20000, 1000, 3000);
        ASSERT_EQ(s->Write(frames.data(), int64_t(frames.size())), int64_t(frames.size()));
    }
    ASSERT_TRUE(recorder->OpenLayer(0, path));
    auto* slot = recorder->Slot(0);
    EXPECT_EQ(slot->length, 20000);
    std::unique_ptr<TDSP::TBuffer> scratch(TDSP::CreateTBuffer(512, 44100.0f, "scratch"));
    float l[256], r[256];
    // RealTime is a static flag shared by the whole process, so it is off just for this read and
    // set back to true before the checks, where a failed ASSERT would leave the test early.
    DBufferedFileStream::RealTime.store(false);
    slot->stream->Cue(false, 0);
    EXPECT_EQ(ReadLayerFrames(*slot->stream, slot->Layout(), l, r, 256, *scratch), 256);
    DBufferedFileStream::RealTime.store(true);
    // The average of 1000 and 3000 is 2000, about 0.061 once scaled; the tolerance is one 16-bit
    // step, and the two channels must match exactly.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(l[i], r[i]);
        ASSERT_NEAR(l[i], 2000.0f / 32768, 1.0f / 32768);
    }
}

TEST_F(LayerOpen, FailuresLogTheirTextsAndLeaveTheSlotEmpty) {
    WriteFile(Path("short.psi"), std::string(3, '\0'));  // less than one frame
    WriteFile(Path("empty.psf"), "");
    WriteFile(Path("empty.wv"), "");
    WriteFile(Path("song.wav"), std::string(70000, '\0'));
    WriteFile(Path("notes.txt"), "hello");
    WriteFile(Path("junk.wv"), std::string(70000, 'j'));
    // The two "missing" names are left out of the files written above on purpose. The expected log
    // line ends in the case's own path, so a line from an earlier case cannot satisfy a later one.
    struct Case {
        std::string leaf;
        const char* text;
    } cases[] = {{"short.psi", "Open Layer: PSI File BlockSize is too short"},
                 {"empty.psf", "Open Layer: PSF File size is zero"},
                 {"missing.paf", "Open Layer: PAF File not found"},
                 {"missing.psi", "Open Layer: PSI File not found"},
                 {"empty.wv", "Open Layer: WAVPACK File size is zero"},
                 {"junk.wv", "Open Layer: WAVPACK File cannot be opened"},
                 {"song.wav", "Open Layer: Layer Stream Failed Not An Audio File"},
                 {"notes.txt", "Open Layer: Layer Stream Failed Not An Audio File"}};
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(recorder->OpenLayer(2, Path(c.leaf))) << c.leaf;
        EXPECT_EQ(recorder->Slot(2)->stream, nullptr);
        EXPECT_TRUE(log.Contains("DException OpenLayer failed with message:" + std::string(c.text) +
                                 " for file:" + Path(c.leaf)))
            << c.leaf;
    }
    // With a title, the log names the layer.
    recorder->Slot(2)->title = "take007";
    LogCapture log;
    EXPECT_FALSE(recorder->OpenLayer(2, Path("short.psi")));
    EXPECT_TRUE(log.Contains(
        "DException OpenLayer take007 failed with message:Open Layer: PSI File BlockSize"));
}

// Calls OpenLayerStream directly, where the exception reaches the caller, instead of OpenLayer,
// which turns it into a log line and a false result. The source name and line number are compared
// as fixed values, so moving code must not change them. FAIL() is reached when nothing is thrown.
TEST_F(LayerOpen, ErrorsCarryTheRecordersSourceName) {
    DLayerLayout layout;
    try {
        OpenLayerStream(Path("nothing.psi"), &worker, layout);
        FAIL();
    } catch (const DException& e) {
        EXPECT_EQ(e.Code(), -1);
        EXPECT_EQ(e.SourceFile(), ".\\DRiffRecorderBay");
        EXPECT_EQ(e.Line(), 1266);
    }
}

}  // namespace
}  // namespace quillfen
