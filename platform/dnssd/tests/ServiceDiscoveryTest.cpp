// The socket wait of the discovery loops, and the system's DNS-SD handing out and taking back its
// references whether or not a daemon runs on the machine.

#include "platform/dnssd/ServiceDiscovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
