#pragma once
// A song for the application's benchmarks, packed as the program writes one: riffs of 16-bit
// stereo takes, each take a sine placed by its riff and its slot so no two are alike, every layer
// audible.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Makes a home of the bench's own below the build folder and points the program at it, headless
// and with no JACK server of the machine's: the program's folders, preferences and plug-in list
// go there, never into the user's. Returns the home.
inline std::string MakeHeadlessProgramHome(const std::string& tag) {
    char here[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", here, sizeof here - 1);
    std::string build = std::string(here, n > 0 ? size_t(n) : 0);
    build = build.substr(0, build.rfind("/bench/"));
    const std::string home = build + "/" + tag + "-home-" + std::to_string(::getpid());
    RunBenchCommand({"mkdir", "-p", home + "/run", home + "/.vst"});
    ::chmod((home + "/run").c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    ::setenv("LM_APPLICATION_PATH", (build + "/app/").c_str(), 1);
    ::setenv("LM_HEADLESS", "1", 1);
    ::setenv("LM_ASIO_JACK_SERVERS", "", 1);
    return home;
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
