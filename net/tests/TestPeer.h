// The other end of the collaboration connection for tests: a server on 127.0.0.1 (port 0) with a
// frame reader and writer of its own, written from the wire rules alone (text lines of a quoted
// key, a colon and a value; "$" at the first even count of double quotes; a tail as long as
// "bytescount"). It answers procedure calls, resource requests and plain messages, records what
// it receives, and can break the rules on purpose: byte-by-byte writes, raw bad text, closing in
// the middle of a frame, replies nobody asked for, calls it never answers, oversized frames.
//
// Threads: one accept thread, one reader thread per connection; the test's thread writes.

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/LoopbackListener.h"

namespace quillfen {
namespace peer {

// One value of a frame's text: a string (quoted on the wire) or a number (as written).
struct Value {
    bool quoted = false;
    std::string text;
    int64_t Int() const { return std::strtoll(text.c_str(), nullptr, 10); }
};

struct Frame {
    std::map<std::string, Value> items;
    std::string tail;
    bool readable = true;

    bool Has(const std::string& key) const { return items.count(key) != 0; }
    std::string Str(const std::string& key) const {
        auto it = items.find(key);
        return it == items.end() ? std::string() : it->second.text;
    }
    int64_t Int(const std::string& key, int64_t fallback = 0) const {
        auto it = items.find(key);
        return it == items.end() ? fallback : it->second.Int();
    }
    int64_t What() const { return Int("what", -1); }
    Frame& Set(const std::string& key, const std::string& text) {
        items[key] = Value{true, text};
        return *this;
    }
    Frame& Set(const std::string& key, int64_t number) {
        items[key] = Value{false, std::to_string(number)};
        return *this;
    }
};

inline Frame Make(int64_t what) {
    Frame f;
    f.Set("what", what);
    return f;
}

// Writes the text of a frame: one line per item, strings in quotes (a quote inside one becomes
// two apostrophes, as the wire rules say), then "$" and the tail.
inline std::string Encode(const Frame& frame) {
    std::string out;
    Frame copy = frame;
    if (!copy.tail.empty()) copy.Set("bytescount", static_cast<int64_t>(copy.tail.size()));
    for (const auto& [key, value] : copy.items) {
        out += '"' + key + "\":";
        if (value.quoted) {
            std::string text;
            for (char c : value.text) text += c == '"' ? std::string("''") : std::string(1, c);
            out += '"' + text + '"';
        } else {
            out += value.text;
        }
        out += '\n';
    }
    out += '$';
    out += copy.tail;
    return out;
}

// Parses a text (without its "$"): false when it breaks the rules.
inline bool ParseText(const std::string& text, Frame& frame) {
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && (static_cast<unsigned char>(text[i]) <= ' ')) ++i;
    };
    for (;;) {
        skip();
        if (i >= text.size()) return true;
        if (text[i] != '"') return false;
        const size_t keyEnd = text.find('"', i + 1);
        if (keyEnd == std::string::npos) return false;
        const std::string key = text.substr(i + 1, keyEnd - i - 1);
        i = keyEnd + 1;
        skip();
        if (i >= text.size() || text[i] != ':') return false;
        ++i;
        skip();
        if (i >= text.size()) return false;
        Value value;
        if (text[i] == '"') {
            const size_t end = text.find('"', i + 1);
            if (end == std::string::npos) return false;
            value.quoted = true;
            value.text = text.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            const size_t start = i;
            while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
            value.text = text.substr(start, i - start);
        }
        frame.items[key] = value;
    }
}

// Incremental reader: bytes in, frames out.
class Reader {
public:
    void Add(const char* bytes, size_t n) { mBuffer.append(bytes, n); }
    // True with a frame when one is complete.
    bool Take(Frame& out) {
        if (!mInTail) {
            size_t quotes = 0, end = std::string::npos;
            for (size_t i = 0; i < mBuffer.size(); ++i) {
                if (mBuffer[i] == '"') ++quotes;
                if (mBuffer[i] == '$' && quotes % 2 == 0) {
                    end = i;
                    break;
                }
            }
            if (end == std::string::npos) return false;
            mCurrent = Frame();
            mCurrent.readable = ParseText(mBuffer.substr(0, end), mCurrent);
            mBuffer.erase(0, end + 1);
            mTail = mCurrent.readable ? mCurrent.Int("bytescount", 0) : 0;
            mInTail = mTail > 0;
        }
        if (mInTail) {
            if (mBuffer.size() < static_cast<size_t>(mTail)) return false;
            mCurrent.tail = mBuffer.substr(0, static_cast<size_t>(mTail));
            mBuffer.erase(0, static_cast<size_t>(mTail));
            mInTail = false;
        }
        out = std::move(mCurrent);
        return true;
    }

private:
    std::string mBuffer;
    Frame mCurrent;
    bool mInTail = false;
    int64_t mTail = 0;
};

class Server;

