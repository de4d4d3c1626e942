/*
 * Turns layer files into left and right float buffers and back, and manages the life of their
 * buffered streams. An extension selects a DLayerLayout; OpenLayerStream and CreateLayerStream
 * fill that layout in, and ReadLayerFrames uses it to choose the matching reader. Streams that are
 * done with go to the worker through a StreamDisposal message, which deletes the stream first and
 * then, if wanted, its file. Failures to open or create raise exceptions, while short reads and
 * writes show in the returned frame count.
 */
#include "audio/riffs/DLayerFile.h"

#include <cstring>
#include <memory>

#include "audio/riffs/DWaveFile.h"
#include "core/DBufferedFileStream.h"
#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLooper.h"
#include "core/DPath.h"
#include "core/DWavPackStream.h"
#include "dsp/TBuffer.h"

namespace quillfen {

namespace {

constexpr uint32_t kRing = 256 * 1024;
// Also the figure TakeFileMinimumBytes answers, so changing it changes the disk space asked for
// before a take.
constexpr uint32_t kBlock = 64 * 1024;
constexpr uint32_t kWavPackRing = 128 * 1024;
constexpr uint32_t kWavPackBlock = 32 * 1024;

// The texts name the recorder as their source, as users and logs have always seen them.
[[noreturn]] void Fail(const DString& text, long line) {
    // 'line' is a fixed number chosen by the caller for each failure; it does not follow the
    // position of the code in this file.
    throw DException(-1, text, ".\\DRiffRecorderBay", line);
}

}  // namespace

// Expects the extension without its dot. On false the layout is left as it was, so a caller must
// look at the result before using it.
bool LayerLayoutFor(const DString& extension, DLayerLayout& layout) {
    if (extension == "psi" || extension == "wv") {
        layout = {true, false, 4};
    } else if (extension == "psf") {
        layout = {true, true, 8};
    } else if (extension == "paf") {
        layout = {false, true, 4};
    } else {
        return false;
    }
    return true;
}

// Answers with the dot, unlike the form LayerLayoutFor takes. The channel count matters for the
// float kind alone: 2 gives ".psf", any other count ".paf".
DString LayerExtensionFor(int32_t formatKind, int32_t channels) {
    switch (formatKind) {
        case kLayerFormatInt16:
            return ".psi";
        case kLayerFormatFloat:
            return channels == 2 ? ".psf" : ".paf";
        case kLayerFormatWavPack:
            return ".wv";
        default:
            return DString();
    }
}

int64_t ReadStereoInt16(DStream& stream, float* left, float* right, int64_t frames,
                        TDSP::TBuffer& scratch) {
    // The float scratch is reused as 16-bit storage: 4 bytes a frame fill half of the 2n floats it
    // must hold.
    auto* s = reinterpret_cast<int16_t*>(scratch.Data());
    // The division drops an incomplete last frame: 10 bytes read count as 2 frames.
    int64_t got = stream.Read(s, frames * 4) / 4;
    for (int64_t i = 0; i < got; ++i) {
        // Maps -32768 to -1.0 and 16384 to 0.5; the largest value, 32767, stays just below 1.0.
        left[i] = float(s[2 * i]) * (1.0f / 32768.0f);
        right[i] = float(s[2 * i + 1]) * (1.0f / 32768.0f);
    }
    // A failed read may leave a negative count; callers see 0, the same as at the end of the data.
    return got > 0 ? got : 0;
}

int64_t ReadStereoFloat(DStream& stream, float* left, float* right, int64_t frames,
                        TDSP::TBuffer& scratch) {
    float* s = scratch.Data();
    // Two 4-byte floats a frame, which for n frames fill the scratch's 2n floats exactly. The
    // samples are passed on unscaled and unclipped.
    int64_t got = stream.Read(s, frames * 8) / 8;
    for (int64_t i = 0; i < got; ++i) {
        left[i] = s[2 * i];
        right[i] = s[2 * i + 1];
    }
    return got > 0 ? got : 0;
}

int64_t ReadMonoFloat(DStream& stream, float* left, float* right, int64_t frames) {
    // One channel needs no separating, so the samples go straight into 'left' and no scratch is
    // needed.
    int64_t got = stream.Read(left, frames * 4) / 4;
    // Has to come before the copy, where a negative count turned into size_t would become a huge
    // length.
    if (got <= 0) return 0;
    std::memcpy(right, left, size_t(got) * 4);
    return got;
}

int64_t ReadLayerFrames(DStream& stream, const DLayerLayout& layout, float* left, float* right,
                        int64_t frames, TDSP::TBuffer& scratch) {
    // Mono is tested first because "paf" is a float layout too and would otherwise be read as
    // interleaved pairs.
    if (!layout.stereo) return ReadMonoFloat(stream, left, right, frames);
    if (layout.isFloat) return ReadStereoFloat(stream, left, right, frames, scratch);
    return ReadStereoInt16(stream, left, right, frames, scratch);
}

int64_t WriteStereoFloat(DStream& stream, const float* left, const float* right, int64_t frames,
                         TDSP::TBuffer& scratch) {
    float* s = scratch.Data();
    for (int64_t i = 0; i < frames; ++i) {
        s[2 * i] = left[i];
        s[2 * i + 1] = right[i];
    }
    // Whole frames only: if 20 of the bytes went out, the answer is 2. A caller finds a short
    // write by comparing this with 'frames'.
    return stream.Write(s, frames * 8) / 8;
}

int64_t WriteStereoInt16(DStream& stream, const float* left, const float* right, int64_t frames,
                         TDSP::TBuffer& scratch) {
    // The scratch serves as 16-bit storage here as well, so the caller's buffers stay unchanged.
    auto* s = reinterpret_cast<int16_t*>(scratch.Data());
    for (int64_t i = 0; i < frames; ++i) {
        s[2 * i] = FloatToInt16(left[i]);
        s[2 * i + 1] = FloatToInt16(right[i]);
    }
    return stream.Write(s, frames * 4) / 4;
}

// Never answers null: each check that fails throws with its own text and number. The checks run
// from missing to empty to unopened to too short, so the message names the first thing that went
// wrong. The layout is filled in before the file is touched and keeps its new value even when a
// later check throws.
std::unique_ptr<DBufferedFileStream> OpenLayerStream(const DString& path, DLooper* worker,
                                                     DLayerLayout& layout) {
    const DString extension = DPath::Extension(path);
    if (!LayerLayoutFor(extension, layout))
        Fail("Open Layer: Layer Stream Failed Not An Audio File", 1439);
    // A take is as long as its loop, which may be far shorter than a stream block: any file that
    // holds a whole frame plays (the stream reads it round and round).
    if (extension == "wv") {
        if (!DPath::Exists(path)) Fail("Open Layer: WAVPACK File not found", 1402);
        if (DPath::FileSize(path) == 0) Fail("Open Layer: WAVPACK File size is zero", 1407);
        std::unique_ptr<DWavPackStream> wavpack =
            OpenWavPackStream(path, DWavPackStream::kRead, 0, true);
        if (!wavpack) Fail("Open Layer: WAVPACK File cannot be opened", 1413);
        // Measured on the stream rather than on the file, whose packed size says nothing about the
        // number of frames.
        if (wavpack->Size64() < layout.frameSize)
            Fail("Open Layer: WAVPACK File BlockSize is too short", 1422);
        try {
            return std::make_unique<DBufferedFileStream>(std::move(wavpack), 0, path, worker,
                                                         kWavPackRing, kWavPackBlock);
        } catch (...) {
            Fail("Open Layer: WAVPACK Layer Stream Failed", 1429);
        }
    }
    // One set of messages for each uncompressed format. lines[0] to lines[4] belong to missing,
    // empty, unopened, noStream and tooShort in that order, so texts and numbers must be kept in
    // step.
    struct Texts {
        const char *missing, *empty, *unopened, *noStream, *tooShort;
        long lines[5];
    };
    static const Texts kPsi{"Open Layer: PSI File not found",
                            "Open Layer: PSI File size is zero",
                            "Open Layer: PSI File cannot be opened",
                            "Open Layer: PSI Layer Stream Failed",
                            "Open Layer: PSI File BlockSize is too short",
                            {1266, 1271, 1279, 1291, 1300}};
    static const Texts kPsf{"Open Layer: PSF File not found",
                            "Open Layer: PSF File size is zero",
                            "Open Layer: PSF File cannot be opened",
                            "Open Layer: PSF Layer Stream Failed",
                            "Open Layer: PSF File BlockSize is too short",
                            {1313, 1317, 1328, 1335, 1344}};
    static const Texts kPaf{"Open Layer: PAF File not found",
                            "Open Layer: PAF File size is zero",
                            "Open Layer: PAF File cannot be opened",
                            "Open Layer: PAF Layer Stream Failed",
                            "Open Layer: PAF File BlockSize is too short",
                            {1357, 1361, 1372, 1379, 1388}};
    // "wv" has returned and unknown extensions have thrown by now, so what is neither "psi" nor
    // "psf" is "paf".
    const Texts& t = extension == "psi" ? kPsi : extension == "psf" ? kPsf : kPaf;
    if (!DPath::Exists(path)) Fail(t.missing, t.lines[0]);
    if (DPath::FileSize(path) == 0) Fail(t.empty, t.lines[1]);
    std::unique_ptr<DFileStream> file;
    try {
        file = DFileStream::OpenExisting(path, DFileStream::kRead);
    } catch (...) {
        // An exception and a null result end in the same text, so the cause of the original
        // exception is not passed on.
        Fail(t.unopened, t.lines[2]);
    }
    if (!file) Fail(t.unopened, t.lines[2]);
    std::unique_ptr<DBufferedFileStream> stream;
    try {
        stream =
            std::make_unique<DBufferedFileStream>(std::move(file), 0, path, worker, kRing, kBlock);
    } catch (...) {
        Fail(t.noStream, t.lines[3]);  // the buffered stream's constructor has taken the file
    }
    // Nothing was posted for the stream yet: it may simply be deleted.
    if (stream->Size64() < layout.frameSize) Fail(t.tooShort, t.lines[4]);
    return stream;
}

std::unique_ptr<DBufferedFileStream> CreateLayerStream(const DString& pathWithoutExtension,
                                                       int32_t formatKind, int32_t channels,
                                                       DLooper* worker, DLayerLayout& layout) {
    const DString extension = LayerExtensionFor(formatKind, channels);
    // Must come before substr(1), which throws a different exception on an empty string.
    if (extension.empty())
        DTHROW("CreateLayerFile: unknown format kind " + DString(long(formatKind)));
    // Drops the dot, ".psf" to "psf". The result needs no check, as LayerLayoutFor knows each
    // extension that LayerExtensionFor gives out.
    LayerLayoutFor(extension.substr(1), layout);
    const DString path = pathWithoutExtension + extension;
    if (formatKind == kLayerFormatWavPack) {
        std::unique_ptr<DWavPackStream> wavpack =
            OpenWavPackStream(path, DWavPackStream::kWrite, 100, true);
        if (!wavpack) DTHROW("CreateLayerFile: cannot create " + path);
        return std::make_unique<DBufferedFileStream>(std::move(wavpack), 2, path, worker,
                                                     kWavPackRing, kWavPackBlock);
    }
    return std::make_unique<DBufferedFileStream>(
        DFileStream::CreateNew(path, DFileStream::kReadWrite), 2, path, worker, kRing, kBlock);
}

namespace {

// Runs on the worker after the stream's own jobs. A message the worker drops (it quit first)
// still frees the stream, so nothing leaks; the file is then left alone.
class StreamDisposal : public DMessageFunctor {
public:
    // Takes over the stream: from here on either Invoke or the destructor deletes it, and the
    // caller must not use it again.
    StreamDisposal(DBufferedFileStream* stream, bool deleteFile, bool deleteIfEmpty = false)
        : mStream(stream), mDeleteFile(deleteFile), mDeleteIfEmpty(deleteIfEmpty) {}
    ~StreamDisposal() override { delete mStream; }
    void Invoke() override {
        // Copied first, because the path is needed after the stream that holds it has been
        // deleted.
        DString name = mStream->Name();
        delete mStream;
        // Keeps the destructor from deleting the stream a second time.
        mStream = nullptr;
        // Asked after the stream went: its last flush has reached the file by then.
        bool drop = mDeleteFile;
        if (!drop && mDeleteIfEmpty) {
            try {
                // If the size cannot be determined the exception leaves 'drop' false, and the file
                // is kept.
                drop = DPath::IsFile(name) && DPath::FileSize(name) == 0;
            } catch (const DException&) {}
        }
        if (drop) DPath::Delete(name);
    }

private:
    DBufferedFileStream* mStream;
    bool mDeleteFile;
    bool mDeleteIfEmpty;
};

void Dispose(std::shared_ptr<StreamDisposal> disposal, DLooper* worker) {
    // Without a worker the stream is deleted on the calling thread before this returns; with one,
    // the deletion happens later and the caller cannot count on the file being closed yet.
    if (!worker) {
        disposal->Invoke();
        return;
    }
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor("runfunction", std::move(disposal));
    worker->Post(worker, message);
}

}  // namespace

void DisposeTakeStream(DBufferedFileStream* stream, DLooper* worker, bool deleteFile) {
    if (!stream) return;
    // The last argument adds the check for an empty file, which DisposeLayerStream leaves out, so
    // an existing layer is removed only on request.
    Dispose(std::make_shared<StreamDisposal>(stream, deleteFile, true), worker);
}

// 65536 bytes whatever the format, although the WavPack stream works in blocks of half that size.
uint64_t TakeFileMinimumBytes() { return kBlock; }

void DisposeLayerStream(DBufferedFileStream* stream, DLooper* worker, bool deleteFile) {
    if (!stream) return;
    Dispose(std::make_shared<StreamDisposal>(stream, deleteFile), worker);
}

bool IsSafeLeafName(const DString& name) {
    // Refuses "a/b" and ".." but accepts "a..b", as dots matter only when they are the whole name.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('?') == std::string::npos;
}

bool IsSafeRelativePath(const DString& path) {
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos ||
        path.find('?') != std::string::npos)
        return false;
    DStringList pieces;
    path.Tokenize('/', pieces);
    // Compares whole pieces: "takes/../a" is refused, while "takes/..a" passes.
    for (const DString& piece : pieces) {
        if (piece == "..") return false;
    }
    return true;
}

}  // namespace quillfen
