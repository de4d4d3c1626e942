/*
 * Builds drum server URLs from two shared values, the user's switch and the link, both read and
 * written under one lock. SearchURL and EntryURL go through ServerURL, which asks the link for its
 * address on each call and keeps no copy. An empty string passes upward as "no usable address".
 * The URL functions do not look at the switch; IsOn does that.
 */
#include "audio/backing/DDrumStreaming.h"

#include <mutex>

namespace quillfen {

namespace {

std::mutex gDrumStreamingLock;
bool gDrumStreamingSwitch = true;
std::shared_ptr<DDrumServerLink> gDrumServerLink;

bool IsPlainServerPath(const DString& path) {
    if (path.size() < 2 || path.size() > 1024 || path[0] != '/' || path[1] == '/') return false;
    if (path.find("/../") != DString::npos || path.EndsWith("/..") ||
        path.find("/./") != DString::npos)
        return false;
    // Read as unsigned, bytes from 0x80 up pass, so UTF-8 names are accepted; as signed characters
    // they would be negative and fail the blank test.
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '?' || c == '#' || c == '%' || c == '"' ||
            c == '<' || c == '>' || c == '|' || c == '@')
            return false;
    return true;
}

}  // namespace

namespace DDrumStreaming {

void SetSwitch(bool on) {
    std::lock_guard<std::mutex> guard(gDrumStreamingLock);
    gDrumStreamingSwitch = on;
}

bool Switch() {
    std::lock_guard<std::mutex> guard(gDrumStreamingLock);
    return gDrumStreamingSwitch;
}

void SetLink(std::shared_ptr<DDrumServerLink> link) {
    std::lock_guard<std::mutex> guard(gDrumStreamingLock);
    gDrumServerLink = std::move(link);
}

bool IsOn() {
    std::shared_ptr<DDrumServerLink> link;
    {
        std::lock_guard<std::mutex> guard(gDrumStreamingLock);
        if (!gDrumStreamingSwitch) return false;
        // The copy keeps the link alive if SetLink replaces it meanwhile, and lets IsConnected run
        // with the lock released.
        link = gDrumServerLink;
    }
    return link && link->IsConnected();
}

DString ServerURL() {
    std::shared_ptr<DDrumServerLink> link;
    {
        std::lock_guard<std::mutex> guard(gDrumStreamingLock);
        link = gDrumServerLink;
    }
    if (!link) return DString();
    DString url = link->BaseURL();
    while (url.EndsWith("/")) url = DString(url.substr(0, url.size() - 1));
    if (!url.StartsWith("http://") || url.size() <= 7) return DString();
    return url;
}

DString SearchURL() {
    const DString server = ServerURL();
    return server.empty() ? DString() : server + "/drumserver/search";
}

DString EntryURL(const DString& entry) {
    const DString server = ServerURL();
    if (server.empty() || !IsPlainServerPath(entry)) return DString();
    return server + entry;
}

}  // namespace DDrumStreaming

}  // namespace quillfen
