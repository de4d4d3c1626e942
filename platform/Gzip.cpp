/*
 * Wraps zlib for gzip data in memory: an inflater that keeps its position between calls, and a
 * one-shot compressor. Each ReadUpTo resumes where the last one stopped and appends to the
 * caller's string, until the state is marked finished.
 */
#include "platform/Gzip.h"

#include <zlib.h>

#include <algorithm>

namespace quillfen::platform {

struct GzipInflater::State {
    z_stream z{};
    bool open = false;
    bool finished = false;
};

GzipInflater::GzipInflater(const void* data, std::size_t size) : state_(std::make_unique<State>()) {
    // 16 + 15: a gzip wrapper around a deflate stream with a 32 KiB window.
    state_->open = inflateInit2(&state_->z, 16 + 15) == Z_OK;
    // A failed initialisation counts as finished, so ReadUpTo returns false at once and the
    // destructor has nothing to end.
    state_->finished = !state_->open;
    state_->z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    state_->z.avail_in = static_cast<uInt>(std::min<std::size_t>(size, 0x7FFFFFFF));
}

GzipInflater::~GzipInflater() {
    if (state_->open) inflateEnd(&state_->z);
}

bool GzipInflater::ReadUpTo(std::string& out, std::size_t upTo) {
    z_stream& z = state_->z;
    while (!state_->finished && out.size() < upTo) {
        // Output grows in steps of at most 64 KiB: from an empty string, upTo 100000 asks for
        // 65536 and then 34464 bytes.
        const std::size_t chunk = std::min<std::size_t>(upTo - out.size(), 1u << 16);
        const std::size_t before = out.size();
        out.resize(before + chunk);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        z.avail_out = static_cast<uInt>(chunk);
        const int status = inflate(&z, Z_NO_FLUSH);
        // Cuts off the part of the chunk that zlib left unfilled, so out holds just real data even
        // after an error.
        out.resize(before + chunk - z.avail_out);
        if (status == Z_OK) continue;
        // Z_BUF_ERROR with output room left means the input ran out: a truncated stream.
        if (status == Z_BUF_ERROR && z.avail_out == 0) continue;
        state_->finished = true;
    }
    return !state_->finished;
}

std::string GzipCompress(const std::string& data, const char* fileName) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    gz_header header{};
    std::string name = fileName != nullptr ? fileName : "";
    if (fileName != nullptr) {
        // zlib keeps this pointer and reads the name when deflate writes the header, so the local
        // copy must live until then.
        header.name = reinterpret_cast<Bytef*>(name.data());
        deflateSetHeader(&z, &header);
    }
    // A single Z_FINISH call has to take the whole input, so the buffer starts at zlib's upper
    // bound with room to spare and is trimmed afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + name.size() + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace quillfen::platform
