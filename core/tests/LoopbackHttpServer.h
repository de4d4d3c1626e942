// A loopback HTTP/1.0 server for tests: each request is answered on a thread of its own (so a
// slow answer never holds up the next request) with what the test's function gives for its path.
// Requests are counted per path, the query left out.

#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/tests/support/LoopbackListener.h"

namespace quillfen {
namespace test {

struct HttpAnswer {
    std::string status = "200 OK";
    std::string body;
};

class LoopbackHttpServer {
public:
    // Called on the answering threads, any number at once.
    using AnswerFor = std::function<HttpAnswer(const std::string& path)>;

    explicit LoopbackHttpServer(AnswerFor answer)
        : mAnswer(std::move(answer)),
          mAcceptor([this](int client, const std::atomic<bool>&) { Answer(client); }) {}
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(mAcceptor.Port()) + path;
    }
    int Requests(const std::string& path) {
        std::lock_guard<std::mutex> guard(mLock);
        return mCounts[path];
    }

private:
    void Answer(int client) {
        std::string path = LmReadRequestPath(client);
        path = path.substr(0, path.find('?'));
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mCounts[path];
        }
        const HttpAnswer answer = mAnswer(path);
        LmSendAll(client, "HTTP/1.0 " + answer.status +
                              "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + answer.body);
    }

    AnswerFor mAnswer;
    std::mutex mLock;
    std::map<std::string, int> mCounts;
    // Last: its destruction waits for the answers, which use the members above.
    LmLoopbackAcceptor mAcceptor;
};

}  // namespace test
}  // namespace quillfen
