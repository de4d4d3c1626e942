// The link view's faces: what each state shows, where the scrolling alias points, what a notice
// does while the tracker is not linked, and the connection asked for when the view is shown.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "core/DAliasNode.h"
#include "core/DPath.h"
#include "net/DCollaborationTrackerClient.h"
#include "net/DWebLinks.h"
#include "net/tests/NetTestSupport.h"
#include "net/tests/TestPeer.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "ui/controls/DIconButton.h"
#include "ui/controls/DLarkspurPanelFactory.h"
#include "screens/DChatView.h"
#include "screens/DCollaborationHooks.h"
#include "screens/DCollaborationView.h"
#include "screens/DLinkView.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

// A tracker client that keeps what is posted to it instead of acting on it.
struct LinkTracker : DCollaborationTrackerClient {
    LinkTracker() : DCollaborationTrackerClient("Lutemill_test") {}
    void Handle(DMessagePtr message) override { posted.push_back(message); }
    std::vector<DMessagePtr> posted;
    bool Asked(const char* item) const {
        for (const auto& m : posted)
            if (m->HasItem(item)) return true;
        return false;
    }
};

// The link view on the desk, with the tracker lent to the desk's tree, drawn once.
DLinkView* ShowLinkView(Desk& d, DCollaborationTrackerClient& tracker) {
    d.app.AddChild(&tracker);
    auto* view = new DLinkView("jamtether", {0, 0, 80, 400},
                               DString(LM_BINARY_DIR) + "/app/resources/1024/", &tracker);
    d.window.AddView(view);
    d.window.Paint();
    return view;
}

}  // namespace

TEST(LinkView, FacesFollowTheStateAndTheAliasFollowsTheActivePanel) {
    // The tracker outlives the window, as the program's does.
    LinkTracker tracker;
    Desk d;
    DLinkView* view = ShowLinkView(d, tracker);
    ASSERT_NE(view->LoginPanel(), nullptr);
    ASSERT_NE(view->TopPanel(), nullptr);
    ASSERT_NE(view->CollaborationView(), nullptr);
    ASSERT_NE(view->ChatView(), nullptr);
    ASSERT_NE(view->BuyNow(), nullptr);
    EXPECT_FALSE(view->BuyNow()->IsShown());
    EXPECT_EQ(view->State(), DLinkView::kLogin);
    EXPECT_TRUE(view->LoginPanel()->IsShown());
    EXPECT_FALSE(view->TopPanel()->IsShown());
    EXPECT_FALSE(view->ChatView()->IsShown());
    // The login panel names the tracker's nodes.
    EXPECT_NE(view->LoginPanel()->Control("UserName"), nullptr);
    EXPECT_NE(view->LoginPanel()->Control("About"), nullptr);

    DAliasNode alias("jamtetherscroll", nullptr);
    view->SetAliasNode(&alias);
    EXPECT_EQ(alias.Target(), nullptr);

    struct Face {
        int state;
        bool login, top, list, chat;
    };
    for (const Face& f : {Face{DLinkView::kConnected, false, true, true, false},
                          Face{DLinkView::kChat, false, true, false, true},
                          Face{DLinkView::kLogin, true, false, false, false}}) {
        SCOPED_TRACE(f.state);
        view->SetState(f.state);
        EXPECT_EQ(view->LoginPanel()->IsShown(), f.login);
        EXPECT_EQ(view->TopPanel()->IsShown(), f.top);
        EXPECT_EQ(view->CollaborationView()->IsShown(), f.list);
        EXPECT_EQ(view->ChatView()->IsShown(), f.chat);
        DNode* expected =
            f.state == DLinkView::kConnected ? view->CollaborationView()->VerticalScroller()
            : f.state == DLinkView::kChat    ? view->ChatView()->ChatItemList()->VerticalScroller()
                                             : nullptr;
        EXPECT_EQ(alias.Target(), expected);
    }

    // Not linked: any notice logs out and shows the login face.
    view->SetState(DLinkView::kConnected);
    auto notice = DMessage::Make(kValueMessage);
    notice->AddString(tracker.AuthenticatedPath(), "true");
    view->Notify(notice);
    EXPECT_EQ(view->State(), DLinkView::kLogin);
    EXPECT_TRUE(view->LoginPanel()->IsShown());

    // The login face's buttons ask the tracker client.
    tracker.posted.clear();
    DView* login = view->LoginPanel()->Control("LogIn");
    ASSERT_NE(login, nullptr);
    d.window.Paint();
    const DRect box = login->Bounds();
    d.Click(*login, {box.width / 2, box.height / 2});
    bool asked = false;
    for (const auto& m : tracker.posted) {
        DString command;
        asked = asked || (m->FindString("CommandValue", command) && command == "login");
    }
    EXPECT_TRUE(asked);

    // Shown while not linked, the view asks for the connection; hidden while not linked, it asks
    // for nothing.
    tracker.posted.clear();
    view->Hide();
    EXPECT_FALSE(tracker.Asked("disconnect"));
    view->Show();
    EXPECT_TRUE(tracker.Asked("connect"));
    view->SetAliasNode(nullptr);
    d.app.RemoveChild(&tracker);
}

