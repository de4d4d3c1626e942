#include <gtest/gtest.h>

#include "net/tests/LoadExchange.h"

namespace quillfen {
namespace {

// A smaller run of the benchmark's exchange (bench/net_bench.cpp runs 100,000 frames each way).
TEST(ConnectionLoad, FramesBothWaysWhileCallsAndAFileRun) {
    const int64_t frames = 10000;
    const nettest::LoadResult r = nettest::RunLoadExchange(frames, 100, 2u << 20);
    EXPECT_EQ(r.clientToPeer, frames);
    EXPECT_EQ(r.peerToClient, frames);
    EXPECT_EQ(r.bad, 0);
    EXPECT_EQ(r.calls, 100);
    EXPECT_TRUE(r.fileWhole);
}

}  // namespace
}  // namespace quillfen
