#pragma once
// A skin panel: a backdrop (one or several numbered images) with a description, and for every
// control a description plus three kinds of image frames (0 mask, 1 special, 2 visual). The
// i-th control description belongs to control index i.
//
// DPanelZipResource reads the zip form through the core's archive layer: every description and
// backdrop image when it is made, control frames on demand, each frame decoded once and then
// shared (Images, ReleaseImages). LoadPanelZip refuses, with an exception whose text names the
// archive and the entry, anything a panel could not be built from: a missing or unreadable
// archive, a missing "backdrop.nfo", a description that is not meta text, a backdrop or a frame
// that is not an image, a control without visual frame 0 or without images at all, and entries
// over the size caps. A panel is therefore either whole at start-up or not there.
//
// Archive format: entry names are cut into words at "/" and "." (the character four places
// before the end stays in its word, so "0.png" and "backdrop.nfo" are one word; a last word of
// fewer than two characters is dropped) and kept as a tree in archive order. At the top level:
// "backdrop.nfo"; "backdrop.png" or "backdrop.jpg", or a "backdrop" folder with "visual.jpg" (or
// "visual.png") and the frames of "visual"; one "N.nfo" per control and a folder N with "mask",
// "special" and "visual" frame folders. Descriptions and control folders pair in archive order.
//
// Threads: a resource is made and used on one window's thread (or the thread building its panel
// before the panel is shown, or a start-up thread reading it ahead, which hands it over once);
// archive reads take the archive cache's lock.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/DMessage.h"
#include "core/DString.h"
#include "ui/framework/DBitmap.h"

namespace quillfen {

class DGraphicsContext;

class DPanelResource {
public:
    enum ImageKind : int32_t { kMask = 0, kSpecial = 1, kVisual = 2 };

    DPanelResource() = default;
    virtual ~DPanelResource();
    DPanelResource(const DPanelResource&) = delete;
    DPanelResource& operator=(const DPanelResource&) = delete;

    virtual DMessagePtr BackdropDescription() const = 0;
    // Backdrop images count from 1; another number leaves the bitmap empty.
    virtual void BackdropImage(DBitmap& out, int32_t number) = 0;
    virtual int32_t BackdropCount() const = 0;
    // An image by its top-level name; the base leaves the bitmap empty.
    virtual void LoadNamedImage(const DString& name, DBitmap& out) {}
    virtual int32_t ControlCount() const = 0;
    // Null for an index outside the descriptions.
    virtual DMessagePtr ControlDescription(int32_t index) const = 0;
    // 0 for an index or kind that has no images.
    virtual int32_t ImageCount(int32_t index, int32_t kind) const = 0;
    // Shares the cached frame when there is one, else decodes it; an index, kind or frame
    // outside the images leaves the bitmap empty.
    virtual void LoadImage(int32_t index, int32_t kind, int32_t frame, DBitmap& out) = 0;
    // The frame's size in pixels, {0, 0} when it has none; decodes it only where the size is not
    // known otherwise.
    virtual std::pair<int, int> FrameSize(int32_t index, int32_t kind, int32_t frame);
    virtual void ReleaseImages(int32_t index, int32_t kind);
    // Decodes every frame of the control and kind into the cache, once.
    virtual void Images(int32_t index, int32_t kind);
    // Images; drawing then only switches decoded images, whatever the context.
    virtual void PrepareImages(int32_t index, int32_t kind,
                               const std::shared_ptr<DGraphicsContext>& context);

    // Frames decoded from the archive so far (for the tests of the cache).
    int64_t DecodeCount() const { return mDecodes; }

protected:
    // The cached frames of a control and kind, or null when none are cached.
    const std::vector<DBitmap>* Cached(int32_t index, int32_t kind) const;
    void CountDecode() { ++mDecodes; }

private:
    using Frames = std::unique_ptr<std::vector<DBitmap>>;
    std::vector<Frames> mCache[3];
    int64_t mDecodes = 0;
};

using DPanelResourcePtr = std::shared_ptr<DPanelResource>;

class DPanelEntryNode;

class DPanelZipResource : public DPanelResource {
public:
    // Caps on what one panel archive may hold.
    static constexpr int64_t kMaxEntries = 20000;
    static constexpr uint64_t kMaxDescriptionBytes = 256u << 10;

    // Reads the archive's descriptions and backdrop images and checks every frame's image header;
    // throws (see the file comment) when the panel could not be built from it.
    explicit DPanelZipResource(const DString& path);
    ~DPanelZipResource() override;

    const DString& ArchivePath() const { return mPath; }
    DMessagePtr BackdropDescription() const override { return mBackdropDescription; }
    void BackdropImage(DBitmap& out, int32_t number) override;
    int32_t BackdropCount() const override { return int32_t(mBackdrops.size()); }
    void LoadNamedImage(const DString& name, DBitmap& out) override;
    int32_t ControlCount() const override { return int32_t(mDescriptions.size()); }
    DMessagePtr ControlDescription(int32_t index) const override;
    int32_t ImageCount(int32_t index, int32_t kind) const override;
    void LoadImage(int32_t index, int32_t kind, int32_t frame, DBitmap& out) override;
    // From the image header, read when the panel was made.
    std::pair<int, int> FrameSize(int32_t index, int32_t kind, int32_t frame) override;

    // The words an entry name is cut into (see the file comment).
    static DStringList EntryWords(const DString& name);

    // Decodes frame 0 of every control's mask and visual, which nearly every control shows or
    // hit-tests as it is built; LoadImage then shares them. Panels read ahead do this on their
    // reading thread, so that the window building them decodes little of its own.
    void DecodeFirstFrames();

private:
    struct Group {
        const DPanelEntryNode* kinds[3] = {nullptr, nullptr, nullptr};
        std::vector<std::pair<int, int>> sizes[3];  // of each frame, from its header
    };
    std::string ReadEntry(int64_t entry, uint64_t cap, const DString& what) const;
    bool Decode(int64_t entry, DBitmap& out);
    void AddBackdrop(int64_t entry, const DString& name);
    void CheckFrames(const DString& control, Group& group);
    DString EntryName(int64_t entry) const;

    DString mPath;
    void* mArchive = nullptr;  // the archive cache's object, one reference held
    std::unique_ptr<DPanelEntryNode> mRoot;
    std::vector<std::unique_ptr<DPanelEntryNode>> mEmptyFolders;
    DMessagePtr mBackdropDescription;
    std::vector<DMessagePtr> mDescriptions;
    std::vector<DBitmap> mBackdrops;
    std::vector<Group> mGroups;
    std::vector<DBitmap> mFirstFrames[3];  // by kind, then control (DecodeFirstFrames)
};

// The panel of the zip archive at path; throws DException naming the file when it cannot be read.
// A panel read ahead for the path is handed out instead, to the first caller only: from then on
// it belongs to that caller's thread like any panel made there.
DPanelResourcePtr LoadPanelZip(const DString& path);

// Reads the panels at paths on several threads at once, and keeps every one that could be read
// for LoadPanelZip: start-up reads each panel once to check it, and the screens are then built
// from what it read. For each path in order: the text of the exception that refused the panel,
// empty when it was read.
std::vector<DString> ReadPanelsAhead(const DStringList& paths);
// Lets go of the panels read ahead that no one has taken.
void DropPanelsReadAhead();

// The panel archives that the screens load by name from the folder of the window's width (the
// collaboration views' own archives besides).
const DStringList& SkinPanelNames();

}  // namespace quillfen
