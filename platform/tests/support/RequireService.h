#pragma once
// Tests that need an outside service (an X display, xdotool or xwd, a JACK server) and find it
// missing: skipped on a developer's machine without it, failed in CI (CI=true), which starts every
// service the tests use, so that a missing one never passes as a skip. The message names what is
// missing either way; scripts/test lists every skip with its reason.
//
//   LM_REQUIRE_SERVICE(std::getenv("DISPLAY"), "an X display (DISPLAY is unset)");
//
// Like FAIL() and GTEST_SKIP(), it returns from the calling function (a test body or SetUp).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Global, like the macro: test files open both the project's namespace and the test framework's.
inline bool LmInContinuousIntegration() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

#define LM_REQUIRE_SERVICE(available, what)          \
    do {                                             \
        if (!(available)) {                          \
            if (LmInContinuousIntegration()) {       \
                FAIL() << "missing in CI: " << what; \
            } else {                                 \
                GTEST_SKIP() << "missing: " << what; \
            }                                        \
        }                                            \
    } while (0)
