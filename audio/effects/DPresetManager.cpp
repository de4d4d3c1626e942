#include "audio/effects/DPresetManager.h"

#include <algorithm>

#include "core/DException.h"
#include "core/DPath.h"

namespace quillfen {

DPresetManager::DPresetManager(const DString& name, const DString& extension,
                               const DString& userFolder, const DString& factoryFolder)
    : DControlStringNode(name, "Select..."),
      mExtension(extension),
      mUserFolder(userFolder),
      mFactoryFolder(factoryFolder) {}

void DPresetManager::List(const DString& folder, DStringList& list) const {
    DStringList found;
    try {
        DPath::ListRecursive(folder + "*." + mExtension, found);
    } catch (const DException&) {
        return;  // a missing or unreadable folder offers nothing
    }
    // The file system's order is no order; the menu lists each folder alphabetically.
    std::sort(found.begin(), found.end());
    const size_t cut = mExtension.size() + 1;
    for (const DString& path : found) {
        if (path.size() < folder.size() + cut) continue;
        list.push_back(path.substr(folder.size(), path.size() - folder.size() - cut));
    }
}

DStringList& DPresetManager::Choices(DStringList& list) const {
    DStringList choices;
    List(mUserFolder, choices);
    List(mFactoryFolder, choices);
    // The choice list is the node's state; a rescan replaces it as the menu opens.
    const_cast<DPresetManager*>(this)->SetChoices(choices);
    list = choices;
    return list;
}

DMessagePtr DPresetManager::LoadSelectedPreset() const {
    const DString name = Value() + "." + mExtension;
    for (const DString& folder : {mFactoryFolder, mUserFolder}) {
        if (DPath::IsFile(folder + name)) return DPath::MessageFromPath(folder + name);
    }
    return DMessage::Make(0);
}

}  // namespace quillfen
