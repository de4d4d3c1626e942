/*
 * Answers the outside library's table of C calls from memory, with no library file to bind. Create
 * and GetInfoFromBuffer pass the bytes to DecodeLoop, which validates them and fills a Loop;
 * Create keeps that loop behind an opaque handle, together with the output rate. The later calls
 * read that state, so a rate set on the handle changes the lengths GetSliceInfo reports and the
 * frames RenderSlice writes. The count of openings is shared by the whole process and gates the
 * per-file calls except Delete. EncodeLoop writes the same layout that DecodeLoop reads.
 */
#include "platform/rex/Rex.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace quillfen::platform::rex {

namespace {

constexpr uint32_t kVersion = 1;
// Keeps the slice table's size, 20 + 12 * 65536 = 786452 bytes, far from 32-bit overflow.
constexpr uint32_t kMaxSlices = 65536;
// Both the file's own rate and the output rate must lie in this range, so one is at most 24 times
// the other.
constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 192000;
constexpr uint32_t kHandleMagic = 0x4c4d534c;  // "LMSL"

std::atomic<int> gOpenings{0};
// Holds kOK when no failure is forced; otherwise the code LoadLibrary answers.
std::atomic<int32_t> gLoadFailure{kOK};

// Built byte by byte, so the result depends on neither the host's byte order nor the alignment of
// p. The casts come before the shifts so that a high top byte isn't shifted into the sign of an
// int.
uint32_t Read32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Read16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

void Put32(std::vector<char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void Put16(std::vector<char>& out, uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}
// Copies exactly four characters; the literal's terminating zero stays out of the file.
void PutId(std::vector<char>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// What a Handle points to. Create allocates it and Delete frees it; the magic at its head lets
// FromHandle turn down a pointer to something else.
struct Decoded {
    uint32_t magic = kHandleMagic;
    Loop loop;
    uint32_t outputRate = 0;
};

// Reads the magic through the pointer, so a handle must be null or point to readable memory.
Decoded* FromHandle(Handle handle) {
    auto* decoded = static_cast<Decoded*>(handle);
    if (!decoded || decoded->magic != kHandleMagic) return nullptr;
    return decoded;
}

bool IsOpen() { return gOpenings.load() > 0; }

// Frames of a slice at the output rate: never 0, so that every slice can be rendered.
int32_t OutputLength(const Decoded& d, const LoopSlice& slice) {
    if (d.outputRate == d.loop.sampleRate) return int32_t(slice.frameCount);
    // Worked in double because the product can pass 32 bits: 100000 frames * 48000 is 4.8 billion.
    // 22050 frames going from 44100 to 48000 give exactly 24000, while one frame going from 192000
    // to 8000 gives 0.04 and is raised to 1.
    const double frames = double(slice.frameCount) * d.outputRate / d.loop.sampleRate;
    const double rounded = std::floor(frames + 0.5);
    return rounded < 1.0 ? 1 : int32_t(rounded);
}

// Shared by GetInfo and GetInfoFromBuffer, which differ in the rate they pass. The size must match
// exactly, and nothing is written to info unless both checks pass.
Result FillInfo(const Loop& loop, uint32_t outputRate, int32_t infoSize, Info* info) {
    if (!info) return kInvalidArgument;
    if (infoSize != int32_t(sizeof(Info))) return kInvalidSize;
    info->channels = int32_t(loop.channels);
    info->sampleRate = int32_t(outputRate);
    info->sliceCount = int32_t(loop.slices.size());
    info->tempo = int32_t(loop.tempo);
    info->originalTempo = int32_t(loop.tempo);
    info->ppqLength = int32_t(loop.loopTicks);
    info->timeSignNumerator = loop.numerator;
    info->timeSignDenominator = loop.denominator;
    // Stays 16 for a loop stored as 32-bit floats too: Loop keeps no record of the stored format.
    info->bitDepth = 16;
    return kOK;
}

// fetch_add returns the count before this call, so the first opening sees 0. A kDLLAlreadyLoaded
// answer has been counted as well and needs its own Close.
Result Open() { return gOpenings.fetch_add(1) == 0 ? kOK : kDLLAlreadyLoaded; }

void Close() {
    int n = gOpenings.load();
    // A failed exchange reloads n, so the test for zero is repeated on the current count and
    // surplus calls can't take it below 0.
    while (n > 0 && !gOpenings.compare_exchange_weak(n, n - 1)) {}
}

// Once the arguments are accepted, *handle is null on every failure. On kOK the caller owns the
// handle and gives it back through Delete; the bytes aren't needed any more, since the samples
// have been converted into the loop.
Result Create(Handle* handle, const char* bytes, int32_t size, void*, void*) {
    if (!IsOpen()) return kDLLNotLoaded;
    if (!handle || !bytes || size <= 0) return kInvalidArgument;
    *handle = nullptr;
    auto* decoded = new (std::nothrow) Decoded;
    if (!decoded) return kOutOfMemory;
    const Result result = DecodeLoop(bytes, size_t(size), decoded->loop);
    if (result != kOK) {
        delete decoded;
        return result;
    }
    // Until SetOutputSampleRate is called, slices render at the file's rate and their lengths
    // equal the stored frame counts.
    decoded->outputRate = decoded->loop.sampleRate;
    *handle = decoded;
    return kOK;
}

// Doesn't ask for an open library, so handles can still be freed after the last Close. The
// caller's handle is cleared, which makes a second Delete through the same variable do nothing.
void Delete(Handle* handle) {
    if (!handle) return;
    delete FromHandle(*handle);
    *handle = nullptr;
}

Result GetInfo(Handle handle, int32_t infoSize, Info* info) {
    if (!IsOpen()) return kDLLNotLoaded;
    const Decoded* d = FromHandle(handle);
    if (!d) return kInvalidHandle;
    return FillInfo(d->loop, d->outputRate, infoSize, info);
}

// Decodes the whole file, samples included, into a temporary loop, so it costs about as much as
// Create and gives the same codes for damaged bytes.
Result GetInfoFromBuffer(int32_t size, const char* bytes, int32_t infoSize, Info* info) {
    if (!IsOpen()) return kDLLNotLoaded;
    if (!bytes || size <= 0) return kInvalidArgument;
    Loop loop;
    const Result result = DecodeLoop(bytes, size_t(size), loop);
    if (result != kOK) return result;
    return FillInfo(loop, loop.sampleRate, infoSize, info);
}

Result GetCreatorInfo(Handle handle, int32_t infoSize, CreatorInfo* info) {
    if (!IsOpen()) return kDLLNotLoaded;
    if (!FromHandle(handle)) return kInvalidHandle;
    if (!info || infoSize != int32_t(sizeof(CreatorInfo))) return kInvalidSize;
    // The name comes back as an empty string; Loop has no field for a creator.
    std::memset(info->name, 0, sizeof info->name);
    return kOK;
}

Result GetSliceInfo(Handle handle, int32_t slice, int32_t infoSize, SliceInfo* info) {
    if (!IsOpen()) return kDLLNotLoaded;
    const Decoded* d = FromHandle(handle);
    if (!d) return kInvalidHandle;
    if (!info || infoSize != int32_t(sizeof(SliceInfo))) return kInvalidSize;
    if (slice < 0 || size_t(slice) >= d->loop.slices.size()) return kInvalidSlice;
    const LoopSlice& s = d->loop.slices[size_t(slice)];
    info->ppqPosition = int32_t(s.tick);
    // The least number of frames RenderSlice accepts for this slice at the current output rate.
    info->sampleLength = OutputLength(*d, s);
    return kOK;
}

// A refused rate leaves the earlier one in force. After a change, slice lengths must be asked for
// again before buffers are sized.
Result SetOutputSampleRate(Handle handle, int32_t rate) {
    if (!IsOpen()) return kDLLNotLoaded;
    Decoded* d = FromHandle(handle);
    if (!d) return kInvalidHandle;
    if (rate < int32_t(kMinRate) || rate > int32_t(kMaxRate)) return kInvalidSampleRate;
    d->outputRate = uint32_t(rate);
    return kOK;
}

// Linear interpolation inside the slice: its last frame is held rather than read past.
Result RenderSlice(Handle handle, int32_t slice, int32_t frames, float* channels[2]) {
    if (!IsOpen()) return kDLLNotLoaded;
    const Decoded* d = FromHandle(handle);
    if (!d) return kInvalidHandle;
    if (slice < 0 || size_t(slice) >= d->loop.slices.size()) return kInvalidSlice;
    if (!channels || !channels[0] || (d->loop.channels == 2 && !channels[1]))
        return kInvalidArgument;
    const LoopSlice& s = d->loop.slices[size_t(slice)];
    const int32_t length = OutputLength(*d, s);
    // A larger buffer is fine; frames past length are left untouched.
    if (frames < length) return kBufferTooSmall;
    const uint32_t nc = d->loop.channels;
    // Source frames per output frame: 44100 / 48000 = 0.91875, so output frame 2 reads at 1.8375,
    // between source frames 1 and 2 with weight 0.8375.
    const double step = double(d->loop.sampleRate) / double(d->outputRate);
    const float* data = d->loop.samples.data();
    for (int32_t k = 0; k < length; ++k) {
        const double at = k * step;
        uint32_t i = uint32_t(at);
        if (i >= s.frameCount) i = s.frameCount - 1;
        // On the slice's last frame j equals i, so a and b are the same sample and the value is
        // held. For 22050 frames at 48000, output frame 23999 reads at 22049.08 and gets frame
        // 22049.
        const uint32_t j = i + 1 < s.frameCount ? i + 1 : i;
        const float frac = float(at - double(i));
        for (uint32_t c = 0; c < nc; ++c) {
            // Needs no check against the sample count: DecodeLoop refused any slice reaching past
            // the data.
            const float a = data[size_t(s.firstFrame + i) * nc + c];
            const float b = data[size_t(s.firstFrame + j) * nc + c];
            channels[c][k] = a + (b - a) * (frac > 1.0f ? 1.0f : frac);
        }
    }
    return kOK;
}

// Previewing isn't offered: the four preview calls look at neither handle nor arguments, just at
// whether the library is open.
Result StartPreview(Handle handle) { return IsOpen() ? kInvalidArgument : kDLLNotLoaded; }
Result StopPreview(Handle handle) { return IsOpen() ? kNotBeingPreviewed : kDLLNotLoaded; }
Result RenderPreviewBatch(Handle, int32_t, float* [2]) {
    return IsOpen() ? kNotBeingPreviewed : kDLLNotLoaded;
}
Result SetPreviewTempo(Handle, int32_t) { return IsOpen() ? kNotBeingPreviewed : kDLLNotLoaded; }

// Filled by position, so the order must follow FunctionTable. StartPreview and StopPreview have
// the same signature, and swapping them would still compile.
const FunctionTable kTable = {
    Open,
    Close,
    Create,
    Delete,
    GetInfo,
    GetInfoFromBuffer,
    GetCreatorInfo,
    GetSliceInfo,
    SetOutputSampleRate,
    RenderSlice,
    StartPreview,
    StopPreview,
    RenderPreviewBatch,
    SetPreviewTempo,
};

}  // namespace

// A forced failure returns before Open, so it adds no opening.
Result LoadLibrary() {
    const auto failure = Result(gLoadFailure.load());
    return failure != kOK ? failure : kTable.Open();
}

const FunctionTable& Library() { return kTable; }

// Drops the count to 0 however many openings there were. Live handles aren't freed, and a forced
// load failure stays set.
void UnloadLibraryForTests() { gOpenings.store(0); }

void FailLoadForTests(Result code) { gLoadFailure.store(code); }

std::vector<char> EncodeLoop(const Loop& loop) {
    const uint32_t nc = loop.channels ? loop.channels : 1;
    const uint32_t dataBytes = uint32_t(loop.samples.size() * 2);
    const uint32_t sliceBytes = 20 + 12 * uint32_t(loop.slices.size());
    std::vector<char> out;
    PutId(out, "RIFF");
    // Counts everything after this field. With 44100 mono frames and two slices: 4 + 8 + 16 + 8 +
    // 44 + 8 + 88200 = 88288, in a file of 88296 bytes.
    Put32(out, 4 + 8 + 16 + 8 + sliceBytes + 8 + dataBytes + (dataBytes & 1));
    PutId(out, "WAVE");
    PutId(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, uint16_t(nc));
    Put32(out, loop.sampleRate);
    Put32(out, loop.sampleRate * nc * 2);
    Put16(out, uint16_t(nc * 2));
    Put16(out, 16);
    PutId(out, "lmsl");
    Put32(out, sliceBytes);
    Put32(out, kVersion);
    Put32(out, loop.loopTicks);
    Put32(out, loop.tempo);
    Put16(out, loop.numerator);
    Put16(out, loop.denominator);
    Put32(out, uint32_t(loop.slices.size()));
    for (const LoopSlice& s : loop.slices) {
        Put32(out, s.tick);
        Put32(out, s.firstFrame);
        Put32(out, s.frameCount);
    }
    PutId(out, "data");
    Put32(out, dataBytes);
    for (float v : loop.samples) {
        // DecodeLoop divides by the same 32768, so 0.5 is stored as 16384 and comes back exact.
        // 1.0 scales to 32768, one past the int16_t range, and must be clipped before the cast.
        const float scaled = std::floor(v * 32768.0f + 0.5f);
        const float clipped =
            scaled > 32767.0f ? 32767.0f : (scaled < -32768.0f ? -32768.0f : scaled);
        Put16(out, uint16_t(int16_t(clipped)));
    }
    if (dataBytes & 1) out.push_back(0);
    return out;
}

// Finds the chunks, checks each header field, then converts the samples. The result is built in a
// local Loop and moved out at the end, so the caller's loop is unchanged on any error code.
Result DecodeLoop(const char* bytes, size_t size, Loop& loop) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    if (!p || size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return kFileCorrupt;
    const unsigned char* fmt = nullptr;
    const unsigned char* slices = nullptr;
    const unsigned char* data = nullptr;
    uint32_t fmtSize = 0, slicesSize = 0, dataSize = 0;
    size_t at = 12;
    while (at + 8 <= size) {
        const uint32_t chunk = Read32(p + at + 4);
        // Compared by subtraction, which can't go below zero because the loop condition guarantees
        // at + 8 <= size.
        if (chunk > size - at - 8) return kFileCorrupt;
        const unsigned char* body = p + at + 8;
        // Chunks may come in any order, others are skipped, and a repeated one replaces the
        // earlier.
        if (std::memcmp(p + at, "fmt ", 4) == 0) fmt = body, fmtSize = chunk;
        if (std::memcmp(p + at, "lmsl", 4) == 0) slices = body, slicesSize = chunk;
        if (std::memcmp(p + at, "data", 4) == 0) data = body, dataSize = chunk;
        // Chunks are padded to even length: a 5-byte body advances by 8 + 5 + 1 = 14.
        at += 8 + size_t(chunk) + (chunk & 1);
    }
    if (!fmt || !slices || !data || fmtSize < 16 || slicesSize < 20) return kFileCorrupt;

    const uint16_t format = Read16(fmt);
    const uint16_t channels = Read16(fmt + 2);
    const uint32_t rate = Read32(fmt + 4);
    const uint16_t blockAlign = Read16(fmt + 12);
    const uint16_t bits = Read16(fmt + 14);
    const bool pcm16 = format == 1 && bits == 16;
    const bool float32 = format == 3 && bits == 32;
    // The blockAlign test (4 for 16-bit stereo) also rules out zero before the division that
    // counts the frames.
    if ((!pcm16 && !float32) || channels < 1 || channels > 2 || rate < kMinRate ||
        rate > kMaxRate || blockAlign != channels * bits / 8)
        return kFileCorrupt;

    const uint32_t version = Read32(slices);
    if (version > kVersion) return kREX2FileTooNew;
    if (version == 0) return kFileCorrupt;
    const uint32_t ticks = Read32(slices + 4);
    if (ticks == 0) return kFileHasZeroLoopLength;
    // The length and the slice ticks below it are handed out as int32_t.
    if (ticks > 0x7fffffffu) return kFileCorrupt;
    const uint32_t count = Read32(slices + 16);
    // count is bounded before it is multiplied, so a huge value can't wrap round to match a small
    // chunk.
    if (count == 0 || count > kMaxSlices || slicesSize != 20 + 12 * count) return kFileCorrupt;

    // Rounds down, dropping an incomplete last frame: 88201 bytes of 16-bit mono are 44100 frames.
    const uint64_t frames = dataSize / blockAlign;
    Loop out;
    out.sampleRate = rate;
    out.channels = channels;
    out.loopTicks = ticks;
    out.tempo = Read32(slices + 8);
    out.numerator = Read16(slices + 12);
    out.denominator = Read16(slices + 14);
    out.slices.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* s = slices + 20 + 12 * i;
        LoopSlice slice{Read32(s), Read32(s + 4), Read32(s + 8)};
        // The sum is taken in 64 bits; in 32, a firstFrame of 0xffffffff plus one frame would wrap
        // to 0 and pass. Slices may overlap or leave gaps in the data.
        if (slice.tick >= ticks || slice.frameCount == 0 ||
            uint64_t(slice.firstFrame) + slice.frameCount > frames)
            return kFileCorrupt;
        // Ticks must not go backwards, but two slices may share one.
        if (!out.slices.empty() && slice.tick < out.slices.back().tick) return kFileCorrupt;
        out.slices.push_back(slice);
    }
    try {
        out.samples.resize(size_t(frames) * channels);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    for (size_t i = 0; i < out.samples.size(); ++i) {
        if (pcm16) {
            // The int16_t cast restores the sign: 0x8000 becomes -32768, hence -1.0.
            out.samples[i] = float(int16_t(Read16(data + 2 * i))) / 32768.0f;
        } else {
            const uint32_t raw = Read32(data + 4 * i);
            float v;
            std::memcpy(&v, &raw, 4);
            // A NaN or infinity would spread through the interpolation to neighbouring output
            // frames, so it becomes silence.
            out.samples[i] = std::isfinite(v) ? v : 0.0f;
        }
    }
    loop = std::move(out);
    return kOK;
}

}  // namespace quillfen::platform::rex
