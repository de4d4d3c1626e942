#pragma once
// The amp menu of the plug-in host: where the plug-in folder is, which shared objects in it are
// offered and under which names. Display names come from the amp list "vstamps.dat" (meta text:
// a string item per file leaf name); unlisted files are named "other." and their base name. The
// menu always ends with the three special entries, in this order.
//
// Threads: plain functions over the file system; the bay calls them off the audio thread.

#include "core/DMessage.h"
#include "core/DString.h"

namespace quillfen::VstAmpList {

inline constexpr const char* kGetMoreAmps = "*Get More Amps*";
inline constexpr const char* kRefreshList = "*Refresh List*";
inline constexpr const char* kSetPluginPath = "*Set Plugin Path*";
// Files beyond this many stay in the file list without a menu entry.
inline constexpr size_t kMaxNamedAmps = 400;

// The folder to scan: the stored preference when there is one (used unchanged), else the first
// of "<home>/.vst" and "/usr/lib/vst" that exists, else "/usr/lib/vst".
DString PluginFolder(const DString* preference, const DString& home);

// False for a folder so near the root that scanning it would walk the whole system: fewer than
// two pieces, or "/usr/lib" itself.
bool FolderIsSane(const DString& folder);

// Rebuilds files (every "*.so" below the folder, sorted) and names (one per file for the first
// kMaxNamedAmps, then the three special entries). An insane or missing folder gives only the
// special entries. ampList may be null (no amp list).
void Scan(const DString& folder, const DMessage* ampList, DStringList& files, DStringList& names);
// The same, with the files of the program's own plug-in folders after the folder's (each folder's
// files sorted; a file met twice is listed once). Those are listed whatever the folder is, except
// one whose leaf name an earlier file has: the bundled amps installed in the user's folder are
// the same plug-ins, and the menu could not tell the two apart.
void Scan(const DString& folder, const DStringList& ownFolders, const DMessage* ampList,
          DStringList& files, DStringList& names);

// Where the project's own plug-ins are, for the program in applicationPath: "../lib/lxvst" of an
// installed program (where they are installed beside it) and "../plugins/vst" of the build tree;
// those that exist.
DStringList OwnPluginFolders(const DString& applicationPath);

}  // namespace quillfen::VstAmpList
