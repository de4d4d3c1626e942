/*
 * Puts the system's DNS-SD library behind the ServiceDiscovery interface. Browse and Resolve each
 * allocate a reference that holds the library's handle and the caller's reply. The caller waits on
 * the reference's socket with WaitReadable, then calls ProcessResult, in which the library calls
 * back and the reply runs. Release ends the operation and frees the reference.
 */
#include "platform/dnssd/ServiceDiscovery.h"

#include <dns_sd.h>
#include <poll.h>

#include <cerrno>

namespace quillfen::platform {

namespace {

// What an opaque Reference points to. Its address is also the library's callback context, so it
// lives on the heap and stays put until Release. Only the reply that matches the operation is set.
// A reply must not release its own reference, as that would destroy the function being run.
struct DnsSdReference {
    DNSServiceRef service = nullptr;
    ServiceDiscovery::BrowseReply browsed;
    ServiceDiscovery::ResolveReply resolved;
};

void DNSSD_API DnsSdBrowsed(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
                            DNSServiceErrorType, const char* name, const char* type,
                            const char* domain, void* context) {
    auto* reference = static_cast<DnsSdReference*>(context);
    ServiceDiscovery::Service service;
    service.interfaceIndex = interfaceIndex;
    service.name = name ? name : "";
    service.type = type ? type : "";
    service.domain = domain ? domain : "";
    if (reference->browsed) reference->browsed(service);
}

void DNSSD_API DnsSdResolved(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType,
                             const char*, const char* host, uint16_t port, uint16_t,
                             const unsigned char*, void* context) {
    auto* reference = static_cast<DnsSdReference*>(context);
    // The port passes through unconverted: on a little-endian machine port 80 arrives as 20480.
    if (reference->resolved) reference->resolved(host ? std::string(host) : std::string(), port);
}

class DnsSdDiscovery : public ServiceDiscovery {
public:
    Reference Browse(const std::string& type, BrowseReply reply) override {
        auto* reference = new DnsSdReference;
        reference->browsed = std::move(reply);
        if (DNSServiceBrowse(&reference->service, 0, 0, type.c_str(), nullptr, &DnsSdBrowsed,
                             reference) != kDNSServiceErr_NoError) {
            // A failed call leaves no handle to deallocate, so only the reference itself is freed.
            delete reference;
            return nullptr;
        }
        return reference;
    }
    Reference Resolve(const Service& service, ResolveReply reply) override {
        auto* reference = new DnsSdReference;
        reference->resolved = std::move(reply);
        if (DNSServiceResolve(&reference->service, 0, service.interfaceIndex, service.name.c_str(),
                              service.type.c_str(), service.domain.c_str(), &DnsSdResolved,
                              reference) != kDNSServiceErr_NoError) {
            delete reference;
            return nullptr;
        }
        return reference;
    }
    int SocketOf(Reference reference) override {
        return DNSServiceRefSockFD(static_cast<DnsSdReference*>(reference)->service);
    }
    int ProcessResult(Reference reference) override {
        return DNSServiceProcessResult(static_cast<DnsSdReference*>(reference)->service);
    }
    // Null is accepted here, unlike in SocketOf and ProcessResult. The library's handle goes
    // first, because its callbacks use the reference as their context.
    void Release(Reference reference) override {
        auto* owned = static_cast<DnsSdReference*>(reference);
        if (!owned) return;
        if (owned->service) DNSServiceRefDeallocate(owned->service);
        delete owned;
    }
};

}  // namespace

std::unique_ptr<ServiceDiscovery> MakeSystemServiceDiscovery() {
    return std::make_unique<DnsSdDiscovery>();
}

int WaitReadable(int socket, int timeoutMilliseconds, int& error) {
    error = 0;
    pollfd wait{socket, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeoutMilliseconds);
    if (ready < 0) {
        error = errno;
        return -1;
    }
    if (ready == 0) return 0;
    // Data wins over a hang-up: a pipe whose writer closed with bytes unread still answers 1, and
    // -1 with error 0 follows once it is drained.
    return (wait.revents & POLLIN) ? 1 : -1;
}

}  // namespace quillfen::platform
