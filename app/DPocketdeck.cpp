/*
 * Finds a recorder on the local network, reads song names and mix values out of the text it
 * serves, and builds a riff message from them. FindPocketdeck browses and then resolves, running
 * the same wait loop for both, and the reply functions fill the record that PocketdeckBaseURL
 * later reads. The parsers turn markup into separators and work on the pieces; in the two plist
 * parsers a value is the piece right after its key. MakePocketdeckRiff takes the parsed song and
 * turns fader levels into gains where no gains were read.
 */
#include "app/DPocketdeck.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/DWebLinks.h"

namespace quillfen {

const char* const kPocketdeckFailureTitle = "Cannot import song from Pocketdeck";
const char* const kPocketdeckNetworkText =
    "There was a problem importing files from Pocketdeck.  Please check your WiFi connection and "
    "try again.";

namespace {

constexpr const char* kPocketdeckServiceType = "_http._tcp";
constexpr const char* kPocketdeckNameTail = "Pocketdeck";

// Waits for replies on a reference until a quiet spell; the reference is released at the end.
void PocketdeckDiscoveryLoop(DServiceDiscovery& discovery, DServiceDiscovery::Reference reference,
                             int quietMilliseconds) {
    // A browse or resolve that could not start hands out a null reference, which counts as no
    // replies.
    if (!reference) return;
    const int socket = discovery.SocketOf(reference);
    while (socket >= 0) {
        int error = 0;
        // Each reply starts the wait afresh, so quietMilliseconds bounds the gap between replies
        // and not the length of the whole loop.
        const int ready = platform::WaitReadable(socket, quietMilliseconds, error);
        if (ready == 0) break;
        if (ready < 0) {
            // A socket that hung up would answer at once forever: that is the end of the replies.
            if (error == 0) break;
            std::printf("select() returned %d errno %d %s\n", ready, error, std::strerror(error));
            // A signal cut the wait short, which says nothing about the replies, so the wait is
            // repeated.
            if (error == EINTR) continue;
            break;
        }
        // With the system library the reply functions run inside this call, so the record is
        // filled on the calling thread and needs no lock.
        const int result = discovery.ProcessResult(reference);
        if (result != 0) std::fprintf(stderr, "DNSServiceProcessResult returned %d\n", result);
    }
    discovery.Release(reference);
}

void OnPocketdeckBrowsed(DPocketdeckRecord& record, const DServiceDiscovery::Service& service) {
    // Any web server may announce this service type; the end of the name is what tells the
    // recorder from the others.
    if (!DString(service.name).EndsWith(kPocketdeckNameTail)) return;
    record.interfaceIndex = service.interfaceIndex;
    record.serviceName = service.name;
    record.serviceType = service.type;
    record.replyDomain = service.domain;
}

void OnPocketdeckResolved(DPocketdeckRecord& record, const std::string& host,
                          uint16_t networkPort) {
    // Swaps the two bytes of a port in network order. A little-endian host holds 8080 as 0x901F,
    // and 0x1F << 8 | 0x90 gives 0x1F90, which is 8080.
    record.port = uint16_t((networkPort & 0xff) << 8 | networkPort >> 8);
    record.hostTarget = host;
}

DStringList PocketdeckPieces(DString text, const std::vector<const char*>& markers) {
    // Markers are replaced in the order given, so a long one such as the tab with its tag must
    // come before the bare tab, or the tag would no longer match.
    for (const char* marker : markers) text = text.Replace(marker, "|");
    DStringList pieces;
    text.Tokenize('|', pieces);
    return pieces;
}

// Leading blanks, an optional sign, then what the number reads; anything else reads as 0.
const char* PocketdeckNumberStart(const DString& piece, bool& negative) {
    const char* p = piece.CStr();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    return p;
}

// Reading stops at the first character that is not a digit, so "12abc" gives 12 and an empty piece
// gives 0.
int64_t PocketdeckInteger(const DString& piece) {
    bool negative = false;
    const char* p = PocketdeckNumberStart(piece, negative);
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Past the range the value stays at its limit.
        if (value > (uint64_t(INT64_MAX) - uint64_t(*p - '0')) / 10) {
            value = uint64_t(INT64_MAX);
            while (p[1] >= '0' && p[1] <= '9') ++p;
            continue;
        }
        value = value * 10 + uint64_t(*p - '0');
    }
    // The value never exceeds INT64_MAX, so its negation is always representable.
    return negative ? -int64_t(value) : int64_t(value);
}

double PocketdeckReal(const DString& piece) {
    bool negative = false;
    const char* p = PocketdeckNumberStart(piece, negative);
    // Only a decimal number: no "inf", "nan" or hexadecimal forms, and the same on every locale.
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return 0.0;
    double value = 0.0;
    const char* end = piece.CStr() + piece.size();
    // The sign was consumed earlier because from_chars accepts no leading plus. Text after the
    // number is ignored, so "-0.5 x" reads as -0.5, and a number out of range such as "1e999"
    // reads as 0.
    if (std::from_chars(p, end, value, std::chars_format::general).ec != std::errc() ||
        !std::isfinite(value))
        return 0.0;
    return negative ? -value : value;
}

}  // namespace

