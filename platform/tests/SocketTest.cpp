/*
 * Checks address resolution, the loopback-only mode and how calls on a missing socket fail, using
 * numeric addresses so that no name server is asked.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

namespace quillfen::platform {
namespace {

TEST(Socket, ResolvesNumericAddressesAndKnowsLoopback) {
    struct Case {
        const char* name;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},
                 {"127.8.9.10", true},
                 {"::1", true},
                 {"192.0.2.1", false},
                 {"::ffff:192.0.2.1", false}};
    for (const Case& c : cases) {
        HostAddress address;
        ASSERT_TRUE(ResolveHost(c.name, address)) << c.name;
        EXPECT_EQ(address.IsLoopback(), c.loopback) << c.name;
    }
    HostAddress none;
    EXPECT_FALSE(ResolveHost("", none));
    HostAddress local;
    ASSERT_TRUE(ResolveHost("127.0.0.1", local));
    EXPECT_EQ(local.Text(), "127.0.0.1");
}

// Restricted to loopback, a connect elsewhere fails before any socket is made.
TEST(Socket, RestrictedToLoopbackRefusesOtherAddresses) {
    // The restriction outlasts this test, so the former setting is put back for the tests that
    // follow.
    const bool before = IsRestrictedToLoopback();
    RestrictToLoopback(true);
    HostAddress outside;
    ASSERT_TRUE(ResolveHost("192.0.2.1", outside));
    EXPECT_EQ(ConnectSocket(outside, 9), kNoSocket);
    RestrictToLoopback(before);
    // Without a socket these calls report failure.
    EXPECT_EQ(SendSocket(kNoSocket, "x", 1), -1);
    char byte;
    EXPECT_EQ(ReceiveSocket(kNoSocket, &byte, 1), -1);
    EXPECT_FALSE(ShutdownSocket(kNoSocket, kShutdownBoth));
}

}  // namespace
}  // namespace quillfen::platform
