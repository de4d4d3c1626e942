#pragma once
// Layer files: headerless sample frames, so that the recorder can write them in real time, play
// them from any frame (frame x frame size) and loop them by reading from the start again.
//
//   ".psi"  stereo, two signed 16-bit integers per frame, read as s / 32768   4 bytes a frame
//   ".psf"  stereo, two 32-bit floats per frame                                8 bytes a frame
//   ".paf"  mono, one 32-bit float per frame, played on both channels          4 bytes a frame
//   ".wv"   WavPack (one 16-bit channel at 44,100 Hz), seen through its stream as ".psi"
//
// All little-endian; there is no rate field (the program records and plays at 44,100 Hz).
// The conversion routines run on the audio thread: they allocate nothing and never wait.

#include <cstdint>
#include <memory>

#include "core/DString.h"

namespace TDSP {
class TBuffer;
}

namespace quillfen {

class DBufferedFileStream;
class DLooper;
class DStream;

struct DLayerLayout {
    bool stereo = true;
    bool isFloat = false;
    int32_t frameSize = 4;
};

// Format kinds of new take files.
enum DLayerFormatKind : int32_t {
    kLayerFormatInt16 = 0,
    kLayerFormatFloat = 1,
    kLayerFormatWavPack = 6
};

// The layout of an extension ("psi", "psf", "paf", "wv"); false for any other.
bool LayerLayoutFor(const DString& extension, DLayerLayout& layout);
// The extension (with its dot) of new take files of a format kind; empty for an unknown kind.
DString LayerExtensionFor(int32_t formatKind, int32_t channels);

// Reads n frames (the scratch holds at least 2n floats); answers the whole frames read.
int64_t ReadStereoInt16(DStream& stream, float* left, float* right, int64_t frames,
                        TDSP::TBuffer& scratch);
int64_t ReadStereoFloat(DStream& stream, float* left, float* right, int64_t frames,
                        TDSP::TBuffer& scratch);
int64_t ReadMonoFloat(DStream& stream, float* left, float* right, int64_t frames);
// Reads by the layout.
int64_t ReadLayerFrames(DStream& stream, const DLayerLayout& layout, float* left, float* right,
                        int64_t frames, TDSP::TBuffer& scratch);
// Interleaves into the scratch and writes 8n bytes; answers the frames written.
int64_t WriteStereoFloat(DStream& stream, const float* left, const float* right, int64_t frames,
                         TDSP::TBuffer& scratch);
// Interleaves, converts to 16 bits (x 32768, clipped, truncated toward zero) in the scratch and
// writes 4n bytes; answers the frames written.
int64_t WriteStereoInt16(DStream& stream, const float* left, const float* right, int64_t frames,
                         TDSP::TBuffer& scratch);

// Opens an existing layer file for playback through a buffered stream served by the worker.
// Raises DException (code -1, source ".\DRiffRecorderBay") with the texts the user sees:
// "Open Layer: PSI File not found" and so on. Any file of at least one whole frame opens, however
// much shorter than a stream block it is.
std::unique_ptr<DBufferedFileStream> OpenLayerStream(const DString& path, DLooper* worker,
                                                     DLayerLayout& layout);
// Creates a new take file (path without extension) in a format kind; the file must not exist.
// Raises DException when it cannot.
std::unique_ptr<DBufferedFileStream> CreateLayerStream(const DString& pathWithoutExtension,
                                                       int32_t formatKind, int32_t channels,
                                                       DLooper* worker, DLayerLayout& layout);

// Has the worker delete a buffered stream after the jobs already queued for it, and its file too
// when asked (the guarded delete of the path functions).
void DisposeLayerStream(DBufferedFileStream* stream, DLooper* worker, bool deleteFile);
// As above, for a take that ends without being kept: its file goes when 'deleteFile' says so, and
// also when nothing reached it (a take on a full disk), as an empty take is of no use to anyone.
void DisposeTakeStream(DBufferedFileStream* stream, DLooper* worker, bool deleteFile);
// The bytes a new take file needs free on its disk to take its first block.
uint64_t TakeFileMinimumBytes();

// Names that come from outside (a riff file, a collaborator): a leaf name has no folder part; a
// relative path has no "..", no leading "/", no archive "?" and no backslash.
bool IsSafeLeafName(const DString& name);
bool IsSafeRelativePath(const DString& path);

}  // namespace quillfen
