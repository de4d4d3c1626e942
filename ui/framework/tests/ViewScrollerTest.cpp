// A view's own scroll nodes: kept in step with frame and bounds, moved from outside (a post from
// another thread, an alias that forwards to them) to scroll the drawn content, and released when
// the view stops observing them or goes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/DAliasNode.h"
#include "core/DMessageFunctor.h"
#include "ui/framework/tests/FrameworkTestSupport.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

constexpr DColor kScrollPaper{255, 255, 255, 255};
constexpr DColor kScrollMark{250, 40, 40, 255};

// Logs the notices of one scroll node, as a scroll bar watching it would see them.
class ScrollNoticeLog : public DNode {
public:
    explicit ScrollNoticeLog(const DString& scrollerPath)
        : DNode("log"), mPosition(scrollerPath + ".position"), mSize(scrollerPath + ".size") {}
    void Handle(DMessagePtr m) override {
        Notice n{m->What(), -1, -1};
        m->FindFloat(mPosition, n.position);
        m->FindFloat(mSize, n.size);
        notices.push_back(n);
    }
    struct Notice {
        int32_t what;
        float position, size;
        bool operator==(const Notice&) const = default;
    };
    std::vector<Notice> notices;

private:
    DString mPosition, mSize;
};

std::ostream& operator<<(std::ostream& os, const ScrollNoticeLog::Notice& n) {
    return os << n.what << ":" << n.position << "/" << n.size;
}

DMessagePtr MoveScroller(DNode* scroller, float position) {
    auto move = DMessage::Make(kRestoreStateMessage);
    move->AddFloat(scroller->Path() + ".position", position);
    return move;
}

// A 10 x 10 pane over content 10 wide and 70 tall, in a headless window driven on the test's
// thread (posts land at once); a mark at content y 60 shows only when scrolled to the end.
struct ScrollDesk {
    DWindow window{"scrolldesk", {0, 0, 100, 100}};
    ProbeView* pane = new ProbeView("pane", {0, 0, 10, 10}, kScrollPaper);
    ScrollDesk() {
        pane->AddView(new ProbeView("mark", {0, 60, 10, 2}, kScrollMark));
        window.AddView(pane);
        pane->SetObserving(false, true);
        pane->SetBounds({0, 0, 10, 70});
        window.Open();
        window.Paint();
    }
    DColor PixelAt(int x, int y) { return PixelOf(window.BackBuffer(), x, y); }
};

}  // namespace

TEST(ViewScroller, NodesFollowFrameAndBoundsPositionFirstThenSize) {
    ScrollDesk d;
    DControlScrollNode* vertical = d.pane->VerticalScroller();
    EXPECT_EQ(vertical->Position(), 0.0f);
    EXPECT_FLOAT_EQ(vertical->Size(), 10.0f / 70.0f);

    ScrollNoticeLog log(vertical->Path());
    vertical->AddTarget(&log);
    struct Case {
        const char* what;
        DRect bounds;          // set with SetBounds
        float scrollY;         // then ScrollTo(0, scrollY) unless negative
        float position, size;  // the node after it
        DRect shown;           // the pane's bounds after it
    } cases[] = {
        {"taller content scrolled a quarter",
         {0, 15, 10, 70},
         -1,
         0.25f,
         1.0f / 7,
         {0, 15, 10, 70}},
        {"the view scrolls itself", {0, 15, 10, 70}, 45, 0.75f, 1.0f / 7, {0, 45, 10, 70}},
        // 60 * (15.3 / 60) is not 15.3 in floats: the node's echo must not move the view.
        {"off the grid", {0, 15, 10, 70}, 15.3f, 15.3f / 60, 1.0f / 7, {0, 15.3f, 10, 70}},
        {"past the end is the last screenful",
         {0, 15, 10, 70},
         500,
         1.0f,
         1.0f / 7,
         {0, 60, 10, 70}},
        {"content shorter than the frame", {0, 0, 10, 6}, -1, 0.0f, 1.0f, {0, 0, 10, 6}},
        {"content as tall as the frame", {0, 0, 10, 10}, -1, 0.0f, 1.0f, {0, 0, 10, 10}},
        {"twice as tall, at the end", {0, 10, 10, 20}, -1, 1.0f, 0.5f, {0, 10, 10, 20}},
    };
    for (const auto& c : cases) {
        d.pane->SetBounds(c.bounds);
        if (c.scrollY >= 0) d.pane->ScrollTo(0, c.scrollY);
        EXPECT_FLOAT_EQ(vertical->Position(), c.position) << c.what;
        EXPECT_FLOAT_EQ(vertical->Size(), c.size) << c.what;
        // The node's notice came back to the view, which stays where it is.
        EXPECT_EQ(d.pane->Bounds(), c.shown) << c.what;
    }
    // The horizontal node is not observed: it keeps its defaults.
    EXPECT_EQ(d.pane->HorizontalScroller()->Position(), 0.0f);
    EXPECT_EQ(d.pane->HorizontalScroller()->Size(), 1.0f);

    // Position first, then size; each notice carries both, so the position notice still holds
    // the old size. An unchanged value sends nothing.
    log.notices.clear();
    d.pane->SetBounds({0, 15, 10, 40});
    using N = ScrollNoticeLog::Notice;
    EXPECT_EQ(log.notices, (std::vector<N>{{777, 0.5f, 0.5f}, {778, 0.5f, 0.25f}}));
    log.notices.clear();
    d.pane->SetBounds({0, 30, 10, 70});
    EXPECT_EQ(log.notices, (std::vector<N>{{778, 0.5f, 10.0f / 70}}));
    vertical->RemoveTarget(&log);
}

