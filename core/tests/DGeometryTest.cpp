/*
 * Covers rectangle arithmetic, points and rectangles as message items, and two hooks installed for
 * the whole process: the desktop bounds provider and the event pump. Both hook tests put the
 * earlier state back, because later tests in the same process would otherwise see it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/DApplication.h"
#include "core/DEventPump.h"
#include "core/DGeometry.h"
#include "core/DMessage.h"

using namespace quillfen;

TEST(DGeometry, RectContainsOnlyStrictlyInsideAndIntersectsAsPositionAndSize) {
    // The rectangle spans x 10 to 40 and y 20 to 60; points on an edge do not count as inside.
    const DRect r{10, 20, 30, 40};
    struct Case {
        DPoint p;
        bool inside;
    } cases[] = {{{11, 21}, true},  {{10, 30}, false}, {{40, 30}, false},
                 {{20, 20}, false}, {{20, 60}, false}, {{39.9f, 59.9f}, true}};
    for (const auto& c : cases) EXPECT_EQ(r.Contains(c.p), c.inside) << c.p.x << "," << c.p.y;

    // The overlap runs from x 30 to 40 and y 50 to 60, returned as position and size, hence 10 by
    // 10.
    EXPECT_EQ(r.Intersect({30, 50, 100, 100}), (DRect{30, 50, 10, 10}));
    EXPECT_LT(r.Intersect({100, 0, 5, 5}).width, 0.0f);  // apart: negative
    EXPECT_TRUE(r.ContainsRect({10, 20, 30, 40}));
    // The corner lies inside, but a negative size, as Intersect gives for rectangles apart, is not
    // contained.
    EXPECT_FALSE(r.ContainsRect({12, 22, -1, 5}));
    EXPECT_TRUE(DRect{} != r);
}

TEST(DGeometry, PointAndRectItemsKeepKindAndTakeRemovesOnlyWhatItFinds) {
    DMessage m(772);
    EXPECT_TRUE(m.AddPoint("Position", {3.5f, -2}, kItemPoint));
    EXPECT_TRUE(m.AddRect("SizedRect", {0, 0, 640, 480}));
    EXPECT_TRUE(m.AddPoint("Position", {7, 8}));  // replaces

    DMessage copy(m);
    EXPECT_EQ(copy.Items().at("SizedRect")->Code(), kItemRect);

    DRect r;
    EXPECT_TRUE(m.FindRect("SizedRect", r));
    EXPECT_EQ(r, (DRect{0, 0, 640, 480}));
    EXPECT_TRUE(m.HasItem("SizedRect"));  // a find leaves it

    DPoint p{-1, -1};
    EXPECT_FALSE(m.TakePoint("SizedRect", p));  // a rectangle is not a point
    EXPECT_FALSE(m.TakePoint("Missing", p));
    // Neither failed take may touch the output, so the initial value must still be there.
    EXPECT_EQ(p, (DPoint{-1, -1}));
    EXPECT_TRUE(m.TakePoint("Position", p));
    EXPECT_EQ(p, (DPoint{7, 8}));
    EXPECT_FALSE(m.HasItem("Position"));
    EXPECT_EQ(m.ItemCount(), 1u);
}

TEST(DGeometry, DesktopBoundsComeFromTheInstalledProvider) {
    EXPECT_EQ(DesktopBounds(), DRect{});
    auto previous = SetDesktopBoundsProvider([] { return DRect{0, 0, 1280, 1024}; });
    EXPECT_EQ(DesktopBounds(), (DRect{0, 0, 1280, 1024}));
    SetDesktopBoundsProvider(previous);
}

namespace {
// Atomic because the pump counts on the application's thread while the test polls from its own.
std::atomic<int> gPumped{0};
}

TEST(DGeometry, ApplicationLoopRunsTheInstalledEventPumpBeforeEachDrain) {
    EXPECT_FALSE(RunEventPump(0));
    SetEventPump([](int64_t wait) {
        EXPECT_LE(wait, DApplication::kPumpSliceMicroseconds);
        ++gPumped;
    });
    {
        DApplication app("app");
        app.Run();
        // The loop pumps on its own, without posts, slice after slice.
        while (gPumped.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app.Quit(true);
        // The loop's thread must have ended before the pump is removed below.
        app.WaitForThread(INT64_MAX);
    }
    SetEventPump(nullptr);
    EXPECT_FALSE(HasEventPump());
}
