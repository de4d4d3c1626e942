#pragma once
// The printed forms of preset and state texts: TinyXML's compact printer (no white space between
// nodes, no line break at the end) after one of two declarations.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

class TiXmlElement;

namespace Vosk::Application::DocView {

enum class Declaration {
  Encoding,    // <?xml version="1.0" encoding="UTF-8" ?>: whole presets, the trimming text
  Standalone,  // <?xml version="1.0" standalone="no" ?>: one-section presets, host states
};

// A document of the declaration and one root element, filled by `fill`, printed.
std::string PrintDocument(Declaration declaration, const char* rootName,
                          const std::function<void(TiXmlElement&)>& fill);

// The largest preset, state or trimming text read or parsed. The largest real preset is a few
// kilobytes; TinyXML needs some 35 times a text's size in memory, so a file of tiny elements far
// past this (or a link to an endless device) would exhaust memory before it was refused.
inline constexpr std::size_t kPresetTextMaxBytes = std::size_t(1) << 20;

// Parses the text up to its first NUL byte; when it has an element, calls `load` with the first
// one, whatever its name, and returns true. Text without an element, longer than
// kPresetTextMaxBytes, or nested far deeper than any preset, changes nothing.
bool ParseDocument(const std::string& text, const std::function<void(const TiXmlElement&)>& load);

// The whole stream as text, at most kPresetTextMaxBytes of it. False, with a reason a user can
// read in `error`, when the stream cannot be read (a folder, a device error) or holds more; never
// throws for the stream's sake.
bool ReadAll(std::istream& in, std::string& text, std::string& error);

}  // namespace Vosk::Application::DocView
