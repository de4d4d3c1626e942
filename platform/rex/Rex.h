#pragma once
// The sliced-loop library as the players see it: a table of C calls with the result codes of the
// outside REX library, answered by a decoder of our own sliced-loop file (a WAV file with a slice
// chunk; audio/backing/LOOPFORMAT.md describes it). Anything that is not such a file gets the
// library's error codes, so callers keep one error path.
//
// Threads: Open and Close are for start-up and shutdown; a handle belongs to one thread at a time
// (the loader that created it); GetInfoFromBuffer may run on any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillfen::platform::rex {

enum Result : int32_t {
    kOK = 1,
    kNotEnoughMemoryForDLL = 100,
    kUnableToLoadDLL = 101,
    kDLLTooOld = 102,
    kDLLNotFound = 103,
    kAPITooOld = 104,
    kOutOfMemory = 105,
    kFileCorrupt = 106,
    kREX2FileTooNew = 107,
    kFileHasZeroLoopLength = 108,
    kOSVersionNotSupported = 109,
    kDLLNotLoaded = 200,
    kDLLAlreadyLoaded = 201,
    kInvalidHandle = 202,
    kInvalidSize = 203,
    kInvalidArgument = 204,
    kInvalidSlice = 205,
    kInvalidSampleRate = 206,
    kBufferTooSmall = 207,
    kIsBeingPreviewed = 208,
    kNotBeingPreviewed = 209,
    kInvalidTempo = 210,
};

// Nine 32-bit integers, as the outside library lays them out.
struct Info {
    int32_t channels = 0;
    int32_t sampleRate = 0;  // the output rate
    int32_t sliceCount = 0;
    int32_t tempo = 0;          // milli-BPM
    int32_t originalTempo = 0;  // milli-BPM
    int32_t ppqLength = 0;      // loop length in ticks, 15360 a quarter note
    int32_t timeSignNumerator = 0;
    int32_t timeSignDenominator = 0;
    int32_t bitDepth = 0;
};

struct SliceInfo {
    int32_t ppqPosition = 0;   // ticks from the loop start
    int32_t sampleLength = 0;  // frames at the output rate
};

struct CreatorInfo {
    char name[256] = {};
};

using Handle = void*;

struct FunctionTable {
    Result (*Open)();
    void (*Close)();
    Result (*Create)(Handle* handle, const char* bytes, int32_t size, void* progress, void* user);
    void (*Delete)(Handle* handle);
    Result (*GetInfo)(Handle handle, int32_t infoSize, Info* info);
    Result (*GetInfoFromBuffer)(int32_t size, const char* bytes, int32_t infoSize, Info* info);
    Result (*GetCreatorInfo)(Handle handle, int32_t infoSize, CreatorInfo* info);
    Result (*GetSliceInfo)(Handle handle, int32_t slice, int32_t infoSize, SliceInfo* info);
    Result (*SetOutputSampleRate)(Handle handle, int32_t rate);
    Result (*RenderSlice)(Handle handle, int32_t slice, int32_t frames, float* channels[2]);
    Result (*StartPreview)(Handle handle);
    Result (*StopPreview)(Handle handle);
    Result (*RenderPreviewBatch)(Handle handle, int32_t frames, float* channels[2]);
    Result (*SetPreviewTempo)(Handle handle, int32_t tempo);
};

// Binds the table: kOK the first time, kDLLAlreadyLoaded after that (openings are counted).
// The per-file calls answer kDLLNotLoaded until then.
Result LoadLibrary();
const FunctionTable& Library();
// For tests: forgets every opening, as before the first LoadLibrary.
void UnloadLibraryForTests();
// For tests: LoadLibrary answers this code (a missing or refused library) until kOK is set.
void FailLoadForTests(Result code);

// What the encoder writes and the decoder reads, in plain form.
struct LoopSlice {
    uint32_t tick = 0;        // position within the loop
    uint32_t firstFrame = 0;  // in the file's frames
    uint32_t frameCount = 0;
};

struct Loop {
    uint32_t sampleRate = 44100;
    uint32_t channels = 1;
    uint32_t loopTicks = 0;
    uint32_t tempo = 120000;
    uint16_t numerator = 4;
    uint16_t denominator = 4;
    std::vector<float> samples;  // interleaved, [-1, 1]
    std::vector<LoopSlice> slices;
};

// 16-bit PCM with the slice chunk.
std::vector<char> EncodeLoop(const Loop& loop);
// kOK with the loop, or the library's code for what is wrong with the bytes.
Result DecodeLoop(const char* bytes, size_t size, Loop& loop);

}  // namespace quillfen::platform::rex
