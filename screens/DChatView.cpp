/*
 * Lays out the chat's panels and turns the messages it is handed into bubbles, musician rows and
 * outgoing lines. AttachedToWindow builds the panels once, and mItemList, made last, tells the
 * other methods that they exist. Handle is the entry point: it frees the items removed earlier,
 * changes the lists according to the message, then looks for text typed in the entry line. A
 * removed item passes to mRemoved rather than being deleted on the spot, and mNextItemTop keeps
 * the place where the next bubble goes.
 */
#include "screens/DChatView.h"

#include <algorithm>

#include "core/DException.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "screens/DChatItem.h"

namespace quillfen {

DChatView::DChatView(const DString& name, const DRect& frame, const DString& panelFolder)
    : DView(name, frame), mFolder(panelFolder) {
    AddChild(&mTextEntry);
    mTextEntry.AddTarget(this);
}

// mTextEntry is a member and is destroyed before the base class part, so it has to leave the
// children first.
DChatView::~DChatView() { RemoveChild(&mTextEntry); }

// A panel that fails to load is logged and becomes a null resource, so the exception does not
// leave the view half built.
DPanelResourcePtr DChatView::Panel(const DString& zip) {
    try {
        return SkinPanel(mFolder, zip);
    } catch (const DException& e) {
        e.Log();
        return nullptr;
    }
}

void DChatView::AttachedToWindow() {
    if (mItemList) return;
    mMusiciansPanel = new DPanelView("musicians", Panel("jamtether_chat_musicians.zip"));
    mTextPanel = new DPanelView("text_enter", Panel("jamtether_chat_text_enter.zip"));
    mTextPanel->SetLabelStyle(0, false, "AauxMedium", -1, {0, 0, 0, 255});
    mTextPanel->AddLabelWithOptions("textenter", "textenter", true,
                                    DLabel::kKeepEditing | DLabel::kEntryLine | DLabel::kNoEllipsis,
                                    DString(), 128);
    mTopPanel = new DPanelView("chat_top", Panel("jamtether_chat_top.zip"));
    AddView(mTopPanel);
    AddView(mMusiciansPanel);
    AddView(mTextPanel);
    mTextPanel->Watch(this);
    // With a frame 400 high, a top panel of 20 and an entry panel of 10, the entry panel sits at
    // 389.8 and the list runs from 20 to 389.6, which leaves 0.2 free above and below the entry
    // panel.
    const DRect frame = Frame();
    const float topHeight = mTopPanel->Frame().height;
    const float musiciansWidth = mMusiciansPanel->Frame().width;
    const float entryHeight = mTextPanel->Frame().height;
    mTextPanel->SetPosition(musiciansWidth, frame.height - (entryHeight + 0.2f));
    mMusiciansPanel->SetPosition(0, topHeight);
    // Beside the musicians column, as far as the chat view's right edge (no further: the page
    // ends there).
    mItemList = new DView("chatitems",
                          {musiciansWidth, topHeight, std::max(0.0f, frame.width - musiciansWidth),
                           std::max(0.0f, frame.height - (topHeight + entryHeight + 0.4f))});
    mItemList->SetObserving(false, true);
    AddView(mItemList);
}

// A target of another kind gives null, and Handle then sends no typed text.
void DChatView::TargetChanged() { mChatNode = dynamic_cast<DChatNode*>(Target()); }

void DChatView::ScrollToEnd() {
    if (mChatItems.empty() || !mItemList) return;
    mItemList->ScrollTo(0, mNextItemTop);
    mItemList->Invalidate();
    Invalidate();
}

void DChatView::FocusTextEntry() {
    if (!mTextPanel) return;
    if (auto* label = dynamic_cast<DLabel*>(mTextPanel->Control("textenter")))
        label->SetActive(true);
}

// Items are added only once the panels exist, so a filled list means that the panel it is taken
// from is there; before that both loops are empty.
void DChatView::ClearItems() {
    for (DChatItem* item : mChatItems) {
        mItemList->RemoveView(item);
        mRemoved.emplace_back(item);
    }
    for (DMusicianItem* item : mMusicians) {
        mMusiciansPanel->RemoveView(item);
        mRemoved.emplace_back(item);
    }
    mChatItems.clear();
    mMusicians.clear();
    mNextItemTop = 0;
    Invalidate();
}

void DChatView::AddChatItem(const DMessagePtr& message) {
    DString creator;
    message->FindString("creator", creator);
    DCollaborationTrackerClient* client = TheTrackerClient();
    const bool own = creator == (client ? client->UserName() : DString());
    DPanelResourcePtr& resource = own ? mOwnItemResource : mItemResource;
    // Each of the two resources is loaded at its first use and then shared by later items. One
    // that came back null is tried again with the next line.
    if (!resource) resource = Panel(own ? "jamtether_chat_my_item.zip" : "jamtether_chat_item.zip");
    auto* item = new DChatItem("chat item", own, resource, message);
    // The item is added before its height is read, because it grows to fit its lines when it is
    // attached.
    mItemList->AddView(item);
    item->SetPosition(0, mNextItemTop);
    mNextItemTop += item->Frame().height;
    mChatItems.push_back(item);
    // The 201st line sends the oldest 50 away and leaves 151, so the next clearing comes 50 lines
    // later.
    if (mChatItems.size() > kMaxChatItems) {
        const auto dropped = mChatItems.begin() + std::ptrdiff_t(kChatItemsDropped);
        for (auto it = mChatItems.begin(); it != dropped; ++it) {
            mItemList->RemoveView(*it);
            mRemoved.emplace_back(*it);
        }
        mChatItems.erase(mChatItems.begin(), dropped);
        // The kept items move up to fill the gap, and mNextItemTop is counted afresh from their
        // heights, which differ with the number of lines.
        mNextItemTop = 0;
        for (DChatItem* kept : mChatItems) {
            kept->SetPosition(0, mNextItemTop);
            mNextItemTop += kept->Frame().height;
        }
    }
    const DRect list = mItemList->Frame();
    // The list's frame grows with its content but does not shrink here.
    mItemList->SetFrame({list.left, list.top, list.width, std::max(list.height, mNextItemTop)});
    ScrollToEnd();
}

void DChatView::AddMusician(const DMessagePtr& message) {
    if (!mItemResource) mItemResource = Panel("jamtether_chat_item.zip");
    auto* item = new DMusicianItem("testing", mItemResource, message);
    mMusiciansPanel->AddView(item);
    // The count is taken before the item joins the vector, so the third musician goes two heights
    // down.
    item->SetPosition(0, item->Frame().height * float(mMusicians.size()));
    mMusicians.push_back(item);
    Invalidate();
}

void DChatView::PlaceMusicians() {
    for (size_t i = 0; i < mMusicians.size(); ++i)
        mMusicians[i]->SetPosition(0, mMusicians[i]->Frame().height * float(i));
}

void DChatView::RemoveMusician(const DMessagePtr& message) {
    DString name;
    message->FindString("musician", name);
    // Every row with this name goes, not just the first; erase returns the following row, so the
    // iterator moves on only when nothing was removed.
    for (auto it = mMusicians.begin(); it != mMusicians.end();) {
        if ((*it)->Musician() == name) {
            mMusiciansPanel->RemoveView(*it);
            mRemoved.emplace_back(*it);
            it = mMusicians.erase(it);
        } else {
            ++it;
        }
    }
    PlaceMusicians();
    Invalidate();
}

void DChatView::Handle(DMessagePtr message) {
    if (!message) return;
    // Items taken out while an earlier message was handled are no longer in use.
    mRemoved.clear();
    // Until the panels are built there is nowhere to put items, so these messages change nothing
    // in the lists.
    if (mItemList) {
        switch (message->What()) {
            case kClientInformation:
                ClearItems();
                break;
            case kChatLine:
                AddChatItem(message);
                break;
            case kMusicianEntered:
                AddMusician(message);
                break;
            case kMusicianLeft:
                RemoveMusician(message);
                break;
            default:
                break;
        }
    }
    DString typed;
    // The typed text is recognised by the entry node's own path as the key. An empty text is not
    // sent.
    if (message->FindString(mTextEntry.Path(), typed) && !typed.empty() && mChatNode) {
        // The bridge that owns the chat node sends the line.
        DNode* owner = mChatNode->Parent();
        while (owner && !dynamic_cast<DNetworkLooper*>(owner)) owner = owner->Parent();
        SendChatMessage(typed, dynamic_cast<DNetworkLooper*>(owner));
    }
    // This comes last because the move gives the message away; the base class gets the handled
    // messages too.
    DView::Handle(std::move(message));
}

}  // namespace quillfen
