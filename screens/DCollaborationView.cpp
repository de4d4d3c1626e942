/*
 * Shows the collaborations of the current channel as a list of rows and keeps it fresh.
 * DCollaborationView asks the tracker for a refresh when the channel or the search changes and
 * again every so many timer ticks; ResourceReceived then replaces all rows. Each
 * DCollaborationItem turns its message into texts and buttons when it is attached, and asks the
 * riff bridge who the user is to choose its join button. Replaced rows wait in mRemoved until the
 * next tick.
 */
#include "screens/DCollaborationView.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>

#include "audio/riffs/DRiffBridge.h"
#include "core/DException.h"
#include "net/DNetworkLooper.h"
#include "ui/controls/DJoinButton.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/framework/DGraphicsContext.h"

namespace quillfen {

namespace {

// Drops spaces, quotes and punctuation alike: " dj_k-9 " gives "djk9". The cast keeps bytes above
// 127 from reaching isalnum as negative numbers, which it does not allow.
DString CollabLettersAndDigits(const DString& text) {
    DString kept;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) kept.push_back(c);
    return kept;
}

// Empty tokens are kept, so "a,,b" gives three and an empty text gives one. Callers therefore test
// for an empty text before they count.
DStringList CollabSplit(const DString& text) {
    DStringList tokens(1);
    for (char c : text) {
        if (c == ',')
            tokens.emplace_back();
        else
            tokens.back().push_back(c);
    }
    return tokens;
}

DString CollabItemString(const DMessagePtr& item, const char* key) {
    DString value;
    if (item) item->FindString(key, value);
    return value;
}

const DColor kCollabTextColor{43, 26, 24, 255};

DRect CollabControlRect(const DPanelView& panel, const char* name) {
    DRect r;
    panel.ControlBounds(r, name);
    return panel.Context() ? panel.Context()->UnscaleRect(r) : r;
}

}  // namespace

// Looks for the network looper from the riff bridge upwards, the bridge itself included. The lock
// is held over the walk and both questions, and the name returned is made before it is released.
// With no bridge, or one not connected, the name is empty.
DString ConnectedCollaborationUser(bool& connected) {
    std::shared_lock<std::shared_mutex> standing(RiffBridgeLifeLock());
    DNode* node = TheRiffBridge();
    while (node && !dynamic_cast<DNetworkLooper*>(node)) node = node->Parent();
    auto* bridge = dynamic_cast<DNetworkLooper*>(node);
    connected = bridge && bridge->IsConnected();
    return connected ? bridge->UserName() : DString();
}

bool CollaborationBridgeConnected() {
    bool connected = false;
    ConnectedCollaborationUser(connected);
    return connected;
}

// ---------------------------------------------------------------------------------------------
// One collaboration

DCollaborationItem::DCollaborationItem(const DString& name, DPanelResourcePtr resource,
                                       DMessagePtr item)
    : DMessagePanel(name, std::move(resource), item), mItem(std::move(item)) {}

// Also reports the number of active musicians and whether the bridge's user is among them, which
// JoinText needs. For active "anna,ben" and contributors "anna,ben,carl,dora,emma,fred" the result
// is "Active: anna, ben   Contributors: anna, ben, carl, dora, emma...".
DString DCollaborationItem::InfoText(const DString& active, const DString& contributors,
                                     const DString& bridgeUser, int& activeCount, bool& userIn) {
    DString info = "Active: ";
    activeCount = 0;
    userIn = false;
    if (!active.empty()) {
        const DStringList tokens = CollabSplit(active);
        // The count is of tokens, so one without a letter or digit counts although it is not
        // shown.
        activeCount = int(tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            const DString name = CollabLettersAndDigits(tokens[i]);
            if (name.empty()) continue;
            if (!bridgeUser.empty() && name == bridgeUser) userIn = true;
            info += name;
            if (i + 1 < tokens.size()) info += ", ";
        }
    } else {
        info += "None";
    }
    info += "   Contributors: ";
    if (!contributors.empty()) {
        const DStringList tokens = CollabSplit(contributors);
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].size() <= 2) continue;
            const DString name = CollabLettersAndDigits(tokens[i]);
            if (name.size() <= 2) continue;
            info += name;
            // The more musicians are active, the fewer contributors are listed: with 2 active the
            // list ends at token index 4. The index counts skipped tokens too.
            if (int(i) >= 6 - activeCount) {
                info += "...";
                break;
            }
            if (i + 1 < tokens.size()) info += ", ";
        }
        // A separator is left hanging when the tokens after the last shown name were skipped.
        if (info.EndsWith(", ")) info.resize(info.size() - 2);
    } else {
        info += "None";
    }
    return info;
}

