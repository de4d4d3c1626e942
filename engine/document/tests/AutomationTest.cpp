// Host automation over a real document: the value texts, the fixed parameter list, the cache and
// write queue with its flush thread, the wah binding as stomp slots change, and the threads of a
// running plug-in meeting on the locks.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/document/AutomationMain.h"
#include "engine/document/Document.h"
#include "engine/document/Sections.h"
#include "engine/document/tests/DocumentTestKit.h"

namespace {

using namespace Vosk::Application::DocView;
using AutomationRoot = Vosk::VL2SPM::Automation::Main;
namespace Doc = Vosk::VL2SPM::Document;

// The process side: records every report, and what the cache held for it at that moment.
class RecordingHost : public AutomationHost {
 public:
  void NotifyHost(int index, float value, float normalized) override {
    if (main && *main) (*main)->RefreshEntry(index);  // as the engine process does first
    std::lock_guard<std::mutex> lock(mutex);
    const float cached = main && *main ? (*main)->GetCachedNormalized(index) : -1.0f;
    reports.emplace_back(index, value, normalized, cached);
  }
  std::vector<std::tuple<int, float, float, float>> Reports() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    reports.clear();
  }
  std::unique_ptr<AutomationRoot>* main = nullptr;
  std::mutex mutex;
  std::vector<std::tuple<int, float, float, float>> reports;
};

TEST(AutomationTexts, FormattersFollowTheirRules) {
  AutomationRegistry registry(nullptr);
  UnitAutomation unit(registry);
  Parameter plain, pan, choice, level;
  level.SetRange(RangeFloat(0.0f, 100.0f));
  auto* dB = unit.AddParamdB(&level, "dB", 2);
  auto* number = unit.AddParam(&plain, "plain", 1, "");
  plain.SetRange(RangeFloat(0.0f, 10.0f));
  auto* panned = unit.AddParamPan(&pan, "pan", 50.0f, 1);
  const char* const labels[] = {"zero", "one", "two"};
  auto* named = unit.AddParamEnum(&choice, "enum", labels, 3);
  EXPECT_EQ(registry.GetCount(), 4u);
  EXPECT_EQ(panned->GetIndex(), 2);

  EXPECT_EQ(dB->GetText(0.0f), "-Inf");
  EXPECT_EQ(dB->GetText(1.0f), "0.00 dB");
  EXPECT_EQ(dB->GetText(1e-10f), "-200.00 dB");
  EXPECT_EQ(dB->GetText(2.0f), "6.02 dB");
  EXPECT_EQ(number->GetText(5.0f), "5.0 ");
  EXPECT_EQ(panned->GetText(0.5f), "C");
  EXPECT_EQ(panned->GetText(1.0f), "50.0R");
  EXPECT_EQ(panned->GetText(0.0f), "50.0L");
  EXPECT_EQ(panned->GetText(0.25f), "25.0L");
  EXPECT_EQ(named->GetText(1.9f), "one");
  EXPECT_EQ(named->GetText(-0.5f), "zero");
  EXPECT_EQ(named->GetText(3.0f), "N/A");
  EXPECT_EQ(named->GetText(1e30f), "N/A");
}

