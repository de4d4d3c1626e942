// A loopback HTTP/1.0 server for tests: each request is answered on a thread of its own (so a
// slow answer never holds up the next request) with what the test's function gives for its path.
// Requests are counted per path, the query left out.

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    explicit LoopbackHttpServer(AnswerFor answer) : mAnswer(std::move(answer)) {
        mSocket = LmListenOnLoopback(mPort);
        mThread = std::thread([this] { Accept(); });
    }
    ~LoopbackHttpServer() {
        mStop = true;
        mThread.join();
        for (auto& t : mHandlers) t.join();
        ::close(mSocket);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }
    int Requests(const std::string& path) {
        std::lock_guard<std::mutex> guard(mLock);
        return mCounts[path];
    }

private:
    void Accept() {
        while (!mStop) {
            pollfd p{mSocket, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard<std::mutex> guard(mLock);
            mHandlers.emplace_back([this, client] { Answer(client); });
        }
    }
    void Answer(int client) {
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        path = path.substr(0, path.find('?'));
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mCounts[path];
        }
        const HttpAnswer answer = mAnswer(path);
        const std::string response = "HTTP/1.0 " + answer.status +
                                     "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + answer.body;
        size_t sent = 0;
        while (sent < response.size()) {
            const ssize_t n =
                ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::close(client);
    }

    AnswerFor mAnswer;
    int mSocket = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    std::vector<std::thread> mHandlers;
    std::mutex mLock;
    std::map<std::string, int> mCounts;
};

}  // namespace test
}  // namespace quillfen
