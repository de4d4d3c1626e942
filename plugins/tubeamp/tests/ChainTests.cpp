#include "plugins/tubeamp/AmpChain.h"

#include <gtest/gtest.h>

TEST(Chain, Builds) { Emberamp::AmpChain c; EXPECT_TRUE(std::isfinite(c.process(0.1))); }