// One accepted connection.
class Connection {
public:
    Connection(Server& server, int socket) : mServer(server), mSocket(socket) {}
    ~Connection() {
        if (mThread.joinable()) mThread.join();
        ::close(mSocket);
    }
    void Start() {
        mThread = std::thread([this] { Read(); });
    }

    // Whole, or one byte a call (the client must put the pieces together).
    bool SendRaw(const std::string& bytes, bool byteByByte = false) {
        std::lock_guard<std::mutex> guard(mWriteLock);
        size_t sent = 0;
        while (sent < bytes.size()) {
            const size_t count = byteByByte ? 1 : bytes.size() - sent;
            const ssize_t n = ::send(mSocket, bytes.data() + sent, count, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const Frame& frame, bool byteByByte = false) {
        return SendRaw(Encode(frame), byteByByte);
    }
    void CloseNow() { ::shutdown(mSocket, SHUT_RDWR); }

private:
    void Read();

    Server& mServer;
    int mSocket;
    std::thread mThread;
    std::mutex mWriteLock;
};

class Server {
public:
    // Called on a connection's reader thread for every frame; answer through the connection.
    // Returns false when the default answers should not run.
    using Hook = std::function<bool(Connection&, const Frame&)>;

    Server() {
        mSocket = LmListenOnLoopback(mPort);
        mAccept = std::thread([this] { AcceptLoop(); });
    }
    ~Server() {
        mStop = true;
        mAccept.join();
        {
            std::lock_guard<std::mutex> guard(mLock);
            for (auto& c : mConnections) c->CloseNow();
        }
        mConnections.clear();
        ::close(mSocket);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t Port() const { return mPort; }

    void SetHook(Hook hook) {
        std::lock_guard<std::mutex> guard(mLock);
        mHook = std::move(hook);
    }
    // The reply fields of a procedure ("what" 1152 is added).
    void SetReply(const std::string& procedure, const Frame& reply) {
        std::lock_guard<std::mutex> guard(mLock);
        mReplies[procedure] = reply;
    }
    void NeverAnswer(const std::string& procedure) {
        std::lock_guard<std::mutex> guard(mLock);
        mSilent.insert(procedure);
    }
    // Items of a resource, delivered as 1156, one 1157 each and 1158 to the destination asked
    // for, or to 'observers' when it is set.
    void SetResource(const std::string& name, std::vector<Frame> items,
                     std::string observers = "") {
        std::lock_guard<std::mutex> guard(mLock);
        mResources[name] = {std::move(items), std::move(observers)};
    }
    // Every tail of 1142 chunks goes into a running checksum instead of the record.
    void SetChecksumOnly(bool on) { mChecksumOnly = on; }
    uint64_t ChunkChecksum() const { return mChecksum.load(); }
    uint64_t ChunkBytes() const { return mChunkBytes.load(); }

    // Waits until the predicate over the received frames holds; false after the time-out.
    bool WaitFor(const std::function<bool(const std::vector<Frame>&)>& ready,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return ready(mReceived); });
    }
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor([count](const std::vector<Frame>& f) { return f.size() >= count; }, timeout);
    }
    bool WaitForWhat(int64_t what, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor(
            [what](const std::vector<Frame>& frames) {
                for (const Frame& f : frames)
                    if (f.What() == what) return true;
                return false;
            },
            timeout);
    }
    // Off: frames are counted and handed to the hook, not kept (long exchanges).
    void SetRecording(bool on) {
        std::lock_guard<std::mutex> guard(mLock);
        mRecording = on;
    }
    size_t ReceivedCount() {
        std::lock_guard<std::mutex> guard(mLock);
        return mReceivedCount;
    }
    std::vector<Frame> Received() {
        std::lock_guard<std::mutex> guard(mLock);
        return mReceived;
    }
    void ClearReceived() {
        std::lock_guard<std::mutex> guard(mLock);
        mReceived.clear();
    }
    // The newest connection, waiting for one to come.
    Connection* Latest(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait_for(lock, timeout, [&] { return !mConnections.empty(); });
        return mConnections.empty() ? nullptr : mConnections.back().get();
    }
    // The connection accepted as number 'index' (from 0), waiting for it to come.
    Connection* At(size_t index) {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait_for(lock, std::chrono::seconds(10),
                          [&] { return mConnections.size() > index; });
        return mConnections.size() > index ? mConnections[index].get() : nullptr;
    }
    // Every connection but 'except', for a hook that relays what one client sent to the others
    // as a collaboration server does.
    std::vector<Connection*> Others(const Connection* except) {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<Connection*> others;
        for (auto& c : mConnections)
            if (c.get() != except) others.push_back(c.get());
        return others;
    }
    bool WaitForConnections(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return mConnections.size() >= count; });
    }
    bool WaitForDisconnects(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return mDisconnects >= count; });
    }
    // True when every accepted connection came from 127.0.0.1.
    bool AllFromLoopback() {
        for (const std::string& address : PeerAddresses())
            if (address != "127.0.0.1") return false;
        return true;
    }
    // The addresses the accepted connections came from.
    std::vector<std::string> PeerAddresses() {
        std::lock_guard<std::mutex> guard(mLock);
        return mPeers;
    }

    void Receive(Connection& connection, Frame frame) {
        Hook hook;
        {
            std::lock_guard<std::mutex> guard(mLock);
            hook = mHook;
        }
        const bool answer = !hook || hook(connection, frame);
        if (frame.What() == 1142 && mChecksumOnly) {
            uint64_t sum = mChecksum.load();
            for (unsigned char c : frame.tail) sum = (sum ^ c) * 1099511628211ull;
            mChecksum.store(sum);
            mChunkBytes += frame.tail.size();
            frame.tail.clear();
        }
        // Recorded before the answer goes out: a test that saw the answer finds the request.
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mReceivedCount;
            if (mRecording) mReceived.push_back(frame);
            mChanged.notify_all();
        }
        if (answer) Answer(connection, frame);
    }
    void Disconnected(Connection& connection) {
        std::function<void(Connection&)> hook;
        {
            std::lock_guard<std::mutex> guard(mLock);
            hook = mDisconnectHook;
        }
        if (hook) hook(connection);
        std::lock_guard<std::mutex> guard(mLock);
        ++mDisconnects;
        mChanged.notify_all();
    }
    // Called on the connection's reader thread when its client has gone (a server frees what
    // that client held).
    void SetDisconnectHook(std::function<void(Connection&)> hook) {
        std::lock_guard<std::mutex> guard(mLock);
        mDisconnectHook = std::move(hook);
    }

