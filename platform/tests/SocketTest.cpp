#include "platform/Socket.h"

#include <unistd.h>

#include "platform/ServiceDiscovery.h"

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
    const bool before = IsRestrictedToLoopback();
    RestrictToLoopback(true);
    HostAddress outside;
    ASSERT_TRUE(ResolveHost("192.0.2.1", outside));
    EXPECT_EQ(ConnectSocket(outside, 9), kNoSocket);
    RestrictToLoopback(before);
    EXPECT_EQ(SendSocket(kNoSocket, "x", 1), -1);
    char byte;
    EXPECT_EQ(ReceiveSocket(kNoSocket, &byte, 1), -1);
    EXPECT_FALSE(ShutdownSocket(kNoSocket, kShutdownBoth));
}

}  // namespace
}  // namespace quillfen::platform

TEST(ServiceDiscoveryWait, TellsReadableQuietAndHungUpSockets) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int error = -1;
    EXPECT_EQ(quillfen::platform::WaitReadable(fds[0], 10, error), 0);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(quillfen::platform::WaitReadable(fds[0], 10, error), 1);
    char byte = 0;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    ::close(fds[1]);
    // The writer gone: no reply will ever come, and the wait says so at once.
    EXPECT_EQ(quillfen::platform::WaitReadable(fds[0], 5000, error), -1);
    EXPECT_EQ(error, 0);
    ::close(fds[0]);
}

TEST(ServiceDiscoveryWait, TheSystemsDiscoveryGivesBackWhatItHandsOut) {
    // With or without a daemon on this machine: a browse either fails at once or hands out a
    // reference with a socket, and releasing it frees what the library holds (the leak checker
    // sees the rest).
    std::unique_ptr<quillfen::platform::ServiceDiscovery> discovery =
        quillfen::platform::MakeSystemServiceDiscovery();
    ASSERT_TRUE(discovery);
    quillfen::platform::ServiceDiscovery::Reference browse =
        discovery->Browse("_lutemill-test._tcp", [](const auto&) {});
    if (browse) {
        EXPECT_GE(discovery->SocketOf(browse), 0);
        discovery->Release(browse);
    }
    quillfen::platform::ServiceDiscovery::Service service;
    service.name = "Nobody";
    service.type = "_lutemill-test._tcp";
    service.domain = "local.";
    quillfen::platform::ServiceDiscovery::Reference resolve =
        discovery->Resolve(service, [](const std::string&, uint16_t) {});
    if (resolve) discovery->Release(resolve);
}
