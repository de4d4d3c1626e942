#pragma once
// The one unit of communication between nodes: a command code, one optional inline named value
// (the common case of a node announcing its new value) and a map of named, typed items in
// DString key order. A message is built by one thread and, once posted, only read; it is always
// held by shared pointer (DMessagePtr), and the last holder destroys it.
//
// Finds by name look at the inline value alone when it is present (whatever its name); the
// "Item" finds look at the map alone. Integer finds accept either width of integer item.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/DGeometry.h"
#include "core/DMessageFunctor.h"
#include "core/DMsgItem.h"
#include "core/DString.h"

namespace quillfen {

class DNode;
class DMessage;
using DMessagePtr = std::shared_ptr<DMessage>;

// Inline value kinds.
enum DInlineKind : int32_t {
    kInlineNone = 0,
    kInlineFloat = 1,
    kInlineInt32 = 2,
    kInlineInt64 = 3,
    kInlineString = 4
};

// Framework command codes.
enum DMessageCode : int32_t {
    kCommandMessage = 1,
    kRunFunctionMessage = 2,
    kRestoreValuesMessage = 5,
    kSourceGoneMessage = 7,
    kRestoreStateMessage = 8,
    kValueMessage = 9,
    kEditEndedMessage = 16,
    kEnabledMessage = 17,
    kDisabledMessage = 18,
    kRestoreDisabledMessage = 1168,
};

class DMessage {
public:
    struct KeyLess {
        bool operator()(const DString& a, const DString& b) const { return a < b; }
    };
    using ItemMap = std::map<DString, std::unique_ptr<DMsgItem>, KeyLess>;

    explicit DMessage(int32_t what = 0, bool inlinePresent = false)
        : mWhat(what), mInlinePresent(inlinePresent) {}
    DMessage(const DMessage& other);
    DMessage& operator=(const DMessage& other);
    virtual ~DMessage();

    static DMessagePtr Make(int32_t what = 0, bool inlinePresent = false) {
        return std::make_shared<DMessage>(what, inlinePresent);
    }

    int32_t What() const { return mWhat; }
    void SetWhat(int32_t what) { mWhat = what; }

    // Inline value; each setter marks it present.
    bool HasInline() const { return mInlinePresent; }
    int32_t InlineKind() const { return mInlineKind; }
    const DString& InlineName() const { return mInlineName; }
    int32_t InlineInt32() const { return mInlineInt32; }
    int64_t InlineInt64() const { return mInlineInt64; }
    float InlineFloat() const { return mInlineFloat; }
    float InlineNormal() const { return mInlineNormal; }
    const DString& InlineString() const { return mInlineString; }
    void SetName(const DString& name);
    void SetFloat(float v);
    void SetInt32(int32_t v);
    void SetInt64(int64_t v);
    void SetString(const DString& v);
    void SetNormal(float v);  // kind unchanged

    // Finds by name (inline value first, see the file comment); the out value is left alone
    // when nothing is found.
    bool FindFloat(const DString& key, float& out) const;
    bool FindInt(const DString& key, int32_t& out) const;
    bool FindInt64(const DString& key, int64_t& out) const;
    bool FindString(const DString& key, DString& out) const;
    // The float stored beside a control value, under key + ".normal".
    bool FindNormal(const DString& key, float& out) const;
    bool FindNode(const DString& key, DNode*& out) const;
    // A node, window or bay item as the class asked for (null-safe dynamic cast); false when
    // absent or of another class.
    template <class T>
    bool FindRiffBay(const DString& key, T*& out) const {
        DNode* node = nullptr;
        if (!FindNode(key, node)) return false;
        T* cast = dynamic_cast<T*>(node);
        if (node && !cast) return false;
        out = cast;
        return true;
    }
    // Any pointer item (nodes, windows, bays, byte buffers, objects) as an untyped pointer.
    bool FindPointerItem(const DString& key, void*& out) const;
    bool FindMessage(const DString& key, DMessagePtr& out) const;
    bool FindFunctor(const DString& key, std::shared_ptr<DMessageFunctor>& out) const;

    // Map-only finds.
    bool FindStringItem(const DString& key, DString& out) const;
    bool FindInt64Item(const DString& key, int64_t& out) const;
    bool FindFloatItem(const DString& key, float& out) const;
    template <class T>
    bool CopyListItem(const DString& key, std::vector<T>& out) const {
        auto* item = Item<std::vector<T>>(key);
        if (!item) return false;
        out.insert(out.end(), item->Value().begin(), item->Value().end());
        return true;
    }

    // The n-th item (from 0, in key order) with the code; false when there are fewer.
    bool FindNthString(int32_t code, size_t n, DString& key, DString& value) const;
    bool FindNthInt64(int32_t code, size_t n, DString& key, int64_t& value) const;
    bool FindItemOfType(int32_t code, size_t n, DString& key, int32_t& value) const;
    // 1 when the inline value is present with a kind, whatever the code; else the items of it.
    size_t CountItems(int32_t code) const;
    bool HasItem(const DString& key) const { return mItems.count(key) != 0; }
    size_t ItemCount() const { return mItems.size(); }
    const ItemMap& Items() const { return mItems; }

