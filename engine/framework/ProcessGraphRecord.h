#pragma once
// The engine's signal graph as data: which modules the root set creates (by factory key), how
// their ports are wired, and which of their ports stand for the set's own inputs and outputs.
// The engine's graph builder fills it once; module sets read it while they build and wire.

#include <map>
#include <string>
#include <vector>

namespace AudioEngine {

struct ProcessGraphRecord {
  struct ModuleEntry {
    std::string factoryKey;
    std::string name;
  };
  struct Connection {
    std::string sourceModule;
    std::string sourceOutput;
    std::string destinationModule;
    std::string destinationInput;
  };
  struct PortLink {
    std::string child;
    std::string port;
  };

  std::vector<ModuleEntry> modules;
  std::vector<Connection> connections;
  // One environment input may feed several ports: entries of one name keep their order.
  std::multimap<std::string, PortLink, std::less<>> inputLinks;
  std::map<std::string, PortLink, std::less<>> outputLinks;
};

}  // namespace AudioEngine
