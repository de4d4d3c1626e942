#pragma once
// The chat face of the link view: the musicians present on the left, the chat lines as speech
// bubbles in a scrolling list, and an entry line whose text goes out as a chat message. It
// watches the riff bridge's chat node, which hands it the server's chat (1160), presence (1161
// entered, 1162 left) and client information (1140: a collaboration was joined, the view
// empties).
//
// Threads: the window's thread; the chat node only forwards, on the bridge's looper, and its
// messages reach the view as posts. The lines typed go out through the bridge that owns the chat
// node (SendChatMessage).

#include <vector>

#include "core/DStringNode.h"
#include "ui/controls/DPanelView.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DChatItem;
class DChatNode;
class DMusicianItem;

class DChatView : public DView {
public:
    enum : int32_t {
        kClientInformation = 1140,
        kChatLine = 1160,
        kMusicianEntered = 1161,
        kMusicianLeft = 1162,
    };
    // Chat lines shown at most: the latest ones. A session's talk is far less; a server that
    // floods the chat must not grow the view (each line is a panel with its images) without end.
    // Past the limit the oldest quarter goes at once, so the list is laid out again once every
    // so many lines rather than for each.
    static constexpr size_t kMaxChatItems = 200;
    static constexpr size_t kChatItemsDropped = kMaxChatItems / 4;

    // The panels come from the skin folder given (with its trailing "/").
    DChatView(const DString& name, const DRect& frame, const DString& panelFolder);
    ~DChatView() override;

    void ScrollToEnd();
    void FocusTextEntry();
    void ClearItems();

    DChatNode* ChatNode() const { return mChatNode; }
    DStringNode& TextEntry() { return mTextEntry; }
    const std::vector<DChatItem*>& ChatItems() const { return mChatItems; }
    const std::vector<DMusicianItem*>& MusicianItems() const { return mMusicians; }
    DView* ChatItemList() const { return mItemList; }
    DPanelView* TextEntryPanel() const { return mTextPanel; }
    float NextItemTop() const { return mNextItemTop; }

    void Handle(DMessagePtr message) override;
    void AttachedToWindow() override;
    void DrawBackground(const DRect&) override {}
    void TargetChanged() override;

private:
    DPanelResourcePtr Panel(const DString& zip);
    void AddChatItem(const DMessagePtr& message);
    void AddMusician(const DMessagePtr& message);
    void RemoveMusician(const DMessagePtr& message);
    void PlaceMusicians();

    DString mFolder;
    DPanelResourcePtr mItemResource, mOwnItemResource;
    float mNextItemTop = 0.0f;
    DStringNode mTextEntry{"textenter", ""};
    DChatNode* mChatNode = nullptr;
    DPanelView* mTextPanel = nullptr;
    DPanelView* mMusiciansPanel = nullptr;
    DPanelView* mTopPanel = nullptr;
    DView* mItemList = nullptr;
    std::vector<DChatItem*> mChatItems;
    std::vector<DMusicianItem*> mMusicians;
    // Items taken out of the view, freed with it (a view may still be on its way out).
    std::vector<std::unique_ptr<DView>> mRemoved;
};

}  // namespace quillfen
