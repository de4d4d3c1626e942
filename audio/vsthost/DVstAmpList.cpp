/*
 * Turns a folder choice into two parallel lists, files and the menu names that go with them by
 * index. PluginFolder picks the folder, FolderIsSane decides whether it may be walked, and Scan
 * gathers files through AddFolderFiles before naming them. OwnPluginFolders supplies the extra
 * folders that Scan appends after the chosen one.
 */
#include "audio/vsthost/DVstAmpList.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "core/DLog.h"
#include "core/DPath.h"

namespace quillfen::VstAmpList {

DString PluginFolder(const DString* preference, const DString& home) {
    if (preference) return *preference;
    const DString personal = DPath::WithTrailingSlash(home) + ".vst";
    if (!home.empty() && DPath::IsFolder(personal)) return personal;
    return "/usr/lib/vst";
}

bool FolderIsSane(const DString& folder) {
    DStringList pieces;
    folder.Tokenize('/', pieces);
    // Leading, doubled and trailing slashes must not count as pieces: "/usr//lib/" comes down to
    // usr and lib and is refused, while "/usr/lib/vst" has three and passes.
    pieces.erase(std::remove(pieces.begin(), pieces.end(), DString()), pieces.end());
    if (pieces.size() < 2) return false;
    return !(pieces.size() == 2 && pieces[0] == "usr" && pieces[1] == "lib");
}

void Scan(const DString& folder, const DMessage* ampList, DStringList& files, DStringList& names) {
    Scan(folder, DStringList(), ampList, files, names);
}

namespace {

// own: a file whose leaf name is already listed is left out, since the menu names a file by its
// leaf and the one listed first (the user's installed copy) is the one chosen.
void AddFolderFiles(const DString& folder, bool own, DStringList& files) {
    if (!DPath::IsFolder(folder)) return;
    DStringList found;
    DPath::ListRecursive(DPath::WithTrailingSlash(folder) + "*.so", found);
    std::sort(found.begin(), found.end());
    for (const DString& file : found) {
        // Compared with files as it grows, so two bundled files with the same leaf name also
        // collapse into the first in sort order.
        const auto same = [&](const DString& listed) {
            return listed == file || (own && DPath::LeafName(listed) == DPath::LeafName(file));
        };
        if (std::none_of(files.begin(), files.end(), same)) files.push_back(file);
    }
}

}  // namespace

void Scan(const DString& folder, const DStringList& ownFolders, const DMessage* ampList,
          DStringList& files, DStringList& names) {
    files.clear();
    names.clear();
    Log("VSTPluginsPath = %s\n", folder.c_str());
    const bool sane = FolderIsSane(folder);
    if (!sane) Log("VSTPluginsPath sanity check FAILED!\n");
    try {
        if (sane) AddFolderFiles(folder, false, files);
        for (const DString& own : ownFolders) AddFolderFiles(own, true, files);
        // With 450 files, names gets 400 entries and then the three special ones, 403 in total.
        for (size_t i = 0; i < files.size() && i < kMaxNamedAmps; ++i) {
            Log("Checking %s\n", files[i].c_str());
            DString name;
            if (!ampList || !ampList->FindStringItem(DPath::LeafName(files[i]), name))
                name = "other." + DPath::BaseName(files[i]);
            names.push_back(name);
        }
    } catch (const std::exception&) {
        Log("Exception caught while scanning VST plugin folder\n");
        // A half-built list would leave names out of step with files, so both start empty again;
        // the special entries are still added below.
        files.clear();
        names.clear();
    }
    names.push_back(kGetMoreAmps);
    names.push_back(kRefreshList);
    names.push_back(kSetPluginPath);
}

DStringList OwnPluginFolders(const DString& applicationPath) {
    DStringList folders;
    for (const char* relative : {"../lib/lxvst", "../plugins/vst"}) {
        // Resolved as text: "/opt/app/bin/" with "../lib/lxvst" gives "/opt/app/lib/lxvst".
        const std::filesystem::path folder =
            (std::filesystem::path(applicationPath.c_str()) / relative).lexically_normal();
        const DString path = folder.string();
        if (DPath::IsFolder(path)) folders.push_back(path);
    }
    return folders;
}

}  // namespace quillfen::VstAmpList
