#pragma once
// A mix-in for views that follow the song's current riff: it observes the riff switcher's alias
// ".app.lb.rs.currentriffalias" on behalf of its owner and reports each riff it is pointed at.
// The owner forwards its notices and released targets here.
//
// Threads: the owner's (a window's thread); the alias's notices arrive as messages.

#include "core/DMessage.h"

namespace quillfen {

class DAliasNode;
class DNode;
class DRiffBay;

class DCurrentRiffWatcher {
public:
    static constexpr const char* kCurrentRiffAliasPath = ".app.lb.rs.currentriffalias";

    DCurrentRiffWatcher() = default;
    DCurrentRiffWatcher(const DCurrentRiffWatcher&) = delete;
    DCurrentRiffWatcher& operator=(const DCurrentRiffWatcher&) = delete;
    virtual ~DCurrentRiffWatcher();

    virtual void TargetReleased(DNode* node);
    // A notice keyed by the alias's path names the new current riff.
    virtual void Notify(DMessagePtr notice);
    // Finds the alias from the owner, makes the owner its observer and reports the riff it
    // points at now.
    virtual void Attach(DNode* owner);
    // Null when the alias names no riff.
    virtual void CurrentRiffChanged(DRiffBay* riff) {}

    DAliasNode* Alias() const { return mAlias; }

private:
    DAliasNode* mAlias = nullptr;
    DNode* mOwner = nullptr;
};

}  // namespace quillfen
