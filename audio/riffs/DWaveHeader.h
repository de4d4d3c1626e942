#pragma once
// The head of a RIFF WAVE file that arrives piece by piece (a download): the chunks before the
// sample data are walked with their sizes and pad bytes checked against what has arrived, so the
// samples can be copied as they come without the whole file in hand. Only the one layout a
// caller asks for is accepted: integer PCM of the given channel count, sample size and rate.
//
// Threads: pure functions of their arguments.

#include <cstddef>
#include <cstdint>

#include "core/DString.h"

namespace quillfen {

struct DWaveHeader {
    enum Status : int32_t { kNeedMore, kFound, kRefused };
    // What the caller accepts.
    int32_t channels = 1;
    int32_t bitsPerSample = 16;
    int32_t sampleRate = 44100;
    // Found: the sample data starts this many bytes into the file and holds this many bytes.
    int64_t dataOffset = 0;
    uint32_t dataBytes = 0;
    // Refused: why, for the log.
    DString why;
};

// Heads longer than this (chunks before the samples) are refused: no track of ours has one.
constexpr size_t kWaveHeaderLimit = 65536;

// Reads the first 'size' bytes of a file: kFound once the "data" chunk's head is in them (after a
// "fmt " chunk of the accepted layout), kNeedMore while they end before it, kRefused for anything
// else (not RIFF WAVE, another layout, a chunk that overruns the RIFF size, a data size that is
// no whole number of frames, a head longer than kWaveHeaderLimit).
DWaveHeader::Status ParseWaveHeader(const uint8_t* bytes, size_t size, DWaveHeader& header);

}  // namespace quillfen