TEST(AutomationAdapters, HostWritesAreNotEchoedAndBindingsReportOnce) {
  RecordingHost host;
  AutomationRegistry registry(&host);
  UnitAutomation unit(registry);
  Parameter bound, other;
  bound.SetRange(RangeFloat(0.0f, 10.0f));
  bound.SetConverter(ConverterNorm(0.0f, 10.0f));
  auto* adapter = unit.AddParam(&bound, "x", 1, "u");
  int seen = 0;
  auto counting = bound.Changed().connect([&](Parameter*) { ++seen; });

  registry.SetFromHost(0, 0.5f);
  EXPECT_FLOAT_EQ(bound.GetValue(), 5.0f);
  EXPECT_EQ(seen, 1);  // other subscribers still hear it
  EXPECT_TRUE(host.Reports().empty());
  registry.SetFromHostConverted(0, 2.0f);
  EXPECT_FLOAT_EQ(bound.GetValue(), 2.0f);
  EXPECT_TRUE(host.Reports().empty());

  bound.SetValue(7.0f, true);  // an editor change
  ASSERT_EQ(host.Reports().size(), 1u);
  EXPECT_EQ(std::get<0>(host.Reports()[0]), 0);
  EXPECT_FLOAT_EQ(std::get<2>(host.Reports()[0]), 0.7f);

  host.Clear();
  adapter->Unbind();
  EXPECT_EQ(host.Reports().size(), 1u);
  EXPECT_EQ(adapter->GetCurrentText(), "");
  EXPECT_EQ(registry.GetNormalized(0), 0.0f);
  registry.SetFromHost(0, 0.1f);  // ignored while unbound
  EXPECT_FLOAT_EQ(bound.GetValue(), 7.0f);
  bound.SetValue(8.0f, true);  // no longer subscribed
  EXPECT_EQ(host.Reports().size(), 1u);
  adapter->Bind(other);
  EXPECT_EQ(host.Reports().size(), 2u);
  adapter->SetBlocked(true);
  other.SetValue(0.5f, true);
  registry.SetFromHost(0, 0.9f);
  EXPECT_EQ(host.Reports().size(), 2u);
  EXPECT_FLOAT_EQ(other.GetValue(), 0.5f);

  // A query that finds the lock taken answers at once.
  std::thread holder;
  std::atomic<bool> held{false}, release{false};
  holder = std::thread([&] {
    registry.GetMutex().Lock();
    held = true;
    while (!release) std::this_thread::yield();
    registry.GetMutex().Unlock();
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(adapter->GetTextForNormalized(0.5f), "");
  EXPECT_EQ(adapter->FromNormalized(0.5f), 0.0f);
  release = true;
  holder.join();
  EXPECT_EQ(adapter->GetTextForNormalized(0.5f), "0.5 u");
}

class AutomationMain : public ::testing::Test {
 protected:
  void SetUp() override {
    document_ = std::make_unique<Doc::Main>(DocumentTest::TestPreferences());
    host_.main = &main_;
    main_ = std::make_unique<AutomationRoot>(&host_, *document_);
  }
  void TearDown() override {
    main_.reset();
    document_.reset();
  }
  // A document change made as the editor makes it.
  template <class F>
  void Edit(F&& change) {
    Vosk::MutexGuard guard(*document_->GetMutex());
    change();
  }
  std::string Text(int index) { return main_->GetCachedText(index); }

  RecordingHost host_;
  std::unique_ptr<Doc::Main> document_;
  std::unique_ptr<AutomationRoot> main_;
};

TEST_F(AutomationMain, TheHostSeesTheFixedListWithItsTexts) {
  const char* const names[] = {"Input Level",
                               "Gate Threshold",
                               "Gate Release",
                               "Master Level",
                               "Stomp A: Output Volume",
                               "Stomp B: Output Volume",
                               "Amp A: Volume",
                               "Amp A: Output Volume",
                               "Amp B: Volume",
                               "Amp B: Output Volume",
                               "Cab A: Output Volume",
                               "Cab A: Output Pan",
                               "Cab B: Output Volume",
                               "Cab B: Output Pan",
                               "Rack A: Output Volume",
                               "Rack A: Output Pan",
                               "Rack B: Output Volume",
                               "Rack B: Output Pan",
                               "Wah A: Bypass",
                               "Wah A: Mode",
                               "Wah B: Bypass",
                               "Wah B: Mode"};
  ASSERT_EQ(main_->GetParameterCount(), 22);
  for (int i = 0; i < 22; ++i) EXPECT_STREQ(main_->GetParameterInfo(i), names[i]) << i;
  EXPECT_EQ(Text(2), "200.00 ms");
  EXPECT_EQ(Text(0), "0.00 dB");
  EXPECT_EQ(Text(6), FormatFixed(document_->GetAmpModule(Doc::ChainA).Volume.GetValue(), 1) + " ");
  EXPECT_EQ(Text(11), "C");
  for (int wah : {18, 19, 20, 21}) {
    EXPECT_EQ(Text(wah), "") << wah;
    EXPECT_EQ(main_->GetCachedNormalized(wah), 0.0f);
    EXPECT_STREQ(main_->GetParameterText(wah, 0.5f), "");
  }
  EXPECT_STREQ(main_->GetParameterText(11, 1.0f), "50.0R");
  EXPECT_FLOAT_EQ(main_->FromNormalized(2, 0.25f), 200.0f);
  EXPECT_TRUE(host_.Reports().empty());
}

TEST_F(AutomationMain, HostWritesReachTheCacheAtOnceAndTheDocumentOnTheFlushThread) {
  {
    // While the document is held, the write waits but the host's view has already changed.
    Vosk::MutexGuard guard(*document_->GetMutex());
    main_->PostHostValue(2, 0.75f);
    EXPECT_FLOAT_EQ(main_->GetCachedNormalized(2), 0.75f);
    EXPECT_EQ(Text(2), "200.00 ms");
  }
  main_->Drain();
  EXPECT_EQ(Text(2), "400.00 ms");
  EXPECT_FLOAT_EQ(document_->GetInput().GateRelease.GetValue(), 400.0f);
  EXPECT_TRUE(host_.Reports().empty());  // the host's own write is not reported back

  const std::uint64_t queued = main_->QueuedWrites();
  main_->PostHostValue(2, 0.75f);  // the cached value
  main_->PostValue(6, main_->GetCachedValue(6));
  EXPECT_EQ(main_->QueuedWrites(), queued);
  main_->PostValue(6, 8.0f);
  main_->Drain();
  EXPECT_FLOAT_EQ(document_->GetAmpModule(Doc::ChainA).Volume.GetValue(), 8.0f);
  EXPECT_EQ(Text(6), "8.0 ");
  EXPECT_FLOAT_EQ(main_->GetCachedNormalized(6), 0.8f);

  // An editor change: one report, with the normalised value, after the cache was refreshed.
  Edit([&] { document_->GetInput().GateRelease.SetValue(300.0f, true); });
  const auto reports = host_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::get<0>(reports[0]), 2);
  EXPECT_FLOAT_EQ(std::get<1>(reports[0]), 300.0f);
  EXPECT_FLOAT_EQ(std::get<2>(reports[0]), 0.5f);
  EXPECT_FLOAT_EQ(std::get<3>(reports[0]), 0.5f);
  EXPECT_EQ(Text(2), "300.00 ms");
}

// A state request applies the writes queued before it on its own thread: while the document is
// held (as the request holds it), the flush thread cannot have applied them.
TEST_F(AutomationMain, QueuedWritesAreAppliedOnTheCallersThreadWhenAsked) {
  {
    Vosk::MutexGuard guard(*document_->GetMutex());
    main_->PostHostValue(2, 0.75f);
    main_->PostValue(6, 3.0f);
    main_->ApplyQueued();
    EXPECT_FLOAT_EQ(document_->GetInput().GateRelease.GetValue(), 400.0f);
    EXPECT_FLOAT_EQ(document_->GetAmpModule(Doc::ChainA).Volume.GetValue(), 3.0f);
    EXPECT_EQ(Text(2), "400.00 ms");
    EXPECT_EQ(Text(6), "3.0 ");
    main_->Drain();        // counted as applied: nothing is left for the flush thread
    main_->ApplyQueued();  // nothing queued: nothing changes
  }
  EXPECT_TRUE(host_.Reports().empty());  // the host's own writes are not reported back
  main_->PostHostValue(2, 0.5f);
  main_->Drain();
  EXPECT_FLOAT_EQ(document_->GetInput().GateRelease.GetValue(), 300.0f);
}

TEST_F(AutomationMain, DestroyingWithQueuedWritesAppliesThemAndReturns) {
  {
    Vosk::MutexGuard guard(*document_->GetMutex());
    for (int i = 0; i < 50; ++i) main_->PostHostValue(2, 0.01f * static_cast<float>(i + 1));
    main_->PostValue(6, 9.0f);
  }
  main_.reset();
  EXPECT_FLOAT_EQ(document_->GetInput().GateRelease.GetValue(), 100.0f + 400.0f * 0.5f);
  EXPECT_FLOAT_EQ(document_->GetAmpModule(Doc::ChainA).Volume.GetValue(), 9.0f);
}

TEST_F(AutomationMain, TheWahParametersFollowTheLowestWahSlot) {
  Doc::StompModule& stomps = document_->GetStompModule(Doc::ChainA);
  const auto bypassOf = [&](int slot) { return &stomps.GetStomp(slot)->Bypass; };
  // Host reads all along, as a host's display thread makes them.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (int i = 18; i < 22; ++i) {
        (void)main_->GetCachedText(i);
        (void)main_->GetParameterText(i, 0.5f);
        (void)main_->FromNormalized(i, 1.0f);
      }
    }
  });
  Edit([&] { stomps.Stomp[3].SetValue(Doc::kStompWah, true); });
  Edit([&] { bypassOf(3)->SetValue(1.0f, true); });
  EXPECT_EQ(Text(18), "On");
  EXPECT_EQ(Text(19), "Auto");
  EXPECT_EQ(Text(20), "");  // chain B has none

  Edit([&] { stomps.Stomp[1].SetValue(Doc::kStompWah, true); });
  EXPECT_EQ(Text(18), "Off");  // slot 1's wah, not bypassed
  host_.Clear();
  Edit([&] { bypassOf(1)->SetValue(1.0f, true); });
  ASSERT_EQ(host_.Reports().size(), 1u);
  EXPECT_EQ(std::get<0>(host_.Reports()[0]), 18);
  Edit([&] { bypassOf(3)->SetValue(0.0f, true); });  // slot 3 is no longer what the host sees
  EXPECT_EQ(host_.Reports().size(), 1u);
  main_->PostHostValue(19, 0.0f);
  main_->Drain();
  EXPECT_EQ(static_cast<Doc::StompWah*>(stomps.GetStomp(1))->Mode.GetValue(), 0.0f);
  EXPECT_EQ(static_cast<Doc::StompWah*>(stomps.GetStomp(3))->Mode.GetValue(), 1.0f);

  // Another slot's change: unbound, then bound again, for both parameters.
  host_.Clear();
  Edit([&] { stomps.Stomp[5].SetValue(2.0f, true); });
  const auto rebinding = host_.Reports();
  ASSERT_EQ(rebinding.size(), 4u);
  EXPECT_EQ(std::get<2>(rebinding[0]), 0.0f);
  EXPECT_EQ(std::get<2>(rebinding[2]), 1.0f);

  Edit([&] { stomps.Stomp[1].SetValue(0.0f, true); });  // back to slot 3
  EXPECT_EQ(Text(18), "Off");
  EXPECT_EQ(Text(19), "Auto");
  Edit([&] { stomps.Stomp[3].SetValue(0.0f, true); });
  EXPECT_EQ(Text(18), "");
  EXPECT_EQ(Text(19), "");
  EXPECT_EQ(main_->GetCachedNormalized(19), 0.0f);
  main_->PostHostValue(18, 1.0f);  // to an unbound parameter: dropped by its adapter
  main_->Drain();
  EXPECT_EQ(Text(18), "");
  stop = true;
  reader.join();
}

