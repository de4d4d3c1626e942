#include "engine/document/PresetText.h"

#include <tinyxml.h>

#include <exception>
#include <istream>
#include <string>

namespace Vosk::Application::DocView {

std::string PrintDocument(Declaration declaration, const char* rootName,
                          const std::function<void(TiXmlElement&)>& fill) {
  TiXmlDocument document;
  if (declaration == Declaration::Encoding) {
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
  } else {
    document.InsertEndChild(TiXmlDeclaration("1.0", "", "no"));
  }
  TiXmlElement* root = document.InsertEndChild(TiXmlElement(rootName))->ToElement();
  fill(*root);
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  document.Accept(&printer);
  return printer.Str();
}

namespace {

// TinyXML parses (and frees) nested elements recursively, so a crafted text of a few hundred
// kilobytes of nested tags would exhaust the stack of the thread that loads it. Preset, state
// and trimming texts nest three levels deep; a text nested deeper than this is refused before
// it is parsed.
constexpr int kPresetTextMaxNesting = 64;

// Follows the tags as the parser will: comments, CDATA sections, declarations and quoted
// attribute values may hold '<' and '>' without opening or closing anything.
bool NestingWithinLimit(const std::string& text) {
  int depth = 0;
  std::size_t at = text.find('<');
  while (at != std::string::npos && at + 1 < text.size()) {
    const char next = text[at + 1];
    std::size_t end;
    if (text.compare(at, 4, "<!--") == 0) {
      end = text.find("-->", at + 4);
    } else if (text.compare(at, 9, "<![CDATA[") == 0) {
      end = text.find("]]>", at + 9);
    } else if (next == '!' || next == '?') {
      end = text.find('>', at + 2);
    } else if (next == '/') {
      --depth;
      end = text.find('>', at + 2);
    } else {
      end = at + 1;
      char quote = 0;
      for (; end < text.size(); ++end) {
        const char c = text[end];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (end >= text.size()) return true;  // an unfinished tag: the parser refuses it anyway
      if (text[end - 1] != '/' && ++depth > kPresetTextMaxNesting) return false;
    }
    if (end == std::string::npos) return true;
    at = text.find('<', end);
  }
  return true;
}

}  // namespace

bool ParseDocument(const std::string& text, const std::function<void(const TiXmlElement&)>& load) {
  if (text.size() > kPresetTextMaxBytes) return false;
  // The parser stops at the first NUL byte; so does the count.
  if (!NestingWithinLimit(std::string(text.c_str()))) return false;
  TiXmlDocument document;
  document.Parse(text.c_str());
  if (document.Error()) return false;
  const TiXmlElement* root = document.RootElement();
  if (!root) return false;
  load(*root);
  return true;
}

bool ReadAll(std::istream& in, std::string& text, std::string& error) {
  text.clear();
  error.clear();
  // Read through the stream, not its buffer: a buffer's read error (a folder opened as a file)
  // is thrown past every caller, where the stream turns it into its bad state.
  bool failed = false;
  try {
    char block[16384];
    while (in) {
      in.read(block, sizeof block);
      text.append(block, std::size_t(in.gcount()));
      if (text.size() > kPresetTextMaxBytes) {
        text.clear();
        error = "The preset is larger than " + std::to_string(kPresetTextMaxBytes >> 10) +
                " KB; it is not a preset of this program.";
        return false;
      }
    }
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed || in.bad()) {
    text.clear();
    error = "The preset could not be read (is it a folder?).";
    return false;
  }
  return true;
}

}  // namespace Vosk::Application::DocView