void FindPocketdeck(DServiceDiscovery& discovery, DPocketdeckRecord& record,
                    int quietMilliseconds) {
    // The reply function holds the record by reference. That is sound because the loop below
    // releases the browse before this function returns.
    DServiceDiscovery::Reference browse = discovery.Browse(
        kPocketdeckServiceType, [&record](const DServiceDiscovery::Service& service) {
            OnPocketdeckBrowsed(record, service);
        });
    PocketdeckDiscoveryLoop(discovery, browse, quietMilliseconds);
    if (record.serviceName.empty()) return;
    // Zeroed so that a resolve without an answer cannot leave a port from an earlier search.
    record.port = 0;
    DServiceDiscovery::Service service;
    // The resolve asks for the service exactly as the browse reported it, interface included.
    service.interfaceIndex = record.interfaceIndex;
    service.name = record.serviceName;
    service.type = record.serviceType;
    service.domain = record.replyDomain;
    DServiceDiscovery::Reference resolve =
        discovery.Resolve(service, [&record](const std::string& host, uint16_t networkPort) {
            OnPocketdeckResolved(record, host, networkPort);
        });
    PocketdeckDiscoveryLoop(discovery, resolve, quietMilliseconds);
}

DString PocketdeckBaseURL(const DPocketdeckRecord& record) {
    return "http://" + record.hostTarget + ":" + DString(std::to_string(record.port)) + "/";
}

DStringList ParsePocketdeckSessions(const DString& plist) {
    const DStringList pieces =
        PocketdeckPieces(plist, {"\t<key>", "</key>\n", "\t<string>", "</string>\n", "\n", "\t"});
    DStringList names;
    // Written as i + 1 < size because size() - 1 would wrap round on an empty list.
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i].Find("name") != DString::npos) names.push_back(pieces[i + 1]);
    return names;
}

DStringList ParsePocketdeckPage(const DString& html) {
    const DStringList pieces =
        PocketdeckPieces(html, {"<a class=\"downloadButton\" href=\"", "\">1</a>"});
    const DString tail = "/track_1.wav";
    DStringList names;
    for (const DString& piece : pieces) {
        // Only the link to the first track counts, so a song is listed once and not once for each
        // track. The size test drops a link that is nothing but the tail, which would give an
        // empty name.
        if (piece.size() > tail.size() && piece.EndsWith(tail))
            names.push_back(PercentDecode(piece.substr(0, piece.size() - tail.size())));
    }
    return names;
}

DPocketdeckSong ParsePocketdeckSong(const DString& text) {
    const DStringList pieces =
        PocketdeckPieces(text, {"\t<key>", "</key>\n", "\t<string>", "</string>\n", "\t<real>",
                                "</real>\n", "\t<integer>", "</integer>\n", "\n", "\t"});
    // The positions here are the case numbers of the switch below, so both must change together.
    // "armed" has no case and its value is dropped.
    static const char* const kKeys[] = {"armed", "data",  "pan",        "gain",
                                        "level", "tempo", "timesignum", "timesigdenom"};
    DPocketdeckSong song;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        const DString& value = pieces[i + 1];
        int key = -1;
        // The first key found inside the piece wins. Track values are appended in the order they
        // appear, and MakePocketdeckRiff uses that position as the track's index.
        for (int k = 0; k < 8 && key < 0; ++k)
            if (pieces[i].Find(kKeys[k]) != DString::npos) key = k;
        switch (key) {
            case 1:
                song.flags.push_back(PocketdeckInteger(value));
                break;
            case 2:
                song.pans.push_back(PocketdeckReal(value));
                break;
            case 3:
                song.gains.push_back(PocketdeckReal(value));
                break;
            case 4:
                song.levels.push_back(PocketdeckReal(value));
                break;
            case 5:
                song.tempo = PocketdeckInteger(value);
                break;
            case 6:
                song.numerator = PocketdeckInteger(value);
                break;
            case 7:
                song.denominator = PocketdeckInteger(value);
                break;
            default:
                break;
        }
    }
    return song;
}

