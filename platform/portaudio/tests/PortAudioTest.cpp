// The device probe on this machine, whatever sound hardware it has: the sound libraries print
// nothing on the console (on a machine without a sound card ALSA alone printed dozens of lines),
// and what they said is one line for the program's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/portaudio/PortAudio.h"

namespace quillfen::platform::portaudio {
namespace {

TEST(PortAudio, TheDeviceProbePrintsNothingAndSumsUpInOneLine) {
    const std::string path =
        std::string(LM_BINARY_DIR) + "/portaudio-probe-" + std::to_string(::getpid()) + ".txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* capture = std::fopen(path.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), 2);
    std::string error;
    const bool initialised = Initialize(error);
    const auto devices = OutputDevices();
    if (initialised) Terminate();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(capture);
    std::stringstream printed;
    printed << std::ifstream(path).rdbuf();
    std::remove(path.c_str());
    ASSERT_TRUE(initialised) << error;
    EXPECT_EQ(printed.str(), "") << "printed on the console while probing " << devices.size()
                                 << " devices";
    const std::string summary = SilencedMessages();
    EXPECT_EQ(summary.find('\n'), std::string::npos) << summary;
    if (!summary.empty()) {
        EXPECT_TRUE(summary.rfind("ALSA: ", 0) == 0 || summary.rfind("JACK: ", 0) == 0) << summary;
        EXPECT_NE(summary.find("message"), std::string::npos) << summary;
    }
}

}  // namespace
}  // namespace quillfen::platform::portaudio
