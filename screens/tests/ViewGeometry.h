#pragma once
// Shared by the screens' geometry tests: a view's frame in its window, and whether it lies inside
// another view there.

#include <gtest/gtest.h>

#include "ui/framework/DView.h"

namespace quillfen::testing {

// A view's frame in the window's coordinates (after every scroll of the views above it).
inline DRect MainViewInWindow(const DView& view) {
    return view.ParentView() ? view.ParentView()->ToWindow(view.Frame()) : view.Frame();
}

inline ::testing::AssertionResult MainViewWithin(const DView& view, const DView& outer) {
    const DRect r = MainViewInWindow(view), o = MainViewInWindow(outer);
    constexpr float kSlack = 1e-3f;
    if (r.left >= o.left - kSlack && r.top >= o.top - kSlack && r.Right() <= o.Right() + kSlack &&
        r.Bottom() <= o.Bottom() + kSlack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << view.Name() << " (" << r.left << ", " << r.top << ", " << r.width << " x " << r.height
           << ") is not inside " << outer.Name() << " (" << o.left << ", " << o.top << ", "
           << o.width << " x " << o.height << ")";
}

}  // namespace quillfen::testing
