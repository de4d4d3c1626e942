/*
 * Checks the text helpers, the effect base class's dispatcher, the library loader and the crash
 * guard. Probe is the effect under test, and host is its callback, which leaves the last
 * automation in the shared recorded for the test to read. The guard tests raise real SIGSEGV
 * faults on purpose; the last one does so from a second thread in a death test, so that the
 * process that ends is a child of the test program.
 */
#include "platform/vst/VstHost.h"
#include "platform/vst/VstPlugin.h"
#include "platform/tests/support/RequireService.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The buffer is filled with '#' first, so a byte written after the terminator shows. With limit 8,
// "Presence!" is cut to "Presence" with the terminator at index 8, and indexes 9 to 15 must still
// hold '#'. Limit 0 leaves room for the terminator alone, and a null source reads as an empty
// text.
TEST(VstText, CopyTextNeverWritesPastLimitPlusTerminator) {
  struct Case {
    const char* source;
    std::size_t limit;
    const char* expected;
  };
  const Case cases[] = {
      {"Presence", 8, "Presence"},
      {"Presence!", 8, "Presence"},
      {"", 8, ""},
      {"abc", 0, ""},
      {nullptr, 4, ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    Vst::copyText(buffer, c.source, c.limit);
    EXPECT_STREQ(buffer, c.expected);
    for (std::size_t i = c.limit + 1; i < sizeof buffer; ++i)
      EXPECT_EQ(buffer[i], '#') << "overrun at " << i;
  }
}

TEST(VstText, FloatToStringFillsTheLimitWithDigits) {
  struct Case {
    float value;
    const char* expected;
  };
  // The sign and the point count towards the eight characters, so 50 gets five decimals, 100 gets
  // four and 12345678 has no room for a point. 1e12 would need 13 digits and gives a word instead.
  // 99.999999f is already 100 as a float, because neighbouring floats there lie about 0.0000076
  // apart.
  const Case cases[] = {
      {50.0f, "50.00000"},       {0.0f, "0.000000"}, {100.0f, "100.0000"},     {-2.5f, "-2.50000"},
      {12345678.0f, "12345678"}, {1e12f, "Huge!"},   {99.999999f, "100.0000"},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    Vst::floatToString(c.value, buffer, Vst::kVstMaxParamStrLen);
    EXPECT_STREQ(buffer, c.expected) << c.value;
    for (std::size_t i = Vst::kVstMaxParamStrLen + 1; i < sizeof buffer; ++i)
      EXPECT_EQ(buffer[i], '#');
  }
}

TEST(VstText, FloatToStringIgnoresTheLocale) {
  // A locale with a decimal comma, where one is installed; printf-based formatting would
  // write "50,00000" there.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  // A failed setlocale changes nothing and a later success replaces an earlier one, so chosen
  // names the locale in force during the call below.
  const char* chosen = nullptr;
  for (const char* name : names)
    if (std::setlocale(LC_NUMERIC, name) != nullptr) chosen = name;
  // scripts/setup generates de_DE.UTF-8, so CI always has one.
  LM_REQUIRE_SERVICE(chosen != nullptr,
                     "a locale with a decimal comma (scripts/setup makes de_DE.UTF-8)");
  char buffer[16];
  Vst::floatToString(50.0f, buffer, Vst::kVstMaxParamStrLen);
  // Put back before the expectation, because the locale belongs to the whole process and would
  // reach later tests.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_STREQ(buffer, "50.00000");
}

// A minimal effect on the base class: two programs, three parameters.
class Probe : public Vst::AudioEffect {
 public:
  // Two programs and three parameters make program 2 and parameter 3 the first ones out of range
  // in the dispatcher test.
  explicit Probe(Vst::HostCallback host) : Vst::AudioEffect(host, 2, 3) {}
  void setParameter(Vst::Int32 index, float value) override {
    if (index >= 0 && index < 3) values[index] = value;
  }
  float getParameter(Vst::Int32 index) override {
    return index >= 0 && index < 3 ? values[index] : 0.0f;
  }
  // Counts the calls that arrive, so a test can tell a rate the dispatcher dropped from one it
  // passed on.
  void setSampleRate(float rate) override {
    Vst::AudioEffect::setSampleRate(rate);
    ++rateCalls;
  }
  float values[3] = {};
  int rateCalls = 0;
};

// The defaults differ from what the test automates (2 and 0.75), so a callback that never came
// shows.
struct Recorded {
  int automateIndex = -1;
  float automateValue = -1.0f;
};
Recorded recorded;
Vst::IntPtr host(Vst::AEffect*, Vst::Int32 opcode, Vst::Int32 index, Vst::IntPtr, void*,
                 float opt) {
  if (opcode == Vst::audioMasterVersion) return 2400;
  if (opcode == Vst::audioMasterAutomate) recorded = {index, opt};
  return 0;
}

TEST(VstEffect, DispatcherDefaultsAndRangeChecks) {
  // On the heap because effClose deletes it at the end; neither probe nor e may be used after
  // that.
  auto* probe = new Probe(host);
  Vst::AEffect* e = probe->getAeffect();
  EXPECT_EQ(e->magic, Vst::kEffectMagic);
  EXPECT_EQ(e->object, probe);
  EXPECT_EQ(Vst::dispatch(e, Vst::effGetVstVersion), 2400);
  EXPECT_EQ(Vst::dispatch(e, Vst::effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")), 0);
  EXPECT_EQ(Vst::dispatch(e, Vst::effKeysRequired), 1);

  Vst::dispatch(e, Vst::effSetProgram, 0, 1);
  EXPECT_EQ(Vst::dispatch(e, Vst::effGetProgram), 1);
  // Program 2 is one past the last. The low 32 bits of 1 << 40 are all zero, so cutting the value
  // to 32 bits before the range check would select program 0, and the check below would read 0
  // instead of 1.
  for (Vst::IntPtr bad : {Vst::IntPtr(-1), Vst::IntPtr(2), Vst::IntPtr(1) << 40}) {
    Vst::dispatch(e, Vst::effSetProgram, 0, bad);
    EXPECT_EQ(Vst::dispatch(e, Vst::effGetProgram), 1) << bad;
  }
  EXPECT_EQ(Vst::dispatch(e, Vst::effCanBeAutomated, 2), 1);
  EXPECT_EQ(Vst::dispatch(e, Vst::effCanBeAutomated, 3), 0);
  EXPECT_EQ(Vst::dispatch(e, Vst::effCanBeAutomated, -1), 0);

  // Rates that are no rates never reach the effect.
  Vst::dispatch(e, Vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  Vst::dispatch(e, Vst::effSetSampleRate, 0, 0, nullptr, 0.0f);
  Vst::dispatch(e, Vst::effSetSampleRate, 0, 0, nullptr, -1.0f);
  EXPECT_EQ(probe->rateCalls, 1);
  EXPECT_EQ(probe->getSampleRate(), 48000.0f);

  // Null text pointers are ignored rather than written through.
  EXPECT_EQ(Vst::dispatch(e, Vst::effGetParamName, 0, 0, nullptr), 0);
  // Starts as a non-null value, so the null below proves that the dispatcher cleared it rather
  // than left it alone.
  Vst::ERect* rect = reinterpret_cast<Vst::ERect*>(0x1);
  EXPECT_EQ(Vst::dispatch(e, Vst::effEditGetRect, 0, 0, &rect), 0);
  EXPECT_EQ(rect, nullptr);
  EXPECT_EQ(Vst::dispatch(e, Vst::effEditOpen, 0, 0, reinterpret_cast<void*>(0x1234)), 0);

  // Must both change the effect's own value and tell the host, which is why values and recorded
  // are checked.
  probe->setParameterAutomated(2, 0.75f);
  EXPECT_EQ(probe->values[2], 0.75f);
  EXPECT_EQ(recorded.automateIndex, 2);
  EXPECT_EQ(recorded.automateValue, 0.75f);
  EXPECT_EQ(probe->hostVersion(), 2400);

  e->setParameter(e, 1, 0.5f);
  EXPECT_EQ(e->getParameter(e, 1), 0.5f);
  EXPECT_EQ(Vst::dispatch(e, Vst::effClose), 1);  // deletes the effect
}

TEST(VstHost, MissingLibraryReportsAnError) {
  Vst::PluginLibrary library;
  EXPECT_FALSE(library.load("/nonexistent/Plugin.so"));
  EXPECT_FALSE(library.error().empty());
  EXPECT_FALSE(library.loaded());
  EXPECT_EQ(library.mainEntry(), nullptr);
}

TEST(VstHost, LibraryWithoutEntryPointIsRefused) {
  Vst::PluginLibrary library;
  // A real library that can be opened, so the failure comes from the missing entry symbol and not
  // from the file.
  EXPECT_FALSE(library.load("libm.so.6"));
  EXPECT_NE(library.error().find("no VST entry point"), std::string::npos);
}

void crashAtBadAddress(void*) {
  // Through a volatile, so the compiler cannot see the address it writes to.
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}
void countGuardedCall(void* count) { ++*static_cast<int*>(count); }
void throwLikeAPlugin(void*) { throw std::runtime_error("plug-in error"); }
void earlierSegvHandler(int) {}

TEST(VstHost, AGuardedCallSurvivesACrashAndGivesTheHandlersBack) {
  struct sigaction earlier {
  }, saved{};
  // A handler of the test's own, so that a restored handler can be told from the default one.
  earlier.sa_handler = &earlierSegvHandler;
  sigemptyset(&earlier.sa_mask);
  sigaction(SIGSEGV, &earlier, &saved);

  EXPECT_EQ(Vst::callGuarded(&crashAtBadAddress, nullptr), SIGSEGV);
  EXPECT_EQ(Vst::callGuarded(&crashAtBadAddress, nullptr), SIGSEGV)
      << "the signal is unblocked again";
  int calls = 0;
  EXPECT_EQ(Vst::callGuarded(&countGuardedCall, &calls), 0);
  EXPECT_EQ(calls, 1);
  // An exception has to pass through the guard; the handler is read after this, so leaving by a
  // throw must give it back too.
  EXPECT_THROW(Vst::callGuarded(&throwLikeAPlugin, nullptr), std::runtime_error);

  struct sigaction now {};
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &earlierSegvHandler);
  sigaction(SIGSEGV, &saved, nullptr);
}

// The guarded call waits here while another thread faults; it gives up after five seconds.
std::atomic<bool> guardedCallWaiting{false};
void waitInsideTheGuard(void*) {
  guardedCallWaiting = true;
  for (int i = 0; i < 5000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A fault on another thread while a guarded call runs is not the plug-in's call: the process ends
// as it would without the guard, neither swallowed nor faulting for ever.
TEST(VstHostDeathTest, AFaultOnAnotherThreadDuringAGuardedCallStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Were the fault swallowed, the wait would run out and the child would leave with status 0,
  // which EXPECT_DEATH does not count as a death.
  EXPECT_DEATH(
      {
        std::thread other([] {
          while (!guardedCallWaiting.load()) std::this_thread::yield();
          crashAtBadAddress(nullptr);
        });
        Vst::callGuarded(&waitInsideTheGuard, nullptr);
        other.detach();
        std::_Exit(0);
      },
      "");
}

}  // namespace
