/*
 * Builds the login, top-bar, collaboration and chat views once, on the first attachment to a
 * window, and afterwards shows or hides them. Notify turns notices from the tracker client and
 * about the collaboration bridge into a state; SetState stores it, matches the four views to it
 * and points the alias node at the scroller of the active panel. SetState touches the views only
 * once they are built and while this view is shown, so Shown applies the stored state again.
 */
#include "screens/DLinkView.h"

#include "audio/riffs/DRiffBridge.h"
#include "core/DException.h"
#include "net/DCollaborationBridge.h"
#include "net/DCollaborationTrackerClient.h"
#include "ui/controls/DControlCreator.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "ui/controls/DTextControl.h"
#include "screens/DChatView.h"
#include "screens/DCollaborationView.h"

namespace quillfen {

namespace {

const DColor kLinkBlack{0, 0, 0, 255};
const DColor kLinkWhite{255, 255, 255, 255};

// The program's collaboration bridge (null before the application made it).
DCollaborationBridge* LinkCollaborationBridge() {
    // Climbs from the riff bridge through its parents to the first node that is a collaboration
    // bridge. The loop also ends at null, when no node fits, and the cast below then yields null,
    // so callers must test the result.
    DNode* node = TheRiffBridge();
    while (node && !dynamic_cast<DCollaborationBridge*>(node)) node = node->Parent();
    return dynamic_cast<DCollaborationBridge*>(node);
}

// The password field: what is typed goes to the tracker client as its secret, by the client's
// "setpassword" command, and never into the password node, which only ever holds the client's
// mask of it (a node's value reaches its targets, stored states and meta text).
class DPasswordField : public DLabel {
public:
    DPasswordField(const DString& name, DPanelResourcePtr resource, int32_t index,
                   DCollaborationTrackerClient* tracker)
        : DLabel(name, std::move(resource), index, kPassFocus | kMasked), mTracker(tracker) {}