    // Adds replace an item already under the key; each answers true.
    bool AddFloat(const DString& key, float v) { return AddItem(key, v, kItemFloat); }
    bool AddInt(const DString& key, int32_t v, int32_t code = kItemInt32) {
        return AddItem(key, v, code);
    }
    bool AddUnsigned(const DString& key, uint32_t v, int32_t code = kItemInt32) {
        return AddItem(key, v, code);
    }
    bool AddInt64(const DString& key, int64_t v, int32_t code = kItemInt64) {
        return AddItem(key, v, code);
    }
    bool AddString(const DString& key, const DString& v) { return AddItem(key, v, kItemString); }
    bool AddNode(const DString& key, DNode* node, int32_t code = kItemNode) {
        return AddItem(key, node, code);
    }
    bool AddWindow(const DString& key, DNode* window) { return AddItem(key, window, kItemWindow); }
    bool AddRiffBay(const DString& key, DNode* bay) { return AddItem(key, bay, kItemBay); }
    bool AddBytes(const DString& key, char* bytes) { return AddItem(key, bytes, kItemInt32); }
    bool AddMessage(const DString& key, DMessagePtr message) {
        return AddItem(key, std::move(message), kItemMessage);
    }
    bool AddFunctor(const DString& key, std::shared_ptr<DMessageFunctor> f) {
        return AddItem(key, std::move(f), kItemFunctor);
    }

    // Any other value type (points, rectangles, colours, lists, object pointers) travels as a
    // DMsgTemplateItem<T> under the code its sender chooses.
    template <class T>
    bool AddItem(const DString& key, T value, int32_t code) {
        mItems[key] = std::make_unique<DMsgTemplateItem<T>>(std::move(value), code);
        return true;
    }
    template <class T>
    bool FindItem(const DString& key, T& out) const {
        auto* item = Item<T>(key);
        if (!item) return false;
        out = item->Value();
        return true;
    }
    template <class T>
    bool TakeItem(const DString& key, T& out) {
        auto* item = Item<T>(key);
        if (!item) return false;
        out = std::move(item->Value());
        mItems.erase(key);
        return true;
    }
    template <class T>
    const DMsgTemplateItem<T>* Item(const DString& key) const {
        auto it = mItems.find(key);
        return it == mItems.end() ? nullptr
                                  : dynamic_cast<const DMsgTemplateItem<T>*>(it->second.get());
    }
    template <class T>
    DMsgTemplateItem<T>* Item(const DString& key) {
        auto it = mItems.find(key);
        return it == mItems.end() ? nullptr : dynamic_cast<DMsgTemplateItem<T>*>(it->second.get());
    }

    // Points and rectangles of windows and views, under the item kind the caller gives.
    bool AddPoint(const DString& key, const DPoint& p, int32_t code = kItemPoint) {
        return AddItem(key, p, code);
    }
    bool AddRect(const DString& key, const DRect& r, int32_t code = kItemRect) {
        return AddItem(key, r, code);
    }
    bool FindPoint(const DString& key, DPoint& out) const { return FindItem(key, out); }
    bool FindRect(const DString& key, DRect& out) const { return FindItem(key, out); }
    bool TakePoint(const DString& key, DPoint& out) { return TakeItem(key, out); }

    // Copy the value out, destroy the item and erase the key; false when absent.
    bool RemoveString(const DString& key, DString& out);
    bool RemoveInt64(const DString& key, int64_t& out);
    bool TakeInt64Item(const DString& key, int64_t& out) { return RemoveInt64(key, out); }
    bool RemoveItem(const DString& key) { return mItems.erase(key) != 0; }
    void ClearItems() { mItems.clear(); }

    // Adds clones of all items of another message (replacing items under the same keys).
    void CopyItems(const DMessage& other);

    // Moves a dotted key under an old prefix to the same place under a new prefix; false (and
    // the key unchanged) when it is not under the old prefix.
    static bool RebaseKey(DString& key, const DString& oldPrefix, const DString& newPrefix);
    bool RebaseKeys(const DString& oldPrefix, const DString& newPrefix);

    // The meta text of the message.
    DString ToText() const;

    // Set while a notice pool keeps the message (a copy is never pool-held): a thread that must
    // not free may then drop its reference outright.
    bool IsPoolHeld() const { return mPoolHeld.load(std::memory_order_acquire); }
    void SetPoolHeld(bool on) { mPoolHeld.store(on, std::memory_order_release); }

private:
    int32_t mWhat;
    bool mInlinePresent;
    int32_t mInlineKind = kInlineNone;
    DString mInlineName;
    int32_t mInlineInt32 = 0;
    int64_t mInlineInt64 = 0;
    float mInlineFloat = 0.0f;
    float mInlineNormal = 0.0f;
    DString mInlineString;
    ItemMap mItems;
    std::atomic<bool> mPoolHeld{false};
};

// A message with code 2 that has the looper call object->member(argument) on its thread.
template <class C>
DMessagePtr MakeRunFunctionMessage(C* object, typename DMessageFunctorTemplate<C>::Member member,
                                   DMessagePtr argument, DNode* lockWindow = nullptr) {
    auto message = DMessage::Make(kRunFunctionMessage);
    message->AddFunctor("runfunction", std::make_shared<DMessageFunctorTemplate<C>>(
                                           object, member, std::move(argument)));
    if (lockWindow) message->AddWindow("lockwindow", lockWindow);
    return message;
}

}  // namespace quillfen
