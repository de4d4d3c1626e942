#pragma once
// Turns single characters typed in a window into commands for nodes addressed by path. The window
// hands it every character no view claimed, unless the window is busy. Threads: mapping and key
// handling run on the window's thread; the commands are posted, so each target handles its own on
// its looper's thread.

#include <map>

#include "core/DNode.h"

namespace quillfen {

struct DKeyMapEntry {
    char key = 0;
    DString path;
    DString command;
};

class DKeyMapper : public DNode {
public:
    DKeyMapper();

    // Replaces any entry of the key.
    void MapCommand(char key, const DString& path, const DString& command);
    // Posts message 1 with "CommandValue" to the mapped node; nothing for an unmapped key or a
    // path that names no node.
    void HandleKey(char key);
    size_t Count() const { return mEntries.size(); }

private:
    std::map<signed char, DKeyMapEntry> mEntries;
};

}  // namespace quillfen
