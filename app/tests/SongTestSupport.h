#pragma once
// Songs for the song tests: a song folder as the program lays it out (song.sng, one riff with a
// 16-bit stereo take beside its riff file), packed into an archive; and a zip writer that puts
// any bytes into an archive's headers, for the hostile archives the program must refuse.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "core/DArchive.h"
#include "core/DPath.h"
#include "platform/PlatformFiles.h"
#include "ui/framework/tests/DisplayTools.h"

namespace quillfen::apptest {

// A take of 'frames' 16-bit stereo frames: a sine on the left, its half on the right.
inline std::string SongTake(int frames, double pitch, double amplitude = 12000.0) {
    std::string bytes(size_t(frames) * 4, '\0');
    for (int i = 0; i < frames; ++i) {
        const auto left = int16_t(amplitude * std::sin(2.0 * M_PI * pitch * i / 44100.0));
        const auto right = int16_t(left / 2);
        std::memcpy(&bytes[size_t(i) * 4], &left, 2);
        std::memcpy(&bytes[size_t(i) * 4 + 2], &right, 2);
    }
    return bytes;
}

// Writes the song folder of one riff "riff<n>" titled 'title' with one take per entry of
// 'takes' (named "take<k>.psi"), as the program's riff file and song file name them.
inline void WriteSongFolder(const std::string& folder, const std::string& title,
                            const std::vector<std::string>& takes, int riff = 1) {
    const std::string name = "riff" + std::to_string(riff);
    const std::string riffFolder = folder + "/riffs/" + name;
    for (const std::string& f : {folder, folder + "/riffs", riffFolder}) ::mkdir(f.c_str(), 0700);
    auto meta = DMessage::Make(kRestoreStateMessage);
    meta->AddString(".app.currentsongname", "song");
    DPath::MessageToPath(folder + "/song.sng", meta);
    auto values = DMessage::Make(kRestoreStateMessage);
    values->AddString("." + name + ".title", title);
    values->AddInt64("." + name + ".transport.tempo", 120000);
    for (size_t k = 0; k < takes.size(); ++k) {
        const std::string take = "take" + std::to_string(k + 1) + ".psi";
        WriteAppFile(riffFolder + "/" + take, takes[k]);
        const std::string key = "." + name + ".recorder.layer" + std::to_string(k);
        values->AddString(key, take);
        values->AddString(key + ".fullpath", "riffs/" + name + "/" + take);
        values->AddString(key + ".title", "Guitar " + std::to_string(k + 1));
        // A layer bay that holds a take sounds (an empty one stays muted).
        const std::string layer = "." + name + ".layer" + std::to_string(k);
        values->AddString(layer + ".title", "Guitar " + std::to_string(k + 1));
        values->AddString(layer + ".mute", "off");
    }
    DPath::MessageToPath(riffFolder + "/" + name + ".rif", values);
}

// Every effect a layer has, by the names the layer gives them.
inline const std::vector<std::string>& LayerEffectNames() {
    static const std::vector<std::string> names = {"AutoGain", "AutoWah",    "Overdrive",
                                                   "Panner",   "Modulator",  "Echo",
                                                   "Reverb",   "Compressor", "Eq"};
    return names;
}

// A tempo-synchronised control of a layer's effect on a note value of its own; its length in
// quarter notes (in 4/4) gives the time it must take at the riff's tempo.
struct SyncedSetting {
    const char* node;
    const char* note;
    double quarters;
};
inline const std::vector<SyncedSetting>& LayerSyncedSettings() {
    static const std::vector<SyncedSetting> settings = {
        {"AutoWah.speed", "eighth note", 0.5},
        {"Modulator.speed", "half note", 2.0},
        {"Echo.delay0", "dotted eighth note", 0.75},
        {"Echo.delay1", "quarter note triplet", 1.0 / 3.0},
        {"Echo.delay3", "quarter note", 1.0},
    };
    return settings;
}
// The echo's third line runs free of the tempo, at this time.
constexpr const char* kFreeEchoLine = "Echo.delay2";
constexpr float kFreeEchoMs = 333.0f;

// Switches every effect of the riff's first layer on, with the synced settings above and the
// free echo line, and sets the riff's tempo (thousandths of a beat a minute).
inline void AddLayerEffects(const std::string& folder, int64_t tempo, int riff = 1) {
    const std::string name = "riff" + std::to_string(riff);
    const std::string file = folder + "/riffs/" + name + "/" + name + ".rif";
    DMessagePtr values = DPath::MessageFromPath(file);
    values->RemoveItem("." + name + ".transport.tempo");
    values->AddInt64("." + name + ".transport.tempo", tempo);
    const std::string layer = "." + name + ".layer0.";
    for (const std::string& effect : LayerEffectNames())
        values->AddString(layer + effect + ".bypass", "on");
    for (const SyncedSetting& s : LayerSyncedSettings()) {
        values->AddString(layer + s.node + ".temposync", "on");
        values->AddString(layer + s.node + ".temporal", s.note);
    }
    values->AddString(layer + kFreeEchoLine + ".temposync", "off");
    values->AddFloat(layer + kFreeEchoLine, kFreeEchoMs);
    DPath::MessageToPath(file, values);
}

// A small disk at 'folder' (made when missing) for as long as this lives: the files below it take
// 'bytes' more bytes in all, and a write past them fails as on a full disk. The platform's own
// file layer keeps the count in this process, so no disk needs mounting.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, int64_t bytes) {
        ::mkdir(folder.c_str(), 0700);
        platform::SimulateSmallDisk(folder, bytes);
    }
    ~SmallDisk() { platform::SimulateSmallDisk(std::string(), 0); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

// "unzip -l" of an archive: the entry names, in the archive's order.
inline std::vector<std::string> ListedEntries(const std::string& archive) {
    const std::string listing = testing::Shell("unzip -Z1 '" + archive + "' 2>/dev/null");
    std::vector<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        if (end > start) names.push_back(listing.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

inline std::string EntryBytes(const std::string& archive, const std::string& entry) {
    return testing::Shell("unzip -p '" + archive + "' '" + entry + "' 2>/dev/null");
}

// A zip whose headers say what the test wants: stored entries whose declared size may lie, whose
// names may be anything, and which may be marked as links.
class RawZip {
public:
    void Add(const std::string& name, const std::string& data, uint32_t declaredSize,
             bool link = false) {
        Entry e{name, data, declaredSize, link, uint32_t(mBytes.size())};
        Put32(0x04034b50);
        Put16(20), Put16(0), Put16(0), Put16(0), Put16(0x21);
        Put32(Crc(data)), Put32(uint32_t(data.size())), Put32(declaredSize);
        Put16(uint16_t(name.size())), Put16(0);
        mBytes += name;
        mBytes += data;
        mEntries.push_back(e);
    }
    void Add(const std::string& name, const std::string& data) {
        Add(name, data, uint32_t(data.size()));
    }
    std::string Bytes() const {
        RawZip copy = *this;
        const auto directory = uint32_t(copy.mBytes.size());
        for (const Entry& e : mEntries) {
            copy.Put32(0x02014b50);
            copy.Put16(uint16_t(3 << 8 | 20)), copy.Put16(20), copy.Put16(0), copy.Put16(0);
            copy.Put16(0), copy.Put16(0x21);
            copy.Put32(Crc(e.data)), copy.Put32(uint32_t(e.data.size())), copy.Put32(e.declared);
            copy.Put16(uint16_t(e.name.size())), copy.Put16(0), copy.Put16(0), copy.Put16(0);
            copy.Put16(0);
            copy.Put32(uint32_t(e.link ? 0120777u : 0100644u) << 16);
            copy.Put32(e.offset);
            copy.mBytes += e.name;
        }
        const auto size = uint32_t(copy.mBytes.size()) - directory;
        const auto count = uint16_t(std::min<size_t>(mEntries.size(), 0xffff));
        if (mEntries.size() >= 0xffff) {
            // More entries than the plain end record counts: the zip64 end record says how many.
            const auto record = uint64_t(copy.mBytes.size());
            copy.Put32(0x06064b50);
            copy.Put64(44), copy.Put16(45), copy.Put16(45), copy.Put32(0), copy.Put32(0);
            copy.Put64(mEntries.size()), copy.Put64(mEntries.size());
            copy.Put64(size), copy.Put64(directory);
            copy.Put32(0x07064b50), copy.Put32(0), copy.Put64(record), copy.Put32(1);
        }
        copy.Put32(0x06054b50);
        copy.Put16(0), copy.Put16(0), copy.Put16(count), copy.Put16(count);
        copy.Put32(size), copy.Put32(directory), copy.Put16(0);
        return copy.mBytes;
    }

private:
    struct Entry {
        std::string name, data;
        uint32_t declared;
        bool link;
        uint32_t offset;
    };
    void Put16(uint16_t v) { mBytes.append(reinterpret_cast<const char*>(&v), 2); }
    void Put32(uint32_t v) { mBytes.append(reinterpret_cast<const char*>(&v), 4); }
    void Put64(uint64_t v) { mBytes.append(reinterpret_cast<const char*>(&v), 8); }
    static uint32_t Crc(const std::string& data) {
        uint32_t crc = 0xffffffffu;
        for (unsigned char c : data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
    std::string mBytes;
    std::vector<Entry> mEntries;
};

}  // namespace quillfen::apptest
