/*
 * Opens a panel's zip archive, sorts its entries into descriptions, backdrop images and control
 * frames, and hands out bitmaps by control, kind and frame. The constructor builds a tree of entry
 * names, decodes the backdrops and checks the frame headers, throwing when the panel is
 * incomplete, so the later calls work on fixed lists. LoadImage looks first in the cache that
 * Images fills, then among the first frames, and goes to the archive last. ReadPanelsAhead builds
 * panels on several threads and leaves them in a map under a mutex, from which LoadPanelZip takes
 * them.
 */
#include "ui/framework/DPanelResource.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/DArchiveCache.h"
#include "core/DDictionary.h"
#include "core/DException.h"
#include "platform/PlatformZip.h"
#include "platform/Thread.h"

namespace quillfen {

// One word of the entry name tree: a folder or name part (entry -1) or an archive entry.
class DPanelEntryNode {
public:
    DPanelEntryNode(const DString& name, int64_t entry) : name(name), entry(entry) {}
    const DPanelEntryNode* Find(const DString& word) const {
        for (const auto& child : children) {
            if (child->name == word) return child.get();
        }
        return nullptr;
    }
    // If the word is already there, index is ignored: of two entries with the same name the first
    // in the archive wins. A new child goes to the end, which keeps the archive order that frame
    // numbers and the pairing of descriptions with folders depend on.
    DPanelEntryNode* FindOrAdd(const DString& word, int64_t index) {
        for (const auto& child : children) {
            if (child->name == word) return child.get();
        }
        children.push_back(std::make_unique<DPanelEntryNode>(word, index));
        return children.back().get();
    }

    DString name;
    int64_t entry;
    // Held by pointer so that a node keeps its address while the list grows; Group stores raw
    // pointers to these nodes.
    std::vector<std::unique_ptr<DPanelEntryNode>> children;
};

namespace {

constexpr const char* kKindNames[3] = {"mask", "special", "visual"};

platform::ZipArchive* ZipOf(void* archive) { return static_cast<platform::ZipArchive*>(archive); }

}  // namespace

// --- the image cache every resource shares -------------------------------------------------

DPanelResource::~DPanelResource() = default;

// Null means nothing is cached yet; a kind without frames that went through Images gives an empty
// list instead.
const std::vector<DBitmap>* DPanelResource::Cached(int32_t index, int32_t kind) const {
    if (kind < 0 || kind > 2 || index < 0 || size_t(index) >= mCache[kind].size()) return nullptr;
    return mCache[kind][size_t(index)].get();
}

void DPanelResource::Images(int32_t index, int32_t kind) {
    if (kind < 0 || kind > 2 || index < 0) return;
    auto& cache = mCache[kind];
    if (cache.size() <= size_t(index)) cache.resize(size_t(index) + 1);
    // A filled slot is left alone even if its list is empty or holds a frame that failed to
    // decode; Images tries again only after ReleaseImages.
    if (cache[size_t(index)]) return;
    const int32_t count = ImageCount(index, kind);
    auto frames = std::make_unique<std::vector<DBitmap>>(size_t(std::max(0, count)));
    // Decoded before the list is stored, so LoadImage decodes rather than shares.
    for (int32_t f = 0; f < count; ++f) LoadImage(index, kind, f, (*frames)[size_t(f)]);
    cache[size_t(index)] = std::move(frames);
}

std::pair<int, int> DPanelResource::FrameSize(int32_t index, int32_t kind, int32_t frame) {
    DBitmap image;
    LoadImage(index, kind, frame, image);
    return {image.Width(), image.Height()};
}

void DPanelResource::ReleaseImages(int32_t index, int32_t kind) {
    if (kind < 0 || kind > 2 || index < 0 || size_t(index) >= mCache[kind].size()) return;
    // The slot itself stays, so other indexes do not move. Frames kept by DecodeFirstFrames are
    // held elsewhere and are not freed here.
    mCache[kind][size_t(index)].reset();
}

void DPanelResource::PrepareImages(int32_t index, int32_t kind,
                                   const std::shared_ptr<DGraphicsContext>&) {
    Images(index, kind);
}

// --- the zip form ------------------------------------------------------------------------------

DStringList DPanelZipResource::EntryWords(const DString& name) {
    // For "0/visual/0.png", 14 characters long, kept is 10, the dot before "png", so the words are
    // "0", "visual" and "0.png". A longer ending is cut off: "a.jpeg" has kept at 2 and gives "a"
    // and "jpeg".
    DStringList words;
    DString word;
    const size_t kept = name.size() >= 4 ? name.size() - 4 : DString::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c == '/' || c == '.') && i != kept) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // Pushed even when empty, so back() has an element to look at. A folder's own entry, such as
    // "0/visual/", ends in an empty word that is dropped here; an empty name leaves no words.
    words.push_back(word);
    if (words.back().size() < 2) words.pop_back();
    return words;
}

