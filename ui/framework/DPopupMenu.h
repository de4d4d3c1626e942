#pragma once
// Shows the choices of a string choice node as a popup menu and selects the picked one. Choice
// texts are split at the separator character ("." unless set), and each piece becomes one level
// of nested submenus: "Rock.Beat 1", "Rock.Beat 2" and "Jazz.Swing" show as the submenus Rock
// and Jazz.
//
// Threads: Track runs on the window's thread and is modal: it builds the menu, hands it to the
// message thread, which shows it as a platform popup menu, and waits (holding no lock) until the
// menu closes. A pick comes back as window message 769 ("MenuHandle": the (sub)menu that holds
// the entry, "Index": its position there), which the window routes to the menu that built it
// before Track returns, so the node has its new value when the caller goes on. Without a display
// nothing is shown. Every other operation runs on the window's thread too; the registry of built
// menus, which the window consults, is shared by all windows under a lock of its own.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/DMessage.h"
#include "core/DString.h"

namespace quillfen {

class DChoiceSource;
class DWindow;

class DPopupMenuItem {
public:
    explicit DPopupMenuItem(const DString& text) : text(text) {}
    DString text;
    std::vector<std::unique_ptr<DPopupMenuItem>> children;
};

class DPopupMenu {
public:
    // A choice whose text ends so was found unusable by its owner (an amp plug-in that failed its
    // checks): the menu shows it, greyed, and it cannot be picked.
    static constexpr const char* kUnusableMark = " (unusable)";
    static bool IsUnusable(const DString& text);

    DPopupMenu();
    virtual ~DPopupMenu();
    DPopupMenu(const DPopupMenu&) = delete;
    DPopupMenu& operator=(const DPopupMenu&) = delete;

    void SetNode(DChoiceSource* node) { mNode = node; }
    DChoiceSource* Node() const { return mNode; }
    void SetSeparator(char separator) { mSeparator = separator; }
    char Separator() const { return mSeparator; }

    // Builds the item tree and the menu handles from the node's choices; false (nothing to show)
    // without a node or with fewer than two items in the tree.
    bool Build();
    // Builds and shows the menu at x, y in screen pixels, owned by the window, and waits until it
    // closes. Answers the choice index picked (already selected in the node), -1 for none.
    int32_t Track(DWindow* window, float x, float y);
    // Message 769: selects the picked choice; without "MenuHandle" or "Index", or for a position
    // that holds no entry of this menu, nothing happens.
    void HandleMenuCommand(const DMessage& message);
    // Forgets the built menu and its handles.
    void Clear();

    // The built tree (null before a build) and the number of items below its root.
    const DPopupMenuItem* Tree() const { return mTree.get(); }
    size_t ItemCount() const;
    // The handle and position of the entry a choice index stands for; false when no entry does
    // (or it cannot be picked).
    bool EntryOf(int32_t choice, int64_t& handle, int64_t& index) const;
    // The menu command a pick of that entry sends.
    static DMessagePtr MenuCommand(int64_t handle, int64_t index);

    // The window's routing of 769: to the menu that built the handle; dropped when none did.
    static void RouteMenuCommand(const DMessage& message);

private:
    int64_t BuildLevel(const DPopupMenuItem& item);
    void ForgetHandles();

    DChoiceSource* mNode = nullptr;
    char mSeparator = '.';
    std::unique_ptr<DPopupMenuItem> mTree;
    std::map<const DPopupMenuItem*, int32_t> mItemMap;
    // Per built (sub)menu handle: its entries by position.
    std::map<int64_t, std::vector<const DPopupMenuItem*>> mMenus;
    std::map<const DPopupMenuItem*, int64_t> mSubmenus;
    int64_t mRootHandle = 0;
};

}  // namespace quillfen
