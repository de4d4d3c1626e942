#pragma once
// The list of collaborations of the tracker's current channel, as the link view's connected face
// shows it: one item per collaboration with its title as a link, its genres, the musicians active
// in it and its contributors, and a button to join ("FULL" at four active musicians, "IN NOW"
// when the user is one of them). The view asks the tracker client for the channel's resource
// when the channel or the search text changes, and every 800 timer ticks while no collaboration
// session is open; the resource comes back to the view itself.
//
// Threads: the window's thread; the refresh runs on the tracker client's thread, reached only by
// a posted message.

#include <memory>
#include <vector>

#include "net/DCollaborationTrackerClient.h"
#include "ui/controls/DMessagePanel.h"
#include "ui/framework/DView.h"

namespace quillfen {

class DCollaborationItem : public DMessagePanel {
public:
    static constexpr size_t kTitleLength = 38;
    static constexpr size_t kGenresLength = 32;
    static constexpr int kFullAt = 4;

    DCollaborationItem(const DString& name, DPanelResourcePtr resource, DMessagePtr item);

    // "Active: ...   Contributors: ..." with the number of active musicians and whether the
    // bridge's user (empty: none) is one of them.
    static DString InfoText(const DString& active, const DString& contributors,
                            const DString& bridgeUser, int& activeCount, bool& userIn);
    static DString GenresText(const DString& style);
    static DString TitleText(const DString& title, const DString& creator);
    static DString JoinText(int activeCount, bool userIn);

    void AttachedToWindow() override;
    void TargetChanged() override;

private:
    DMessagePtr mItem;
    bool mBuilt = false;
};

class DCollaborationView : public DView, public DNetworkResourceParser {
public:
    static constexpr uint32_t kRefreshTicks = 800;

    // The item panels come from the skin folder given (with its trailing "/").
    DCollaborationView(const DString& name, const DRect& frame, const DString& panelFolder);
    ~DCollaborationView() override;

    const std::vector<DCollaborationItem*>& Items() const { return mItems; }
    bool IsLoading() const { return mLoading; }
    uint32_t TickCount() const { return mTicks; }
    virtual void ClearItems();
    // Asks the tracker client, on its thread, for the current channel's resource.
    void RequestRefresh();

    void Handle(DMessagePtr message) override;
    void Notify(DMessagePtr message) override;
    void AttachedToWindow() override;
    void DrawBackground(const DRect& part) override;
    void TimerTick() override;
    void TargetChanged() override;
    void ResourceReceived(const DString& name, DMessagePtr header,
                          const std::list<DMessagePtr>& items) override;

private:
    std::vector<DCollaborationItem*> mItems;
    std::vector<std::unique_ptr<DCollaborationItem>> mRemoved;
    DCollaborationTrackerClient* mTracker = nullptr;
    uint32_t mTicks = 0;
    float mMinimumHeight;
    DPanelResourcePtr mEvenResource, mOddResource;
    bool mLoading = true;
    bool mBuilt = false;
};

// Whether the riff bridge's network side is connected, and the user it is connected as (empty
// when it is not): read while the bridge cannot go.
DString ConnectedCollaborationUser(bool& connected);
bool CollaborationBridgeConnected();

}  // namespace quillfen
