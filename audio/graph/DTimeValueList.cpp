/*
 * Keeps a step curve as a time-sorted array and converts it to and from its stored text. Lookups,
 * inserts and erasures rest on two binary searches, which hold only while the array stays sorted
 * with each time once; SetKey keeps it so. Writing goes from Format to FormatLists, while reading
 * takes Parse for the pieces, then ReadTime and ReadValue for the numbers. No lock is taken here,
 * so callers must keep edits from overlapping reads.
 */
#include "audio/graph/DTimeValueList.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quillfen {

namespace {
// The first key after the time, and the first at or after it.
template <typename Keys>
auto After(Keys& keys, int64_t time) {
    return std::upper_bound(
        keys.begin(), keys.end(), time,
        [](int64_t t, const DTimeValueList::Key& key) { return t < key.first; });
}
template <typename Keys>
auto AtOrAfter(Keys& keys, int64_t time) {
    return std::lower_bound(
        keys.begin(), keys.end(), time,
        [](const DTimeValueList::Key& key, int64_t t) { return key.first < t; });
}
}  // namespace

void DTimeValueList::SetKey(int64_t time, float value) {
    // Appending skips the search, and it also guarantees that the search below finds a key: the
    // last one is at or after time, so the iterator is never end().
    if (mKeys.empty() || mKeys.back().first < time) {
        mKeys.emplace_back(time, value);
        return;
    }
    auto it = AtOrAfter(mKeys, time);
    if (it->first == time)
        it->second = value;
    else
        mKeys.emplace(it, time, value);
}

float DTimeValueList::ValueAt(int64_t time) const {
    if (mKeys.empty()) return 1.0f;
    // The key in force is the one just before the first later key. With keys at 0 and 480, time
    // 479 gives the key at 0 and time 480 its own.
    auto it = After(mKeys, time);
    if (it == mKeys.begin()) return -1.0f;
    --it;
    return it->second;
}

// Leaves both outputs untouched on false. A key exactly at time is returned, so a walk forward
// must continue from keyTime + 1.
bool DTimeValueList::NextKey(int64_t time, int64_t& keyTime, float& keyValue) const {
    auto it = AtOrAfter(mKeys, time);
    if (it == mKeys.end()) return false;
    keyTime = it->first;
    keyValue = it->second;
    return true;
}

bool DTimeValueList::PreviousKey(int64_t time, int64_t& keyTime, float& keyValue) const {
    auto it = After(mKeys, time);
    if (it == mKeys.begin()) return false;
    --it;
    keyTime = it->first;
    keyValue = it->second;
    return true;
}

void DTimeValueList::EraseRange(int64_t start, int64_t length) {
    if (length <= 1) return;  // nothing lies strictly inside
    // The end saturates instead of overflowing. Both bounds are exclusive: start 0 and length 480
    // erase keys from 1 to 479.
    const int64_t end = start > std::numeric_limits<int64_t>::max() - length
                            ? std::numeric_limits<int64_t>::max()
                            : start + length;
    // end > start, so the first key at or after end never precedes the first key after start.
    mKeys.erase(After(mKeys, start), AtOrAfter(mKeys, end));
}

DString AutomationText::FormatLists(const DStringList& keys, const DStringList& values) {
    if (keys.empty() || keys.size() != values.size()) return "[[]|[]]";
    DString k, v;
    k.Join(keys, ',');
    v.Join(values, ',');
    return "[[" + k + "]|[" + v + "]]";
}

DString AutomationText::Format(const DTimeValueList& list) {
    DStringList keys, values;
    char text[64];
    for (const auto& [time, value] : list.Keys()) {
        // Written as a negated comparison so that a NaN value is skipped too.
        if (time < 0 || !(1.0f - value > 0.001f)) continue;  // neutral keys are implied by the grid
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(time)));
        keys.emplace_back(text);
        std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
        values.emplace_back(text);
    }
    return FormatLists(keys, values);
}

bool AutomationText::Parse(const DString& text, DStringList& keys, DStringList& values) {
    if (text.empty() || text == "[[]|[]]") return false;
    const DString rest = text.substr(1);
    DStringList pieces;
    rest.Split('|', pieces);
    if (pieces.size() < 2) return false;
    const DString keyText = pieces[0].empty() ? DString() : DString(pieces[0].substr(1));
    if (keyText.empty()) return false;
    // Only opening brackets are stripped. "[[0,480]|[0.5,0.25]]" leaves "480]" and "0.25]]" as
    // last pieces, whose brackets end the number when ReadTime and ReadValue parse them.
    const DString valueText = pieces[1].empty() ? DString() : DString(pieces[1].substr(1));
    DStringList k, v;
    keyText.Split(',', k);
    valueText.Split(',', v);
    // Appends after whatever the caller's lists already hold; the sizes compared below are those
    // of this text alone.
    keys.insert(keys.end(), k.begin(), k.end());
    values.insert(values.end(), v.begin(), v.end());
    return k.size() == v.size();
}

int64_t AutomationText::ReadTime(const DString& piece) {
    // Stored times are 32-bit; read them as such without the overflow of atoi.
    errno = 0;
    // Out-of-range text saturates at the 64-bit limits, so the clamps below still see the right
    // sign.
    const long long v = std::strtoll(piece.c_str(), nullptr, 10);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int64_t>(v);
}

float AutomationText::ReadValue(const DString& piece) {
    const double v = std::strtod(piece.c_str(), nullptr);
    // A curve drives a normalised gain: a damaged file must not turn into an infinite level.
    if (std::isnan(v) || v < 0.0) return 0.0f;
    // Infinity also ends here, as 1.0.
    if (v > 1.0) return 1.0f;
    return static_cast<float>(v);
}

}  // namespace quillfen
