/*
 * Makes time-based version 1 UUIDs and prints them as text. One generator serves the process:
 * CreateUUID holds its lock, starts it on first use, then joins a timestamp, a fresh random clock
 * sequence and a node number chosen once at start. Start and Timestamp take no lock themselves, so
 * they must run under the one CreateUUID holds.
 */
#include "core/DUUID.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "platform/Clock.h"
#include "platform/PlatformFiles.h"

namespace quillfen {

namespace {

// 100-ns intervals from 15 October 1582 to 1 January 1970.
constexpr uint64_t kGregorianToUnix = 122192928000000000ull;
constexpr unsigned kUUIDsPerTick = 1024;

uint64_t SystemTime() {
    // Nanoseconds divided by 100 give the 100-ns unit of the offset.
    return static_cast<uint64_t>(platform::UnixNanoseconds()) / 100 + kGregorianToUnix;
}

struct Generator {
    std::mutex lock;
    bool started = false;
    uint64_t lastTime = 0;
    unsigned count = 0;
    uint8_t node[6] = {};
    std::mt19937_64 random;

    uint64_t RandomValue() {
        uint64_t v = 0;
        if (platform::RandomBytes(&v, sizeof v)) return v;
        return random();
    }

    void Start() {
        std::seed_seq seed{static_cast<uint64_t>(SystemTime()), static_cast<uint64_t>(clock())};
        // Seeded before RandomValue is called, which falls back on this engine when the system
        // gives no random bytes.
        random.seed(seed);
        uint64_t n = RandomValue();
        for (int i = 0; i < 6; ++i) node[i] = static_cast<uint8_t>(n >> (8 * i));
        node[0] |= 0x01;  // the multicast bit marks a random node
        count = kUUIDsPerTick;
        started = true;
    }

    uint64_t Timestamp() {
        for (;;) {
            uint64_t now = SystemTime();
            if (now != lastTime) {
                count = 0;
                lastTime = now;
                return now;
            }
            // An unchanged clock reading serves 1024 timestamps, now to now + 1023, before the
            // loop waits.
            if (count < kUUIDsPerTick - 1) return now + ++count;
            // Spins until the clock moves: at most one tick.
        }
    }
};

Generator& TheGenerator() {
    static Generator generator;
    return generator;
}

}  // namespace

DUUID CreateUUID() {
    Generator& g = TheGenerator();
    std::lock_guard<std::mutex> guard(g.lock);
    if (!g.started) g.Start();
    uint64_t timestamp = g.Timestamp();
    uint16_t clockSeq = static_cast<uint16_t>(g.RandomValue());
    DUUID u;
    u.timeLow = static_cast<uint32_t>(timestamp & 0xFFFFFFFF);
    u.timeMid = static_cast<uint16_t>((timestamp >> 32) & 0xFFFF);
    // The top four bits hold version 1: timestamp 0x01EE123456789ABC prints as 56789abc-1234-11ee.
    u.timeHighAndVersion = static_cast<uint16_t>(((timestamp >> 48) & 0x0FFF) | 0x1000);
    u.clockSeqLow = static_cast<uint8_t>(clockSeq & 0xFF);
    // Six random bits under the variant bits 10, so the byte lies in 0x80..0xBF.
    u.clockSeqHighAndReserved = static_cast<uint8_t>(((clockSeq & 0x3F00) >> 8) | 0x80);
    for (int i = 0; i < 6; ++i) u.node[i] = g.node[i];
    return u;
}

void UUIDToText(char* buffer, size_t size, const DUUID& u) {
    // The text needs 37 bytes with its zero; a buffer smaller than 38 is left untouched, not even
    // terminated.
    if (!buffer || size < 38) return;
    std::snprintf(buffer, size, "%8.8x-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x",
                  static_cast<unsigned>(u.timeLow), u.timeMid, u.timeHighAndVersion,
                  u.clockSeqHighAndReserved, u.clockSeqLow, u.node[0], u.node[1], u.node[2],
                  u.node[3], u.node[4], u.node[5]);
}

void NewUUIDText(char* buffer, size_t size) { UUIDToText(buffer, size, CreateUUID()); }

DString CreateUUIDString() {
    char text[40];
    UUIDToText(text, sizeof text, CreateUUID());
    return DString(text);
}

}  // namespace quillfen
