/*
 * Tests the ASIO layer from the bottom up: sample conversion, the disabled-driver list, the host
 * calls over a scripted test driver, then the same calls over JACK. Driver tests load a driver,
 * then call ASIOInit, ASIOCreateBuffers and ASIOStart, and undo these in reverse. The ASIO calls
 * take no driver handle, so one loaded driver is shared by the whole process and must be released
 * or loaded over between tests. Callbacks report through file-level globals, with atomic counters
 * because switches can come on a driver's thread. Test bodies poll those counters against a
 * deadline, so a missing callback fails instead of hanging.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include "platform/asio/AsioDisabledDrivers.h"
#include "platform/asio/AsioDriver.h"
#include "platform/asio/AsioHost.h"
#include "platform/asio/AsioSampleConvert.h"
#include "platform/asio/AsioTestDriver.h"
#include "platform/tests/support/JackTestServer.h"
#include "platform/tests/support/RequireService.h"

using namespace quillfen::asio;

namespace {

TEST(AsioSampleConvert, ReferencePointsOfEachType) {
    // The bytes are in memory order, lowest first, and their count is also the expected sample
    // size.
    struct Case {
        ASIOSampleType type;
        float in;
        std::vector<unsigned char> bytes;
    };
    // Full scale is 2^(bits-1) and the fraction is dropped. 0.99999 * 32768 = 32767.67 gives
    // 32767, bytes FF 7F; -0.00002 * 32768 = -0.66 gives 0, where rounding down would give -1,
    // bytes FF FF. 1.0 would scale to one more than the largest integer, so it clamps to that
    // integer, as does anything beyond the range.
    const std::vector<Case> cases = {
        {ASIOSTInt16LSB, 0.99999f, {0xFF, 0x7F}},
        {ASIOSTInt16LSB, 1.5f, {0xFF, 0x7F}},
        {ASIOSTInt16LSB, -1.0f, {0x00, 0x80}},
        {ASIOSTInt16LSB, 0.00002f, {0x00, 0x00}},
        {ASIOSTInt16LSB, -0.00002f, {0x00, 0x00}},  // toward zero, not down
        {ASIOSTInt24LSB, -1.0f, {0x00, 0x00, 0x80}},
        {ASIOSTInt24LSB, 1.0f, {0xFF, 0xFF, 0x7F}},
        {ASIOSTInt24LSB, 0.5f, {0x00, 0x00, 0x40}},
        {ASIOSTInt32LSB, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
        {ASIOSTInt32LSB, -1.0f, {0x00, 0x00, 0x00, 0x80}},
        {ASIOSTInt32LSB, -2.0f, {0x00, 0x00, 0x00, 0x80}},
        {ASIOSTFloat32LSB, 0.25f, {0x00, 0x00, 0x80, 0x3E}},
    };
    for (const auto& c : cases) {
        // The 0xAA filling makes a byte the converter leaves unwritten show up as a mismatch.
        std::vector<unsigned char> out(c.bytes.size(), 0xAA);
        // A copy, so that the source can be compared with the original value after the call.
        float in = c.in;
        ASSERT_TRUE(FloatToSamples(c.type, &in, out.data(), 1));
        EXPECT_EQ(out, c.bytes) << "type " << c.type << " value " << c.in;
        EXPECT_EQ(in, c.in) << "the source must stay untouched";
    }
}

TEST(AsioSampleConvert, IntegersToFloats) {
    struct Case {
        ASIOSampleType type;
        std::vector<unsigned char> bytes;
        float expected;
    };
    // The divisor is 2^(bits-1): 0x4000 is 16384, and 16384 / 32768 = 0.5. The largest 24-bit
    // value fits a float exactly, but 0x7FFFFFFF needs 31 bits where a float holds 24, so it
    // rounds up to exactly 1.0.
    const std::vector<Case> cases = {
        {ASIOSTInt16LSB, {0x00, 0x80}, -1.0f},
        {ASIOSTInt16LSB, {0x00, 0x40}, 0.5f},
        {ASIOSTInt24LSB, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
        {ASIOSTInt24LSB, {0x00, 0x00, 0x80}, -1.0f},
        {ASIOSTInt32LSB, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},
        {ASIOSTFloat32LSB, {0x00, 0x00, 0x80, 0xBE}, -0.25f},
    };
    for (const auto& c : cases) {
        // 99 lies outside the expected values, so a call that returns true without writing still
        // fails.
        float out = 99;
        ASSERT_TRUE(SamplesToFloat(c.type, c.bytes.data(), &out, 1));
        EXPECT_EQ(out, c.expected) << "type " << c.type;
    }
}

TEST(AsioSampleConvert, UnsupportedTypesWriteNothing) {
    float in[2] = {0.5f, 0.5f};
    // Room for two 64-bit samples, so even the Float64 type would stay in bounds if a converter
    // did write.
    unsigned char out[16];
    std::memset(out, 0xAA, sizeof out);
    for (ASIOSampleType t :
         {ASIOSampleType(ASIOSTInt16MSB), ASIOSampleType(ASIOSTFloat64LSB), ASIOSampleType(99)}) {
        EXPECT_FALSE(FloatToSamples(t, in, out, 2));
        EXPECT_FALSE(SamplesToFloat(t, out, in, 2));
        EXPECT_EQ(SampleSize(t), 0);
    }
    // The marks set before the loop must have come through all three types in both directions.
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(in[0], 0.5f);
}

TEST(AsioSampleConvert, RoundTripOfAwkwardBlock) {
    // An odd count leaves a remainder for a converter that works in groups of samples, and the 0.9
    // amplitude keeps every value clear of clipping.
    std::vector<float> in(1001);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(double(i) * 0.37) * 0.9);
    for (ASIOSampleType t : std::vector<ASIOSampleType>{ASIOSTInt16LSB, ASIOSTInt24LSB,
                                                        ASIOSTInt32LSB, ASIOSTFloat32LSB}) {
        std::vector<unsigned char> bytes(in.size() * std::size_t(SampleSize(t)));
        std::vector<float> back(in.size());
        ASSERT_TRUE(FloatToSamples(t, in.data(), bytes.data(), long(in.size())));
        ASSERT_TRUE(SamplesToFloat(t, bytes.data(), back.data(), long(in.size())));
        // Truncation loses less than one integer step, so one step is the tolerance for 16 and 24
        // bits. For the 32-bit types the limit is the float itself, whose spacing just below 1.0
        // is about 6e-8.
        double step = t == ASIOSTInt16LSB   ? 1.0 / 32768
                      : t == ASIOSTInt24LSB ? 1.0 / 8388608
                                            : 1e-7;
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(back[i], in[i], step) << t << " @" << i;
    }
}

// Only a listed name with YES is disabled: NO and an absent name both leave the driver enabled,
// and names are compared with case.
TEST(AsioDisabledDrivers, ParsesYesNoAndMissing) {
    DisabledDrivers list;
    std::string error;
    ASSERT_TRUE(ParseDisabledDrivers("\"Card One\":\"YES\"\n\"Card Two\":\"NO\"\n", list, error));
    EXPECT_TRUE(list.IsDisabled("Card One"));
    EXPECT_FALSE(list.IsDisabled("Card Two"));
    EXPECT_FALSE(list.IsDisabled("Card Three"));
    EXPECT_FALSE(list.IsDisabled("card one"));
}

// Entries go into the list as they are parsed, so a failure on the second line returns false yet
// leaves "A" disabled. The error is matched as a substring, which leaves the parser free to add
// details around it.
TEST(AsioDisabledDrivers, MalformedTextIsAnErrorAndKeepsEarlierLines) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"\"A\":\"YES\"\n\"B\" \"YES\"\n", "expected ':'"},
        {"\"A\":\"YES\"\n\"B\":\"YES", "unterminate quote"},
        {"\"A\":\"YES\"\n\"B\":", "expected a value"},
        {"\"A\":\"YES\"\n{", "unexpected character: {"},
    };
    for (const auto& c : cases) {
        DisabledDrivers list;
        std::string error;
        EXPECT_FALSE(ParseDisabledDrivers(c.text, list, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(list.IsDisabled("A"));
    }
}

TEST(AsioDisabledDrivers, FileMissingIsNotAnError) {
    DisabledDrivers list;
    std::string error;
    EXPECT_TRUE(ReadDisabledDrivers(
        std::string(LM_BINARY_DIR) + "/no/such/" + kDisabledDriversFileName, list, error));
    EXPECT_TRUE(list.items.empty());
    // The temporary stream is destroyed at the end of the next statement, which flushes and closes
    // the file before it is read back.
    std::string path = std::string(LM_BINARY_DIR) + "/asio_disabled_test.dat";
    std::ofstream(path) << "\"X\":\"YES\"\n";
    EXPECT_TRUE(ReadDisabledDrivers(path, list, error)) << error;
    EXPECT_TRUE(list.IsDisabled("X"));
    std::remove(path.c_str());
}

// Callbacks carry no user pointer, so the host side of these tests lives in globals.
struct HostSide {
    // Counts every buffer switch, with or without time info, because OnSwitchTime forwards to
    // OnSwitch; timeSwitches counts only the former.
    std::atomic<int> switches{0};
    std::atomic<int> timeSwitches{0};
    std::atomic<long> lastIndex{-1};
    // ASIOCreateBuffers fills in the buffer pointers, and WriteOutputs reads them during a switch,
    // so the vector must not change while the driver runs.
    std::vector<ASIOBufferInfo> infos;
    // The type and frames must match the driver's sample type and the created buffer size before
    // the start: WriteOutputs takes its conversion and its lengths from them.
    ASIOSampleType type = ASIOSTFloat32LSB;
    long frames = 0;
    long lastSelector = 0;
    double newRate = 0;
    // The host's answer when a driver asks about time info; it decides which of the two switch
    // callbacks is used.
    bool wantTimeInfo = true;
    // While set, a switch announces itself (held) and waits until the test clears it.
    std::atomic<bool> hold{false}, held{false};
};
// Shared by the tests below. The fixture resets only some fields, so type, frames and lastIndex
// carry over from one test to the next unless a test sets them.
HostSide host;

// The input vector starts at zero, so output 0 is silent when no input channel 0 was created. With
// 128 frames, an input of 0.5 at frame 96 gives 0.25 on output 0 and 96 / 128 = 0.75 on output 1.
void WriteOutputs(long index) {
    // Echo input channel 0 into output 0 at half gain, and a ramp into output 1.
    std::vector<float> in(std::size_t(host.frames)), out(std::size_t(host.frames));
    // The input is read in a pass of its own, so the order of inputs and outputs in the list does
    // not matter.
    for (auto& b : host.infos) {
        if (b.isInput && b.channelNum == 0)
            SamplesToFloat(host.type, b.buffers[index], in.data(), host.frames);
    }
    for (auto& b : host.infos) {
        if (b.isInput) continue;
        for (long i = 0; i < host.frames; ++i) {
            out[std::size_t(i)] =
                b.channelNum == 0 ? in[std::size_t(i)] * 0.5f : float(i) / float(host.frames);
        }
        FloatToSamples(host.type, out.data(), b.buffers[index], host.frames);
    }
}

// The outputs are written before the count goes up, so a test that sees the count also knows the
// samples are there. The count goes up before the hold, so a held switch is already included in
// it. A test that sets hold must clear it again, or the driver's thread spins here for good.
void OnSwitch(long index, ASIOBool) {
    host.lastIndex = index;
    WriteOutputs(index);
    ++host.switches;
    if (host.hold) {
        host.held = true;
        while (host.hold) std::this_thread::yield();
    }
}
// Counts the call and passes it on, so both kinds of switch share one path and host.switches is
// the total.
ASIOTime* OnSwitchTime(ASIOTime* time, long index, ASIOBool) {
    ++host.timeSwitches;
    OnSwitch(index, ASIOTrue);
    return time;
}
void OnRate(ASIOSampleRate rate) { host.newRate = rate; }
// A driver asks in two steps: whether a selector is known, with that selector in value, and then
// the selector itself. Time info is reported as known even when wantTimeInfo is false; it is the
// second answer that declines it. Other messages are recorded in lastSelector and answered with 0.
long OnMessage(long selector, long value, void*, double*) {
    host.lastSelector = selector;
    if (selector == kAsioSelectorSupported) return value == kAsioSupportsTimeInfo ? 1 : 0;
    if (selector == kAsioSupportsTimeInfo) return host.wantTimeInfo ? 1 : 0;
    return 0;
}

ASIOCallbacks Callbacks() {
    ASIOCallbacks cb;
    cb.bufferSwitch = OnSwitch;
    cb.sampleRateDidChange = OnRate;
    cb.asioMessage = OnMessage;
    cb.bufferSwitchTimeInfo = OnSwitchTime;
    return cb;
}

// Gives each test a clean set of drivers: JACK names are cleared first, so that the driver list
// holds only what the test registers. TearDown also runs after a failed ASSERT, and releases the
// loaded driver before unregistering any.
class AsioTestDriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AsioSetJackServers({});
        host.switches = 0;
        host.timeSwitches = 0;
        host.infos.clear();
        host.wantTimeInfo = true;
    }
    void TearDown() override {
        ASIOExit();
        for (auto& n : names) AsioUnregisterTestDriver(n);
    }
    // Remembers the full configured name for TearDown, since the name in the driver list may be
    // shortened, and hands back the device through which the test plays the hardware's part.
    std::shared_ptr<AsioTestDevice> Register(AsioTestDriverConfig c) {
        names.push_back(c.name);
        return AsioRegisterTestDriver(c);
    }
    std::vector<std::string> names;
};

TEST_F(AsioTestDriverFixture, ListsInRegistrationOrderAndLoadsByName) {
    AsioTestDriverConfig a;
    a.name = "Alpha";
    AsioTestDriverConfig b;
    b.name = "A driver with a name well over thirty-one characters";
    auto da = Register(a);
    auto db = Register(b);
    auto names = AsioDriverNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Alpha");
    // The listed name is cut to 31 characters, and the load below must accept that cut form.
    EXPECT_EQ(names[1].size(), 31u);
    EXPECT_FALSE(loadAsioDriver("Nobody"));
    EXPECT_TRUE(loadAsioDriver(names[1].c_str()));
    EXPECT_TRUE(db->Loaded());
    EXPECT_TRUE(loadAsioDriver("Alpha"));  // releases the previous driver
    EXPECT_FALSE(db->Loaded());
    EXPECT_TRUE(da->Loaded());
    ASIOExit();
    EXPECT_FALSE(da->Loaded());
    // With no driver loaded, the ASIO calls report ASE_NotPresent.
    EXPECT_EQ(ASIOStart(), ASE_NotPresent);
}

// The device holds one armed failure at a time, and setting another replaces it. That is why
// ASIOInit succeeds on its second call, once the failure has moved on to GetChannels, without
// loading the driver again.
TEST_F(AsioTestDriverFixture, FailuresAreReportedByTheFailingCall) {
    AsioTestDriverConfig c;
    c.name = "Flaky";
    auto d = Register(c);
    d->SetFailure(AsioTestFailure::Load);
    EXPECT_FALSE(loadAsioDriver("Flaky"));
    d->SetFailure(AsioTestFailure::Init, ASE_HWMalfunction);
    ASSERT_TRUE(loadAsioDriver("Flaky"));
    ASIODriverInfo info;
    info.asioVersion = 2;
    EXPECT_EQ(ASIOInit(&info), ASE_HWMalfunction);
    d->SetFailure(AsioTestFailure::GetChannels, ASE_NotPresent);
    EXPECT_EQ(ASIOInit(&info), ASE_OK);
    long in = 0, out = 0;
    EXPECT_EQ(ASIOGetChannels(&in, &out), ASE_NotPresent);
    d->SetFailure(AsioTestFailure::None);
    EXPECT_EQ(ASIOGetChannels(&in, &out), ASE_OK);
    EXPECT_EQ(ASIOCanSampleRate(44100.0), ASE_OK);
    EXPECT_EQ(ASIOCanSampleRate(22050.0), ASE_NoClock);
    EXPECT_EQ(ASIOSetSampleRate(22050.0), ASE_NoClock);
}

TEST_F(AsioTestDriverFixture, BufferSwitchesOfEachSampleType) {
    for (ASIOSampleType type : std::vector<ASIOSampleType>{ASIOSTInt16LSB, ASIOSTInt24LSB,
                                                           ASIOSTInt32LSB, ASIOSTFloat32LSB}) {
        AsioTestDriverConfig c;
        // Reset for each type, because the check below expects exactly the three switches of this
        // round.
        host.timeSwitches = 0;
        // Drivers stay registered until TearDown, so each round needs a name of its own.
        c.name = "Typed " + std::to_string(type);
        c.sampleType = type;
        c.inputs = 1;
        c.outputs = 2;
        auto d = Register(c);
        ASSERT_TRUE(loadAsioDriver(c.name.c_str()));
        ASIODriverInfo info;
        ASSERT_EQ(ASIOInit(&info), ASE_OK);
        EXPECT_STREQ(info.name, c.name.c_str());
        host.type = type;
        host.frames = 128;
        // Three entries: input 0, then outputs 0 and 1. Input 0 feeds output 0 through
        // WriteOutputs.
        host.infos.assign(3, {});
        host.infos[0].isInput = ASIOTrue;
        host.infos[1].channelNum = 0;
        host.infos[2].channelNum = 1;
        auto cb = Callbacks();
        ASSERT_EQ(ASIOCreateBuffers(host.infos.data(), 3, 128, &cb), ASE_OK);
        ASIOChannelInfo ci;
        ci.channel = 0;
        ci.isInput = ASIOTrue;
        ASSERT_EQ(ASIOGetChannelInfo(&ci), ASE_OK);
        EXPECT_EQ(ci.type, type);
        // Active because input 0 is among the channels given to ASIOCreateBuffers.
        EXPECT_EQ(ci.isActive, ASIOTrue);
        EXPECT_FALSE(d->Switch()) << "no periods before the start";
        ASSERT_EQ(ASIOStart(), ASE_OK);
        std::vector<float> input(128);
        // A ramp from -1.0 to 63/64 covers both signs and stops short of positive full scale, so
        // nothing clips.
        for (int i = 0; i < 128; ++i) input[std::size_t(i)] = float(i - 64) / 64.0f;
        d->SetInput(0, input);
        // Three periods give the indexes 0, 1, 0, which shows the halves wrapping round as well as
        // changing.
        for (int k = 0; k < 3; ++k) {
            host.switches = 0;
            ASSERT_TRUE(d->Switch());
            EXPECT_EQ(host.lastIndex, k % 2) << "halves alternate";
            auto left = d->Output(0);
            auto right = d->Output(1);
            ASSERT_EQ(left.size(), 128u);
            // One 16-bit step for the 16-bit type and one 24-bit step for the others.
            double tolerance = type == ASIOSTInt16LSB ? 1.0 / 32768 : 1.0 / 8388608;
            for (int i = 0; i < 128; ++i) {
                ASSERT_NEAR(left[std::size_t(i)], input[std::size_t(i)] * 0.5f, tolerance);
                ASSERT_NEAR(right[std::size_t(i)], float(i) / 128.0f, tolerance);
            }
        }
        EXPECT_EQ(host.timeSwitches, 3) << "the host asked for time info";
        ASIOSamples pos = 0;
        ASIOTimeStamp stamp = 0;
        EXPECT_EQ(ASIOGetSamplePosition(&pos, &stamp), ASE_OK);
        // The position counts frames since the start: 3 periods of 128 make 384.
        EXPECT_EQ(pos, 3 * 128);
        EXPECT_EQ(ASIOStop(), ASE_OK);
        EXPECT_FALSE(d->Switch());
        EXPECT_EQ(ASIODisposeBuffers(), ASE_OK);
        ASIOExit();
    }
}

TEST_F(AsioTestDriverFixture, MessagesAndRateChangesReachTheHost) {
    AsioTestDriverConfig c;
    c.name = "Messenger";
    auto d = Register(c);
    ASSERT_TRUE(loadAsioDriver("Messenger"));
    ASIODriverInfo info;
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    host.infos.assign(1, {});
    host.frames = 64;
    // Set before the buffers are created, so the driver gets this answer whether it asks then or
    // at the start.
    host.wantTimeInfo = false;
    auto cb = Callbacks();
    ASSERT_EQ(ASIOCreateBuffers(host.infos.data(), 1, 64, &cb), ASE_OK);
    // The driver side gets the host's own return value back, here OnMessage's 0 for a selector it
    // does not handle.
    EXPECT_EQ(d->SendMessage(kAsioResetRequest, 0), 0);
    EXPECT_EQ(host.lastSelector, kAsioResetRequest);
    d->ChangeSampleRate(48000.0);
    EXPECT_EQ(host.newRate, 48000.0);
    ASSERT_EQ(ASIOStart(), ASE_OK);
    ASSERT_TRUE(d->Switch());
    EXPECT_EQ(host.switches, 1);
    EXPECT_EQ(host.timeSwitches, 0) << "plain switch when the host declines time info";
    long in = 0, out = 0;
    EXPECT_EQ(ASIOGetLatencies(&in, &out), ASE_OK);
    // With 64-frame buffers the test driver reports one buffer of input latency and two of output
    // latency.
    EXPECT_EQ(in, 64);
    EXPECT_EQ(out, 128);
    EXPECT_EQ(ASIOCreateBuffers(host.infos.data(), 1, 8192, &cb), ASE_InvalidMode);
}

TEST_F(AsioTestDriverFixture, FreeRunningDriverSwitchesOnItsOwnThread) {
    AsioTestDriverConfig c;
    c.name = "Clocked";
    c.freeRunning = true;
    c.sampleRate = 48000.0;
    auto d = Register(c);
    ASSERT_TRUE(loadAsioDriver("Clocked"));
    ASIODriverInfo info;
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    host.infos.assign(2, {});
    host.infos[1].channelNum = 1;
    host.frames = 64;
    host.type = ASIOSTFloat32LSB;
    auto cb = Callbacks();
    ASSERT_EQ(ASIOCreateBuffers(host.infos.data(), 2, 64, &cb), ASE_OK);
    ASSERT_EQ(ASIOStart(), ASE_OK);
    // A period of 64 frames at 48000 Hz lasts about 1.3 ms, so five take around 7 ms and two
    // seconds leaves ample room for a busy machine.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (host.switches < 5 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(host.switches, 5);
    // A switch held open while another thread stops: the stop returns only after that switch,
    // and none follows it.
    host.held = false;
    // held is cleared before hold is set. The other way round, a switch could announce itself in
    // between and have its announcement wiped out.
    host.hold = true;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!host.held && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(host.held);
    std::atomic<bool> stopReturned{false};
    // The stop needs a thread of its own: it blocks until the held switch ends, and only this
    // thread lets that switch go.
    std::thread stopper([&] {
        ASIOStop();
        stopReturned = true;
    });
    until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (d->Running() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(d->Running()) << "the stop has begun";
    EXPECT_FALSE(stopReturned) << "the held switch has not ended yet";
    // Read while the switch is held. OnSwitch has already counted it, so any increase after the
    // join would be a further switch.
    const int atStop = host.switches;
    // Must come before the join, which would otherwise wait for a stop that waits for this flag.
    host.hold = false;
    stopper.join();
    EXPECT_EQ(host.switches, atStop) << "no switch after the one under way";
}

// Runs against the JACK server that scripts/test starts (dummy back end).
TEST(AsioJack, DeliversPeriodsFromTheServer) {
    const char* server = std::getenv("LM_JACK_SERVER");
    LM_REQUIRE_SERVICE(server && *server, "the JACK test server (LM_JACK_SERVER is unset)");
    AsioSetJackServers({server});
    std::string name = AsioJackDriverName(server);
    auto names = AsioDriverNames();
    ASSERT_NE(std::find(names.begin(), names.end(), name), names.end());
    ASSERT_TRUE(loadAsioDriver(name.c_str()));
    ASIODriverInfo info;
    info.asioVersion = 2;
    const bool reached = ASIOInit(&info) == ASE_OK;
    // The driver is released before the failure is reported; the message stays readable because
    // info belongs to this test.
    if (!reached) ASIOExit();
    LM_REQUIRE_SERVICE(reached, "the JACK test server " << server << " (it cannot be reached: "
                                                        << info.errorMessage << ")");
    long in = 0, out = 0, minSize = 0, maxSize = 0, pref = 0, gran = 0;
    ASSERT_EQ(ASIOGetChannels(&in, &out), ASE_OK);
    EXPECT_GE(in, 2);
    EXPECT_GE(out, 2);
    ASSERT_EQ(ASIOGetBufferSize(&minSize, &maxSize, &pref, &gran), ASE_OK);
    ASIOSampleRate rate = 0;
    ASSERT_EQ(ASIOGetSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0) << "the program's rate, whatever the server's";
    // The granularity tells the two kinds of server apart: 0 means one fixed size, and -1 is
    // ASIO's mark for sizes in powers of two.
    if (gran == 0) {
        // A server at 44100 Hz: the server's period and nothing else.
        EXPECT_EQ(minSize, pref);
        EXPECT_EQ(maxSize, pref);
    } else {
        EXPECT_EQ(gran, -1);
        EXPECT_LE(minSize, pref);
        EXPECT_GE(maxSize, pref);
    }
    EXPECT_EQ(ASIOCanSampleRate(rate), ASE_OK);
    // Even 1 Hz away from the program's rate is refused.
    EXPECT_EQ(ASIOSetSampleRate(rate + 1), ASE_NoClock);
    host.switches = 0;
    host.timeSwitches = 0;
    host.type = ASIOSTFloat32LSB;
    host.frames = pref;
    host.wantTimeInfo = true;
    host.infos.assign(4, {});
    // Entries 0 and 1 are inputs 0 and 1, and entries 2 and 3 are outputs 0 and 1.
    for (int i = 0; i < 4; ++i) {
        host.infos[std::size_t(i)].isInput = i < 2 ? ASIOTrue : ASIOFalse;
        host.infos[std::size_t(i)].channelNum = i % 2;
    }
    auto cb = Callbacks();
    ASSERT_EQ(ASIOCreateBuffers(host.infos.data(), 4, pref, &cb), ASE_OK);
    ASIOChannelInfo ci;
    ci.channel = 1;
    ci.isInput = ASIOFalse;
    ASSERT_EQ(ASIOGetChannelInfo(&ci), ASE_OK);
    EXPECT_EQ(ci.type, ASIOSTFloat32LSB);
    ASSERT_EQ(ASIOStart(), ASE_OK);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (host.switches < 10 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The stop comes before the counts are compared. While the driver runs, timeSwitches goes up
    // ahead of switches and the position moves on, so the equalities below hold only once it has
    // stopped.
    EXPECT_EQ(ASIOStop(), ASE_OK);
    EXPECT_GE(host.switches, 10);
    EXPECT_EQ(host.timeSwitches, host.switches);
    ASIOSamples pos = 0;
    ASIOTimeStamp stamp = 0;
    EXPECT_EQ(ASIOGetSamplePosition(&pos, &stamp), ASE_OK);
    // Ten switches at a period of 256, for example, must give 2560.
    EXPECT_EQ(pos, ASIOSamples(host.switches) * pref);
    EXPECT_EQ(ASIODisposeBuffers(), ASE_OK);
    ASIOExit();
}

// Loading needs only a name in the server list; the server itself is first needed in ASIOInit, so
// that is the call that fails and carries the message.
TEST(AsioJack, AServerThatIsNotRunningFailsInit) {
    AsioSetJackServers({"lutemill-no-such-server"});
    ASSERT_TRUE(loadAsioDriver(AsioJackDriverName("lutemill-no-such-server").c_str()));
    ASIODriverInfo info;
    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_NE(std::string(info.errorMessage).find("not running"), std::string::npos);
    ASIOExit();
}

}  // namespace

namespace {

std::atomic<int> gResetRequests{0};
// Answers 0 to everything, including the question about time info, so the driver keeps to
// bufferSwitch; the test using it leaves bufferSwitchTimeInfo unset.
long CountResets(long selector, long, void*, double*) {
    if (selector == kAsioResetRequest) ++gResetRequests;
    return 0;
}

// A JACK server of the test's own, so that stopping it disturbs no other test; the loaded
// driver is its driver, initialised.
struct PrivateJackServer : quillfen::testing::JackTestServer {
    // True only when the server runs, its driver loaded and ASIOInit succeeded, whereas Up()
    // speaks for the server alone.
    bool up = false;
    PrivateJackServer() : JackTestServer(LM_BINARY_DIR) {
        if (!Up()) return;
        AsioSetJackServers({Name()});
        ASIODriverInfo info;
        up = loadAsioDriver(AsioJackDriverName(Name()).c_str()) && ASIOInit(&info) == ASE_OK;
    }
    // Runs before the base class destructor, so the driver lets go of its JACK client before the
    // server object is torn down.
    ~PrivateJackServer() { ASIOExit(); }
};

TEST(AsioJack, LosingTheServerAsksTheHostToReset) {
    PrivateJackServer jack;
    // Names the driver as the cause if the server is up, and otherwise gives the server's own
    // reason.
    LM_REQUIRE_SERVICE(jack.up,
                       (jack.Up() ? "the ASIO driver over JACK did not load" : jack.Why()));
    long size = 0, unused = 0;
    ASSERT_EQ(ASIOGetBufferSize(&unused, &unused, &size, &unused), ASE_OK);
    std::vector<ASIOBufferInfo> infos(2);
    infos[1].channelNum = 1;
    ASIOCallbacks cb;
    cb.bufferSwitch = [](long, ASIOBool) {};
    cb.sampleRateDidChange = [](ASIOSampleRate) {};
    cb.asioMessage = CountResets;
    gResetRequests = 0;
    ASSERT_EQ(ASIOCreateBuffers(infos.data(), 2, size, &cb), ASE_OK);
    ASSERT_EQ(ASIOStart(), ASE_OK);
    jack.Kill();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gResetRequests == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop ends at the first request, so a second one made by then would show here.
    EXPECT_EQ(gResetRequests, 1);
    // A lost server is remembered: starting again reports a malfunction until the driver is loaded
    // anew.
    EXPECT_EQ(ASIOStart(), ASE_HWMalfunction);
    ASIOStop();
    ASIODisposeBuffers();
    ASIOExit();  // must not hang on the dead client
}

// A close that never returns, as JACK's own after its library left a lock held by a thread it
// ended: the driver goes on after its wait, and refuses JACK from then on instead of blocking in
// the library again.
std::atomic<bool> gCloseReleased{false};
std::atomic<int> gClosesBegun{0};

TEST(AsioJack, AClosingClientThatNeverReturnsIsLeftBehind) {
    PrivateJackServer jack;
    LM_REQUIRE_SERVICE(jack.up,
                       (jack.Up() ? "the ASIO driver over JACK did not load" : jack.Why()));
    gCloseReleased = false;
    gClosesBegun = 0;
    // Puts in a close that blocks until released and only then closes the real client, so nothing
    // leaks. The second argument is the longest wait in microseconds: 0.3 s, hence the lower bound
    // of 250 ms below, with some room for timer error.
    AsioJackSetCloseForTest(
        [](void* client) {
            ++gClosesBegun;
            while (!gCloseReleased) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            jack_client_close(static_cast<jack_client_t*>(client));
        },
        300'000);
    const auto before = std::chrono::steady_clock::now();
    ASIOExit();
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(gClosesBegun.load(), 1);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5)) << "the driver waited for the close for good";

    // Loading still works, as it does for a server that is not running; the refusal comes from
    // ASIOInit, with a message that tells the user to restart.
    ASSERT_TRUE(loadAsioDriver(AsioJackDriverName(jack.Name()).c_str()));
    ASIODriverInfo info;
    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_NE(std::string(info.errorMessage).find("restart"), std::string::npos)
        << info.errorMessage;
    ASIOExit();

    // The close ends once let go, and JACK is usable again for the tests after this one.
    gCloseReleased = true;
    // A null function and a zero wait put the normal close back.
    AsioJackSetCloseForTest(nullptr, 0);
    ASSERT_TRUE(loadAsioDriver(AsioJackDriverName(jack.Name()).c_str()));
    EXPECT_EQ(ASIOInit(&info), ASE_OK) << info.errorMessage;
}

// A host still inside its buffer switch when it stops the driver finishes that switch: JACK ends
// a deactivated client's thread by cancelling it, which must not cut a cycle short.
std::atomic<int> gSwitchesBegun{0};
// Raised only after the sleep. A switch cancelled in its sleep would leave this at 0 with
// gSwitchesBegun at 1.
std::atomic<int> gSwitchesEnded{0};

TEST(AsioJack, StoppingMidCycleLetsTheBufferSwitchFinish) {
    PrivateJackServer jack;
    LM_REQUIRE_SERVICE(jack.up,
                       (jack.Up() ? "the ASIO driver over JACK did not load" : jack.Why()));
    long size = 0, unused = 0;
    ASSERT_EQ(ASIOGetBufferSize(&unused, &unused, &size, &unused), ASE_OK);
    std::vector<ASIOBufferInfo> infos(2);
    infos[1].channelNum = 1;
    ASIOCallbacks cb;
    // The sleep is a cancellation point and outlasts the server's cycle, so a stop made while
    // it runs lands inside the switch.
    cb.bufferSwitch = [](long, ASIOBool) {
        ++gSwitchesBegun;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ++gSwitchesEnded;
    };
    cb.sampleRateDidChange = [](ASIOSampleRate) {};
    cb.asioMessage = [](long, long, void*, double*) -> long { return 0; };
    ASSERT_EQ(ASIOCreateBuffers(infos.data(), 2, size, &cb), ASE_OK);
    for (int round = 0; round < 3; ++round) {
        // Reset while the driver is stopped, so no switch can be counting at the same time.
        gSwitchesBegun = 0;
        gSwitchesEnded = 0;
        ASSERT_EQ(ASIOStart(), ASE_OK);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits for a switch to begin, so that the stop falls within its 40 ms sleep.
        while (gSwitchesBegun == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_GT(gSwitchesBegun.load(), 0) << "the server ran no cycle";
        ASSERT_EQ(ASIOStop(), ASE_OK);
        EXPECT_EQ(gSwitchesEnded.load(), gSwitchesBegun.load())
            << "round " << round << ": a buffer switch was cut short";
    }
    ASIODisposeBuffers();
}

// A route the user made by hand survives a stop and run, the same driver loaded again and new
// buffers; a route the user took away is not made again; the ports stay registered while the
// buffers are gone.
TEST(AsioJack, PortsAndUserRoutesSurviveStopRunAndNewBuffers) {
    PrivateJackServer jack;
    LM_REQUIRE_SERVICE(jack.up,
                       (jack.Up() ? "the ASIO driver over JACK did not load" : jack.Why()));
    jack_status_t status{};
    // A second client plays the user's patchbay. JackNoStartServer keeps it from launching a
    // server, and JackServerName makes the call take the name as its extra argument.
    jack_client_t* patch =
        jack_client_open("patchbay", jack_options_t(JackNoStartServer | JackServerName), &status,
                         jack.Name().c_str());
    ASSERT_TRUE(patch);
    jack_port_t* sink =
        jack_port_register(patch, "sink", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ASSERT_TRUE(sink);
    // JACK connects only the ports of active clients, so this has to come before the sink is used.
    ASSERT_EQ(jack_activate(patch), 0);

    long size = 0, unused = 0;
    ASSERT_EQ(ASIOGetBufferSize(&unused, &unused, &size, &unused), ASE_OK);
    ASIOCallbacks cb;
    cb.bufferSwitch = [](long, ASIOBool) {};
    cb.sampleRateDidChange = [](ASIOSampleRate) {};
    cb.asioMessage = [](long, long, void*, double*) -> long { return 0; };
    // The buffer list can be dropped after the call because this test's switch callback never
    // touches the buffers.
    auto create = [&] {
        std::vector<ASIOBufferInfo> infos(2);
        infos[1].channelNum = 1;
        return ASIOCreateBuffers(infos.data(), 2, size, &cb);
    };
    ASSERT_EQ(create(), ASE_OK);
    ASSERT_EQ(ASIOStart(), ASE_OK);
    // Kept for the whole test: each step compares the port found under the name with this one.
    jack_port_t* out1 = jack_port_by_name(patch, "lutemill:out_1");
    jack_port_t* out2 = jack_port_by_name(patch, "lutemill:out_2");
    ASSERT_TRUE(out1 && out2);
    // Not every server has physical playback ports, so the checks on automatic routes depend on
    // this.
    const bool physical = jack_port_by_name(patch, "system:playback_1") != nullptr;
    // The server publishes a changed graph at its next cycle: a reader waits until it shows.
    auto shows = [&](const std::function<bool()>& state) {
        // Polls for up to three seconds and then asks once more, so a state that appears just at
        // the deadline still counts.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!state() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return state();
    };
    if (physical) {
        EXPECT_TRUE(shows([&] { return jack_port_connected_to(out1, "system:playback_1"); }))
            << "a fresh port meets its physical port";
        ASSERT_EQ(jack_disconnect(patch, "lutemill:out_1", "system:playback_1"), 0);
    }
    // Together with the disconnect above this makes the two user changes that must last: one route
    // added and, with physical ports, one taken away.
    ASSERT_EQ(jack_connect(patch, "lutemill:out_1", "patchbay:sink"), 0);
    // Both changes must be visible before the first step stops the driver, or the step could start
    // from the old routes.
    ASSERT_TRUE(shows([&] {
        return jack_port_connected_to(out1, "patchbay:sink") &&
               !jack_port_connected_to(out1, "system:playback_1");
    }));

    struct Step {
        const char* name;
        // Returns void because the ASSERT macros need it. A failed ASSERT leaves only the step,
        // and the checks in the loop below still run.
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"stop and run",
         [&] {
             ASSERT_EQ(ASIOStop(), ASE_OK);
             ASSERT_EQ(ASIOStart(), ASE_OK);
         }},
        {"loading the same driver again",
         [&] {
             ASSERT_EQ(ASIOStop(), ASE_OK);
             ASSERT_EQ(ASIODisposeBuffers(), ASE_OK);
             // Loaded over the same driver with no ASIOExit in between, which is the case under
             // test.
             ASSERT_TRUE(loadAsioDriver(AsioJackDriverName(jack.Name()).c_str()));
             ASIODriverInfo info;
             ASSERT_EQ(ASIOInit(&info), ASE_OK);
             ASSERT_EQ(create(), ASE_OK);
             ASSERT_EQ(ASIOStart(), ASE_OK);
         }},
        {"new buffers",
         [&] {
             ASSERT_EQ(ASIOStop(), ASE_OK);
             ASSERT_EQ(ASIODisposeBuffers(), ASE_OK);
             // Looked up between disposing and creating, the only moment in the steps when the
             // driver is loaded without buffers.
             EXPECT_TRUE(jack_port_by_name(patch, "lutemill:out_1"))
                 << "still registered without buffers";
             ASSERT_EQ(create(), ASE_OK);
             ASSERT_EQ(ASIOStart(), ASE_OK);
         }},
    };
    for (const Step& step : steps) {
        step.run();
        // Comparing the pointers, not just finding the name, tells a port that stayed from one
        // registered again.
        EXPECT_EQ(jack_port_by_name(patch, "lutemill:out_1"), out1)
            << step.name << ": the same port";
        // The routes are made again in port order: once out_2's shows, out_1's are all made.
        EXPECT_TRUE(shows([&] {
            return jack_port_connected_to(out1, "patchbay:sink") &&
                   (!physical || jack_port_connected_to(out2, "system:playback_2"));
        })) << step.name;
        if (physical) {
            EXPECT_FALSE(jack_port_connected_to(out1, "system:playback_1"))
                << step.name << ": taken away by the user";
        }
    }
    ASIOStop();
    ASIODisposeBuffers();
    // Closed while the server still runs; the server object goes only at the end of the scope.
    jack_client_close(patch);
}

}  // namespace
