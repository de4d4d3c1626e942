// The recorder's export of its layers as WAV files, one per layer, aligned to the loop.

#include "audio/riffs/DTakeExport.h"

#include <cstring>
#include <memory>
#include <vector>

#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DWaveFile.h"
#include "core/DBufferedFileStream.h"
#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DWavPackStream.h"

namespace quillfen {

namespace {

// Size in bytes of one copy step, for silence and for layer data. It is a multiple of both stereo
// frame sizes used below, so a full block holds 128 frames of 16-bit samples or 64 frames of
// floats and never splits a frame.
constexpr int64_t kExportBlockBytes = 512;

// Writes 'count' zero bytes.
void WriteSilence(DWaveFile& wave, int64_t count) {
    static const char zeros[kExportBlockBytes] = {};
    // A count of zero or less writes nothing. A count of 1200 goes out as 512, 512 and 176 bytes.
    while (count > 0) {
        const int64_t n = std::min(count, kExportBlockBytes);
        wave.WriteBytes(zeros, n);
        count -= n;
    }
}

}  // namespace

// Turns a title into a single file name, with no folder separators left in it. For example "
// ..A/B? " becomes "A_B_".
DString SanitisedFileName(const DString& title) {
    DString out;
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, are not taken for negative
    // values below 0x20 and replaced.
    for (unsigned char c : title) {
        const bool refused = c < 0x20 || c == 0x7f || std::strchr("/\\:*?\"<>|", c) != nullptr;
        out += refused ? '_' : char(c);
    }
    // Leading dots would hide the file on Unix-like systems, and Windows drops trailing dots and
    // spaces, so both ends are trimmed. A title of only dots and spaces ends up empty and becomes
    // "untitled".
    size_t first = 0;
    while (first < out.size() && (out[first] == '.' || out[first] == ' ')) ++first;
    out = out.substr(first);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? DString("untitled") : out;
}

// The parts are joined as they are, so folder must already end in a slash. If "Drums.wav" exists
// the result is "Drums(1).wav", then "Drums(2).wav". The name is only looked up, not reserved.
DString FreeFileName(const DString& folder, const DString& name, const DString& extension) {
    DString path = folder + name + extension;
    for (int n = 1; DPath::Exists(path); ++n)
        path = folder + name + "(" + DString(n) + ")" + extension;
    return path;
}

// Goes through the slots in order and copies each layer into its own file: silence up to the
// layer's start, the samples, then silence up to the loop's end. Returns the paths of the finished
// files; a layer that throws is added to failed, when given, and the loop goes on with the next.
std::vector<DString> DRiffRecorderBay::ExportLayerWave(const DString& destination,
                                                       const DString& presetFolder,
                                                       bool floatLayers,
                                                       std::vector<DString>* failed) {
    std::vector<DString> written;
    // A destination ending in "/" or "?" is itself the folder, with the "?" cut off; anything else
    // is taken as a file path whose parent folder is used.
    const DString folder =
        (destination.EndsWith("/") || destination.EndsWith("?"))
            ? DPath::WithTrailingSlash(destination.EndsWith("?")
                                           ? DString(destination.substr(0, destination.size() - 1))
                                           : destination)
            : DPath::WithTrailingSlash(DPath::ParentFolder(destination));
    auto* riff = dynamic_cast<DRiffBay*>(ParentBay());
    const bool tape = riff && riff->IsTapeRiff();
    DTransportNode* transport = Transport();
    const float tempo = transport ? float(transport->Tempo() / 1000) : 120.0f;
    const int32_t beats = transport ? int32_t(transport->LengthInBeats()) : 0;
    const int64_t loopLength = transport ? transport->LengthInSamples() : mLoopLength;
    // The riff label: the title, followed by the node name's number when they differ.
    DString riffLabel = "riff";
    // A riff named "riff3" with the title "Verse" gives "Verse3".
    if (riff) {
        const DString title = riff->Title(), name = riff->Name();
        riffLabel = name == title ? title : title + name.Replace("riff", "");
    }
    for (int32_t k = 0; k < SlotCount(); ++k) {
        LayerSlot& slot = *mSlots[size_t(k)];
        if (!slot.stream || slot.length <= 0) continue;
        auto* layer = mOwner ? dynamic_cast<DRiffLayerBay*>(mOwner->LayerBay(k)) : nullptr;
        const DString take = slot.title;
        const DString bayTitle = layer ? layer->Title() : take;
        DString label;
        // Take "take2" in a bay titled "Drums" gives "Drums_2". Without a layer bay the two titles
        // are equal, so the take title stands alone.
        if (take == bayTitle)
            label = take;
        else if (take.empty())
            label = bayTitle;
        else
            label = bayTitle + "_" + take.Replace("take", "");
        if (layer && !presetFolder.empty())
            layer->SaveEffectPreset(SanitisedFileName(riffLabel + "_" + label), presetFolder);

        const DString source = slot.stream->Name();
        const DString kind = DPath::Extension(source).ToLower();
        const bool floatSource = kind == "psf" || kind == ".psf";
        // A WavPack layer decodes to the same 16-bit stereo frames as a ".psi" file holds.
        const bool wavPackSource = kind == "wv" || kind == ".wv";
        // A layer of another kind is only logged; it does not appear in failed.
        if (!(kind == "psi" || kind == ".psi" || floatSource || wavPackSource)) {
            Log("Export: %s is not exported (layer kind %s)", source.c_str(), kind.c_str());
            continue;
        }
        // Only float layers can be written as floats; 16-bit layers stay 16-bit whatever
        // floatLayers says.
        const bool floatOut = floatSource && floatLayers;
        const int32_t sampleBytes = floatOut ? 4 : 2;
        const int64_t frameBytes = 2 * sampleBytes;
        // The previous layer already has its final name by now, so two layers with the same label
        // get different files.
        const DString path = FreeFileName(folder, SanitisedFileName(label), ".wav");
        // Written aside and named only once whole: a layer cut short (a full disk) leaves nothing
        // in the export folder, which is no song folder a plain delete may touch.
        const DString partial = DPath::PartialPathBeside(path);
        try {
            std::unique_ptr<DStream> in;
            if (wavPackSource)
                in = OpenWavPackStream(source, DWavPackStream::kRead, 0, true);
            else
                in = DFileStream::OpenExisting(source, DFileStream::kRead);
            std::unique_ptr<DFileStream> out = DFileStream::CreateNew(partial, DFileStream::kWrite);
            if (!in || !in->IsOpen() || !out || !out->IsOpen())
                DTHROW("cannot open " + source + " or " + path);
            // Declared after out because it holds a bare pointer to it: if something throws, wave
            // is destroyed first, and both are gone before the catch block discards the partial
            // file.
            std::unique_ptr<DWaveFile> wave;
            // The tape riff runs along the whole song, so its file carries no loop tempo or beat
            // count.
            if (tape)
                wave = std::make_unique<DWaveFile>(out.get(), 44100.0f, sampleBytes, 2);
            else
                wave = std::make_unique<DAcidizedWaveFile>(out.get(), 44100.0f, sampleBytes, 2,
                                                           tempo, false, 60, beats, "LOOP");
            WriteSilence(*wave, slot.startOffset * frameBytes);
            // Counts bytes as written to the output, not as read, so that it can be compared with
            // the loop length below.
            int64_t data = slot.startOffset * frameBytes;
            char block[kExportBlockBytes];
            for (;;) {
                const int64_t n = in->Read(block, kExportBlockBytes);
                if (n <= 0) break;
                if (floatSource && !floatOut) {
                    float samples[kExportBlockBytes / 4];
                    std::memcpy(samples, block, size_t(n));
                    wave->WriteInterleaved(samples, n / 4);
                    // Each 4-byte float becomes a 2-byte sample, so a 512-byte block adds 256.
                    data += (n / 4) * 2;
                } else {
                    wave->WriteBytes(block, n);
                    data += n;
                }
            }
            // Brings a short layer up to the loop length; a longer one is not cut. With a loop of
            // 88200 frames in 16-bit stereo (352800 bytes), an offset of 1000 and 80000 frames of
            // audio make 324000 bytes, so 28800 bytes of silence follow.
            if (!tape && data < loopLength * frameBytes)
                WriteSilence(*wave, loopLength * frameBytes - data);
            // The order matters: wave is closed and released while out still exists, and the file
            // gets its final name only after out is closed.
            wave->Close();
            wave.reset();
            out->Close();
            out.reset();
            DPath::PlacePartialFile(partial, path);
            written.push_back(path);
        } catch (const std::exception& error) {
            Log("Export of %s failed: %s", path.c_str(), error.what());
            DPath::DiscardPartialFile(partial);
            if (failed) failed->push_back(path + ": " + DString(error.what()));
        }
    }
    return written;
}

}  // namespace quillfen
