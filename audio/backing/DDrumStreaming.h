#pragma once
// Drum streaming: while the user's switch is on (the preference "ShouldDrumStream", on when it is
// absent) and the collaboration connection is up, drum packs that are not installed are listed
// and loaded from the drum server. The collaboration layer lies above the backing instruments, so
// it hands its connection down as a DDrumServerLink; the application sets the switch.
//
// What the server lists is a peer's word: an entry becomes a URL only when it is a plain absolute
// path on that server, and a pack name only reaches a URL when it is a plain name.
//
// Threads: any but the audio thread (drum choices are made on the drum loader); the switch and
// the link are guarded by one lock.

#include <memory>

#include "core/DString.h"

namespace quillfen {

class DDrumServerLink {
public:
    virtual ~DDrumServerLink() = default;
    virtual bool IsConnected() const = 0;
    // The collaboration server's base URL ("http://host" or "http://host:port").
    virtual DString BaseURL() const = 0;
};

namespace DDrumStreaming {

void SetSwitch(bool on);
bool Switch();
// None when the collaboration connection goes away for good.
void SetLink(std::shared_ptr<DDrumServerLink> link);
// The switch is on and a link is connected.
bool IsOn();
// The link's base URL without a trailing "/"; empty without a link or when it is no http URL.
DString ServerURL();
// ServerURL + "/drumserver/search"; empty without a server.
DString SearchURL();
// An entry of a server listing as a URL on the server; empty when the entry is not a plain
// absolute path there (no scheme or host of its own, no parent steps, no query, no blanks).
DString EntryURL(const DString& entry);

}  // namespace DDrumStreaming

}  // namespace quillfen
