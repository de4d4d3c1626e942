// "DisabledASIODrivers.dat": a meta-text file in the resources folder naming drivers to skip,
// one line per driver: "driver name":"YES". A driver without a line counts as "NO".
#pragma once

#include <map>
#include <string>

namespace quillfen::asio {

inline constexpr const char* kDisabledDriversFileName = "DisabledASIODrivers.dat";

struct DisabledDrivers {
  std::map<std::string, std::string> items;
  bool IsDisabled(const std::string& driverName) const;
};

// Parses the file's text. Pairs are a key (quoted string or bare word), a colon and a value
// (quoted string, word or number). On malformed text returns false with `error` set and keeps
// the pairs read before the fault, so one bad line never enables every driver silently.
bool ParseDisabledDrivers(const std::string& text, DisabledDrivers& out, std::string& error);

// Reads the file when it exists. A missing file is no error (nothing disabled); an unreadable
// or malformed one returns false with `error` set.
bool ReadDisabledDrivers(const std::string& path, DisabledDrivers& out, std::string& error);

}  // namespace quillfen::asio
