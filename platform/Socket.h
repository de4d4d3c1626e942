#pragma once
// TCP stream sockets for the program's network connections: name resolution, connecting,
// whole-or-partial sends that never raise SIGPIPE, receives, shutdown and close.
//
// A socket is a plain handle; kNoSocket stands for "none" everywhere. One thread may send while
// another receives on the same handle. A receive blocked on a handle returns 0 once another
// thread shuts the handle down, so an owner stops its reader by ShutdownSocket, then joins it,
// and only then closes the handle (closing first could hand the number to another file).
//
// Loopback restriction: test programs call RestrictToLoopback so that no connection of theirs
// can leave the machine; a connect to any other address then fails before a packet is sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::platform {

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;

// One resolved address: the family and the raw socket address bytes (port left 0).
struct HostAddress {
    int family = 0;
    std::vector<unsigned char> address;
    // The numeric form ("127.0.0.1", "::1") for logs and tests.
    std::string Text() const;
    bool IsLoopback() const;
};

// The first address of a host name or numeric address; false when it does not resolve (an empty
// name never does).
bool ResolveHost(const std::string& name, HostAddress& out);

// Connects a new stream socket to the address and port; kNoSocket on failure.
SocketHandle ConnectSocket(const HostAddress& address, uint16_t port);

// Sends up to 'count' bytes; the number sent, or -1 on failure. A closed peer gives -1, never a
// signal.
long SendSocket(SocketHandle socket, const void* bytes, size_t count);
// Receives up to 'count' bytes, waiting until at least one is there: the number received, 0
// when the peer closed or the socket was shut down, -1 on failure.
long ReceiveSocket(SocketHandle socket, void* bytes, size_t count);

enum ShutdownMode { kShutdownReceive = 0, kShutdownSend = 1, kShutdownBoth = 2 };
bool ShutdownSocket(SocketHandle socket, ShutdownMode mode);
void CloseSocket(SocketHandle socket);

// True when an interface other than loopback is up with an address (the machine may reach
// the network); nothing is sent.
bool HasNetworkInterface();

// See the file comment; process-wide.
void RestrictToLoopback(bool on);
bool IsRestrictedToLoopback();

}  // namespace quillfen::platform
