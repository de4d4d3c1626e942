#pragma once
// HTTP GET over libcurl: a whole resource into memory, or an incremental input stream. Only
// http and https are followed (redirects included); every transfer has a connect time-out, a
// transfer time-out and a size limit, so a dead or endless server cannot hang a caller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillfen::platform {

struct HttpLimits {
    long connectTimeoutMs = 10000;
    long transferTimeoutMs = 120000;
    // A transfer slower than this many bytes a second for 'lowSpeedSeconds' is abandoned.
    long lowSpeedBytes = 64;
    long lowSpeedSeconds = 30;
    int64_t maxBytes = 256ll * 1024 * 1024;
};

// The limits used when a caller gives none; tests shorten them.
HttpLimits& DefaultHttpLimits();

// GET of a whole resource. False on any failure, an HTTP status of 400 or above, or a body over
// the size limit; 'body' is then empty.
bool HttpGet(const std::string& url, std::vector<char>& body, const HttpLimits& limits = DefaultHttpLimits());

// An incremental GET: bytes are handed out as they arrive.
class HttpInputStream {
public:
    HttpInputStream();
    ~HttpInputStream();
    HttpInputStream(const HttpInputStream&) = delete;
    HttpInputStream& operator=(const HttpInputStream&) = delete;

    // Starts the request and waits for the response head; false when the server cannot be
    // reached or answers with an error status.
    bool Open(const std::string& url, const HttpLimits& limits = DefaultHttpLimits());
    // Waits for up to 'count' bytes: the bytes handed out, 0 at the end, -1 on a failure.
    int64_t Read(void* buffer, int64_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace quillfen::platform
