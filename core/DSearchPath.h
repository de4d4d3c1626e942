#pragma once
// Named, ordered folder lists in which a file is looked for (drum packs, metronome sounds). Each
// folder ends with "/" or "?" (an archive root) so a file name can be appended.

#include "core/DString.h"

namespace quillfen {

class DSearchPath {
public:
    // The named search path, created empty on first use. The reference stays valid until
    // DeleteAll.
    static DSearchPath& Get(const DString& name);
    // Destroys every named search path (at shut-down).
    static void DeleteAll();

    // Appends a folder (no test; duplicates allowed).
    void AddFolder(const DString& folder);
    // The first path that the listing of folder + name yields in folder order; empty when none.
    // The name may hold wildcards.
    DString Find(const DString& name) const;
    // Appends the listing of folder + pattern for every folder, in folder order.
    void ListFiles(const DString& pattern, DStringList& list) const;
    const DStringList& Folders() const { return mFolders; }

private:
    DStringList mFolders;
};

}  // namespace quillfen
