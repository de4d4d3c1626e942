/*
 * Stores and looks up the named values a message carries, either in a set of inline fields or in a
 * map of typed items. Once a setter has marked the inline form present, the plain lookups answer
 * from it alone and do not fall back to the map; the lookups with Item in their name, the indexed
 * ones and the removals go straight to the map. Item types are recognised by dynamic cast, with
 * integer widths made interchangeable through one 64-bit helper. Copying a message copies the
 * inline fields and clones the items.
 */
#include "core/DMessage.h"

#include <cstring>

#include "core/DNode.h"

namespace quillfen {

namespace {

// Integer items of either width (and the unsigned forms some senders use).
bool IntegerOf(const DMsgItem* item, int64_t& out) {
    // Each cast matches one exact item type, so long long is tried beside int64_t: on platforms
    // where int64_t is long, the two are different types.
    if (auto* i32 = dynamic_cast<const DMsgTemplateItem<int32_t>*>(item)) {
        out = i32->Value();
    } else if (auto* i64 = dynamic_cast<const DMsgTemplateItem<int64_t>*>(item)) {
        out = i64->Value();
    } else if (auto* ll = dynamic_cast<const DMsgTemplateItem<long long>*>(item)) {
        out = ll->Value();
    } else if (auto* u32 = dynamic_cast<const DMsgTemplateItem<uint32_t>*>(item)) {
        out = u32->Value();
    } else if (auto* u64 = dynamic_cast<const DMsgTemplateItem<uint64_t>*>(item)) {
        // Values above the signed range keep their bits and turn negative: 18446744073709551615
        // comes out as -1.
        out = static_cast<int64_t>(u64->Value());
    } else if (auto* ull = dynamic_cast<const DMsgTemplateItem<unsigned long long>*>(item)) {
        out = static_cast<int64_t>(ull->Value());
    } else {
        return false;
    }
    return true;
}

// Accepts only these three pointer types; any other item answers false and leaves the out value
// alone. The type is lost on the way out, so the caller must know what to cast back to.
bool PointerOf(const DMsgItem* item, void*& out) {
    if (auto* node = dynamic_cast<const DMsgTemplateItem<DNode*>*>(item)) {
        out = node->Value();
    } else if (auto* bytes = dynamic_cast<const DMsgTemplateItem<char*>*>(item)) {
        out = bytes->Value();
    } else if (auto* raw = dynamic_cast<const DMsgTemplateItem<void*>*>(item)) {
        out = raw->Value();
    } else {
        return false;
    }
    return true;
}

}  // namespace

DMessage::DMessage(const DMessage& other)
    : mWhat(other.mWhat),
      mInlinePresent(other.mInlinePresent),
      mInlineKind(other.mInlineKind),
      mInlineName(other.mInlineName),
      mInlineInt32(other.mInlineInt32),
      mInlineInt64(other.mInlineInt64),
      mInlineFloat(other.mInlineFloat),
      mInlineNormal(other.mInlineNormal),
      mInlineString(other.mInlineString) {
    CopyItems(other);
}

DMessage& DMessage::operator=(const DMessage& other) {
    // Without this check, self-assignment would clear the very items it is about to copy.
    if (this == &other) return *this;
    mWhat = other.mWhat;
    mInlinePresent = other.mInlinePresent;
    mInlineKind = other.mInlineKind;
    mInlineName = other.mInlineName;
    mInlineInt32 = other.mInlineInt32;
    mInlineInt64 = other.mInlineInt64;
    mInlineFloat = other.mInlineFloat;
    mInlineNormal = other.mInlineNormal;
    mInlineString = other.mInlineString;
    mItems.clear();
    CopyItems(other);
    return *this;
}

DMessage::~DMessage() = default;

// Leaves the inline kind as it was, so a name by itself does not make CountItems report a value.
void DMessage::SetName(const DString& name) {
    mInlinePresent = true;
    mInlineName = name;
}
void DMessage::SetFloat(float v) {
    mInlinePresent = true;
    mInlineKind = kInlineFloat;
    mInlineFloat = v;
}
void DMessage::SetInt32(int32_t v) {
    mInlinePresent = true;
    mInlineKind = kInlineInt32;
    mInlineInt32 = v;
}
void DMessage::SetInt64(int64_t v) {
    mInlinePresent = true;
    mInlineKind = kInlineInt64;
    mInlineInt64 = v;
}
void DMessage::SetString(const DString& v) {
    mInlinePresent = true;
    mInlineKind = kInlineString;
    mInlineString = v;
}
// The normal accompanies the inline value rather than replacing it, so the kind stays unchanged.
void DMessage::SetNormal(float v) {
    mInlinePresent = true;
    mInlineNormal = v;
}

bool DMessage::FindFloat(const DString& key, float& out) const {
    if (mInlinePresent) {
        // A different name ends the search here, even if the map holds an item under that key.
        if (mInlineName != key) return false;
        out = mInlineFloat;
        return true;
    }
    return FindFloatItem(key, out);
}

bool DMessage::FindInt(const DString& key, int32_t& out) const {
    if (mInlinePresent) {
        if (mInlineName != key) return false;
        out = mInlineInt32;
        return true;
    }
    int64_t v;
    if (!FindInt64Item(key, v)) return false;
    // Keeps the low 32 bits: 4294967295 becomes -1 and 4294967301 becomes 5. Going through
    // unsigned types makes the cut well defined.
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    return true;
}

bool DMessage::FindInt64(const DString& key, int64_t& out) const {
    if (mInlinePresent) {
        if (mInlineName != key) return false;
        out = mInlineInt64;
        return true;
    }
    return FindInt64Item(key, out);
}

bool DMessage::FindString(const DString& key, DString& out) const {
    if (mInlinePresent) {
        if (mInlineName != key) return false;
        out = mInlineString;
        return true;
    }
    return FindStringItem(key, out);
}

bool DMessage::FindNormal(const DString& key, float& out) const {
    if (mInlinePresent) {
        if (mInlineName != key) return false;
        out = mInlineNormal;
        return true;
    }
    // In the item form the normal is an item of its own beside the value: for the key "gain" it is
    // looked up as "gain.normal".
    return FindFloatItem(key + ".normal", out);
}

bool DMessage::FindNode(const DString& key, DNode*& out) const {
    // Nodes travel only as items, so an inline message has none to give.
    if (mInlinePresent) return false;
    auto* item = Item<DNode*>(key);
    if (!item) return false;
    out = item->Value();
    return true;
}

bool DMessage::FindPointerItem(const DString& key, void*& out) const {
    auto it = mItems.find(key);
    return it != mItems.end() && PointerOf(it->second.get(), out);
}

bool DMessage::FindMessage(const DString& key, DMessagePtr& out) const { return FindItem(key, out); }

bool DMessage::FindFunctor(const DString& key, std::shared_ptr<DMessageFunctor>& out) const { return FindItem(key, out); }

bool DMessage::FindStringItem(const DString& key, DString& out) const { return FindItem(key, out); }

bool DMessage::FindInt64Item(const DString& key, int64_t& out) const {
    auto it = mItems.find(key);
    return it != mItems.end() && IntegerOf(it->second.get(), out);
}

bool DMessage::FindFloatItem(const DString& key, float& out) const { return FindItem(key, out); }

bool DMessage::FindNthString(int32_t code, size_t n, DString& key, DString& value) const {
    for (const auto& [k, item] : mItems) {
        if (item->Code() != code) continue;
        // Counts down only on items with the wanted code, so n is zero-based among those, in map
        // order. With codes A, B, A and n = 1, the first A lowers n to 0, B is skipped and the
        // second A is taken.
        if (n-- == 0) {
            auto* s = dynamic_cast<const DMsgTemplateItem<DString>*>(item.get());
            if (!s) return false;
            key = k;
            value = s->Value();
            return true;
        }
    }
    return false;
}

bool DMessage::FindNthInt64(int32_t code, size_t n, DString& key, int64_t& value) const {
    for (const auto& [k, item] : mItems) {
        if (item->Code() != code) continue;
        if (n-- == 0) {
            int64_t v;
            // An nth item that is not an integer ends the search with false instead of moving on
            // to the next; key and value are then untouched.
            if (!IntegerOf(item.get(), v)) return false;
            key = k;
            value = v;
            return true;
        }
    }
    return false;
}

bool DMessage::FindItemOfType(int32_t code, size_t n, DString& key, int32_t& value) const {
    for (const auto& [k, item] : mItems) {
        if (item->Code() != code) continue;
        if (n-- == 0) {
            int64_t v;
            if (auto* f = dynamic_cast<const DMsgTemplateItem<float>*>(item.get())) {
                // A float is handed over as its bit pattern, not converted: 1.0f arrives as
                // 1065353216. The caller has to turn the bits back into a float.
                std::memcpy(&value, &f->Value(), sizeof value);
            } else if (IntegerOf(item.get(), v)) {
                value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
            } else {
                return false;
            }
            key = k;
            return true;
        }
    }
    return false;
}

size_t DMessage::CountItems(int32_t code) const {
    // An inline value counts as one whatever code was asked for, and the items are then not
    // counted.
    if (mInlinePresent && mInlineKind != kInlineNone) return 1;
    size_t count = 0;
    for (const auto& entry : mItems)
        if (entry.second->Code() == code) ++count;
    return count;
}

bool DMessage::RemoveString(const DString& key, DString& out) { return TakeItem(key, out); }

bool DMessage::RemoveInt64(const DString& key, int64_t& out) {
    auto it = mItems.find(key);
    // The conversion comes before the erase, so an item of another type stays in the map.
    if (it == mItems.end() || !IntegerOf(it->second.get(), out)) return false;
    mItems.erase(it);
    return true;
}

void DMessage::CopyItems(const DMessage& other) {
    if (&other == this) return;
    // Merges rather than replaces: keys found only here stay, and shared keys take a clone of the
    // other message's item. Assignment therefore clears the map first.
    for (const auto& [key, item] : other.mItems) mItems[key].reset(item->Clone());
}

bool DMessage::RebaseKey(DString& key, const DString& oldPrefix, const DString& newPrefix) {
    DStringList keyPieces, prefixPieces;
    key.Tokenize('.', keyPieces);
    oldPrefix.Tokenize('.', prefixPieces);
    size_t matched = 0;
    // Compares whole dot-separated pieces, not characters: the prefix "track.1" matches
    // "track.1.gain" but not "track.10.gain".
    while (matched < keyPieces.size() && matched < prefixPieces.size() && keyPieces[matched] == prefixPieces[matched])
        ++matched;
    // Every piece of the prefix must have matched; a key shorter than the prefix fails too and is
    // left as it was.
    if (matched < prefixPieces.size()) return false;
    DStringList rest(keyPieces.begin() + static_cast<long>(matched), keyPieces.end());
    DString rebased = newPrefix + ".";
    rebased.Join(rest, '.');
    key = rebased;
    return true;
}

bool DMessage::RebaseKeys(const DString& oldPrefix, const DString& newPrefix) {
    // Keys cannot be changed inside a map, so the items move into a new one. If two keys end up
    // equal, the item visited later replaces the earlier one.
    ItemMap rebuilt;
    bool changed = false;
    for (auto& [key, item] : mItems) {
        DString newKey = key;
        // A match that yields the same key, as when both prefixes are equal, does not count as a
        // change.
        if (RebaseKey(newKey, oldPrefix, newPrefix) && newKey != key) changed = true;
        rebuilt[newKey] = std::move(item);
    }
    // Unchanged keys come back as they were, so the rebuilt map can stand in every case.
    mItems = std::move(rebuilt);
    return changed;
}

}  // namespace quillfen
