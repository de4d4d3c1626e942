// Riff folders made ready for a collaboration: layer files become small lossy WavPack files and
// the riff meta files name them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DWavPackStream.h"
#include "net/DCollaborationBridge.h"

namespace quillfen {

namespace {

constexpr int32_t kUploadBitRate = 100;
// Both sizes are multiples of every sample unit read into them: 8192 bytes hold 2048 stereo 16-bit
// frames, 16384 hold 4096 mono floats or 2048 stereo float frames. A completely filled block
// therefore leaves nothing to carry over.
constexpr int64_t kShortBlockBytes = 8192;
constexpr int64_t kFloatBlockBytes = 16384;

// Thrown and caught inside ConvertLayer only. The reason points at a string literal, so nothing
// has to own or free it.
struct ConvertFailure {
    const char* reason;
};

enum class Source { kStereoShort, kMonoFloat, kStereoFloat };

// Full scale is 32768, so 0.5 becomes 16384, while 1.0 would give 32768 and is held at 32767. The
// clamp has to come before the cast, because a value outside the 16-bit range would not survive
// the narrowing.
int16_t ShortFromFloat(float sample) {
    const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrint(scaled));
}

// Converts one layer file into 'target' and verifies what was written. The source stays; the
// target is removed again when anything failed.
bool ConvertLayer(const DString& source, const DString& target, Source kind,
                  const DCollaborationBridge::UploadWriterFactory& makeWriter) {
    // Counts pairs of 16-bit values handed to the writer, whatever the source layout; the check
    // after reopening compares it with the size of the finished file.
    int64_t frames = 0;
    // Only a regular file (or nothing) may be replaced by the conversion.
    if (DPath::Exists(target) && !DPath::IsFile(target)) {
        Log("DRiffBridge::PrepareRiffForNet - %s is in the way\n", target.CStr());
        return false;
    }
    try {
        auto in = DFileStream::OpenExisting(source, DFileStream::kRead);
        std::unique_ptr<DWavPackStream> writer =
            makeWriter ? makeWriter(target)
                       : std::make_unique<DWavPackStream>(target, DWavPackStream::kWrite,
                                                          kUploadBitRate, true);
        if (!in || !writer || !writer->IsOpen())
            throw ConvertFailure{"the layer file or its writer did not open"};
        DWavPackStream& out = *writer;
        std::vector<char> block(kind == Source::kStereoShort ? kShortBlockBytes : kFloatBlockBytes);
        std::vector<int16_t> frame;
        int64_t pending = 0;  // a sample (or frame) cut by the block edge waits for the next one
        for (;;) {
            // Reads behind the bytes carried over from the previous round, so a sample split
            // between two reads is whole again at the start of the block.
            const int64_t got = in->Read(block.data() + pending, int64_t(block.size()) - pending);
            if (got < 0) throw ConvertFailure{"the layer file could not be read"};
            const int64_t bytes = pending + got;
            // At the end of the file, bytes still pending form less than one unit and are dropped.
            // A stereo 16-bit file of 10 bytes gives two frames and leaves its last 2 bytes out of
            // the count.
            if (got == 0) break;
            const int64_t unit =
                kind == Source::kMonoFloat ? 4 : (kind == Source::kStereoShort ? 4 : 8);
            // Rounds down to whole units. For stereo floats, with 8 bytes to a frame, 20 bytes
            // give 16 to convert now and 4 to keep for the next read.
            const int64_t whole = bytes / unit * unit;
            frame.clear();
            if (kind == Source::kStereoShort) {
                frame.resize(size_t(whole / 2));
                std::memcpy(frame.data(), block.data(), size_t(whole));
            } else {
                const int64_t count = whole / 4;
                for (int64_t i = 0; i < count; ++i) {
                    float sample = 0;
                    // Copying the bytes avoids reading a float through a char buffer pointer,
                    // which the aliasing rules do not allow.
                    std::memcpy(&sample, block.data() + 4 * i, 4);
                    const int16_t value = ShortFromFloat(sample);
                    frame.push_back(value);
                    // A mono layer fills both halves of the frame, which the mono writer joins.
                    if (kind == Source::kMonoFloat) frame.push_back(value);
                }
            }
            // Lengths are in bytes, two for each 16-bit value. A read too short to complete one
            // unit leaves the frame empty and writes nothing; a partial write counts as a failure.
            if (!frame.empty() &&
                out.Write(frame.data(), int64_t(frame.size() * 2)) != int64_t(frame.size() * 2))
                throw ConvertFailure{"the WavPack writer refused the samples"};
            frames += int64_t(frame.size() / 2);
            pending = bytes - whole;
            // With no whole unit in the block, source and destination are the same bytes, which
            // memmove permits and memcpy does not.
            if (pending > 0) std::memmove(block.data(), block.data() + whole, size_t(pending));
        }
        if (!out.ReopenForRead()) throw ConvertFailure{"the WavPack file could not be finished"};
        // Each frame counts as 4 bytes, two 16-bit values, so this comparison must hold before the
        // caller may delete the source.
        if (out.Size64() / 4 != frames) throw ConvertFailure{"the WavPack file is short"};
    } catch (const ConvertFailure& failure) {
        Log("DRiffBridge::PrepareRiffForNet - %s not converted: %s\n", source.CStr(),
            failure.reason);
        // Stack unwinding has already destroyed the writer when a handler runs, so the target is
        // deleted only after its stream is gone.
        DPath::Delete(target);
        return false;
    } catch (const DException& e) {
        Log("DRiffBridge::PrepareRiffForNet - %s not converted: %s\n", source.CStr(), e.what());
        DPath::Delete(target);
        return false;
    }
    return true;
}

// Accepts a key of exactly three dotted pieces, such as "a.recorder.layer2", whose value ends in
// one of the three source extensions. A value already ending in "wv" does not match, so a prepared
// riff is left as it is.
bool IsLayerReference(const DString& key, const DString& value) {
    DStringList pieces;
    key.Tokenize('.', pieces);
    return pieces.size() == 3 && pieces[1] == "recorder" && pieces[2].StartsWith("layer") &&
           (value.EndsWith("psf") || value.EndsWith("paf") || value.EndsWith("psi"));
}

}  // namespace