// The threads of a running plug-in at once: the host writing and reading, the flush thread, an
// editor changing the document under its lock, and an audio thread that only try-locks it.
TEST_F(AutomationMain, HostEditorFlushAndAudioThreadsMeetWithoutDeadlockOrRace) {
  std::atomic<bool> stop{false};
  std::thread hostThread([&] {
    for (int n = 0; n < 4000; ++n) {
      main_->PostHostValue(n % 22, static_cast<float>(n % 7) / 7.0f);
      (void)main_->GetCachedText((n + 3) % 22);
      (void)main_->GetCachedNormalized((n + 5) % 22);
      (void)main_->GetParameterText((n + 1) % 22, 0.3f);
    }
  });
  std::thread editor([&] {
    for (int n = 0; !stop; ++n) {
      Edit([&] {
        document_->GetInput().GateRelease.SetValue(100.0f + static_cast<float>(n % 400), true);
        document_->GetStompModule(Doc::ChainA)
            .Stomp[static_cast<std::size_t>(n % 2)]
            .SetValue(n % 3 == 0 ? static_cast<float>(Doc::kStompWah) : 0.0f, true);
      });
      std::this_thread::yield();
    }
  });
  std::thread audio([&] {
    while (!stop) {
      if (document_->GetMutex()->TryLock()) {
        (void)document_->GetOutput().Master.GetValue();
        document_->GetMutex()->Unlock();
      }
      std::this_thread::yield();
    }
  });
  hostThread.join();
  main_->Drain();
  stop = true;
  editor.join();
  audio.join();
  // Once the threads are gone, the host's last write to a parameter nobody else touches is in
  // the document and the cache alike, and the cache agrees with the document where the host and
  // the editor both wrote: nothing was lost or left half-applied on the way.
  constexpr int kLastVolumeWrite = 3999 - (3999 - 6) % 22;  // the host thread's last n % 22 == 6
  const float lastVolume = static_cast<float>(kLastVolumeWrite % 7) / 7.0f;
  EXPECT_FLOAT_EQ(main_->GetCachedNormalized(6), lastVolume);
  EXPECT_NEAR(document_->GetAmpModule(Doc::ChainA).Volume.GetValue(), 10.0f * lastVolume, 1e-5f);
  EXPECT_EQ(Text(2), FormatFixed(document_->GetInput().GateRelease.GetValue(), 2) + " ms");
  for (int i = 0; i < 22; ++i) {
    const float cached = main_->GetCachedNormalized(i);
    EXPECT_TRUE(cached >= 0.0f && cached <= 1.0f) << i << ": " << cached;
  }
}

}  // namespace
