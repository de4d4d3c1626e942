#pragma once
// Gzip streams (RFC 1952) inflated piece by piece, so a caller that learns the size it needs
// from the first bytes never inflates more than that. Over zlib.

#include <cstddef>
#include <memory>
#include <string>

namespace quillfen::platform {

class GzipInflater {
public:
    // The compressed bytes stay the caller's and must outlive the inflater.
    GzipInflater(const void* data, std::size_t size);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Inflates into out until it holds upTo bytes or the stream ends or breaks; false once
    // nothing more can come (end, damage or truncation), with what did come kept in out.
    bool ReadUpTo(std::string& out, std::size_t upTo);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole stream as one gzip member with a file name in its header (the flag file
// compressors set), or without one.
std::string GzipCompress(const std::string& data, const char* fileName);

}  // namespace quillfen::platform
