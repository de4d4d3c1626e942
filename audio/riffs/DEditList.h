#pragma once
// A song as a tape editor sees it: placements of items on a timeline in samples, kept sorted by
// start. Inserting pushes everything at and after the insertion point later (splitting the
// placement it lands inside); removing pulls everything after it earlier. Entries are contiguous
// when the list is built by appending and the ripple edits; only explicit starts from callers make
// gaps or overlaps.
//
// Threads: a list belongs to one thread at a time. The song player's lists are edited on its
// looper; the audio thread reads them and pops the switch queue, which the looper refills only
// while the queue is idle (the song player's contract).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quillfen {

template <class Item>
struct DEditEntry {
    int64_t start = 0;
    int64_t length = 0;
    int64_t offset = 0;
    Item item{};
    int64_t End() const { return start + length; }
};

template <class Item>
class DEditList {
public:
    using Entry = DEditEntry<Item>;

    DEditList() = default;
    DEditList(const DEditList& other) = default;
    DEditList& operator=(const DEditList& other) = default;
    virtual ~DEditList() = default;

    // Room for this many entries, so that later edits within it and PopFirst never allocate or
    // free (the switch queue is popped on the audio thread).
    void Reserve(size_t count) { mEntries.reserve(count); }

    size_t Count() const { return mEntries.size(); }
    bool IsEmpty() const { return mEntries.empty(); }
    const Entry& At(size_t index) const { return mEntries[index]; }
    Entry& At(size_t index) { return mEntries[index]; }

    int64_t End() const { return mEntries.empty() ? 0 : mEntries.back().End(); }
    Item First() const { return mEntries.empty() ? Item{} : mEntries.front().item; }

    const Entry* FirstAtOrAfter(int64_t position) const {
        const size_t i = LowerBound(position);
        return i < mEntries.size() ? &mEntries[i] : nullptr;
    }
    int64_t NextBoundary(int64_t position) const {
        const Entry* entry = FirstAtOrAfter(position);
        return entry ? entry->start : End();
    }
    // The start of the entry playing just before the position: at an exact boundary, the entry
    // that ends there.
    int64_t StartAt(int64_t position) const {
        if (mEntries.empty()) return 0;
        for (size_t i = 0; i + 1 < mEntries.size(); ++i)
            if (mEntries[i + 1].start >= position) return mEntries[i].start;
        return mEntries.back().start;
    }
    // Boundaries are the running sums of the lengths (starts are not consulted); ties go to the
    // earlier boundary.
    int64_t NearestBoundary(int64_t position) const {
        int64_t previous = 0;
        int64_t kept = std::llabs(position);
        for (const Entry& entry : mEntries) {
            const int64_t next = previous + entry.length;
            const int64_t distance = std::llabs(position - next);
            if (distance >= kept) return previous;
            kept = distance;
            previous = next;
        }
        return End();
    }
    const Entry* FindEntry(int64_t position) const {
        for (const Entry& entry : mEntries)
            if (entry.start <= position && entry.End() > position) return &entry;
        return nullptr;
    }
    Item NextItem(int64_t position) const {
        const Entry* entry = FirstAtOrAfter(position);
        return entry ? entry->item : Item{};
    }

    void Insert(Item item, int64_t start, int64_t length, int64_t offset) {
        const Entry entry{start, length, offset, item};
        size_t at = LowerBound(start);
        if (at == mEntries.size()) {
            mEntries.push_back(entry);
            return;
        }
        if (at > 0 && mEntries[at].start != start) {
            Entry& before = mEntries[at - 1];
            const int64_t cut = start - before.start;
            const Entry tail{start, before.length - cut, cut, before.item};
            before.length = cut;
            mEntries.insert(mEntries.begin() + std::ptrdiff_t(at), tail);
            at = LowerBound(start);
        }
        for (size_t i = at; i < mEntries.size(); ++i) mEntries[i].start += length;
        mEntries.insert(mEntries.begin() + std::ptrdiff_t(at), entry);
    }
    void Append(Item item, int64_t length) { Insert(item, End(), length, 0); }
    void Remove(int64_t start) {
        const size_t at = LowerBound(start);
        if (at < mEntries.size() && mEntries[at].start == start) RemoveAt(at);
    }
    void RemoveItem(Item item) {
        for (size_t i = 0; i < mEntries.size();) {
            if (mEntries[i].item == item)
                RemoveAt(i);
            else
                ++i;
        }
    }
    // Without ripple: the later entries keep their starts.
    Item PopFirst() {
        if (mEntries.empty()) return Item{};
        const Item item = mEntries.front().item;
        mEntries.erase(mEntries.begin());
        return item;
    }
    void SetLength(int64_t start, int64_t length) {
        const size_t at = LowerBound(start);
        if (at >= mEntries.size() || mEntries[at].start != start) return;
        const int64_t delta = length - mEntries[at].length;
        mEntries[at].length = length;
        for (size_t i = at + 1; i < mEntries.size(); ++i) mEntries[i].start += delta;
    }
    void Assign(const DEditList& other) {
        mEntries.insert(mEntries.end(), other.mEntries.begin(), other.mEntries.end());
    }
    void Clear() { mEntries.clear(); }

private:
    size_t LowerBound(int64_t position) const {
        auto it = std::lower_bound(mEntries.begin(), mEntries.end(), position,
                                   [](const Entry& entry, int64_t p) { return entry.start < p; });
        return size_t(it - mEntries.begin());
    }
    void RemoveAt(size_t at) {
        const int64_t length = mEntries[at].length;
        mEntries.erase(mEntries.begin() + std::ptrdiff_t(at));
        for (size_t i = at; i < mEntries.size(); ++i) mEntries[i].start -= length;
    }

    std::vector<Entry> mEntries;
};

}  // namespace quillfen