DPanelZipResource::DPanelZipResource(const DString& path) : mPath(path) {
    mArchive = DArchiveCache::Open(path);
    if (!mArchive) DTHROW("The skin panel " + path + " is missing or is no zip archive");
    // The archive cache's lock is held for reading the archive only, never across a decode: panels
    // read ahead on several threads decode side by side.
    try {
        {
            DArchiveCache::Guard guard;
            platform::ZipArchive* zip = ZipOf(mArchive);
            const int64_t count = zip->EntryCount();
            if (count > kMaxEntries)
                DTHROW("The skin panel " + path + " holds more entries than a panel may");
            mRoot = std::make_unique<DPanelEntryNode>(DString(), -1);
            for (int64_t i = 0; i < count; ++i) {
                platform::ZipArchive::EntryInfo info;
                if (!zip->GetEntryInfo(i, info)) continue;
                const DStringList words = EntryWords(DString(info.name));
                DPanelEntryNode* at = mRoot.get();
                // Only the last word gets the entry index: if "0/visual/0.png" is entry 7 and its
                // folders are new, "0" and "visual" get -1 and "0.png" gets 7.
                for (size_t w = 0; w < words.size(); ++w)
                    at = at->FindOrAdd(words[w], w + 1 == words.size() ? i : -1);
            }
        }
        const DPanelEntryNode* backdrop = mRoot->Find("backdrop.nfo");
        if (!backdrop || backdrop->entry < 0)
            DTHROW("The skin panel " + path + " has no backdrop.nfo");
        auto readDescription = [&](const DPanelEntryNode& node) {
            const std::string text = ReadEntry(node.entry, kMaxDescriptionBytes, node.name);
            auto message = DMessage::Make(0);
            try {
                DDictionary::FileTextToMessage(DString(text), message);
            } catch (const DException& e) {
                DTHROW("The skin panel " + path + " has a bad description " + node.name + ": " +
                       e.Text());
            }
            return message;
        };
        mBackdropDescription = readDescription(*backdrop);
        // A top-level name that neither ends in ".nfo" nor starts with "backdrop" becomes a
        // control group and takes the next place in mGroups. Description i is matched with group i
        // by position alone; the names are not compared.
        for (const auto& node : mRoot->children) {
            const DString& name = node->name;
            if (name.EndsWith(".nfo")) {
                if (name == "backdrop.nfo") continue;
                DMessagePtr description = readDescription(*node);
                description->AddString("Name", DString(name.substr(0, name.size() - 4)));
                mDescriptions.push_back(description);
            } else if (name.StartsWith("backdrop")) {
                if (name == "backdrop.png" || name == "backdrop.jpg") {
                    AddBackdrop(node->entry, name);
                    continue;
                }
                // The place in mBackdrops decides an image's number, so the single image comes
                // before the frames: with "visual.jpg" and three frames it is number 1 and they
                // are 2 to 4, if no backdrop was added earlier.
                const DPanelEntryNode* single = node->Find("visual.jpg");
                if (!single) single = node->Find("visual.png");
                if (single) AddBackdrop(single->entry, name + "/" + single->name);
                if (const DPanelEntryNode* visual = node->Find("visual")) {
                    for (const auto& frame : visual->children)
                        AddBackdrop(frame->entry, name + "/visual/" + frame->name);
                }
            } else {
                Group group;
                for (int k = 0; k < 3; ++k) {
                    group.kinds[k] = node->Find(kKindNames[k]);
                    if (!group.kinds[k]) {
                        // A missing folder is replaced by a node without children, so kinds[k] is
                        // never null and ImageCount can use it unchecked. The node is outside the
                        // tree, so mEmptyFolders owns it.
                        mEmptyFolders.push_back(
                            std::make_unique<DPanelEntryNode>(DString(kKindNames[k]), -1));
                        group.kinds[k] = mEmptyFolders.back().get();
                    }
                }
                mGroups.push_back(group);
            }
        }
        // With five descriptions and four groups, mDescriptions[4] is the first one without a
        // partner and is named in the message.
        if (mGroups.size() < mDescriptions.size()) {
            DString missing;
            mDescriptions[mGroups.size()]->FindString("Name", missing);
            DTHROW("The skin panel " + path + " has no images for the control " + missing);
        }
        for (size_t i = 0; i < mDescriptions.size(); ++i) {
            DString name;
            mDescriptions[i]->FindString("Name", name);
            CheckFrames(name, mGroups[i]);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the archive
        // reference has to be given back here.
        DArchiveCache::Close(ZipOf(mArchive));
        mArchive = nullptr;
        throw;
    }
}

DPanelZipResource::~DPanelZipResource() {
    if (mArchive) {
        DArchiveCache::Guard guard;
        DArchiveCache::Close(ZipOf(mArchive));
    }
}

// Takes no archive guard of its own; its caller CheckFrames already holds one.
DString DPanelZipResource::EntryName(int64_t entry) const {
    platform::ZipArchive::EntryInfo info;
    if (entry >= 0 && ZipOf(mArchive)->GetEntryInfo(entry, info)) return DString(info.name);
    return DString();
}

std::string DPanelZipResource::ReadEntry(int64_t entry, uint64_t cap, const DString& what) const {
    DArchiveCache::Guard guard;
    platform::ZipArchive* zip = ZipOf(mArchive);
    platform::ZipArchive::EntryInfo info;
    if (entry < 0 || !zip->GetEntryInfo(entry, info))
        DTHROW("The skin panel " + mPath + " cannot read " + what);
    // Compared before the buffer is made, so the size an entry states cannot ask for more memory
    // than cap.
    if (info.size > cap)
        DTHROW("The skin panel " + mPath +
               " holds an entry over the size cap: " + DString(info.name));
    std::string bytes(size_t(info.size), '\0');
    uint64_t got = 0;
    // A read may return less than asked for: an entry of 1000 bytes that first yields 600 is read
    // on from offset 600. A result of zero or less throws, which also keeps the loop from
    // spinning. An empty entry skips the loop.
    while (got < info.size) {
        const int64_t n = zip->ReadEntry(entry, got, bytes.data() + got, int64_t(info.size - got));
        if (n <= 0) DTHROW("The skin panel " + mPath + " has a broken entry " + DString(info.name));
        got += uint64_t(n);
    }
    return bytes;
}

bool DPanelZipResource::Decode(int64_t entry, DBitmap& out) {
    out.Release();
    std::string bytes;
    // A read failure is logged and becomes false, so LoadImage leaves an empty bitmap instead of
    // throwing, while AddBackdrop turns false into an exception of its own.
    try {
        bytes = ReadEntry(entry, DBitmap::kMaxEncodedBytes, "an image");
    } catch (const DException& e) {
        e.Log();
        return false;
    }
    CountDecode();
    return out.LoadFromMemory(bytes.data(), bytes.size());
}

void DPanelZipResource::AddBackdrop(int64_t entry, const DString& name) {
    DBitmap image;
    if (entry < 0 || !Decode(entry, image))
        DTHROW("The skin panel " + mPath + " has a backdrop image that does not decode: " + name);
    mBackdrops.push_back(image);
}

// Fills group.sizes in step with each kind's children, so that FrameSize can use the frame number
// as index. Mask and special may be empty, visual may not.
void DPanelZipResource::CheckFrames(const DString& control, Group& group) {
    // A header check, not a decode: frames are decoded when a control first shows them.
    if (group.kinds[kVisual]->children.empty())
        DTHROW("The skin panel " + mPath + " has no visual frame 0 for the control " + control);
    DArchiveCache::Guard guard;
    platform::ZipArchive* zip = ZipOf(mArchive);
    for (int k = 0; k < 3; ++k) {
        const DPanelEntryNode* kind = group.kinds[k];
        group.sizes[k].reserve(kind->children.size());
        for (const auto& frame : kind->children) {
            platform::ZipArchive::EntryInfo info;
            unsigned char head[64] = {};
            int width = 0, height = 0;
            const bool ok = frame->entry >= 0 && zip->GetEntryInfo(frame->entry, info) &&
                            info.size <= DBitmap::kMaxEncodedBytes;
            const int64_t n = ok ? zip->ReadEntry(frame->entry, 0, head, sizeof head) : -1;
            // Only the n bytes read are passed on, as an entry may be shorter than head. The
            // product is formed in 64 bits because 70000 by 70000, for example, is 4,900,000,000
            // and does not fit an int.
            if (n <= 0 || !PeekImageSize(head, size_t(n), width, height) ||
                int64_t(width) * height > DBitmap::kMaxPixels) {
                const DString entry = frame->entry >= 0
                                          ? EntryName(frame->entry)
                                          : control + "/" + kind->name + "/" + frame->name;
                DTHROW("The skin panel " + mPath + " has a broken image " + entry);
            }
            group.sizes[k].emplace_back(width, height);
        }
    }
}

void DPanelZipResource::BackdropImage(DBitmap& out, int32_t number) {
    if (number < 1 || size_t(number) > mBackdrops.size()) {
        out.Release();
        return;
    }
    out.ShareFrom(mBackdrops[size_t(number) - 1]);
}

void DPanelZipResource::LoadNamedImage(const DString& name, DBitmap& out) {
    // Follows single children downwards, so a folder can be named as well: "logo" finds
    // "logo/visual/0.png" if it holds nothing else. With two images the walk stops at their
    // folder, which loads nothing when its entry is -1. The result is not cached.
    const DPanelEntryNode* node = mRoot->Find(name);
    if (!node) return;
    while (node->children.size() == 1) node = node->children.front().get();
    if (node->entry >= 0) Decode(node->entry, out);
}

DMessagePtr DPanelZipResource::ControlDescription(int32_t index) const {
    if (index < 0 || size_t(index) >= mDescriptions.size()) return nullptr;
    return mDescriptions[size_t(index)];
}

int32_t DPanelZipResource::ImageCount(int32_t index, int32_t kind) const {
    if (index < 0 || size_t(index) >= mGroups.size() || kind < 0 || kind > 2) return 0;
    return int32_t(mGroups[size_t(index)].kinds[kind]->children.size());
}

void DPanelZipResource::LoadImage(int32_t index, int32_t kind, int32_t frame, DBitmap& out) {
    // Also catches a bad index or kind, for which ImageCount is 0 and no frame number passes. The
    // lookups below index without further checks because of this.
    if (frame < 0 || frame >= ImageCount(index, kind)) {
        out.Release();
        return;
    }
    if (const std::vector<DBitmap>* cached = Cached(index, kind)) {
        out.ShareFrom((*cached)[size_t(frame)]);
        return;
    }
    // mFirstFrames is empty until DecodeFirstFrames has run and stays empty for kSpecial, hence
    // the size test. A first frame that failed to decode is tried again from the archive.
    if (frame == 0 && size_t(index) < mFirstFrames[kind].size() &&
        mFirstFrames[kind][size_t(index)].IsLoaded()) {
        out.ShareFrom(mFirstFrames[kind][size_t(index)]);
        return;
    }
    Decode(mGroups[size_t(index)].kinds[kind]->children[size_t(frame)]->entry, out);
}

namespace {

struct PanelsReadAhead {
    std::mutex lock;
    std::map<DString, DPanelResourcePtr> panels;
};

PanelsReadAhead& ThePanelsReadAhead() {
    static PanelsReadAhead kept;
    return kept;
}

}  // namespace

void DPanelZipResource::DecodeFirstFrames() {
    for (const int32_t kind : {kMask, kVisual}) {
        // One slot per group, so that the place is the control index; a control without a mask
        // keeps an empty bitmap there.
        std::vector<DBitmap> first(mGroups.size());
        for (size_t i = 0; i < mGroups.size(); ++i) {
            if (ImageCount(int32_t(i), kind) > 0) LoadImage(int32_t(i), kind, 0, first[i]);
        }
        mFirstFrames[kind] = std::move(first);
    }
}

std::pair<int, int> DPanelZipResource::FrameSize(int32_t index, int32_t kind, int32_t frame) {
    if (frame < 0 || frame >= ImageCount(index, kind)) return {0, 0};
    return mGroups[size_t(index)].sizes[kind][size_t(frame)];
}

DPanelResourcePtr LoadPanelZip(const DString& path) {
    {
        PanelsReadAhead& kept = ThePanelsReadAhead();
        std::lock_guard<std::mutex> guard(kept.lock);
        auto found = kept.panels.find(path);
        if (found != kept.panels.end()) {
            // Moved out and erased under one lock, so two callers with the same path cannot share
            // a panel: the second finds nothing and reads the archive itself.
            DPanelResourcePtr panel = std::move(found->second);
            kept.panels.erase(found);
            return panel;
        }
    }
    return std::make_shared<DPanelZipResource>(path);
}

std::vector<DString> ReadPanelsAhead(const DStringList& paths) {
    // Both lists get their full size before a thread starts, and a thread writes only to slots it
    // has claimed, so they need no lock.
    std::vector<DString> refusals(paths.size());
    std::vector<std::shared_ptr<DPanelZipResource>> read(paths.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // next++ gives out each index once: with three paths the threads share 0, 1 and 2, and a
        // thread that draws 3 or more stops.
        for (size_t i = next++; i < paths.size(); i = next++) {
            // An exception that left a helper's thread function would end the process, so failures
            // become text for the caller.
            try {
                read[i] = std::make_shared<DPanelZipResource>(paths[i]);
                read[i]->DecodeFirstFrames();
            } catch (const DException& e) {
                refusals[i] = e.Text();
            } catch (const std::exception& e) {
                refusals[i] = "The skin panel " + paths[i] + " cannot be read: " + e.what();
            }
        }
    };
    // The processors this process may run on (a pinned run has fewer than the machine).
    const size_t threads =
        std::min<size_t>(paths.size(), size_t(std::clamp(platform::UsableProcessors(), 1, 8)));
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread works too: three paths and six usable processors
    // give three threads, two of them helpers. Without paths no helper starts and work returns at
    // once.
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: this thread reads what they would have
        }
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it goes on;
    // joining also makes their results visible here.
    for (std::thread& helper : helpers) helper.join();
    PanelsReadAhead& kept = ThePanelsReadAhead();
    std::lock_guard<std::mutex> guard(kept.lock);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (read[i]) kept.panels[paths[i]] = std::move(read[i]);
    }
    return refusals;
}

