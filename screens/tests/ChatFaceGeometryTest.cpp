// The link view's faces in the shipped skin of every width, laid out on the riff recorder's
// layer page as the riff screen places them: the login face is the page, the top bar and the chat
// view share it from top to bottom, the chat's pieces lie side by side within the chat view
// without covering each other, a chat line fits its list, and every control lies on its panel.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "net/DCollaborationTrackerClient.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "ui/framework/DPanelResource.h"
#include "screens/DChatView.h"
#include "screens/DLinkView.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

constexpr float kGeometryScale = 10.0f;

// A tracker client that only keeps what is posted to it.
struct GeometryTracker : DCollaborationTrackerClient {
    GeometryTracker() : DCollaborationTrackerClient("Lutemill_test") {}
    void Handle(DMessagePtr) override {}
};

DRect GeometryControl(const DPanelResourcePtr& panel, const char* name) {
    for (int32_t i = 0; i < panel->ControlCount(); ++i) {
        DMessagePtr d = panel->ControlDescription(i);
        DString control;
        int64_t l = 0, t = 0, w = 0, h = 0;
        if (!d->FindString("Name", control) || control != name) continue;
        d->FindInt64("boundsleft", l);
        d->FindInt64("boundstop", t);
        d->FindInt64("boundswidth", w);
        d->FindInt64("boundsheight", h);
        return {float(l), float(t), float(w), float(h)};
    }
    return {};
}

DRect GeometryBackdrop(const DPanelResourcePtr& panel) {
    int64_t w = 0, h = 0;
    panel->BackdropDescription()->FindInt64("boundswidth", w);
    panel->BackdropDescription()->FindInt64("boundsheight", h);
    return {0, 0, float(w), float(h)};
}

// Within 'outer', allowing the half pixel the layout leaves between pieces.
::testing::AssertionResult GeometryInside(const DRect& inner, const DRect& outer) {
    constexpr float kSlack = 0.5f;
    if (inner.left >= outer.left - kSlack && inner.top >= outer.top - kSlack &&
        inner.Right() <= outer.Right() + kSlack && inner.Bottom() <= outer.Bottom() + kSlack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << inner.left << ", " << inner.top << ", " << inner.width << " x " << inner.height
           << ") is not within (" << outer.left << ", " << outer.top << ", " << outer.width << " x "
           << outer.height << ")";
}

float GeometryOverlap(const DRect& a, const DRect& b) {
    const float w = std::min(a.Right(), b.Right()) - std::max(a.left, b.left);
    const float h = std::min(a.Bottom(), b.Bottom()) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0.0f;
}

}  // namespace

TEST(ChatFaceGeometry, TheLinkViewsFacesFillTheLayerPageAndTheChatsPiecesDoNotOverlap) {
    for (int width : {800, 1024, 1280}) {
        SCOPED_TRACE(width);
        const DString folder =
            DString(LM_BINARY_DIR) + "/app/resources/" + DString(long(width)) + "/";
        // The page in view units: the desk's window draws ten of its pixels to one.
        DRect page = GeometryControl(LoadPanelZip(folder + "riff_recorder.zip"), "LayerView");
        page = {0, 0, page.width / kGeometryScale, page.height / kGeometryScale};
        ASSERT_GT(page.width, 0);
        ASSERT_GT(page.height, 0);

        GeometryTracker tracker;
        Desk d;
        d.app.AddChild(&tracker);
        auto* link = new DLinkView("jamtether", {0, 0, page.width, page.height}, folder, &tracker);
        d.window.AddView(link);
        d.window.Paint();
        ASSERT_NE(link->LoginPanel(), nullptr);
        ASSERT_NE(link->ChatView(), nullptr);
        const DRect whole{0, 0, page.width, page.height};

        // The login face is the page.
        const DRect login = link->LoginPanel()->Frame();
        EXPECT_FLOAT_EQ(login.width, page.width);
        EXPECT_FLOAT_EQ(login.height, page.height);
        // The top bar over the chat view, together the page.
        const DRect top = link->TopPanel()->Frame();
        const DRect chat = link->ChatView()->Frame();
        EXPECT_TRUE(GeometryInside(top, whole));
        EXPECT_TRUE(GeometryInside(chat, whole));
        EXPECT_FLOAT_EQ(top.width, page.width);
        EXPECT_FLOAT_EQ(chat.width, page.width);
        EXPECT_FLOAT_EQ(chat.top, top.Bottom());
        EXPECT_FLOAT_EQ(chat.Bottom(), page.height);

        // The chat's pieces, in the chat view's own coordinates.
        DView* view = link->ChatView();
        const DRect area{0, 0, chat.width, chat.height};
        std::vector<std::pair<const char*, DRect>> pieces;
        for (const char* name : {"chat_top", "musicians", "text_enter"}) {
            DView* piece = view->FindView(name);
            ASSERT_NE(piece, nullptr) << name;
            pieces.emplace_back(name, piece->Frame());
        }
        ASSERT_NE(link->ChatView()->ChatItemList(), nullptr);
        const DRect list = link->ChatView()->ChatItemList()->Frame();
        pieces.emplace_back("chatitems", list);
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_TRUE(GeometryInside(pieces[i].second, area)) << pieces[i].first;
            EXPECT_GT(pieces[i].second.height, 0) << pieces[i].first;
            for (size_t j = i + 1; j < pieces.size(); ++j)
                EXPECT_LT(GeometryOverlap(pieces[i].second, pieces[j].second), 1.0f)
                    << pieces[i].first << " and " << pieces[j].first;
        }
        // One chat line shows whole in the list, which scrolls to the newest.
        for (const char* item : {"jamtether_chat_item.zip", "jamtether_chat_my_item.zip"}) {
            DRect bubble = GeometryBackdrop(LoadPanelZip(folder + item));
            bubble = {0, 0, bubble.width / kGeometryScale, bubble.height / kGeometryScale};
            EXPECT_LE(bubble.height, list.height + 0.5f) << item;
            EXPECT_LE(bubble.width, list.width + 0.5f) << item;
        }

        // Every control of the link view's panels lies on its panel.
        for (const char* zip :
             {"jamtether_register.zip", "jamtether_top.zip", "jamtether_chat_text_enter.zip",
              "jamtether_chat_item.zip", "jamtether_chat_my_item.zip"}) {
            const DPanelResourcePtr panel = LoadPanelZip(folder + zip);
            const DRect backdrop = GeometryBackdrop(panel);  // both in the panel's pixels
            for (int32_t i = 0; i < panel->ControlCount(); ++i) {
                DString name;
                panel->ControlDescription(i)->FindString("Name", name);
                EXPECT_TRUE(GeometryInside(GeometryControl(panel, name.CStr()), backdrop))
                    << zip << " " << name.CStr();
            }
        }
        d.app.RemoveChild(&tracker);
    }
}