DMessagePtr MakePocketdeckRiff(const DPocketdeckSong& song, const DString& riffPath) {
    auto riff = DMessage::Make(kRestoreStateMessage);
    riff->AddString("riffdoc.savepath", riffPath);
    const DString base = ".TAPERIFF";
    riff->AddString(base, base);
    riff->AddString(base + ".notes", "Pocketdeck Song");
    riff->AddInt64(base + ".transport.length", 960);
    riff->AddFloat(base + ".transport.samplerate", 44100.0f);
    // Zero means that the description gave no value, so the defaults of 120000 and 4/4 stand in.
    riff->AddInt64(base + ".transport.tempo", song.tempo ? song.tempo : 120000);
    riff->AddInt64(base + ".transport.timesigdenominator", song.denominator ? song.denominator : 4);
    riff->AddInt64(base + ".transport.timesignumerator", song.numerator ? song.numerator : 4);
    const bool gainsRead = !song.gains.empty();
    for (size_t n = 0; n < 4 && n < song.flags.size(); ++n) {
        // Skipped tracks keep their number: flags 1, 0, 1, 0 give layer0 titled "track1" and
        // layer2 titled "track3".
        if (song.flags[n] != 1) continue;
        const DString k(std::to_string(n + 1));
        // A track the description gives no pan or gain for sits in the middle at unity gain.
        const double pan = n < song.pans.size() ? song.pans[n] : 0.5;
        double gain = 1.0;
        // Gains and levels are never mixed. Once a single gain was read the levels are ignored,
        // and a track beyond the end of the list in use stays at 1.
        if (gainsRead && n < song.gains.size())
            gain = song.gains[n];
        else if (!gainsRead && n < song.levels.size())
            gain = LevelToGain(float(song.levels[n]));
        const DString layer = base + ".layer" + DString(std::to_string(n));
        const DString recorder = base + ".recorder.layer" + DString(std::to_string(n));
        riff->AddString(layer + ".Panner.bypass", "on");
        // Moves the range 0 to 1 onto -1 to 1: 0.5 becomes 0 and 0.75 becomes 0.5.
        riff->AddFloat(layer + ".Panner.pan.pan", float(2.0 * pan - 1.0));
        riff->AddFloat(layer + ".gain.gain", float(gain));
        riff->AddString(layer + ".mute", "off");
        riff->AddString(layer + ".title", "track" + k);
        riff->AddFloat(layer + ".AutoGain.Automation", 1.0f);
        riff->AddString(layer + ".AutoGain.bypass", "on");
        for (const char* effect :
             {"AutoWah", "Compressor", "Echo", "Eq", "Modulator", "Overdrive", "Reverb"})
            riff->AddString(layer + "." + effect + ".bypass", "off");
        riff->AddString(layer + ".icon", "Guitar_Rhythm.png");
        riff->AddString(layer + ".lock", "off");
        riff->AddString(layer + ".solo", "off");
        riff->AddString(recorder, "track_" + k + ".psi");
        riff->AddString(recorder + ".fullpath", "riffs/TAPERIFF/track_" + k + ".psi");
        riff->AddInt64(recorder + ".startoffset", 0);
        riff->AddString(recorder + ".title", "track" + k);
    }
    return riff;
}

// Three exponential pieces that meet at the joints. Each scales its stretch of the fader to 0 to 1
// and raises 1.125, 1.875 or 8 to that power. At 0.5 the middle piece has (0.5 - 0.34) * 3.125 =
// 0.5, and 1.875 to the power 0.5, less 0.875, is about 0.49. Changing one base or offset opens a
// jump at a joint.
double LevelToGain(float level) {
    static const double kLog1125 = std::log10(1.125);
    static const double kLog1875 = std::log10(1.875);
    const double x = level;
    if (level <= 0.34f) return std::pow(10.0, x * double(2.9411764f) * kLog1125) - 1.0;
    if (level <= 0.66f)
        return std::pow(10.0, (x - double(0.34f)) * double(3.1249998f) * kLog1875) + 0.125 - 1.0;
    return std::pow(10.0, std::log10(8.0) * (x - double(0.66f)) * double(2.9411767f));
}

}  // namespace quillfen