void DropPanelsReadAhead() {
    // Declared outside the block, so the panels are destroyed after the lock is released and
    // LoadPanelZip does not wait while their archives close.
    std::map<DString, DPanelResourcePtr> dropped;
    {
        PanelsReadAhead& kept = ThePanelsReadAhead();
        std::lock_guard<std::mutex> guard(kept.lock);
        dropped.swap(kept.panels);
    }
}

const DStringList& SkinPanelNames() {
    static const DStringList names = {"riff_recorder.zip",
                                      "riff_layer.zip",
                                      "riff_list.zip",
                                      "song_layers.zip",
                                      "riffbrick.zip",
                                      "song.zip",
                                      "drummer.zip",
                                      "metronome.zip",
                                      "rexplayer.zip",
                                      "rewire.zip",
                                      "backuppreset.zip",
                                      "effects_presets.zip",
                                      "ploxen.zip",
                                      "snarecord.zip",
                                      "galevane.zip",
                                      "Ninefold.zip",
                                      "vastbarge.zip",
                                      "endurel.zip",
                                      "unrivo.zip",
                                      "input_monitor_closed.zip",
                                      "input_monitor_open.zip",
                                      "help.zip",
                                      "selector_bar.zip",
                                      "selector_button.zip",
                                      "jamtether_register.zip",
                                      "jamtether_top.zip",
                                      "jamtether_item.zip",
                                      "jamtether_item_alternate.zip",
                                      "jamtether_chat_musicians.zip",
                                      "jamtether_chat_text_enter.zip",
                                      "jamtether_chat_top.zip",
                                      "jamtether_chat_item.zip",
                                      "jamtether_chat_my_item.zip"};
    return names;
}

}  // namespace quillfen
