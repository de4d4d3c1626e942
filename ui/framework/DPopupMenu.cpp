/*
 * Turns a list of choice texts into nested popup menus, shows them through JUCE and passes the
 * pick back to the source of the choices. Build cuts the texts into a tree and gives each level a
 * handle, which a registry shared by all menus maps to its owner. Track copies the levels for the
 * message thread, blocks until the menu closes and sends the pick to the window as a message.
 * RouteMenuCommand finds the menu for such a message by its handle, and HandleMenuCommand selects
 * the choice.
 */
#include "ui/framework/DPopupMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/DChoiceSource.h"
#include "ui/framework/DWindow.h"
#include "ui/framework/DWindowMessages.h"
#include "ui/framework/DWindowSystem.h"
#include "ui/framework/JuceBridge.h"

namespace quillfen {

namespace {

// Every built (sub)menu has a handle of its own, never reused, so a pick that arrives after its
// menu was rebuilt or deleted names no menu and is dropped.
std::atomic<int64_t> gNextHandle{1};

// Held around every use of Registry(), since menus of windows on different threads share the one
// map.
std::mutex gRegistryLock;
std::map<int64_t, DPopupMenu*>& Registry() {
    static std::map<int64_t, DPopupMenu*> registry;
    return registry;
}

size_t CountBelow(const DPopupMenuItem& item) {
    size_t n = item.children.size();
    for (const auto& child : item.children) n += CountBelow(*child);
    return n;
}

// What the message thread needs to show one level: texts, submenus and the item ids that name
// (handle, position) pairs.
struct MenuLevel {
    struct Entry {
        juce::String text;
        int id = 0;
        bool enabled = true;
        std::unique_ptr<MenuLevel> submenu;
    };
    std::vector<Entry> entries;
};

juce::PopupMenu ToJuceMenu(const MenuLevel& level) {
    juce::PopupMenu menu;
    for (const auto& entry : level.entries) {
        if (entry.submenu) {
            menu.addSubMenu(entry.text, ToJuceMenu(*entry.submenu));
        } else {
            menu.addItem(entry.id, entry.text, entry.enabled);
        }
    }
    return menu;
}

}  // namespace

bool DPopupMenu::IsUnusable(const DString& text) {
    const size_t mark = std::char_traits<char>::length(kUnusableMark);
    // The length is tested first because the subtraction would wrap around for a text shorter than
    // the mark.
    return text.size() >= mark && text.compare(text.size() - mark, mark, kUnusableMark) == 0;
}

DPopupMenu::DPopupMenu() = default;

DPopupMenu::~DPopupMenu() { Clear(); }

void DPopupMenu::ForgetHandles() {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    for (const auto& menu : mMenus) Registry().erase(menu.first);
}

void DPopupMenu::Clear() {
    // Has to come before mMenus is emptied, as the handles to unregister are read from it. The
    // other maps hold raw pointers into mTree, so the tree is freed after them.
    ForgetHandles();
    mMenus.clear();
    mSubmenus.clear();
    mItemMap.clear();
    mTree.reset();
    mRootHandle = 0;
}

size_t DPopupMenu::ItemCount() const { return mTree ? CountBelow(*mTree) : 0; }

bool DPopupMenu::Build() {
    // Clearing first also withdraws the handles of the previous build. If mSeparator is "/", the
    // choices "Saw/Soft", "Saw/Hard" and "Sine" give "Saw" with two children and then "Sine";
    // mItemMap takes the three end items to 0, 1 and 2, and "Saw" has no number of its own.
    Clear();
    if (!mNode) return false;
    DStringList choices;
    mNode->Choices(choices);
    mTree = std::make_unique<DPopupMenuItem>(DString());
    for (size_t i = 0; i < choices.size(); ++i) {
        DStringList pieces;
        choices[i].Tokenize(mSeparator, pieces);
        // A choice without pieces is left out, but i still counts it, so the numbers match the
        // source's list.
        if (pieces.empty()) continue;
        DPopupMenuItem* at = mTree.get();
        for (const DString& piece : pieces) {
            DPopupMenuItem* found = nullptr;
            for (const auto& child : at->children) {
                if (child->text == piece) {
                    found = child.get();
                    break;
                }
            }
            if (!found) {
                at->children.push_back(std::make_unique<DPopupMenuItem>(piece));
                found = at->children.back().get();
            }
            at = found;
        }
        mItemMap[at] = int32_t(i);  // a later choice with the same pieces wins
    }
    // Counts items on all levels, so a single plain choice gives no menu while one choice of two
    // pieces does. No handle exists yet at this point, so nothing is registered.
    if (CountBelow(*mTree) < 2) return false;
    mRootHandle = BuildLevel(*mTree);
    std::lock_guard<std::mutex> guard(gRegistryLock);
    for (const auto& menu : mMenus) Registry()[menu.first] = this;
    return true;
}

int64_t DPopupMenu::BuildLevel(const DPopupMenuItem& item) {
    const int64_t handle = gNextHandle.fetch_add(1);
    // This reference is used again after the recursive calls have added levels to mMenus, so the
    // container must keep references valid on insertion. An entry's position here is the index a
    // menu command carries.
    auto& entries = mMenus[handle];
    for (const auto& child : item.children) {
        entries.push_back(child.get());
        if (!child->children.empty()) mSubmenus[child.get()] = BuildLevel(*child);
    }
    return handle;
}

// Finds where a choice can be picked, the reverse of mItemMap. If both "Saw" and "Saw/Soft" are
// choices, "Saw" only opens a submenu and gives false; handle and index are then left unset.
bool DPopupMenu::EntryOf(int32_t choice, int64_t& handle, int64_t& index) const {
    for (const auto& menu : mMenus) {
        for (size_t i = 0; i < menu.second.size(); ++i) {
            const DPopupMenuItem* item = menu.second[i];
            auto it = mItemMap.find(item);
            // An entry that opens a submenu cannot be picked, nor one found unusable.
            if (item->children.empty() && !IsUnusable(item->text) && it != mItemMap.end() &&
                it->second == choice) {
                handle = menu.first;
                index = int64_t(i);
                return true;
            }
        }
    }
    return false;
}

DMessagePtr DPopupMenu::MenuCommand(int64_t handle, int64_t index) {
    auto message = DMessage::Make(kMenuCommandMessage);
    message->AddInt64("MenuHandle", handle);
    message->AddInt64("Index", index);
    return message;
}

void DPopupMenu::HandleMenuCommand(const DMessage& message) {
    int64_t handle = 0, index = 0;
    if (!message.FindInt64Item("MenuHandle", handle) || !message.FindInt64Item("Index", index))
        return;
    auto menu = mMenus.find(handle);
    if (menu == mMenus.end() || index < 0 || index >= int64_t(menu->second.size())) return;
    if (!mNode || IsUnusable(menu->second[size_t(index)]->text)) return;
    auto it = mItemMap.find(menu->second[size_t(index)]);
    // An item that is no choice itself, such as one that only opens a submenu, selects choice 0.
    mNode->SelectIndex(it == mItemMap.end() ? 0 : it->second);
}

void DPopupMenu::RouteMenuCommand(const DMessage& message) {
    int64_t handle = 0;
    if (!message.FindInt64Item("MenuHandle", handle)) return;
    // The pointer is copied out and the lock released before the menu is called: if selecting a
    // choice leads to a rebuild, Build takes the same lock, and a std::mutex cannot be locked
    // twice by one thread.
    DPopupMenu* menu = nullptr;
    {
        std::lock_guard<std::mutex> guard(gRegistryLock);
        auto it = Registry().find(handle);
        if (it != Registry().end()) menu = it->second;
    }
    // Menus are built, picked and deleted on their window's thread, where this runs.
    if (menu) menu->HandleMenuCommand(message);
}

int32_t DPopupMenu::Track(DWindow* window, float x, float y) {
    if (!Build() || !window || !window->HasPlatformWindow()) return -1;

    // The levels as the message thread will show them; item ids count from 1.
    std::vector<std::pair<int64_t, int64_t>> ids;
    // Numbers the pickable entries depth first, and ids[id - 1] leads back to the handle and
    // position. For "Saw" with "Soft" and "Hard", followed by "Sine", the ids are Soft 1, Hard 2
    // and Sine 3; "Saw" keeps 0.
    std::function<std::unique_ptr<MenuLevel>(int64_t)> level = [&](int64_t handle) {
        auto out = std::make_unique<MenuLevel>();
        const auto& entries = mMenus[handle];
        for (size_t i = 0; i < entries.size(); ++i) {
            MenuLevel::Entry entry;
            entry.text = ToJuce(entries[i]->text);
            if (!entries[i]->children.empty()) {
                entry.submenu = level(mSubmenus[entries[i]]);
            } else {
                ids.emplace_back(handle, int64_t(i));
                entry.id = int(ids.size());
                entry.enabled = !IsUnusable(entries[i]->text);
            }
            out->entries.push_back(std::move(entry));
        }
        return out;
    };
    std::shared_ptr<MenuLevel> root = level(mRootHandle);

    // Shared with the menu's callback, which may run after Track has stopped waiting and returned;
    // the shared pointer keeps it alive until then.
    struct Wait {
        std::mutex lock;
        std::condition_variable done;
        bool closed = false;
        int picked = 0;
    };
    auto wait = std::make_shared<Wait>();
    const int px = int(x), py = int(y);
    const bool shown = DWindowSystem::PostToMessageThread([root, wait, px, py] {
        juce::PopupMenu menu = ToJuceMenu(*root);
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({px, py, 1, 1}),
                           [wait](int picked) {
                               std::lock_guard<std::mutex> guard(wait->lock);
                               wait->picked = picked;
                               wait->closed = true;
                               wait->done.notify_all();
                           });
    });
    if (!shown) return -1;
    {
        // Modal: the window's thread waits for the menu to close. A window that is told to quit
        // meanwhile, or a message loop that stops, closes the menu instead of waiting on.
        std::unique_lock<std::mutex> guard(wait->lock);
        while (!wait->closed) {
            if (wait->done.wait_for(guard, std::chrono::milliseconds(50),
                                    [&] { return wait->closed; }))
                break;
            const bool quitting =
                window->IsGoing() || (window->IsLooperThread() && !window->IsRunning());
            if (quitting || !DWindowSystem::IsDisplayUp()) {
                // The callback needs this lock to report that the menu closed, so it is released
                // while the dismissal is posted. The wait after it is limited to a second, in case
                // the message thread no longer answers.
                guard.unlock();
                DWindowSystem::PostToMessageThread(
                    [] { juce::PopupMenu::dismissAllActiveMenus(); });
                guard.lock();
                wait->done.wait_for(guard, std::chrono::seconds(1), [&] { return wait->closed; });
                break;
            }
        }
    }
    const int picked = wait->picked;
    // JUCE reports 0 for a menu dismissed without a pick, and picked is also still 0 if no
    // callback came.
    if (picked <= 0 || size_t(picked) > ids.size()) return -1;
    const auto [handle, index] = ids[size_t(picked) - 1];
    // The pick travels as the window's menu command, before the caller reports the gesture.
    window->Handle(MenuCommand(handle, index));
    auto it = mItemMap.find(mMenus[handle][size_t(index)]);
    return it == mItemMap.end() ? 0 : it->second;
}

}  // namespace quillfen
