#pragma once
// A listening TCP socket for a test server: on 127.0.0.1 only, so that no test ever answers or
// reaches beyond this machine, at a port the system picks, which is returned in 'port'.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Global, as the other test supports' helpers: test files open both the project's namespace and
// the test framework's.
inline int LmListenOnLoopback(uint16_t& port, int backlog = 16) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// A test server's connections: each accepted on the loopback listener is answered on a thread
// of its own (a slow or endless answer never holds up the next), then closed. Destroying it ends
// the connections still open (an endless answer sees its sends fail) and waits for every answer.
class LmLoopbackAcceptor {
public:
    // Called on the answering threads, any number at once; 'stopping' turns true at destruction.
    using Answer = std::function<void(int client, const std::atomic<bool>& stopping)>;

    explicit LmLoopbackAcceptor(Answer answer, int backlog = 16) : mAnswer(std::move(answer)) {
        mSocket = LmListenOnLoopback(mPort, backlog);
        mAccepter = std::thread([this] { Accept(); });
    }
    ~LmLoopbackAcceptor() {
        mStop = true;
        mAccepter.join();
        {
            std::lock_guard<std::mutex> guard(mLock);
            for (int client : mClients) ::shutdown(client, SHUT_RDWR);
        }
        for (auto& t : mAnswerers) t.join();
        ::close(mSocket);
    }
    LmLoopbackAcceptor(const LmLoopbackAcceptor&) = delete;
    LmLoopbackAcceptor& operator=(const LmLoopbackAcceptor&) = delete;

    uint16_t Port() const { return mPort; }

private:
    void Accept() {
        while (!mStop) {
            pollfd p{mSocket, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard<std::mutex> guard(mLock);
            mClients.push_back(client);
            mAnswerers.emplace_back([this, client] {
                mAnswer(client, mStop);
                std::lock_guard<std::mutex> done(mLock);
                mClients.erase(std::find(mClients.begin(), mClients.end(), client));
                ::close(client);
            });
        }
    }

    Answer mAnswer;
    int mSocket = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mAccepter;
    std::vector<std::thread> mAnswerers;
    std::mutex mLock;
    std::vector<int> mClients;
};

// The path of the HTTP request a client sends (the query left in), once its head has come, each
// piece within two seconds; empty when it never does.
inline std::string LmReadRequestPath(int client) {
    std::string request;
    char buffer[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    const size_t start = request.find(' ');
    if (start == std::string::npos) return std::string();
    return request.substr(start + 1, request.find(' ', start + 1) - start - 1);
}

// Sends all of 'bytes'; false once the client is gone.
inline bool LmSendAll(int client, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}
