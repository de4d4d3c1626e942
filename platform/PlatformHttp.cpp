/*
 * Fetches http and https resources with libcurl, either whole into a vector or piece by piece
 * through a stream. Both ways set up their handle with Configure and collect the body through
 * WriteToSink, which refuses data past the size limit. HttpGet blocks until the transfer is over,
 * while the stream drives a multi handle from its caller's thread: Pump runs inside Open and Read,
 * so the transfer advances only during those calls. Open must succeed before Read has anything to
 * give.
 */
#include "platform/PlatformHttp.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace quillfen::platform {

namespace {

// curl's global set-up must run once before any handle is made, so both entry points call this
// first, from whichever thread arrives.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::vector<char>* body;
    int64_t limit;
    bool overflow = false;
};

// A chunk that would pass the limit is refused whole: with a limit of 100 and 90 bytes held, a
// chunk of 20 leaves the body at 90.
size_t WriteToSink(char* data, size_t size, size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    size_t n = size * count;
    if (static_cast<int64_t>(sink->body->size() + n) > sink->limit) {
        sink->overflow = true;
        return 0;  // makes curl abort the transfer
    }
    sink->body->insert(sink->body->end(), data, data + n);
    return n;
}

void Configure(CURL* curl, const std::string& url, const HttpLimits& limits) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    // An https server must prove who it is: its certificate chain and its name are checked.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Turns a status of 400 or above into a failed transfer, so callers need to look only at the
    // result code.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.transferTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    // Refuses early when the server declares too large a size; WriteToSink catches a body whose
    // length was not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Lutemill");
    // This machine itself is never reached through a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
}

}  // namespace

HttpLimits& DefaultHttpLimits() {
    static HttpLimits limits;
    return limits;
}

bool HttpGet(const std::string& url, std::vector<char>& body, const HttpLimits& limits) {
    GlobalInit();
    body.clear();
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    Sink sink{&body, limits.maxBytes};
    Configure(curl, url, limits);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // A transfer that broke off may have left part of the body behind, so it is dropped.
    if (result != CURLE_OK || sink.overflow) {
        body.clear();
        return false;
    }
    return true;
}

struct HttpInputStream::Impl {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::vector<char> pending;
    size_t consumed = 0;
    // curl keeps the address of this sink, and the sink that of 'pending', so an Impl must stay
    // where it was allocated.
    Sink sink{&pending, 0};
    bool done = false;
    bool failed = false;

    // Runs the transfer until 'want' bytes wait or it ends.
    void Pump(size_t want) {
        while (!done && pending.size() - consumed < want) {
            // The buffer is emptied only when everything in it was handed out, so unread bytes are
            // never moved or lost.
            if (consumed > 0 && consumed == pending.size()) {
                pending.clear();
                consumed = 0;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                done = failed = true;
                break;
            }
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
                if (m->msg == CURLMSG_DONE) {
                    done = true;
                    if (m->data.result != CURLE_OK) failed = true;
                }
            }
            // With nothing running there is no more to wait for, even if no completion message
            // came.
            if (!done && running == 0) done = true;
            // Sleeps until the socket has activity, at most 100 ms a turn, rather than spinning.
            if (!done && pending.size() - consumed < want)
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }
};

HttpInputStream::HttpInputStream() : mImpl(std::make_unique<Impl>()) {}

HttpInputStream::~HttpInputStream() {
    // The easy handle has to leave the multi handle before either is freed.
    if (mImpl->easy) {
        curl_multi_remove_handle(mImpl->multi, mImpl->easy);
        curl_easy_cleanup(mImpl->easy);
    }
    if (mImpl->multi) curl_multi_cleanup(mImpl->multi);
}

bool HttpInputStream::Open(const std::string& url, const HttpLimits& limits) {
    GlobalInit();
    // A stream serves one request; a second Open is refused.
    if (mImpl->easy) return false;
    mImpl->multi = curl_multi_init();
    mImpl->easy = curl_easy_init();
    if (!mImpl->multi || !mImpl->easy) return false;
    mImpl->sink.limit = limits.maxBytes;
    Configure(mImpl->easy, url, limits);
    curl_easy_setopt(mImpl->easy, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(mImpl->easy, CURLOPT_WRITEDATA, &mImpl->sink);
    curl_multi_add_handle(mImpl->multi, mImpl->easy);
    // The first bytes (or the end) tell whether the server answered with a body.
    mImpl->Pump(1);
    return !mImpl->failed;
}

int64_t HttpInputStream::Read(void* buffer, int64_t count) {
    if (!mImpl->easy || count < 0) return -1;
    if (count == 0) return 0;
    mImpl->Pump(static_cast<size_t>(count));
    size_t available = mImpl->pending.size() - mImpl->consumed;
    // Bytes that came before a failure are still handed out: if 40 of 100 arrive, this call
    // answers 40 and the next one -1.
    if (available == 0) return mImpl->failed ? -1 : 0;
    size_t n = std::min(available, static_cast<size_t>(count));
    std::memcpy(buffer, mImpl->pending.data() + mImpl->consumed, n);
    mImpl->consumed += n;
    return static_cast<int64_t>(n);
}

}  // namespace quillfen::platform
