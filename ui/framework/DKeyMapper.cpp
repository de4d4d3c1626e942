/*
 * Keeps one path and command per character, and resolves the path only when the key arrives, so
 * the node need not exist when the key is mapped.
 */
#include "ui/framework/DKeyMapper.h"

#include "core/DMessage.h"

namespace quillfen {

DKeyMapper::DKeyMapper() : DNode("keymapper", "DNode") {}

void DKeyMapper::MapCommand(char key, const DString& path, const DString& command) {
    mEntries[static_cast<signed char>(key)] = DKeyMapEntry{key, path, command};
}

void DKeyMapper::HandleKey(char key) {
    // The same cast as in MapCommand, so both agree on the map key.
    auto it = mEntries.find(static_cast<signed char>(key));
    if (it == mEntries.end()) return;
    DNode* target = nullptr;
    if (!FindNode(it->second.path, target) || !target) return;
    auto message = DMessage::Make(kCommandMessage);
    message->AddString("CommandValue", it->second.command);
    PostMessage(target, message);
}

}  // namespace quillfen
