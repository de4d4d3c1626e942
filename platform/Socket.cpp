/*
 * Resolves host names and runs blocking TCP streams over plain descriptors. ResolveHost stores a
 * socket address without a port, and ConnectSocket fills the port into a copy and returns a
 * descriptor that the caller must close. A process-wide switch can limit new connections to
 * loopback addresses.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quillfen::platform {

namespace {
// Atomic because it may be set on one thread while another connects.
std::atomic<bool> gLoopbackOnly{false};
}

std::string HostAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET && address.size() >= sizeof(sockaddr_in)) {
        sockaddr_in a;
        // Copied out because the byte vector is not a sockaddr_in object and need not be aligned
        // for one.
        std::memcpy(&a, address.data(), sizeof a);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    } else if (family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a;
        std::memcpy(&a, address.data(), sizeof a);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    }
    return text;
}

bool HostAddress::IsLoopback() const {
    if (family == AF_INET && address.size() >= sizeof(sockaddr_in)) {
        sockaddr_in a;
        std::memcpy(&a, address.data(), sizeof a);
        return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
    }
    if (family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a;
        std::memcpy(&a, address.data(), sizeof a);
        // True only for ::1, so an IPv4 loopback address mapped into IPv6 is not counted.
        return IN6_IS_ADDR_LOOPBACK(&a.sin6_addr) != 0;
    }
    return false;
}

bool ResolveHost(const std::string& name, HostAddress& out) {
    if (name.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    bool found = false;
    // Takes the first IPv4 or IPv6 entry in the resolver's order; the others are not kept as
    // fallbacks.
    for (addrinfo* a = list; a && !found; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        out.family = a->ai_family;
        const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
        out.address.assign(bytes, bytes + a->ai_addrlen);
        found = true;
    }
    freeaddrinfo(list);
    return found;
}

SocketHandle ConnectSocket(const HostAddress& address, uint16_t port) {
    if (address.address.empty()) return kNoSocket;
    if (gLoopbackOnly.load() && !address.IsLoopback()) return kNoSocket;
    std::vector<unsigned char> bytes = address.address;
    if (address.family == AF_INET && bytes.size() >= sizeof(sockaddr_in)) {
        sockaddr_in a;
        std::memcpy(&a, bytes.data(), sizeof a);
        a.sin_port = htons(port);
        std::memcpy(bytes.data(), &a, sizeof a);
    } else if (address.family == AF_INET6 && bytes.size() >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a;
        std::memcpy(&a, bytes.data(), sizeof a);
        a.sin6_port = htons(port);
        std::memcpy(bytes.data(), &a, sizeof a);
    } else {
        return kNoSocket;
    }
    const int s = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kNoSocket;
    int result;
    do {
        result = ::connect(s, reinterpret_cast<const sockaddr*>(bytes.data()),
                           static_cast<socklen_t>(bytes.size()));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(s);
        return kNoSocket;
    }
    // Frames are written whole; small ones (procedure calls) must not wait for an acknowledgement.
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

// May send fewer bytes than asked, so the caller must go on from the returned count. MSG_NOSIGNAL
// turns a closed peer into a -1 result in place of a SIGPIPE that would end the process.
long SendSocket(SocketHandle socket, const void* bytes, size_t count) {
    if (socket < 0) return -1;
    for (;;) {
        const ssize_t n = ::send(socket, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

// Returns what has arrived, possibly less than count; 0 means the peer has ended its sending side.
long ReceiveSocket(SocketHandle socket, void* bytes, size_t count) {
    if (socket < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(socket, bytes, count, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

// Ends the traffic but leaves the descriptor open, so CloseSocket is still needed.
bool ShutdownSocket(SocketHandle socket, ShutdownMode mode) {
    if (socket < 0) return false;
    const int how = mode == kShutdownReceive ? SHUT_RD
                    : mode == kShutdownSend  ? SHUT_WR
                                             : SHUT_RDWR;
    return ::shutdown(socket, how) == 0;
}

void CloseSocket(SocketHandle socket) {
    if (socket >= 0) ::close(socket);
}

bool HasNetworkInterface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!a->ifa_addr || (a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        found = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return found;
}

// Checked only when a socket connects: open connections go on, and name lookups are not limited.
void RestrictToLoopback(bool on) { gLoopbackOnly.store(on); }
bool IsRestrictedToLoopback() { return gLoopbackOnly.load(); }

}  // namespace quillfen::platform
