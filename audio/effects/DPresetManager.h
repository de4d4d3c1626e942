#pragma once
// The string node behind a preset popup: its choices are the preset files of a user folder and a
// factory folder (relative paths without the extension, the user's first), rescanned every time
// the list is asked for, so a preset saved a moment ago is offered without any refresh. Loading
// prefers the factory file of a name present in both folders.
//
// Threads: as for any string node; the rescan touches the file system, so it runs on the thread
// that asks for the choices (a view's or a looper's), never on the audio thread.

#include "audio/graph/DControlStringNode.h"

namespace quillfen {

class DPresetManager : public DControlStringNode {
public:
    DPresetManager(const DString& name, const DString& extension, const DString& userFolder,
                   const DString& factoryFolder);

    DStringList& Choices(DStringList& list) const override;
    // The chosen preset's contents; an empty message (code 0) when no file has that name.
    DMessagePtr LoadSelectedPreset() const;

private:
    void List(const DString& folder, DStringList& list) const;

    DString mExtension;
    DString mUserFolder;
    DString mFactoryFolder;
};

}  // namespace quillfen