// The password typed into the login face goes to the tracker client as its secret and is what the
// login sends; the password node, whose values reach every target and stored state, only ever
// holds stars.
TEST(LinkView, ThePasswordTypedReachesTheLoginButNeverItsNode) {
    peer::Server server;
    server.SetReply("login",
                    peer::Frame().Set("authorized", 1).Set("sessionid", "s-1").Set("premium", 3));
    nettest::Recorder application{"application"};
    nettest::Recorder passwordValues{"passwordvalues"};
    DCollaborationTrackerClient tracker("Lutemill_test");
    tracker.SetApplicationNode(&application);
    tracker.SetTrackerEndpoint("127.0.0.1", server.Port());
    tracker.SetProcedureTimeOut(5'000'000);
    tracker.SetUserName("bob");
    tracker.PasswordNode()->AddTarget(&passwordValues);
    tracker.Run();
    {
        Desk d;
        // The tracker client notifies the view's controls from its own thread. The program's
        // windows queue such notices for their own looper thread; the desk queues them too and
        // this thread handles them while it waits, so the views are only touched here.
        d.app.SetExternallyDriven(true);
        d.window.SetExternallyDriven(true);
        DLinkView* view = ShowLinkView(d, tracker);
        // The tracker's thread ends before the views it notifies go, however the test ends.
        struct StopTrackerFirst {
            Desk& d;
            DCollaborationTrackerClient& tracker;
            ~StopTrackerFirst() {
                tracker.Quit(true);
                tracker.WaitForThread(INT64_MAX);
                d.app.RemoveChild(&tracker);
            }
        } stopTrackerFirst{d, tracker};
        const auto eventually = [&](const std::function<bool()>& ready) {
            return nettest::Eventually([&] {
                d.app.DispatchQueue();
                d.window.DispatchQueue();
                return ready();
            });
        };
        auto* field = dynamic_cast<DLabel*>(view->LoginPanel()->Control("Password"));
        ASSERT_NE(field, nullptr);
        d.Click(*field, {1, 1});
        ASSERT_TRUE(field->IsEditing());
        for (char c : std::string("Pa55word\r")) {
            auto key = DMessage::Make(kKeyMessage);
            key->AddInt("Key", 0);
            key->AddInt("Char", static_cast<unsigned char>(c));
            d.Send(key);
        }
        EXPECT_FALSE(field->IsEditing());
        ASSERT_TRUE(eventually([&] { return tracker.Password() == "Pa55word"; }));
        ASSERT_TRUE(eventually([&] { return tracker.PasswordNode()->Value() == "********"; }));

        DView* login = view->LoginPanel()->Control("LogIn");
        ASSERT_NE(login, nullptr);
        d.Click(*login, {login->Bounds().width / 2, login->Bounds().height / 2});
        std::string sent;
        EXPECT_TRUE(eventually([&] {
            for (const auto& f : server.Received())
                if (f.Str("_procedure_name_") == "login") sent = f.Str("password");
            return !sent.empty();
        }));
        EXPECT_EQ(sent, "Pa55word");
        EXPECT_TRUE(eventually([&] { return tracker.IsLoggedIn(); }));

        EXPECT_FALSE(passwordValues.Messages().empty());
        for (const auto& m : passwordValues.Messages())
            EXPECT_EQ(m->ToText().find("Pa55word"), std::string::npos) << m->ToText();
        EXPECT_EQ(tracker.PasswordNode()->Value(), "********");
    }
    tracker.PasswordNode()->RemoveTarget(&passwordValues);
}

