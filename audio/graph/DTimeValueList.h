#pragma once
// An automation curve: values between 0 and 1 at tick times, each held until the next key (no
// interpolation). Also the pair-list text that stores a curve: "[[k1,k2]|[v1,v2]]".
//
// The keys lie in one array sorted by time. Every automated control of a riff starts with a key on
// each beat and half beat, thousands of them on a long riff: as a tree node each, they were the
// largest share of the allocations of opening a song. Erasing keys (the audio thread does, under a
// held control) moves the rest and frees nothing.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/DString.h"

namespace quillfen {

class DTimeValueList {
public:
    DTimeValueList() = default;
    DTimeValueList(const DTimeValueList&) = default;
    DTimeValueList& operator=(const DTimeValueList&) = default;
    virtual ~DTimeValueList() = default;

    bool HasKeys() const { return !mKeys.empty(); }
    size_t Count() const { return mKeys.size(); }
    void Clear() { mKeys.clear(); }
    // Replaces the value of a key at the same time. Keys set in rising time order are appended.
    void SetKey(int64_t time, float value);
    void Reserve(size_t count) { mKeys.reserve(count); }

    // 1.0 (neutral) when empty; -1.0 when every key lies after the time.
    float ValueAt(int64_t time) const;
    // The key at the time, else the first after it.
    bool NextKey(int64_t time, int64_t& keyTime, float& keyValue) const;
    // The key at the time, else the last before it.
    bool PreviousKey(int64_t time, int64_t& keyTime, float& keyValue) const;
    // Removes keys strictly inside (start, start + length).
    void EraseRange(int64_t start, int64_t length);

    using Key = std::pair<int64_t, float>;
    // In rising time order, each time once.
    const std::vector<Key>& Keys() const { return mKeys; }

private:
    std::vector<Key> mKeys;
};

namespace AutomationText {
// Keys with time >= 0 whose value lies more than 0.001 below neutral, as the pair-list text;
// "[[]|[]]" when none qualifies.
DString Format(const DTimeValueList& keys);
// The pair-list text of given key and value texts ("[[]|[]]" for empty or unequal lists).
DString FormatLists(const DStringList& keys, const DStringList& values);
// Splits a pair-list text into its key and value pieces. False for an empty text, "[[]|[]]",
// a text without "|", an empty key list, or lists of unequal length (the pieces are still
// appended in that last case so that the caller can report the mismatch).
bool Parse(const DString& text, DStringList& keys, DStringList& values);
// Numbers as the stored texts give them: leading digits only, 0 when there are none. Times are
// 32-bit; values are kept within 0..1.
int64_t ReadTime(const DString& piece);
float ReadValue(const DString& piece);
}  // namespace AutomationText

}  // namespace quillfen
