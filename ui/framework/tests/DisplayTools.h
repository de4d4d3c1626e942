#pragma once
// Outside tools that the display tests drive (xdotool, xwininfo, xwd, wmctrl), run through the
// shell as a user would run them.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ui/framework/DColor.h"

namespace quillfen::testing {

// The window's platform window id once it has one, or 0 when the deadline passes first.
template <typename Window>
uint64_t WaitForNativeHandle(Window& window, std::chrono::steady_clock::time_point deadline) {
    uint64_t id = 0;
    while (!(id = window.NativeHandle()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return id;
}

inline bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output, whole.
inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A window dump (xwd) of 24- or 32-bit true colour, as straight RGB rows.
struct XwdCapture {
    int width = 0, height = 0;
    std::vector<DColor> pixels;
    // A dump that cannot be read (cut short while xwd wrote it, say) leaves an empty capture:
    // callers that check a point against the size then never index past the pixels.
    bool Read(const std::string& data) {
        width = height = 0;
        pixels.clear();
        if (data.size() < 100) return false;
        auto word = [&](size_t i) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + i * 4;
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const uint32_t headerSize = word(0), bitsPerPixel = word(11), bytesPerLine = word(12);
        const uint32_t red = word(14), green = word(15), blue = word(16), colours = word(19),
                       byteOrder = word(7);
        const int w = int(word(4)), h = int(word(5));
        const size_t start = headerSize + size_t(colours) * 12;
        // A window of a 24-bit visual can dump with 3 bytes a pixel.
        const uint32_t bytes = bitsPerPixel / 8;
        if ((bitsPerPixel != 32 && bitsPerPixel != 24) || w < 0 || h < 0 ||
            bytesPerLine < uint32_t(w) * bytes ||
            data.size() < start + size_t(bytesPerLine) * size_t(h))
            return false;
        width = w;
        height = h;
        auto shiftOf = [](uint32_t mask) {
            int s = 0;
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++s;
            }
            return s;
        };
        pixels.clear();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + start +
                                size_t(y) * bytesPerLine + size_t(x) * bytes;
                uint32_t v = 0;
                for (uint32_t b = 0; b < bytes; ++b)
                    v |= uint32_t(p[byteOrder == 0 ? b : bytes - 1 - b]) << (8 * b);
                pixels.push_back({uint8_t((v & red) >> shiftOf(red)),
                                  uint8_t((v & green) >> shiftOf(green)),
                                  uint8_t((v & blue) >> shiftOf(blue)), 255});
            }
        }
        return true;
    }
};

// Clicks into the file name field of one of JUCE's own file choosers (the long field above its
// buttons) and types the text there, replacing what it held.
inline void TypeIntoFileName(const std::string& window, const std::string& text) {
    const std::string geometry = Shell("xdotool getwindowgeometry --shell " + window);
    auto field = [&](const char* name) {
        const size_t at = geometry.find(name);
        return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::strlen(name));
    };
    const int width = field("WIDTH="), height = field("HEIGHT=");
    Shell("xdotool windowactivate --sync " + window +
          " >/dev/null 2>&1; xdotool mousemove --window " + window + " " +
          std::to_string(width / 2) + " " + std::to_string(height - 64) +
          " click 1; xdotool key ctrl+a; xdotool type --delay 20 '" + text + "'");
}

}  // namespace quillfen::testing
