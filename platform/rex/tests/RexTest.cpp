/*
 * Runs loops made by the encoder through the function table and compares what comes back with the
 * source. One synthetic sine loop serves every test: it is encoded, then opened intact or with a
 * few bytes patched. The opening count is global to the process, so each test leaves it at zero,
 * either through the fixture's destructor or by its own call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/rex/Rex.h"

using namespace quillfen::platform::rex;

namespace {

// Two slices of a 1 kHz sine, one quarter note each at 120 BPM and 44.1 kHz.
Loop TwoSliceLoop(uint32_t channels) {
    Loop loop;
    loop.channels = channels;
    loop.loopTicks = 30720;
    // One second of sound: at 120 BPM a quarter note lasts 0.5 s, or 22050 frames, and two of them
    // are 2 * 15360 = 30720 ticks. The second channel is the first with its sign turned, so
    // swapped or mixed channels would show.
    const uint32_t frames = 44100;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            loop.samples.push_back(0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * i / 44100.0f) *
                                   (c == 0 ? 1.0f : -1.0f));
    loop.slices = {{0, 0, 22050}, {15360, 22050, 22050}};
    return loop;
}

// Opens the library for each test and forgets the opening afterwards, even when an ASSERT ends the
// test early.
struct Opened : ::testing::Test {
    Opened() { LoadLibrary(); }
    ~Opened() override { UnloadLibraryForTests(); }
    const FunctionTable& rex = Library();
};

}  // namespace

TEST(RexLibrary, CallsAnswerNotLoadedUntilOpenedAndOpeningsAreCounted) {
    // Starts from a count of zero, whatever ran before in this process.
    UnloadLibraryForTests();
    const std::vector<char> bytes = EncodeLoop(TwoSliceLoop(1));
    Info info;
    EXPECT_EQ(Library().GetInfoFromBuffer(int32_t(bytes.size()), bytes.data(), sizeof info, &info),
              kDLLNotLoaded);
    EXPECT_EQ(LoadLibrary(), kOK);
    EXPECT_EQ(LoadLibrary(), kDLLAlreadyLoaded);
    EXPECT_EQ(Library().GetInfoFromBuffer(int32_t(bytes.size()), bytes.data(), sizeof info, &info),
              kOK);
    UnloadLibraryForTests();
}

TEST_F(Opened, RoundTripGivesTheInfoSlicesAndSamples) {
    for (uint32_t channels : {1u, 2u}) {
        const Loop loop = TwoSliceLoop(channels);
        const std::vector<char> bytes = EncodeLoop(loop);
        Handle h = nullptr;
        ASSERT_EQ(rex.Create(&h, bytes.data(), int32_t(bytes.size()), nullptr, nullptr), kOK);
        Info info;
        ASSERT_EQ(rex.GetInfo(h, sizeof info, &info), kOK);
        EXPECT_EQ(info.channels, int32_t(channels));
        EXPECT_EQ(info.sliceCount, 2);
        EXPECT_EQ(info.ppqLength, 30720);
        SliceInfo slice;
        ASSERT_EQ(rex.GetSliceInfo(h, 1, sizeof slice, &slice), kOK);
        EXPECT_EQ(slice.ppqPosition, 15360);
        EXPECT_EQ(slice.sampleLength, 22050);
        std::vector<float> left(22050), right(22050);
        // A mono loop must render with no second buffer; a null one is refused just for stereo.
        float* out[2] = {left.data(), channels == 2 ? right.data() : nullptr};
        ASSERT_EQ(rex.RenderSlice(h, 1, 22050, out), kOK);
        // 16-bit storage: within one step of the source.
        for (size_t k = 0; k < 22050; k += 97) {
            // Slice 1 starts at source frame 22050, so output frame k is compared with source
            // frame 22050 + k. The stride of 97 samples the slice without testing every frame.
            EXPECT_NEAR(left[k], loop.samples[(22050 + k) * channels], 1.0f / 32768.0f);
            if (channels == 2) {
                // Each channel is rounded on its own and may be one step off, hence two steps
                // between them.
                EXPECT_NEAR(right[k], -left[k], 2.0f / 32768.0f);
            }
        }
        EXPECT_EQ(rex.RenderSlice(h, 1, 100, out), kBufferTooSmall);
        EXPECT_EQ(rex.RenderSlice(h, 2, 22050, out), kInvalidSlice);
        EXPECT_EQ(rex.GetSliceInfo(h, -1, sizeof slice, &slice), kInvalidSlice);
        rex.Delete(&h);
        EXPECT_EQ(h, nullptr);
        // Delete has set h to null, which the calls answer with a code.
        EXPECT_EQ(rex.GetInfo(h, sizeof info, &info), kInvalidHandle);
    }
}

// A slice keeps its length in time at another output rate, and its pitch: the 1 kHz sine still
// crosses zero every 24 frames at 48 kHz.
TEST_F(Opened, OutputRateRescalesSliceLengthsAndKeepsPitch) {
    const std::vector<char> bytes = EncodeLoop(TwoSliceLoop(1));
    Handle h = nullptr;
    ASSERT_EQ(rex.Create(&h, bytes.data(), int32_t(bytes.size()), nullptr, nullptr), kOK);
    // Below the 8000 minimum.
    EXPECT_EQ(rex.SetOutputSampleRate(h, 1000), kInvalidSampleRate);
    ASSERT_EQ(rex.SetOutputSampleRate(h, 48000), kOK);
    SliceInfo slice;
    ASSERT_EQ(rex.GetSliceInfo(h, 0, sizeof slice, &slice), kOK);
    // 22050 * 48000 / 44100.
    EXPECT_EQ(slice.sampleLength, 24000);
    std::vector<float> left(24000);
    float* out[2] = {left.data(), nullptr};
    ASSERT_EQ(rex.RenderSlice(h, 0, 24000, out), kOK);
    int crossings = 0;
    for (size_t k = 1; k < left.size(); ++k) crossings += (left[k - 1] < 0.0f) != (left[k] < 0.0f);
    // 500 cycles with two sign changes each make 1000; the margin covers the slice's two ends.
    EXPECT_NEAR(crossings, 1000, 2);  // half a second of 1 kHz
    rex.Delete(&h);
}

TEST_F(Opened, MalformedFilesGetTheLibrarysCodes) {
    const std::vector<char> good = EncodeLoop(TwoSliceLoop(1));
    // Overwrites four bytes of a copy of the good file, so each case carries a single fault.
    auto patched = [&](size_t offset, uint32_t value) {
        std::vector<char> b = good;
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    // Offsets: "lmsl" chunk body starts at 12 + 24 + 8 = 44.
    struct Case {
        // From 44, the version is at 44, the loop length at 48, the count at 60, and slices of 12
        // bytes start at 64. The second slice's firstFrame of 40000 plus 22050 frames passes the
        // 44100 stored. In 0x00030001 the low half keeps the format at 1 and the high half sets
        // three channels.
        const char* what;
        std::vector<char> bytes;
        Result expected;
    } cases[] = {
        {"empty", {}, kInvalidArgument},
        {"not RIFF", std::vector<char>(good.size(), 'x'), kFileCorrupt},
        {"cut in the data", std::vector<char>(good.begin(), good.begin() + 200), kFileCorrupt},
        {"newer version", patched(44, 2), kREX2FileTooNew},
        {"zero loop length", patched(48, 0), kFileHasZeroLoopLength},
        {"slice count mismatch", patched(60, 3), kFileCorrupt},
        {"slice past the data", patched(64 + 12 + 4, 40000), kFileCorrupt},
        {"slice past the loop", patched(64 + 12, 30720), kFileCorrupt},
        {"three channels", patched(12 + 8, 0x00030001), kFileCorrupt},
    };
    // Both entry points must agree on the code, and a failed Create must leave no handle behind.
    for (const Case& c : cases) {
        Info info;
        Handle h = nullptr;
        EXPECT_EQ(
            rex.GetInfoFromBuffer(int32_t(c.bytes.size()), c.bytes.data(), sizeof info, &info),
            c.expected)
            << c.what;
        EXPECT_EQ(rex.Create(&h, c.bytes.data(), int32_t(c.bytes.size()), nullptr, nullptr),
                  c.expected)
            << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
    }
}