// The icon buttons learn the program's collaboration state from the program's tracker client:
// offline, a URL icon falls back to the stock icon; logged in, it is kept and read from the
// address the hooks make of it; a click on a button without choices asks the tracker client for
// the icon owner's page. The client does not run here: the request waits in its queue, where the
// test takes it, so no browser opens.
TEST(CollaborationHooks, IconButtonsSeeTheTrackerClient) {
    DCollaborationTrackerClient* client = TheTrackerClient();
    ASSERT_FALSE(client->IsRunning()) << "another test left the program's tracker client running";
    ConnectControlsToCollaboration();
    // User icons come from the community site: here a closed port on this machine.
    const std::string config = ::testing::TempDir() + "/icon-hooks-devconfig.nfo";
    {
        std::ofstream out(config);
        out << "\"gigmeadow\":\"127.0.0.1:1\"\n";
    }
    SetDeveloperConfigOverride(config, true);
    Desk d;
    setenv("LM_APPLICATION_PATH", LM_BINARY_DIR "/app", 1);
    DPath::ForgetRememberedFolders();
    struct Restore {
        DCollaborationTrackerClient* client;
        ~Restore() {
            client->SetExternallyDriven(false);
            client->ClearQueue();
            client->AuthenticatedNode()->SetValue("false");
            unsetenv("LM_APPLICATION_PATH");
            DPath::ForgetRememberedFolders();
            ClearDeveloperConfigOverride();
            DIconButton::SetCollaboration({});
        }
    } restore{client};
    StringSpy icon("icon", "Guitar_Rhythm.png");
    d.lb.AddChild(&icon);
    icon.SetChoices({"Guitar_Rhythm.png"});
    auto* button = new DIconButton("MonitorIcon", nullptr, 0, false);
    button->SetFrame({10, 10, 4, 4});
    d.window.AddView(button);
    button->Watch(&icon);
    d.window.Paint();
    const DString annsIcon = "http://127.0.0.1:1/icon?user=ann";

    icon.SetValue(annsIcon);
    EXPECT_EQ(icon.Value(), DIconButton::kStockIcon) << "nobody logged in: offline";

    client->AuthenticatedNode()->SetValue("true");
    ASSERT_TRUE(client->IsLoggedIn());
    icon.SetValue(annsIcon);
    EXPECT_EQ(icon.Value(), annsIcon) << "logged in, the user's icon stays";
    EXPECT_EQ(button->IconPath(), UserIconURL("ann"));

    client->SetExternallyDriven(true);
    const size_t queued = client->QueueLength();
    d.Click(*button, {2, 2});
    EXPECT_EQ(d.window.OverlayView(), nullptr) << "one choice opens no icon grid";
    ASSERT_EQ(client->QueueLength(), queued + 1) << "the click did not reach the tracker client";
    DMessagePtr request = client->WaitForMessage(kCommandMessage);
    ASSERT_NE(request, nullptr);
    DString command, creator;
    EXPECT_TRUE(request->FindStringItem("CommandValue", command));
    EXPECT_EQ(command, "launchlinkmember");
    EXPECT_TRUE(request->FindStringItem("creator", creator));
    EXPECT_EQ(creator, "ann");
}

// The panel factory builds the link view once the screens registered it.
TEST(CollaborationHooks, ThePanelFactoryBuildsTheLinkView) {
    RegisterCollaborationScreens();
    DeletePanelFactory();
    DLarkspurPanelFactory* factory =
        CreatePanelFactory(DString(LM_BINARY_DIR) + "/app/resources/1024/");
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<DView> view = factory->BuildLinkView();
    auto* link = dynamic_cast<DLinkView*>(view.get());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Name(), "jamtether");
    EXPECT_EQ(link->State(), DLinkView::kLogin);
    view.reset();
    DeletePanelFactory();
    DIconButton::SetCollaboration({});
}
