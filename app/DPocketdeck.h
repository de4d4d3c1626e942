#pragma once
// The mobile four-track recorder app on the local network: finding it (a web server announced by
// DNS Service Discovery), its song list, a song's description and the riff file made from it, and
// the app's fader law. The application's import job (DLarkspurAppMobile.cpp) drives these.
//
// Discovery goes through DServiceDiscovery, which the system's DNS-SD library implements and
// tests replace. Every reference a browse or resolve hands out is released once its loop ends.
//
// Threads: the functions are pure; a discovery object is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/DMessage.h"
#include "core/DString.h"
#include "platform/dnssd/ServiceDiscovery.h"

namespace quillfen {

// The DNS-SD the discovery asks (tests stand in for it).
using DServiceDiscovery = platform::ServiceDiscovery;
using platform::MakeSystemServiceDiscovery;

// What the discovery found: the last matching service and where it resolved to.
struct DPocketdeckRecord {
    uint32_t interfaceIndex = 0;
    DString serviceName, serviceType, replyDomain;
    DString hostTarget;
    uint16_t port = 0;  // host byte order
    void Clear() { *this = DPocketdeckRecord(); }
};

// Browses "_http._tcp" for a service whose name ends with "Pocketdeck" and resolves the last one
// reported; each loop ends after 'quietMilliseconds' without a reply. The record stays clear
// (empty host) when there is none.
void FindPocketdeck(DServiceDiscovery& discovery, DPocketdeckRecord& record,
                    int quietMilliseconds = 1000);
// "http://" host ":" port "/".
DString PocketdeckBaseURL(const DPocketdeckRecord& record);

// The device's song names from "sessions.plist", and from its HTML page (link targets ending
// in "/track_1.wav", percent-decoded). Names go into URLs percent-encoded (PercentEncode).
DStringList ParsePocketdeckSessions(const DString& plist);
DStringList ParsePocketdeckPage(const DString& html);

// A song's description ("song.plist") as the line parser reads it.
struct DPocketdeckSong {
    std::vector<int64_t> flags;  // "data": 1 when the track holds a recording
    std::vector<double> pans, gains, levels;
    int64_t tempo = 0, numerator = 0, denominator = 0;
};
DPocketdeckSong ParsePocketdeckSong(const DString& text);
// The song layers riff file's message for the song (at least four flags), saved as 'riffPath'.
DMessagePtr MakePocketdeckRiff(const DPocketdeckSong& song, const DString& riffPath);

// The app's fader position (0 to 1) as a linear gain: 0 -> 0, 0.34 -> 0.125, 0.66 -> 1, 1 -> 8.
double LevelToGain(float level);

// The texts the import shows.
extern const char* const kPocketdeckFailureTitle;
extern const char* const kPocketdeckNetworkText;

}  // namespace quillfen
