// DNS-SD through the system's library (the avahi daemon's compatibility layer). Each reference
// owns the reply function it was made with; Release frees both.

#include <dns_sd.h>

#include "app/DPocketdeck.h"

namespace quillfen {

namespace {

// Serves as the library's context pointer, so it lives on the heap at a fixed address from the
// browse or resolve until Release. Only the reply function of the operation it was made for is
// set.
struct DnsSdReference {
    DNSServiceRef service = nullptr;
    DServiceDiscovery::BrowseReply browsed;
    DServiceDiscovery::ResolveReply resolved;
};

void DNSSD_API DnsSdBrowsed(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
                            DNSServiceErrorType, const char* name, const char* type,
                            const char* domain, void* context) {
    auto* reference = static_cast<DnsSdReference*>(context);
    DServiceDiscovery::Service service;
    service.interfaceIndex = interfaceIndex;
    service.name = name;
    service.type = type;
    service.domain = domain;
    if (reference->browsed) reference->browsed(service);
}

void DNSSD_API DnsSdResolved(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType,
                             const char*, const char* host, uint16_t port, uint16_t,
                             const unsigned char*, void* context) {
    auto* reference = static_cast<DnsSdReference*>(context);
    // The port goes on in network byte order, as the library gives it; OnPocketdeckResolved does
    // the swap.
    if (reference->resolved) reference->resolved(DString(host), port);
}

class DnsSdDiscovery : public DServiceDiscovery {
public:
    Reference Browse(const DString& type, BrowseReply reply) override {
        auto* reference = new DnsSdReference;
        // The reply function is stored before the library gets the pointer, so the context is
        // complete whenever a reply comes.
        reference->browsed = std::move(reply);
        if (DNSServiceBrowse(&reference->service, 0, 0, type.CStr(), nullptr, &DnsSdBrowsed,
                             reference) != kDNSServiceErr_NoError) {
            // A failed start leaves no library reference to free, so only the context is deleted.
            // The null result makes PocketdeckDiscoveryLoop return at once.
            delete reference;
            return nullptr;
        }
        return reference;
    }
    Reference Resolve(const Service& service, ResolveReply reply) override {
        auto* reference = new DnsSdReference;
        reference->resolved = std::move(reply);
        // The interface index, name, type and domain must come from one browse reply, since
        // together they identify a single announcement.
        if (DNSServiceResolve(&reference->service, 0, service.interfaceIndex, service.name.CStr(),
                              service.type.CStr(), service.domain.CStr(), &DnsSdResolved,
                              reference) != kDNSServiceErr_NoError) {
            delete reference;
            return nullptr;
        }
        return reference;
    }
    int SocketOf(Reference reference) override {
        // The descriptor belongs to the library reference. It may be waited on but not closed, and
        // it is no longer valid after Release.
        return DNSServiceRefSockFD(static_cast<DnsSdReference*>(reference)->service);
    }
    int ProcessResult(Reference reference) override {
        return DNSServiceProcessResult(static_cast<DnsSdReference*>(reference)->service);
    }
    void Release(Reference reference) override {
        auto* owned = static_cast<DnsSdReference*>(reference);
        if (!owned) return;
        // The library reference goes first because it still holds the context pointer; deleting
        // the context before it would leave that pointer dangling.
        if (owned->service) DNSServiceRefDeallocate(owned->service);
        delete owned;
    }
};

}  // namespace

std::unique_ptr<DServiceDiscovery> MakeSystemServiceDiscovery() {
    return std::make_unique<DnsSdDiscovery>();
}

}  // namespace quillfen