// An empty factory selects the built-in WavPack writer. A change reaches the next preparation,
// since a running one works with its own copy.
void DCollaborationBridge::SetUploadWriterFactory(UploadWriterFactory factory) {
    std::lock_guard<std::mutex> guard(mFactoryLock);
    mUploadWriterFactory = std::move(factory);
}

// Works in two passes whose order matters: layers are converted first, because the second pass
// renames a reference only if its .wv file exists. A failed layer or an unreadable riff is logged
// and skipped, and the rest go on.
void DCollaborationBridge::PrepareRiffForNet(const DString& given) {
    const DString folder = given.EndsWith("/") ? given : given + "/";
    UploadWriterFactory makeWriter;
    {
        // Copied so that the lock is not held through the conversions.
        std::lock_guard<std::mutex> guard(mFactoryLock);
        makeWriter = mUploadWriterFactory;
    }
    const int64_t totalBefore = mUploadTotal.load();
    int converted = 0;
    for (const auto& [pattern, kind] :
         {std::pair{"*.psi", Source::kStereoShort}, std::pair{"*.paf", Source::kMonoFloat},
          std::pair{"*.psf", Source::kStereoFloat}}) {
        DStringList files;
        DPath::List(folder + pattern, files);
        std::sort(files.begin(), files.end());
        for (const DString& file : files) {
            const DString target = folder + DPath::BaseName(file) + ".wv";
            if (!ConvertLayer(file, target, kind, makeWriter)) continue;
            // The source goes only after ConvertLayer has verified the target; a failed conversion
            // skips this line.
            DPath::Delete(file);
            ++converted;
        }
    }
    DStringList riffFiles;
    DPath::List(folder + "*.rif", riffFiles);
    std::sort(riffFiles.begin(), riffFiles.end());
    for (const DString& riffFile : riffFiles) {
        Log("DRiffBridge::PrepareRiffForNet converting %s\n", riffFile.CStr());
        DMessagePtr riff = DPath::MessageFromPath(riffFile);
        DString bad;
        // A riff that did not parse must not be written back, since that would replace the user's
        // file with incomplete data.
        if (!riff || riff->FindString("badmetadata", bad)) {
            Log("DRiffBridge::PrepareRiffForNet - %s does not parse and is left alone\n",
                riffFile.CStr());
            continue;
        }
        // Changes are gathered first because removing and adding items while walking Items() would
        // alter the container under the loop.
        std::vector<std::pair<DString, DString>> changes;
        for (const auto& [key, item] : riff->Items()) {
            DString value;
            if (item->Code() != kItemString || !riff->FindString(key, value) ||
                !IsLayerReference(key, value))
                continue;
            const DString leaf = DPath::BaseName(DPath::LeafName(value)) + ".wv";
            // A layer whose conversion failed keeps its old name and its source file.
            if (!DPath::IsFile(folder + leaf)) continue;
            // A .wv file left by an earlier run counts too, so a preparation that stopped between
            // converting and renaming is completed by running it again.
            changes.emplace_back(key, leaf);
        }
        for (const auto& [key, leaf] : changes) {
            riff->RemoveItem(key);
            riff->AddString(key, leaf);
            // Counts renamed references, not files: one layer named by two riffs adds two.
            ++mUploadTotal;
        }
        if (!changes.empty() && !DPath::MessageToPath(riffFile, riff))
            Log("DRiffBridge::PrepareRiffForNet - %s could not be written\n", riffFile.CStr());
    }
    Log("DRiffBridge::PrepareRiffForNet %d files converted - %d layers found in %d riffs\n",
        converted, int(mUploadTotal.load() - totalBefore), int(riffFiles.size()));
}

}  // namespace quillfen
