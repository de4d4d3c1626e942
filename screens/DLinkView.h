#pragma once
// The collaboration panel of the main window, with three faces that follow the tracker client:
// the login face (user name, password, log-in and help buttons) while not linked or not logged
// in, the connected face (the top bar with the channel chooser and search box over the channel's
// collaborations) after a login, and the chat face (the same bar over the chat view) while the
// channel "Chat" is chosen. Shown, it asks the tracker client to connect; hidden while nobody is
// logged in, to disconnect.
//
// Threads: the window's thread. The tracker client's notices reach it as posts; it changes the
// client by posted messages, apart from Logout, SelectChoice and AddChatChannel, which it calls.

#include "core/DAliasNode.h"
#include "ui/controls/DPanelView.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DChatView;
class DCollaborationTrackerClient;
class DCollaborationView;

class DLinkView : public DView {
public:
    enum State : int { kLogin = 1, kConnected = 2, kChat = 3 };

    // The tracker client (null: the program's) and the skin folder of the panels.
    DLinkView(const DString& name, const DRect& frame, const DString& panelFolder,
              DCollaborationTrackerClient* tracker = nullptr);
    ~DLinkView() override;

    int State() const { return mState; }
    void SetState(int state);
    DView* ActivePanel() const;
    void SetAliasNode(DAliasNode* alias);

    DPanelView* LoginPanel() const { return mLogin; }
    DPanelView* TopPanel() const { return mTop; }
    DCollaborationView* CollaborationView() const { return mCollaboration; }
    DChatView* ChatView() const { return mChat; }
    DView* BuyNow() const { return mBuyNow; }

    void AttachedToWindow() override;
    void Notify(DMessagePtr message) override;
    void Shown() override;
    void Hidden() override;

private:
    void PointAlias();
    static void ShowIf(DView* view, bool shown);

    DString mFolder;
    DCollaborationTrackerClient* mTracker;
    int mState = kLogin;
    DCollaborationView* mCollaboration = nullptr;
    DPanelView* mTop = nullptr;
    DPanelView* mLogin = nullptr;
    DChatView* mChat = nullptr;
    DAliasNode* mAlias = nullptr;
    DView* mBuyNow = nullptr;
    bool mBuilt = false;
};

}  // namespace quillfen