private:
    void Answer(Connection& connection, const Frame& frame) {
        if (frame.What() == 1152) {
            const std::string name = frame.Str("_procedure_name_");
            Frame reply = Make(1152);
            {
                std::lock_guard<std::mutex> guard(mLock);
                if (mSilent.count(name)) return;
                auto it = mReplies.find(name);
                if (it != mReplies.end()) {
                    for (const auto& [k, v] : it->second.items) reply.items[k] = v;
                } else {
                    reply.Set("status", "ok").Set("procedure", name);
                }
            }
            reply.Set("what", 1152);
            connection.Send(reply);
        } else if (frame.What() == 1153) {
            const std::string name = frame.Str("resource");
            std::vector<Frame> items;
            std::string observers;
            {
                std::lock_guard<std::mutex> guard(mLock);
                auto it = mResources.find(name);
                if (it == mResources.end()) return;
                items = it->second.first;
                observers =
                    it->second.second.empty() ? frame.Str("destination") : it->second.second;
            }
            Frame begin = Make(1156);
            begin.Set("resource", name).Set("observers", observers);
            std::string all = Encode(begin);
            for (Frame item : items) {
                item.Set("what", 1157).Set("observers", observers);
                all += Encode(item);
            }
            all += Encode(Make(1158).Set("observers", observers));
            connection.SendRaw(all);
        }
    }

    void AcceptLoop() {
        while (!mStop) {
            pollfd p{mSocket, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int client =
                ::accept4(mSocket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
            if (client < 0) continue;
            int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            auto connection = std::make_unique<Connection>(*this, client);
            Connection* raw = connection.get();
            {
                std::lock_guard<std::mutex> guard(mLock);
                mPeers.push_back(text);
                mConnections.push_back(std::move(connection));
            }
            raw->Start();
            std::lock_guard<std::mutex> guard(mLock);
            mChanged.notify_all();
        }
    }

    int mSocket = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mAccept;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::unique_ptr<Connection>> mConnections;
    std::vector<std::string> mPeers;
    size_t mDisconnects = 0;
    std::vector<Frame> mReceived;
    size_t mReceivedCount = 0;
    bool mRecording = true;
    Hook mHook;
    std::function<void(Connection&)> mDisconnectHook;
    std::map<std::string, Frame> mReplies;
    std::set<std::string> mSilent;
    std::map<std::string, std::pair<std::vector<Frame>, std::string>> mResources;
    std::atomic<bool> mChecksumOnly{false};
    std::atomic<uint64_t> mChecksum{1469598103934665603ull};
    std::atomic<uint64_t> mChunkBytes{0};
};

inline void Connection::Read() {
    Reader reader;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(mSocket, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reader.Add(buffer, static_cast<size_t>(n));
        Frame frame;
        while (reader.Take(frame)) mServer.Receive(*this, std::move(frame));
    }
    mServer.Disconnected(*this);
}

// The checksum the server keeps over chunk tails, for comparing with a file's bytes.
inline uint64_t Checksum(const std::string& bytes) {
    uint64_t sum = 1469598103934665603ull;
    for (unsigned char c : bytes) sum = (sum ^ c) * 1099511628211ull;
    return sum;
}

}  // namespace peer
}  // namespace quillfen