TEST(ViewScroller, MovingTheNodeScrollsAndRedrawsUnlessTheNodeIsDisabled) {
    ScrollDesk d;
    DControlScrollNode* vertical = d.pane->VerticalScroller();
    EXPECT_EQ(d.PixelAt(5, 0), kScrollPaper);

    d.window.PostMessage(vertical, MoveScroller(vertical, 1.0f));
    EXPECT_EQ(d.pane->Bounds().top, 60.0f);
    EXPECT_EQ(d.window.Damage(), (DRect{0, 0, 10, 70}));
    d.window.Paint();
    EXPECT_EQ(d.PixelAt(5, 0), kScrollMark);
    EXPECT_EQ(d.PixelAt(5, 2), kScrollPaper);

    vertical->SetDisabled(true);
    d.window.PostMessage(vertical, MoveScroller(vertical, 0.0f));
    vertical->SetPosition(0.5f);
    EXPECT_EQ(vertical->Position(), 1.0f);
    EXPECT_EQ(d.pane->Bounds().top, 60.0f);
    vertical->SetDisabled(false);
    d.window.PostMessage(vertical, MoveScroller(vertical, 0.5f));
    EXPECT_EQ(d.pane->Bounds().top, 30.0f);
}

TEST(ViewScroller, ObservingOffTakesTheNodeOutOfTheTreeAndStopsFollowingIt) {
    ScrollDesk d;
    DControlScrollNode* vertical = d.pane->VerticalScroller();
    DControlScrollNode* horizontal = d.pane->HorizontalScroller();
    DNode* found = nullptr;
    ASSERT_TRUE(d.pane->FindNode(d.pane->Path() + ".verticalscroller", found));
    EXPECT_EQ(found, vertical);
    EXPECT_EQ(vertical->Looper(), &d.window);
    EXPECT_EQ(horizontal->Parent(), nullptr);

    d.pane->SetObserving(true, false);
    EXPECT_EQ(horizontal->Parent(), d.pane);
    EXPECT_EQ(vertical->Parent(), nullptr);
    EXPECT_FALSE(d.pane->FindNode(d.pane->Path() + ".verticalscroller", found));
    EXPECT_TRUE(vertical->Targets().empty());
    EXPECT_EQ(d.pane->ObservesVertically(), false);
    EXPECT_EQ(d.pane->ObservesHorizontally(), true);

    // Not observed, the node neither scrolls the view nor follows it.
    vertical->SetPosition(1.0f);
    EXPECT_EQ(d.pane->Bounds().top, 0.0f);
    d.pane->ScrollTo(0, 30);
    EXPECT_EQ(vertical->Position(), 1.0f);
    // Nor does a notice that merely looks like it: the pane no longer owns that path.
    auto lookalike = DMessage::Make(kScrollPositionMessage);
    lookalike->AddFloat(vertical->Path() + ".position", 0.0f);
    EXPECT_FALSE(d.pane->FollowScroller(*lookalike));

    // Observing again picks the node up where the view stands.
    d.pane->SetObserving(true, true);
    EXPECT_EQ(vertical->Parent(), d.pane);
    EXPECT_FLOAT_EQ(vertical->Position(), 0.5f);
}

