/*
 * Checks a drum pack and copies it into the drum-pack folder. Install stops at the first failed
 * check, tells the user in an information box and returns false; SafeFileName shapes the target's
 * name.
 */
#include "app/DDrumPackInstall.h"

#include <cctype>

#include "core/DException.h"
#include "core/DPath.h"

namespace quillfen::DDrumPackInstall {

DString SafeFileName(const DString& name) {
    DString safe;
    for (char c : name) {
        // isalnum is undefined for negative values, which a plain char may hold for bytes above
        // 127.
        const auto u = static_cast<unsigned char>(c);
        const bool keep =
            std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')';
        safe += keep ? c : '_';
    }
    size_t start = 0;
    while (start < safe.size() && (safe[start] == '.' || safe[start] == ' ')) ++start;
    // The cut comes before the trailing trim because it can itself end on a blank or dot.
    // "../Rock." becomes ".._Rock.", then "_Rock.", then "_Rock".
    safe = safe.substr(start, 100);
    while (!safe.empty() && (safe.back() == ' ' || safe.back() == '.')) safe.pop_back();
    return safe.empty() ? DString("Drum Pack") : safe;
}

bool Install(const DString& path, DAppUser& user) {
    DString folder;
    try {
        folder = DPath::DrumPacksPath();
    } catch (const DException& e) {
        // The folder stays empty here, so the next check reports it like a missing one.
        e.Log();
    }
    if (folder.empty() || !DPath::IsFolder(folder)) {
        user.Ask(kDialogInformation, "Please login as an admin user.",
                 "You must have admin priveleges to install drummers.");
        return false;
    }
    DStringList parts;
    if (DPath::IsFile(path)) DPath::List(path + "?*.pdp", parts);
    if (parts.empty()) {
        user.Ask(kDialogInformation, "Groovecrate Failed to Install",
                 "This Groovecrate file isn't loadable.");
        return false;
    }
    const DString target = folder + SafeFileName(DPath::DrumName(path)) + ".qfd";
    // The parent is compared first, so a target outside the folder is never written.
    if (DPath::ParentFolder(target) != folder || !DPath::Copy(path, target)) {
        user.Ask(kDialogInformation, "Groovecrate Failed to Install",
                 "This Groovecrate file couldn't be copied to the drum folder.");
        return false;
    }
    user.Ask(kDialogInformation, "Groovecrate Installed",
             "The Groovecrate file is installed and ready to use.");
    return true;
}

}  // namespace quillfen::DDrumPackInstall
