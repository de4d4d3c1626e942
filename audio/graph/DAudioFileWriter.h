#pragma once
// What the mix-down driver needs of an audio file: somewhere to write frames. The file formats
// (WAV, raw, Ogg Vorbis) live above the graph and implement it through their common DAudioFile.
//
// Threads: Write runs on the thread that renders (the mix-down's audio thread); a writer made for
// it keeps that path free of allocation.

#include <cstdint>

namespace quillfen {

class DAudioFileWriter {
public:
    virtual ~DAudioFileWriter() = default;
    // Writes n frames (right is ignored for one channel); answers n. Raises DException when the
    // stream takes fewer bytes than given.
    virtual int64_t Write(const float* left, const float* right, int64_t frames) = 0;
};

}  // namespace quillfen
