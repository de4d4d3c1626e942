/*
 * Reads name, colon, value triples into a map and answers whether a driver is switched off there.
 * ReadDisabledDrivers loads the whole file and hands it to ParseDisabledDrivers, which pulls
 * tokens from Next until the text ends. The position in the text is the only state carried between
 * tokens, and failures come back as false with a message.
 */
#include "platform/asio/AsioDisabledDrivers.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace quillfen::asio {
namespace {

enum class Tok { Text, Colon, End, Error };

struct Token {
  Tok kind;
  std::string text;
};

bool IsWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == ',' || c == '.' || c == '<' || c == '>' || c == '~' || c == '+' || c == '-' ||
         c == '_';
}

Token Next(const std::string& s, std::size_t& pos) {
  // Control bytes, spaces and non-ASCII bytes between tokens are skipped, line ends included, so
  // line breaks carry no meaning. A comma is a word byte, not a separator: a:YES,b:NO yields the
  // value "YES,b" and then fails at the second colon.
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) < 33 ||
                            static_cast<unsigned char>(s[pos]) > 126)) {
    ++pos;
  }
  if (pos >= s.size()) return {Tok::End, {}};
  char c = s[pos];
  if (c == ':') {
    ++pos;
    return {Tok::Colon, ":"};
  }
  if (c == '"') {
    std::size_t close = s.find('"', pos + 1);
    std::size_t zero = s.find('\0', pos + 1);
    // There are no escapes, so the next quote closes the string; a NUL byte before it counts as
    // unterminated.
    if (close == std::string::npos || (zero != std::string::npos && zero < close)) {
      pos = s.size();
      return {Tok::Error, "unterminate quote"};
    }
    std::string text = s.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    return {Tok::Text, text};
  }
  if (IsWordByte(static_cast<unsigned char>(c))) {
    std::size_t start = pos;
    while (pos < s.size() && IsWordByte(static_cast<unsigned char>(s[pos]))) ++pos;
    return {Tok::Text, s.substr(start, pos - start)};
  }
  ++pos;
  return {Tok::Error, std::string("unexpected character: ") + c};
}

}  // namespace

bool DisabledDrivers::IsDisabled(const std::string& driverName) const {
  auto it = items.find(driverName);
  // The match is exact: "yes" leaves the driver enabled.
  return it != items.end() && it->second == "YES";
}

bool ParseDisabledDrivers(const std::string& text, DisabledDrivers& out, std::string& error) {
  std::size_t pos = 0;
  for (;;) {
    Token key = Next(text, pos);
    // The text may end only here, between pairs; ending after a name or a colon is an error.
    if (key.kind == Tok::End) return true;
    if (key.kind != Tok::Text) {
      error = key.kind == Tok::Error ? key.text : "expected a driver name";
      return false;
    }
    Token colon = Next(text, pos);
    if (colon.kind != Tok::Colon) {
      error = "expected ':' after \"" + key.text + "\"";
      return false;
    }
    Token value = Next(text, pos);
    if (value.kind != Tok::Text) {
      error = value.kind == Tok::Error ? value.text : "expected a value for \"" + key.text + "\"";
      return false;
    }
    // Assignment lets a later pair for the same name win.
    out.items[key.text] = value.text;
  }
}

bool ReadDisabledDrivers(const std::string& path, DisabledDrivers& out, std::string& error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Checked before opening, since opening a FIFO for reading could block until a writer appears.
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseDisabledDrivers(text.str(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace quillfen::asio