    void Commit(const DString& text) override {
        SetText(DString(text.size(), '*'));
        auto command = DMessage::Make(kCommandMessage);
        command->AddString("CommandValue", "setpassword");
        command->AddString("password", text);
        PostMessage(mTracker, command);
    }

private:
    DCollaborationTrackerClient* mTracker;
};

}  // namespace

// Only stores its arguments; the panels wait for AttachedToWindow. Later methods use mTracker
// without a test, so with a null argument the program's client must already exist.
DLinkView::DLinkView(const DString& name, const DRect& frame, const DString& panelFolder,
                     DCollaborationTrackerClient* tracker)
    : DView(name, frame), mFolder(panelFolder), mTracker(tracker ? tracker : TheTrackerClient()) {}

// Leaving the tracker's targets is the node's own clean-up.
DLinkView::~DLinkView() = default;

void DLinkView::AttachedToWindow() {
    if (mBuilt) return;
    // Set before the panels are made, because the SetState call at the end of this method returns
    // early while it is false. It also keeps a second attachment from building everything twice.
    mBuilt = true;
    mTracker->AddTarget(this);
    auto panel = [this](const char* name, const char* zip) {
        DPanelResourcePtr resource;
        try {
            resource = SkinPanel(mFolder, zip);
        } catch (const DException& e) {
            // A skin that fails to load is only logged: the panel is still made, so the calls
            // below have an object to work on.
            e.Log();
        }
        return new DPanelView(name, resource);
    };

    mLogin = panel("jamtether_register", "jamtether_register.zip");
    mLogin->SetLabelStyle(1, false, "AauxMedium", -1, kLinkBlack);
    mLogin->AddLabelWithOptions("UserName", "username", false, 16, "Password", 255);
    mLogin->AddLabelControl(
        new DPasswordField("Password", mLogin->Resource(),
                           mLogin->FindControlFor("Label", "Password", "password"), mTracker),
        "password", true, "LogIn", 255);
    mLogin->AddCommandButton("LogIn", DString(), "login", true);
    mLogin->AddCommandButton("ForgotPassword", DString(), "forgotpassword", true);
    mLogin->SetLabelStyle(0, false, "AauxMedium", 1, kLinkBlack);
    DPanelControlCreator<DTextControl> textControls;
    mLogin->AddCustom("About", "about", textControls);
    mLogin->AddCommandButton("BuyNow", DString(), "buynow", true);
    AddView(mLogin);
    // Null if the panel has no such control, hence the test before each use. It stays hidden until
    // a notice carries "IsNotPremium".
    mBuyNow = mLogin->Control("BuyNow");
    if (mBuyNow) mBuyNow->Hide();
    mLogin->Watch(mTracker);
    if (auto* about = dynamic_cast<DTextControl*>(mLogin->Control("About")))
        about->SetViewFlag(false);

    mTop = panel("jamtether_top", "jamtether_top.zip");
    mTop->AddCommandButton("Create", DString(), "create", false);
    mTop->AddCommandButton("Account", DString(), "account", false);
    mTop->AddCommandButton("LogOut", DString(), "logout", false);
    mTop->SetLabelStyle(1, false, "AauxBold", -1, kLinkWhite);
    mTop->AddNestedList("CollaborationView", "channelname", char(10), true);
    mTop->SetLabelStyle(0, false, "AauxMedium", -1, kLinkBlack);
    mTop->AddLabelWithOptions("SearchBox", "search", true, 8, DString(), 255);
    AddView(mTop);
    mTop->Watch(mTracker);

    const float topHeight = mTop->Frame().height;
    mCollaboration =
        new DCollaborationView("collabview", {0, topHeight, mTop->Frame().width, 40}, mFolder);
    AddView(mCollaboration);
    mCollaboration->Watch(mTracker);
    mCollaboration->SetPosition(0, topHeight);

    DRect chatFrame = mLogin->Frame();
    // The chat view takes the login panel's area less the top bar: with a login frame of top 0 and
    // height 500 and a bar of 80, it starts at 80 and is 420 high.
    chatFrame.top += topHeight;
    chatFrame.height -= topHeight;
    mChat = new DChatView("chatview", chatFrame, mFolder);
    AddView(mChat);
    if (DCollaborationBridge* bridge = LinkCollaborationBridge()) mChat->Watch(bridge->Chat());
    SetState(kLogin);
}

DView* DLinkView::ActivePanel() const {
    if (mState == kConnected) return mCollaboration;
    if (mState == kChat && mChat) return mChat->ChatItemList();
    return nullptr;
}

void DLinkView::SetAliasNode(DAliasNode* alias) {
    mAlias = alias;
    PointAlias();
}

// Runs from both SetAliasNode and SetState, so the alias follows the active panel whichever comes
// first. The login state has no active panel and gives it a null target.
void DLinkView::PointAlias() {
    if (!mAlias) return;
    DView* active = mState == kLogin ? nullptr : ActivePanel();
    mAlias->SetTarget(active ? active->VerticalScroller() : nullptr);
}

void DLinkView::ShowIf(DView* view, bool shown) {
    if (!view) return;
    if (shown && !view->IsShown())
        view->Show();
    else if (!shown && view->IsShown())
        view->Hide();
}

void DLinkView::SetState(int state) {
    // Stored before the test below, so a change that comes while the view is hidden is not lost:
    // if the channel "Chat" is chosen then, mState becomes 3 and Shown later brings up the chat
    // face.
    mState = state;
    if (!IsShown() || (ParentView() && !ParentView()->IsShown()) || !mBuilt) return;
    switch (state) {
        case kLogin:
            ShowIf(mTop, false);
            ShowIf(mCollaboration, false);
            ShowIf(mChat, false);
            ShowIf(mLogin, true);
            break;
        case kConnected:
            ShowIf(mLogin, false);
            ShowIf(mTop, true);
            ShowIf(mCollaboration, true);
            ShowIf(mChat, false);
            break;
        case kChat:
            ShowIf(mLogin, false);
            ShowIf(mTop, true);
            ShowIf(mCollaboration, false);
            ShowIf(mChat, true);
            mChat->ScrollToEnd();
            mChat->FocusTextEntry();
            break;
        default:
            return;
    }
    PointAlias();
    Invalidate();
}

void DLinkView::Notify(DMessagePtr message) {
    if (!message) return;
    // Checked before the content: with the link down, whatever the notice says, the client is
    // logged out and the login face returns. The tests that follow form one chain, so only the
    // first match is handled.
    if (!mTracker->LinkState()) {
        mTracker->Logout();
        SetState(kLogin);
        return;
    }
    DString value;
    if (message->HasItem("IsNotPremium")) {
        SetState(kLogin);
        if (mBuyNow) mBuyNow->Show();
    } else if (message->FindString(mTracker->AuthenticatedPath(), value)) {
        if (value == "true") {
            SetState(kConnected);
            mTracker->SelectChoice(0);
            if (mBuyNow && mBuyNow->IsShown()) mBuyNow->Hide();
        } else if (value == "false") {
            SetState(kLogin);
        }
    } else if (message->FindString(mTracker->ChannelNamePath(), value)) {
        // A channel name other than exactly "Chat", even an empty one, gives the connected face.
        SetState(value == "Chat" ? kChat : kConnected);
    } else if (DCollaborationBridge* bridge = LinkCollaborationBridge();
               bridge && bridge->IsConnected() && message->FindString(bridge->Path(), value)) {
        if (value == "end_sync") mTracker->AddChatChannel();
    } else if (message->FindString(mTracker->ConnectedNodePath(), value)) {
        // "true" changes nothing here, because a link alone is not a login; the authenticated
        // branch above handles that.
        if (value != "true") SetState(kLogin);
    }
}

void DLinkView::Shown() {
    if (!mTracker->LinkState()) {
        auto connect = DMessage::Make(kValueMessage);
        connect->AddString("connect", "1");
        PostMessage(mTracker, connect);
    }
    SetState(mState);
}

void DLinkView::Hidden() {
    // A logged-in session keeps its link while the panel is hidden; only a link without a login is
    // given up. mState stays for the next Shown.
    if (mTracker->LinkState() && !mTracker->IsLoggedIn()) {
        auto disconnect = DMessage::Make(kValueMessage);
        disconnect->AddString("disconnect", "1");
        PostMessage(mTracker, disconnect);
    }
}

}  // namespace quillfen
