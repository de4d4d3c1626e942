// Shared objects opened at run time, and the file that holds an address.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/SharedLibrary.h"

namespace {

using quillfen::platform::LibraryPathOf;
using quillfen::platform::SharedLibrary;

// Its address lies in the test program itself, which LibraryPathOf must then name.
int AFunctionOfThisProgram() { return 7; }

TEST(SharedLibrary, OpensFindsSymbolsAndSaysWhyNot) {
    SharedLibrary missing;
    EXPECT_FALSE(missing.Open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(missing.Error().empty());
    // Must not reach dlsym with a null handle, which glibc takes as a search of the whole process
    // and would find strlen.
    EXPECT_EQ(missing.Symbol("strlen"), nullptr);

    SharedLibrary c;
    ASSERT_TRUE(c.Open("libc.so.6")) << c.Error();
    EXPECT_NE(c.Symbol("strlen"), nullptr);
    EXPECT_EQ(c.Symbol("no_such_symbol_here"), nullptr);
    c.Close();
    EXPECT_FALSE(c.IsOpen());
}

TEST(SharedLibrary, TheFileHoldingAnAddress) {
    const std::string self = LibraryPathOf(reinterpret_cast<const void*>(&AFunctionOfThisProgram));
    ASSERT_FALSE(self.empty());
    // Tied to the name of the built test program: renaming that target breaks this check.
    EXPECT_EQ(std::filesystem::path(self).filename(), "platform_tests");
    EXPECT_EQ(LibraryPathOf(nullptr), "");
}

}  // namespace
