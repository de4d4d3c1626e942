#pragma once
// DNS Service Discovery: browsing for services of a type on the local network and resolving one
// to its host and port, through the system's DNS-SD library (the avahi daemon's compatibility
// layer). Callers hold the calls behind this interface, so tests can stand in for the network.
// Every reference handed out is given back with Release, which frees what the library holds.
//
// Threads: replies are delivered inside ProcessResult, on the caller's thread; one object is used
// by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillfen::platform {

class ServiceDiscovery {
public:
    struct Service {
        uint32_t interfaceIndex = 0;
        std::string name, type, domain;
    };
    using Reference = void*;
    using BrowseReply = std::function<void(const Service&)>;
    // The host target and the port in network byte order, as the wire gives it.
    using ResolveReply = std::function<void(const std::string& host, uint16_t networkPort)>;

    virtual ~ServiceDiscovery() = default;
    // Null when the service cannot be asked (no daemon).
    virtual Reference Browse(const std::string& type, BrowseReply reply) = 0;
    virtual Reference Resolve(const Service& service, ResolveReply reply) = 0;
    // The socket that becomes readable when replies wait; -1 when there is none.
    virtual int SocketOf(Reference reference) = 0;
    // Runs the replies that wait; 0 or the library's error code.
    virtual int ProcessResult(Reference reference) = 0;
    virtual void Release(Reference reference) = 0;
};

std::unique_ptr<ServiceDiscovery> MakeSystemServiceDiscovery();

// Waits up to 'timeoutMilliseconds' for a socket to become readable: 1 when it is, 0 when the
// time passed quietly, -1 on a failure ('error' is then its errno; EINTR for a signal). A socket
// that hung up or failed answers -1 with 'error' 0.
int WaitReadable(int socket, int timeoutMilliseconds, int& error);

}  // namespace quillfen::platform