TEST(ViewScroller, AKnobThroughAnAliasScrollsTheViewAndForgetsItWhenTheViewGoes) {
    ScrollDesk d;
    d.pane->SetObserving(true, true);
    d.pane->SetBounds({0, 0, 40, 70});
    // The knob in another part of the window reaches the pane's scroller through an alias, as a
    // panel knob reaches the view its screen names.
    class Knob : public DView {
    public:
        using DView::DView;
        void Handle(DMessagePtr m) override {
            float position = 0;
            if (m->What() == kScrollPositionMessage && Target() &&
                m->FindFloat(Target()->Path() + ".position", position))
                seen.push_back(position);
            DView::Handle(m);
        }
        void Turn(float position) { PostMessage(Target(), MoveScroller(Target(), position)); }
        std::vector<float> seen;
    };
    auto* knob = new Knob("knob", {50, 0, 5, 5});
    d.window.AddView(knob);
    DAliasNode alias("scrolledview", d.pane->VerticalScroller());
    d.window.AddChild(&alias);
    knob->Watch(&alias);
    EXPECT_EQ(knob->Target(), d.pane->VerticalScroller());

    knob->Turn(0.5f);
    EXPECT_EQ(d.pane->Bounds(), (DRect{0, 30, 40, 70}));
    alias.SetTarget(d.pane->HorizontalScroller());
    knob->Turn(1.0f);
    EXPECT_EQ(d.pane->Bounds(), (DRect{30, 30, 40, 70}));
    // The pane scrolling itself shows on the knob.
    d.pane->ScrollTo(15, 30);
    EXPECT_EQ(knob->seen, (std::vector<float>{0.5f, 1.0f, 0.5f}));

    // The pane goes with its nodes: the knob is told and keeps no pointer to them.
    d.window.RootView()->RemoveView(d.pane);
    delete d.pane;
    EXPECT_EQ(knob->Target(), nullptr);
    d.window.RemoveChild(&alias);
}

TEST(ViewScroller, APostFromAnotherThreadScrollsTheDrawnContent) {
    // Tells the test each time it draws, and with which scroll offset.
    class Pane : public ProbeView {
    public:
        using ProbeView::ProbeView;
        void Draw(const DRect&) override {
            std::lock_guard<std::mutex> guard(lock);
            drawnTop = Bounds().top;
            drawn.notify_all();
        }
        std::mutex lock;
        std::condition_variable drawn;
        float drawnTop = -1;
    };
    DWindow window("threaded", {0, 0, 100, 100});
    auto* pane = new Pane("pane", {0, 0, 10, 10}, kScrollPaper);
    pane->AddView(new ProbeView("mark", {0, 60, 10, 2}, kScrollMark));
    window.AddView(pane);
    pane->SetObserving(false, true);
    pane->SetBounds({0, 0, 10, 70});
    DControlScrollNode* vertical = pane->VerticalScroller();
    const DMessagePtr move = MoveScroller(vertical, 1.0f);
    window.Start();

    window.PostMessage(vertical, move);
    {
        std::unique_lock<std::mutex> guard(pane->lock);
        ASSERT_TRUE(pane->drawn.wait_for(guard, std::chrono::seconds(10),
                                         [&] { return pane->drawnTop == 60.0f; }));
    }
    // The pane drew at its new offset; a job queued now runs after that paint has finished.
    struct ReadBack : DMessageFunctor {
        DWindow* window;
        std::promise<std::vector<DColor>> pixels;
        void Invoke() override {
            const DBitmap& back = window->BackBuffer();
            pixels.set_value({PixelOf(back, 5, 0), PixelOf(back, 5, 1), PixelOf(back, 5, 2)});
        }
    };
    auto job = std::make_shared<ReadBack>();
    job->window = &window;
    auto read = DMessage::Make(kRunFunctionMessage);
    read->AddFunctor("runfunction", job);
    auto pixels = job->pixels.get_future();
    window.PostMessage(&window, read);
    ASSERT_EQ(pixels.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pixels.get(), (std::vector<DColor>{kScrollMark, kScrollMark, kScrollPaper}));
}