// At most three genres are shown, each with a capital first letter; tokens of one or two
// characters are passed over. "rock,x,jazz funk" gives "Genres: Rock, Jazzfunk".
DString DCollaborationItem::GenresText(const DString& style) {
    DString genres;
    int count = 0;
    if (!style.empty()) {
        for (const DString& token : CollabSplit(style)) {
            if (token.size() <= 2) continue;
            DString genre = CollabLettersAndDigits(token);
            if (genre.size() <= 2) continue;
            genre[0] = char(std::toupper(static_cast<unsigned char>(genre[0])));
            if (!genres.empty()) genres += ", ";
            genres += genre;
            if (++count == 3) break;
        }
    }
    // A kept genre has at least three characters, so a shorter text means that none was kept.
    if (genres.size() < 3) genres = "None";
    if (genres.size() > kGenresLength) genres = genres.substr(0, kGenresLength) + "...";
    return "Genres: " + genres;
}

// A title of exactly kTitleLength characters stays whole, and the creator's name is not shortened.
DString DCollaborationItem::TitleText(const DString& title, const DString& creator) {
    const DString shown =
        title.size() > kTitleLength ? DString(title.substr(0, kTitleLength)) + "..." : title;
    return shown + " by " + creator;
}

// FULL goes before IN NOW, so a user who is inside a full collaboration sees FULL.
DString DCollaborationItem::JoinText(int activeCount, bool userIn) {
    if (activeCount >= kFullAt) return "FULL";
    return userIn ? "IN NOW" : "JOIN";
}

void DCollaborationItem::AttachedToWindow() {
    DMessagePanel::AttachedToWindow();
    if (mBuilt) return;
    mBuilt = true;
    const DRect frame = Frame();
    // The button is 5 wide and ends 0.4 before the right edge: in a frame of 80 by 10 it starts at
    // 74.6 and is 4.8 high.
    const DRect joinFrame{frame.width - 0.4f - 5, 0.2f, 5, (frame.height - 0.4f) * 0.5f};
    const DString title = CollabItemString(mItem, "title");
    const DString url = CollabItemString(mItem, "url");
    bool connected = false;
    const DString bridgeUser = ConnectedCollaborationUser(connected);
    int activeCount = 0;
    bool userIn = false;
    // This must run before JoinText, as it fills activeCount and userIn.
    const DString info =
        InfoText(CollabItemString(mItem, "activeMusicians"),
                 CollabItemString(mItem, "contributors"), bridgeUser, activeCount, userIn);

    auto link = DMessage::Make(kCommandMessage);
    link->AddString("CommandValue", "launchlinkurl");
    link->AddString("url", url);
    DRect titleRect = CollabControlRect(*this, "Title");
    titleRect.width += 11;
    auto* titleButton = new DTextButton("title", titleRect,
                                        TitleText(title, CollabItemString(mItem, "creator")), link);
    titleButton->backgroundColor = backgroundColor;
    titleButton->SetColor(kCollabTextColor);
    titleButton->SetHighlightColor({75, 72, 37, 255});
    titleButton->font.SetFamily("AauxBold");
    titleButton->font.SetSize(1.3f);
    AddView(titleButton);

    DRect styleRect = CollabControlRect(*this, "Style");
    styleRect.left -= 16;
    styleRect.width += 10;
    auto* style = new DTextButton("style", styleRect, GenresText(CollabItemString(mItem, "style")),
                                  DString());
    style->SetColor(kCollabTextColor);
    style->font.SetFamily("AauxBold");
    style->font.SetSize(1.2f);
    style->SetDisabled(true);
    AddView(style);

    auto* notes = new DTextButton("notes", CollabControlRect(*this, "Notes"), info, link);
    notes->SetColor(kCollabTextColor);
    notes->font.SetFamily("AauxMedium");
    notes->font.SetSize(1.2f);
    notes->SetDisabled(true);
    AddView(notes);

    const DString joinText = JoinText(activeCount, userIn);
    DJoinButton* join = nullptr;
    // Only a collaboration that can be joined gets a button with the open command; the other two
    // texts are labels on a disabled button without one.
    if (joinText == "JOIN") {
        auto open = DMessage::Make(kCommandMessage);
        open->AddString("url", url);
        open->AddString("CommandValue", "open");
        join = new DJoinButton("open", joinFrame, joinText, open);
    } else {
        join = new DJoinButton("open", joinFrame, joinText, DString());
        join->SetDisabled(true);
    }
    join->backgroundColor = backgroundColor;
    join->font.SetFamily("AauxMedium");
    join->font.SetSize(1.2f);
    AddView(join);
    // The item may have been given its target before these children existed, so it is passed on to
    // them now.
    TargetChanged();
}

void DCollaborationItem::TargetChanged() {
    for (DView* child : Subviews())
        if (child) child->Watch(Target());
}

// ---------------------------------------------------------------------------------------------
// The list

