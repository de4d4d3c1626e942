#pragma once
// A zip writer for tests whose headers say whatever the test wants: entries stored or deflated,
// declared sizes that lie about the data, any names (the same one twice included), links. The
// archives it makes are what an attacker hands the program; no kit would write them.

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen::hostilezip {

// Raw deflate data of 'size' zero bytes, made in pieces so that a large bomb costs little memory.
inline std::string DeflatedZeros(uint64_t size) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<unsigned char> in(1 << 20, 0), out(1 << 16);
    std::string result;
    uint64_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const auto step = static_cast<uInt>(std::min<uint64_t>(left, in.size()));
        left -= step;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in.data();
        z.avail_in = step;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            result.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return result;
}

inline uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

class Zip {
public:
    struct Entry {
        std::string name;
        std::string stored;  // the bytes as they stand in the archive
        uint32_t declaredSize = 0;
        uint32_t crc = 0;
        uint16_t method = 0;  // 0 stored, 8 deflated
        bool link = false;
    };

    // A stored entry that tells the truth.
    void Add(const std::string& name, const std::string& data) {
        Add({name, data, uint32_t(data.size()), Crc(data), 0, false});
    }
    // A deflated entry of 'actual' zero bytes that declares 'declared' bytes (the checksum is
    // that of the declared zeros, so only the size gives it away).
    void AddZeroBomb(const std::string& name, uint64_t actual, uint32_t declared) {
        Add({name, DeflatedZeros(actual), declared, Crc(std::string(declared, '\0')), 8, false});
    }
    void Add(Entry e) { mEntries.push_back(std::move(e)); }

    std::string Bytes() const {
        std::string out;
        std::vector<uint32_t> offsets;
        for (const Entry& e : mEntries) {
            offsets.push_back(uint32_t(out.size()));
            Put32(out, 0x04034b50);
            Put16(out, 20), Put16(out, 0), Put16(out, e.method), Put16(out, 0), Put16(out, 0x21);
            Put32(out, e.crc), Put32(out, uint32_t(e.stored.size())), Put32(out, e.declaredSize);
            Put16(out, uint16_t(e.name.size())), Put16(out, 0);
            out += e.name;
            out += e.stored;
        }
        const auto directory = uint32_t(out.size());
        for (size_t i = 0; i < mEntries.size(); ++i) {
            const Entry& e = mEntries[i];
            Put32(out, 0x02014b50);
            Put16(out, uint16_t(3 << 8 | 20)), Put16(out, 20), Put16(out, 0), Put16(out, e.method);
            Put16(out, 0), Put16(out, 0x21);
            Put32(out, e.crc), Put32(out, uint32_t(e.stored.size())), Put32(out, e.declaredSize);
            Put16(out, uint16_t(e.name.size())), Put16(out, 0), Put16(out, 0), Put16(out, 0);
            Put16(out, 0);
            Put32(out, uint32_t(e.link ? 0120777u : 0100644u) << 16);
            Put32(out, offsets[i]);
            out += e.name;
        }
        const auto size = uint32_t(out.size()) - directory;
        const auto count = uint16_t(mEntries.size());
        Put32(out, 0x06054b50);
        Put16(out, 0), Put16(out, 0), Put16(out, count), Put16(out, count);
        Put32(out, size), Put32(out, directory), Put16(out, 0);
        return out;
    }

private:
    static void Put16(std::string& s, uint16_t v) {
        s.append(reinterpret_cast<const char*>(&v), 2);
    }
    static void Put32(std::string& s, uint32_t v) {
        s.append(reinterpret_cast<const char*>(&v), 4);
    }
    std::vector<Entry> mEntries;
};

}  // namespace quillfen::hostilezip
