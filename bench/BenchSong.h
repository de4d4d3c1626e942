#pragma once
// A song for the application's benchmarks, packed as the program writes one: riffs of 16-bit
// stereo takes, each take a sine placed by its riff and its slot so no two are alike, every layer
// audible.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/DArchive.h"
#include "core/DMessage.h"
#include "core/DPath.h"
#include "platform/Process.h"

namespace lm_bench {

struct BenchSongShape {
    int riffs = 1;
    int takesPerRiff = 1;
    int takeFrames = 44100;
    double amplitude = 8000.0;
    // The song plays its riffs in order (one playlist entry a riff).
    bool playlist = false;
    // The riffs' tempo (thousandths of a beat a minute) and length in bars; 0 leaves them alone.
    int64_t tempo = 0;
    int64_t bars = 0;
    // The recorder keeps each take's title as well as its layer.
    bool takeTitles = false;
    // Effects of every layer whose "bypass" value is "on".
    std::vector<std::string> layerEffects;
};

inline void RunBenchCommand(const std::vector<std::string>& command) {
    std::string output;
    quillfen::platform::RunProgram(command, output);
}

// Writes the song below `home` (a folder that goes again) and packs it into `song`.
inline void MakeBenchSong(const std::string& home, const std::string& song,
                          const BenchSongShape& shape) {
    using namespace quillfen;
    const std::string folder = home + "/songsource/";
    RunBenchCommand({"mkdir", "-p", folder + "riffs"});
    auto meta = DMessage::Make(kRestoreStateMessage);
    meta->AddString(".app.currentsongname", "bench");
    if (shape.playlist)
        for (int r = 0; r < shape.riffs; ++r)
            meta->AddString("song.edit" + std::to_string(r) + ".riff",
                            "riff" + std::to_string(r + 1));
    DPath::MessageToPath(folder + "song.sng", meta);
    std::string take(size_t(shape.takeFrames) * 4, '\0');
    for (int r = 1; r <= shape.riffs; ++r) {
        const std::string name = "riff" + std::to_string(r);
        const std::string riff = folder + "riffs/" + name + "/";
        RunBenchCommand({"mkdir", "-p", riff});
        auto values = DMessage::Make(kRestoreStateMessage);
        values->AddString("." + name + ".title", "Riff " + std::to_string(r));
        if (shape.tempo > 0) values->AddInt64("." + name + ".transport.tempo", shape.tempo);
        if (shape.bars > 0) values->AddInt64("." + name + ".transport.length", shape.bars);
        for (int t = 0; t < shape.takesPerRiff; ++t) {
            for (int i = 0; i < shape.takeFrames; ++i) {
                const auto s = int16_t(shape.amplitude * std::sin(0.01 * (i + 97 * t + 1013 * r)));
                std::memcpy(&take[size_t(i) * 4], &s, 2);
                std::memcpy(&take[size_t(i) * 4 + 2], &s, 2);
            }
            const std::string leaf = "take" + std::to_string(t + 1) + ".psi";
            if (FILE* f = std::fopen((riff + leaf).c_str(), "wb")) {
                std::fwrite(take.data(), 1, take.size(), f);
                std::fclose(f);
            }
            const std::string key = "." + name + ".recorder.layer" + std::to_string(t);
            values->AddString(key, leaf);
            values->AddString(key + ".fullpath", "riffs/" + name + "/" + leaf);
            if (shape.takeTitles) values->AddString(key + ".title", leaf);
            const std::string layer = "." + name + ".layer" + std::to_string(t);
            values->AddString(layer + ".title", leaf);
            values->AddString(layer + ".mute", "off");
            for (const std::string& effect : shape.layerEffects)
                values->AddString(layer + "." + effect + ".bypass", "on");
        }
        DPath::MessageToPath(riff + name + ".rif", values);
    }
    PackFolderToArchive(folder, song, false);
    RunBenchCommand({"rm", "-rf", folder});
}

}  // namespace lm_bench