DCollaborationView::DCollaborationView(const DString& name, const DRect& frame,
                                       const DString& panelFolder)
    : DView(name, frame), mMinimumHeight(frame.height) {
    paintsBackground = true;
    // Loading stops at the first failure, so one or both resources may stay null; the list is
    // still built, and its rows are then made with a null resource.
    try {
        mEvenResource = SkinPanel(panelFolder, "jamtether_item.zip");
        mOddResource = SkinPanel(panelFolder, "jamtether_item_alternate.zip");
    } catch (const DException& e) {
        e.Log();
    }
}

// Leaving the tracker's targets is the node's own clean-up.
DCollaborationView::~DCollaborationView() { mRemoved.clear(); }

void DCollaborationView::AttachedToWindow() {
    if (mBuilt) return;
    mBuilt = true;
    SetViewTimer(true);
    SetObserving(false, true);
}

// The first tracker client found is kept for good and later targets do not replace it, so the view
// joins its targets once. The rows follow the present target each time.
void DCollaborationView::TargetChanged() {
    if (!mTracker) {
        mTracker = dynamic_cast<DCollaborationTrackerClient*>(Target());
        if (mTracker) mTracker->AddTarget(this);
    }
    for (DCollaborationItem* item : mItems) item->Watch(Target());
}

void DCollaborationView::ClearItems() {
    for (DCollaborationItem* item : mItems) {
        RemoveView(item);
        item->Condemn(true);
        // Freed at the next timer tick: a clear may come from inside the tracker's notice round,
        // which still holds the item among the targets it is going through.
        mRemoved.emplace_back(item);
    }
    mItems.clear();
    SetHeight(mMinimumHeight);
}

// The refresh is posted to the tracker to run there instead of being called from this thread, and
// it carries this view's path as its argument.
void DCollaborationView::RequestRefresh() {
    if (!mTracker) return;
    auto argument = DMessage::Make(0);
    argument->AddString("collabviewpath", Path());
    PostMessage(mTracker,
                MakeRunFunctionMessage(
                    mTracker, &DCollaborationTrackerClient::RefreshCurrentChannel, argument));
}

void DCollaborationView::Handle(DMessagePtr message) {
    HandleResourceMessage(message);
    DView::Handle(std::move(message));
}

// A new channel or search empties the list at once, so old rows are not shown while the refresh is
// under way. The "Chat" channel leaves the rows as they are. Other notices only repaint, the
// parent included.
void DCollaborationView::Notify(DMessagePtr message) {
    if (!message) return;
    DString value;
    if (mTracker && message->FindString(mTracker->ChannelNamePath(), value)) {
        if (value == "Chat") return;
        ClearItems();
        Invalidate();
        RequestRefresh();
    } else if (mTracker && message->FindString(mTracker->SearchPath(), value)) {
        ClearItems();
        Invalidate();
        RequestRefresh();
    } else {
        Invalidate();
        if (ParentView()) ParentView()->Invalidate();
    }
}

void DCollaborationView::TimerTick() {
    // This comes before the early returns, so a hidden view also frees its removed rows.
    mRemoved.clear();
    if (!IsShown() || (ParentView() && !ParentView()->IsShown())) return;
    if (CollaborationBridgeConnected()) return;
    // Ticks count only while the view is shown and the bridge is not connected. The count restarts
    // at 1, so the next refresh comes kRefreshTicks - 1 ticks later.
    if (++mTicks % kRefreshTicks == 0) {
        RequestRefresh();
        mTicks = 1;
    }
}

void DCollaborationView::ResourceReceived(const DString&, DMessagePtr,
                                          const std::list<DMessagePtr>& items) {
    ClearItems();
    // The list has arrived, even if it is empty, so "Loading..." is no longer drawn.
    mLoading = false;
    size_t i = 0;
    for (const DMessagePtr& message : items) {
        // Rows alternate between the two panels by index, starting with the even one.
        auto* item = new DCollaborationItem("collaboration: " + DString(std::to_string(i)),
                                            i % 2 == 0 ? mEvenResource : mOddResource, message);
        AddView(item);
        if (Target()) item->Watch(Target());
        mItems.push_back(item);
        item->SetPosition(0, float(i) * item->Frame().height);
        ++i;
    }
    const float unit = mItems.empty() ? 4.0f : mItems.back()->Frame().height;
    const float count = float(mItems.size());
    // A list that outgrows the minimum gets one spare row: ten rows of 4 with a minimum of 30 make
    // 44. An empty list has a count of 0 and falls back to the minimum whatever the unit.
    SetHeight(count * unit > mMinimumHeight ? (count + 1) * unit : mMinimumHeight);
    // Fresh rows put off the next timed refresh, whatever asked for this one.
    mTicks = 1;
    Invalidate();
}

void DCollaborationView::DrawBackground(const DRect&) {
    if (!mLoading) return;
    // The font belongs to the view, so the large size is set for this one text and then taken
    // back.
    const DFont kept = font;
    font.SetSize(5);
    DrawText("Loading...", Bounds(), true, 0);
    font = kept;
}

}  // namespace quillfen
