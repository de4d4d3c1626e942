#pragma once
// The printed forms of preset and state texts: TinyXML's compact printer (no white space between
// nodes, no line break at the end) after one of two declarations.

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

// Parses the text up to its first NUL byte; when it has an element, calls `load` with the first
// one, whatever its name, and returns true. Text without an element, or nested far deeper than
// any preset, changes nothing.
bool ParseDocument(const std::string& text, const std::function<void(const TiXmlElement&)>& load);

// The whole stream as text.
std::string ReadAll(std::istream& in);

}  // namespace Vosk::Application::DocView
