#include "audio/vsthost/DVstAmpList.h"

#include <algorithm>
#include <exception>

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
    pieces.erase(std::remove(pieces.begin(), pieces.end(), DString()), pieces.end());
    if (pieces.size() < 2) return false;
    return !(pieces.size() == 2 && pieces[0] == "usr" && pieces[1] == "lib");
}

void Scan(const DString& folder, const DMessage* ampList, DStringList& files, DStringList& names) {
    files.clear();
    names.clear();
    Log("VSTPluginsPath = %s\n", folder.c_str());
    if (!FolderIsSane(folder)) {
        Log("VSTPluginsPath sanity check FAILED!\n");
    } else {
        try {
            if (DPath::IsFolder(folder)) {
                DPath::ListRecursive(DPath::WithTrailingSlash(folder) + "*.so", files);
                std::sort(files.begin(), files.end());
            }
            for (size_t i = 0; i < files.size() && i < kMaxNamedAmps; ++i) {
                Log("Checking %s\n", files[i].c_str());
                DString name;
                if (!ampList || !ampList->FindStringItem(DPath::LeafName(files[i]), name))
                    name = "other." + DPath::BaseName(files[i]);
                names.push_back(name);
            }
        } catch (const std::exception&) {
            Log("Exception caught while scanning VST plugin folder\n");
            files.clear();
            names.clear();
        }
    }
    names.push_back(kGetMoreAmps);
    names.push_back(kRefreshList);
    names.push_back(kSetPluginPath);
}

}  // namespace quillfen::VstAmpList
