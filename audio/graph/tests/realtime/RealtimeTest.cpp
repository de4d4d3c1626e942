#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "audio/graph/DAsioBay.h"
#include "audio/graph/DControlAutoFloatNode.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/graph/DTransportNode.h"
#include "audio/graph/tests/MixerGraphRig.h"
#include "audio/graph/tests/TestNodes.h"
#include "platform/asio/AsioRateBridge.h"
#include "platform/asio/AsioTestDriver.h"
#include "core/tests/realtime/AudioThreadProbe.h"
#include "core/DLockGuard.h"

using namespace quillfen;
using quillfen::test::AudioThreadCounts;
using quillfen::test::AudioThreadProbe;

namespace {

AudioThreadCounts CountOnAudioThread(const std::function<void()>& f) {
    return AudioThreadProbe::CountOnNewThread(f);
}

TEST(AudioThreadProbe, SeesAllocationsLocksAndFileCalls) {
    std::mutex mutex;
    char path[] = "/tmp/lm-probe-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    auto counts = CountOnAudioThread([&] {
        int* volatile p = new int(3);  // volatile: the pair may not be optimised away
        delete p;
        std::lock_guard guard(mutex);
        int file = ::open(path, O_WRONLY);
        (void)!::write(file, "x", 1);
        ::fsync(file);
        ::close(file);
        ::unlink(path);
    });
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.locks, 1u);
    EXPECT_EQ(counts.fileCalls, 5u);
    // Other threads are not counted.
    auto quiet = CountOnAudioThread([] {});
    EXPECT_EQ(quiet.allocations, 0u);
    EXPECT_EQ(quiet.fileCalls, 0u);
}

TEST(AudioThread, APeriodOfTheMixerGraphAllocatesAndLocksNothing) {
    for (int frames : {64, 256, 4096}) {
        test::MixerGraphRig rig(frames);
        auto counts = CountOnAudioThread([&] {
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(rig.driver.ProcessBuffer());
        });
        EXPECT_EQ(counts.allocations, 0u) << frames << " frames";
        EXPECT_EQ(counts.locks, 0u) << frames << " frames";
        EXPECT_EQ(counts.fileCalls, 0u) << frames << " frames";
        EXPECT_EQ(rig.mixer.MixLeft()->FrameCount(), frames);
        EXPECT_GT(rig.mixer.MeterLeft()->Value(), 0.0f);
    }
}

TEST(AudioThread, ConnectionsRequestedWhileTheGraphRunsAreAppliedWithoutAllocating) {
    // One source comes to feed three more channels: its list of imports grows on the audio
    // thread, in one period, from the room its requests made.
    test::MixerGraphRig rig(256);
    DPort* out = rig.sources[0]->FindPort("out", DPort::kExport);
    ASSERT_NE(out, nullptr);
    std::vector<DPort*> channels;
    for (int c = 1; c < 4; ++c) {
        channels.push_back(
            rig.mixer.FindPort("channel" + DString(long(c)) + "Left", DPort::kImport));
        ASSERT_NE(channels.back(), nullptr);
        channels.back()->RequestDisconnect(nullptr);
    }
    ASSERT_TRUE(rig.driver.ProcessBuffer());
    for (DPort* channel : channels) out->RequestConnect(channel);
    auto counts = CountOnAudioThread([&] {
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(rig.driver.ProcessBuffer());
    });
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    ASSERT_EQ(out->ConnectedImports().size(), 4u);
    for (DPort* channel : channels) EXPECT_EQ(channel->Peer(), out);
}

TEST(AudioThread, QueuedMessagesAreHandledWithoutWaitingOnTheQueueLock) {
    test::MixerGraphRig rig(256);
    test::CallbackNode watcher("watcher");
    rig.mixer.AddChild(&watcher);
    std::thread::id handledOn;
    watcher.onMessage = [&](const DMessagePtr&) { handledOn = std::this_thread::get_id(); };
    rig.root.PostMessage(&watcher, DMessage::Make(4242));
    std::thread::id audioId;
    auto counts = CountOnAudioThread([&] {
        audioId = std::this_thread::get_id();
        rig.driver.ProcessBuffer();
    });
    EXPECT_EQ(handledOn, audioId);
    EXPECT_EQ(counts.locks, 0u) << "the queue lock is only tried";
    EXPECT_EQ(counts.allocations, 0u);

    // A poster holding the queue lock delays the message by a period instead of blocking it.
    handledOn = {};
    rig.root.PostMessage(&watcher, DMessage::Make(4243));
    {
        DLockGuard held(rig.root.GraphLooper()->GetLock());
        CountOnAudioThread([&] { rig.driver.ProcessBuffer(); });
    }
    EXPECT_EQ(handledOn, std::thread::id());
    CountOnAudioThread([&] { rig.driver.ProcessBuffer(); });
    EXPECT_NE(handledOn, std::thread::id());
    rig.mixer.RemoveChild(&watcher);
}

// The first period after a run, the meters' requests with observers on the nodes, and the
// transport's position notices to a watching mixer: all handled on the audio thread
// without allocating.
TEST(AudioThread, MetersAndTransportWatchersOnTheAudioThreadAllocateNothing) {
    test::MixerGraphRig rig(256);
    // A panel's observer lives under its own looper, which the audio thread only hands posts to.
    DLooper panel("panel");
    test::Recorder meterObserver("meters");
    panel.AddChild(&meterObserver);
    rig.driver.LoadNode()->AddTarget(&meterObserver);
    rig.driver.JitterNode()->AddTarget(&meterObserver);
    DTransportNode transport("looptp", 44100.0f, true, 960);
    rig.root.AddChild(&transport);
    rig.mixer.Attach(&rig.mixer, &transport);
    test::CallbackNode player("player");
    rig.root.AddChild(&player);
    int64_t ticks = 0;
    player.onMessage = [&](const DMessagePtr& m) {
        if (m->What() == 4302) transport.SetTickPosition(ticks += 960);
    };
    auto seek = DMessage::Make(4302);
    transport.Play();

    for (int round = 0; round < 2; ++round) {
        rig.root.Stop();
        rig.root.Run();
        rig.driver.UpdateMeters();
        rig.root.PostMessage(&player, seek);
        auto first = CountOnAudioThread([&] { ASSERT_TRUE(rig.driver.ProcessBuffer()); });
        EXPECT_EQ(first.allocations, 0u) << "first period after run, round " << round;
        EXPECT_EQ(first.locks, 0u) << "round " << round;
        EXPECT_EQ(first.fileCalls, 0u) << "round " << round;
        EXPECT_GE(transport.TickPosition(), ticks);
        for (int k = 0; k < 4; ++k) {
            rig.driver.UpdateMeters();
            rig.root.PostMessage(&player, seek);
            auto counts = CountOnAudioThread([&] {
                for (int p = 0; p < 3; ++p) ASSERT_TRUE(rig.driver.ProcessBuffer());
            });
            EXPECT_EQ(counts.allocations, 0u) << "round " << round << ", period " << k;
            EXPECT_EQ(counts.locks, 0u);
            EXPECT_EQ(counts.fileCalls, 0u);
        }
    }
    panel.DispatchQueue();
    EXPECT_GT(meterObserver.Count(9), 0u) << "the meters announced their values";
    rig.root.Stop();
    rig.root.RemoveChild(&player);
    rig.mixer.Attach(&rig.mixer, nullptr);
    rig.root.RemoveChild(&transport);
    rig.driver.LoadNode()->RemoveTarget(&meterObserver);
    rig.driver.JitterNode()->RemoveTarget(&meterObserver);
    panel.RemoveChild(&meterObserver);
}

// The ASIO bay's buffer switch: input conversion, the graph, output conversion; and an input
// that is not finite, made silent and noted through the application's looper.
TEST(AudioThread, AnAsioBaySwitchAllocatesNothingFromTheFirstPeriodOn) {
    struct Case {
        ASIOSampleType type;
        bool brokenInput;
    };
    for (const Case& c : {Case{ASIOSTInt24LSB, false}, Case{ASIOSTFloat32LSB, true}}) {
        SCOPED_TRACE(c.brokenInput ? "an input that is not finite" : "24-bit samples");
        AsioSetJackServers({});
        asio::AsioTestDriverConfig config;
        config.name = "Realtime Card";
        config.inputs = 3;
        config.outputs = 2;
        config.sampleType = c.type;
        config.minSize = config.maxSize = config.preferredSize = 256;
        auto device = asio::AsioRegisterTestDriver(config);
        std::vector<float> samples(256, 0.25f);
        if (c.brokenInput) {
            samples[0] = std::nanf("");
            samples[255] = INFINITY;
        }
        device->SetInput(0, samples);
        DLooper application("app");
        application.Run();
        {
            DLooperBay root("lb");
            root.SetApplicationNode(&application);
            DAsioBay bay("asio");
            DStereoMixerBay mixer("mix", 1, true);
            DInputBay input("input", 2);
            root.AddBay(&bay);
            root.AddBay(&mixer);
            root.AddBay(&input);
            bay.SetupDevice();
            ASSERT_TRUE(bay.SetDeviceByName("Realtime Card"));
            root.SetDriverBay(&bay);
            input.SetSourceBay(bay.InputBay());
            root.Connect("input", "input1", "mix", "channel0Left");
            root.Connect("input", "input2", "mix", "channel0Right");
            root.Connect("mix", "MixLeft", "asio", "ASIOoutput1");
            root.Connect("mix", "MixRight", "asio", "ASIOoutput2");
            // The connections made while stopped are applied by the first switch ever: a graph
            // edit.
            root.Run();
            ASSERT_TRUE(device->Switch());
            root.Stop();
            for (int round = 0; round < 2; ++round) {
                root.Run();
                // The test device fills both halves of its inputs; the counted periods are the
                // bay's own callback, as the device's thread would call it.
                ASSERT_TRUE(device->Switch());
                ASSERT_TRUE(device->Switch());
                auto counts = CountOnAudioThread([&] {
                    ASIOTime time;
                    for (long k = 0; k < 4; ++k)
                        DAsioBay::OnBufferSwitchTimeInfo(&time, k % 2, ASIOTrue);
                });
                EXPECT_EQ(counts.allocations, 0u) << "round " << round;
                EXPECT_EQ(counts.locks, 0u) << "round " << round;
                EXPECT_EQ(counts.fileCalls, 0u) << "round " << round;
                EXPECT_EQ(mixer.MixLeft()->FrameCount(), 256);
                EXPECT_NEAR(mixer.MixLeft()->Buffer()->Data()[10], 0.25f, 1e-5);
                if (c.brokenInput) {
                    EXPECT_EQ(mixer.MixLeft()->Buffer()->Data()[0], 0.0f);
                    EXPECT_EQ(mixer.MixLeft()->Buffer()->Data()[255], 0.0f);
                }
                root.Stop();
            }
            EXPECT_EQ(bay.NonFiniteInputSamples() > 0, c.brokenInput);
            input.SetSourceBay(nullptr);
        }
        application.Quit(false);
        application.WaitForThread(5000000);
        ASIOExit();
        asio::AsioUnregisterTestDriver("Realtime Card");
    }
}

// The transport's mode and tempo set while processing, handed to a settling looper with a thread
// of its own and to a looper without one, in turn and repeatedly (a request still waiting takes
// the newer value); the settler then brings the nodes up to date.
TEST(AudioThread, ModeAndTempoChangesOnTheTransportNeitherLockNorAllocate) {
    DLooper settler("settler");
    settler.Run();
    test::OwnedTree owned;
    DTransportNode& transport = owned.Own(new DTransportNode("transport", 48000.0f, true, 960));
    for (DLooper* looper : {&settler, static_cast<DLooper*>(nullptr)}) {
        auto counts = CountOnAudioThread([&] {
            DRealtimeThreadScope realtime;
            for (int k = 0; k < 3; ++k) {
                transport.SetModeFromAudioThread(k % 2 ? "Stop" : "Record", looper);
                transport.SetTempoFromAudioThread(90000 + 1000 * k, looper);
            }
        });
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.locks, 0u);
        EXPECT_EQ(counts.fileCalls, 0u);
        EXPECT_TRUE(transport.IsRecording());
        EXPECT_EQ(transport.Tempo(), 92000);
        owned.tree.app->DispatchQueue();
        transport.ModeNode().SettleRequest();
        EXPECT_EQ(transport.Mode(), "Record");
        transport.Stop();
        transport.SetTempo(120000);
    }
    settler.Quit(false);
    EXPECT_TRUE(settler.WaitForThread(5000000));
}

// What a panel control posts to its node as the user's edit begins (kEditEndedMessage ends it).
constexpr int32_t kPanelEditBegins = 15;

// A transport button of a panel writes the loop transport's mode as the window's buttons do: the
// edit begins, a restore names the mode node's path with the button's text, the edit ends, all
// posted from the window's thread to a node of the graph, whose queue the audio thread drains.
// Setting a text takes the tree lock and copies it, so the periods hand the write to the
// application's looper; the transport follows in the period after, when the node's notice is back.
TEST(AudioThread, APanelButtonsWriteOfTheTransportModeIsMadeOffTheAudioThread) {
    test::MixerGraphRig rig(256);
    DLooper application("application");
    application.Run();
    rig.root.SetApplicationNode(&application);
    test::CallbackNode marker("marker");
    application.AddChild(&marker);
    DTransportNode transport("looptp", 44100.0f, true, 960);
    rig.root.AddChild(&transport);
    rig.mixer.Attach(&rig.mixer, &transport);
    DLooper window("window");
    DControlStringNode& mode = transport.ModeNode();

    struct Press {
        const char* text;
        bool stopped, playing, recording;
    };
    for (const Press& press :
         {Press{"Play", false, true, false}, Press{"Record", false, false, true},
          Press{"Stop", true, false, false}}) {
        SCOPED_TRACE(press.text);
        window.PostMessage(&mode, DMessage::Make(kPanelEditBegins));
        auto write = DMessage::Make(kRestoreStateMessage);
        write->AddString(mode.Path(), press.text);
        window.PostMessage(&mode, write);
        window.PostMessage(&mode, DMessage::Make(kEditEndedMessage));
        write.reset();
        auto counts = CountOnAudioThread([&] {
            for (int p = 0; p < 3; ++p) ASSERT_TRUE(rig.driver.ProcessBuffer());
        });
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.locks, 0u);
        EXPECT_EQ(counts.fileCalls, 0u);
        if (counts.locks) break;

        // The application's looper handles what it was handed before a marker posted after it.
        std::promise<void> reached;
        marker.onMessage = [&](const DMessagePtr&) { reached.set_value(); };
        window.PostMessage(&marker, DMessage::Make(4310));
        ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(5)),
                  std::future_status::ready);
        marker.onMessage = nullptr;
        EXPECT_EQ(transport.Mode(), press.text);

        counts = CountOnAudioThread([&] { ASSERT_TRUE(rig.driver.ProcessBuffer()); });
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.locks, 0u);
        EXPECT_EQ(counts.fileCalls, 0u);
        EXPECT_EQ(transport.IsStopped(), press.stopped);
        EXPECT_EQ(transport.IsPlaying(), press.playing);
        EXPECT_EQ(transport.IsRecording(), press.recording);
        DLooper::BuryDeadMessages();
    }
    application.Quit(false);
    EXPECT_TRUE(application.WaitForThread(5000000));
    rig.root.SetApplicationNode(nullptr);
    rig.mixer.Attach(&rig.mixer, nullptr);
    rig.root.RemoveChild(&transport);
    application.RemoveChild(&marker);
}

// With a collaboration open, the end of a knob's edit of a riff's value tells the collaborators.
// When the audio thread drains the knob's queue, that message is built and posted on the
// application's looper instead: the periods neither allocate nor lock, and the bridge still hears
// each riff value with the value the knob left, from a thread other than the audio thread.
TEST(AudioThread, AKnobsEditEndWithACollaborationOpenIsReportedOffTheAudioThread) {
    test::MixerGraphRig rig(256);
    DLooper application("app");
    application.Run();
    application.AddChild(&rig.root);
    rig.root.SetApplicationNode(&application);
    DControlFloatNode gain("riff1", 0.0f, 1.0f, 0.25f, "Units", true);
    DControlAutoFloatNode pan("riff2", 0.0f, 1.0f, 0.75f, "Units", true);
    rig.root.AddChild(&gain);
    rig.root.AddChild(&pan);
    test::CallbackNode bridge("bridge");
    application.AddChild(&bridge);
    std::mutex heardLock;
    std::vector<DMessagePtr> heard;
    std::set<std::thread::id> heardOn;
    bridge.onMessage = [&](const DMessagePtr& m) {
        std::lock_guard guard(heardLock);
        heard.push_back(m);
        heardOn.insert(std::this_thread::get_id());
    };
    SetTheSessionBridge(&bridge);

    DLooper window("window");
    std::thread::id audioThread;
    for (int edit = 0; edit < 3; ++edit) {
        SCOPED_TRACE(edit);
        window.PostMessage(&gain, DMessage::Make(kEditEndedMessage));
        window.PostMessage(&pan, DMessage::Make(kEditEndedMessage));
        auto counts = CountOnAudioThread([&] {
            audioThread = std::this_thread::get_id();
            for (int p = 0; p < 3; ++p) ASSERT_TRUE(rig.driver.ProcessBuffer());
        });
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.locks, 0u);
        EXPECT_EQ(counts.fileCalls, 0u);
        DLooper::BuryDeadMessages();
    }
    const auto reported = [&](const char* path) {
        std::lock_guard guard(heardLock);
        return size_t(std::count_if(heard.begin(), heard.end(), [&](const DMessagePtr& m) {
            DString named;
            return m->What() == kBridgeParameterChange && m->FindString("path", named) &&
                   named == path;
        }));
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         (reported(".app.lb.riff1") < 3 || reported(".app.lb.riff2") < 3) &&
         std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(reported(".app.lb.riff1"), 3u);
    EXPECT_EQ(reported(".app.lb.riff2"), 3u);
    {
        std::lock_guard guard(heardLock);
        float value = 0.0f;
        ASSERT_FALSE(heard.empty());
        EXPECT_TRUE(heard.front()->FindFloat(".app.lb.riff1", value));
        EXPECT_FLOAT_EQ(value, 0.25f);
        EXPECT_EQ(heardOn.count(audioThread), 0u) << "reported from the audio thread";
    }
    SetTheSessionBridge(nullptr);
    application.Quit(false);
    EXPECT_TRUE(application.WaitForThread(5000000));
    rig.root.SetApplicationNode(nullptr);
    application.RemoveChild(&bridge);
    rig.root.RemoveChild(&pan);
    rig.root.RemoveChild(&gain);
    application.RemoveChild(&rig.root);
}

// A riff's knob turned by automation on the audio thread every period while a collaboration is
// open, its edits ended from a window now and then, and its notices going to a window that has
// stopped taking them. Once the window holds every pooled notice, the audio thread drops the
// value notices rather than allocate; the edits' ends still reach the collaborators, from the
// application's looper; the window, caught up, hears the latest value with the next change.
TEST(AudioThread, AKnobTurnedWithACollaborationOpenAndASlowWindowNeitherAllocatesNorLocks) {
    test::MixerGraphRig rig(256);
    DLooper application("app");
    application.Run();
    application.AddChild(&rig.root);
    rig.root.SetApplicationNode(&application);
    DControlFloatNode gain("riff1", 0.0f, 100.0f, 0.0f, "Units", true);
    rig.root.AddChild(&gain);
    test::CallbackNode bridge("bridge");
    application.AddChild(&bridge);
    std::atomic<int> reported{0};
    bridge.onMessage = [&](const DMessagePtr& m) {
        if (m->What() == kBridgeParameterChange) reported.fetch_add(1);
    };
    SetTheSessionBridge(&bridge);
    DLooper window("window");
    test::Recorder view("view");
    window.AddChild(&view);
    gain.AddTarget(&view);
    test::CallbackNode automation("automation");
    rig.root.AddChild(&automation);
    float next = 0.0f;
    automation.onMessage = [&](const DMessagePtr& m) {
        if (m->What() == 4303) gain.SetValue(next += 1.0f);
    };
    auto turn = DMessage::Make(4303);

    const int periods = 3 * int(DControlNode::kPoolSize);
    int edits = 0;
    for (int period = 0; period < periods; ++period) {
        rig.root.PostMessage(&automation, turn);
        if (period % 8 == 0) {
            window.PostMessage(&gain, DMessage::Make(kEditEndedMessage));
            ++edits;
        }
        const auto counts = CountOnAudioThread([&] { ASSERT_TRUE(rig.driver.ProcessBuffer()); });
        EXPECT_EQ(counts.allocations, 0u) << "period " << period;
        EXPECT_EQ(counts.frees, 0u) << "period " << period;
        EXPECT_EQ(counts.locks, 0u) << "period " << period;
        EXPECT_EQ(counts.fileCalls, 0u) << "period " << period;
        if (counts.allocations || counts.frees || counts.locks || counts.fileCalls) break;
    }
    EXPECT_FLOAT_EQ(gain.Value(), float(periods));
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         reported.load() < edits && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(reported.load(), edits) << "edits the collaborators heard";

    const auto values = [&] {
        std::vector<float> out;
        float value = 0.0f;
        for (const DMessagePtr& m : view.With(kValueMessage))
            if (m->FindFloat(gain.Path(), value)) out.push_back(value);
        return out;
    };
    window.DispatchQueue();
    const std::vector<float> held = values();
    EXPECT_LE(held.size(), DControlNode::kPoolSize) << "notices the slow window was sent";
    view.Clear();
    DLooper::BuryDeadMessages();
    rig.root.PostMessage(&automation, turn);
    const auto counts = CountOnAudioThread([&] { ASSERT_TRUE(rig.driver.ProcessBuffer()); });
    EXPECT_EQ(counts.allocations, 0u);
    window.DispatchQueue();
    ASSERT_FALSE(values().empty());
    EXPECT_FLOAT_EQ(values().back(), float(periods + 1)) << "the latest value";

    view.Clear();
    SetTheSessionBridge(nullptr);
    application.Quit(false);
    EXPECT_TRUE(application.WaitForThread(5000000));
    rig.root.SetApplicationNode(nullptr);
    gain.RemoveTarget(&view);
    window.RemoveChild(&view);
    rig.root.RemoveChild(&automation);
    application.RemoveChild(&bridge);
    rig.root.RemoveChild(&gain);
    application.RemoveChild(&rig.root);
}

// A window that stops taking notices for 100 periods while the transport plays, and the position
// set on the audio thread every period (as the song player moves a riff). Once the window holds
// every pooled position notice, the audio thread drops the notices rather than allocate new ones;
// the window, caught up, hears the latest position with the next notice.
TEST(AudioThread, PositionNoticesToAWindowThatFellBehindAreDroppedNotAllocated) {
    test::MixerGraphRig rig(256);
    DTransportNode transport("looptp", 44100.0f, true, 960);
    rig.root.AddChild(&transport);
    rig.mixer.Attach(&rig.mixer, &transport);
    DLooper window("window");
    test::Recorder view("view");
    window.AddChild(&view);
    transport.AddTarget(&view);
    test::CallbackNode player("player");
    rig.root.AddChild(&player);
    int64_t ticks = 0;
    player.onMessage = [&](const DMessagePtr& m) {
        if (m->What() == 4302) transport.SetTickPosition(ticks += 960);
    };
    auto step = DMessage::Make(4302);
    const DString key = transport.Path() + ".position";
    auto positions = [&] {
        std::vector<int64_t> out;
        int64_t value = 0;
        for (const DMessagePtr& m : view.With(kValueMessage))
            if (m->FindInt64(key, value)) out.push_back(value);
        return out;
    };
    transport.Play();

    for (int period = 0; period < 100; ++period) {
        rig.root.PostMessage(&player, step);
        const auto counts = CountOnAudioThread([&] { ASSERT_TRUE(rig.driver.ProcessBuffer()); });
        EXPECT_EQ(counts.allocations, 0u) << "period " << period;
        EXPECT_EQ(counts.locks, 0u) << "period " << period;
        EXPECT_EQ(counts.fileCalls, 0u) << "period " << period;
        if (counts.allocations || counts.locks || counts.fileCalls) break;
    }
    EXPECT_TRUE(transport.IsPlaying());
    EXPECT_GE(transport.DroppedPositionNotices(), 1u);
    // The window takes what it was sent: the first positions, as many as the pool holds.
    window.DispatchQueue();
    const std::vector<int64_t> held = positions();
    ASSERT_FALSE(held.empty());
    EXPECT_LT(held.size(), 100u);
    EXPECT_EQ(held.front(), 960);
    view.Clear();
    DLooper::BuryDeadMessages();

    rig.root.PostMessage(&player, step);
    const auto counts = CountOnAudioThread([&] { ASSERT_TRUE(rig.driver.ProcessBuffer()); });
    EXPECT_EQ(counts.allocations, 0u);
    window.DispatchQueue();
    ASSERT_EQ(positions().size(), 1u);
    EXPECT_EQ(positions().back(), ticks) << "the latest position";
    EXPECT_EQ(ticks, 101 * 960);

    view.Clear();
    rig.root.Stop();
    transport.RemoveTarget(&view);
    window.RemoveChild(&view);
    rig.root.RemoveChild(&player);
    rig.mixer.Attach(&rig.mixer, nullptr);
    rig.root.RemoveChild(&transport);
}

}  // namespace

namespace {

// The rate bridge between a JACK server's rate and the program's, as the JACK driver and the
// PortAudio bay run it in their callbacks: server periods with host blocks in between.
TEST(AudioThread, TheRateBridgeAllocatesAndLocksNothing) {
    for (const unsigned rate : {48000u, 96000u, 22050u}) {
        asio::AsioRateBridge bridge;
        ASSERT_TRUE(bridge.Setup(rate, 44100, 256, 128, 2, 2));
        std::vector<float> in(256, 0.25f), out0(256), out1(256), host0(128), host1(128);
        const float* serverIn[2] = {in.data(), in.data()};
        float* serverOut[2] = {out0.data(), out1.data()};
        float* hostIn[2] = {host0.data(), host1.data()};
        const float* hostOut[2] = {host0.data(), host1.data()};
        const auto counts = CountOnAudioThread([&] {
            for (int period = 0; period < 200; ++period) {
                bridge.PushInput(256, serverIn);
                while (bridge.HostBlockReady()) {
                    bridge.TakeHostBlock(hostIn);
                    bridge.GiveHostBlock(hostOut);
                }
                bridge.PullOutput(256, serverOut);
            }
        });
        EXPECT_EQ(counts.allocations, 0u) << rate;
        EXPECT_EQ(counts.frees, 0u) << rate;
        EXPECT_EQ(counts.locks, 0u) << rate;
        EXPECT_EQ(counts.fileCalls, 0u) << rate;
        EXPECT_EQ(bridge.Underruns(), 0u) << rate;
    }
}

}  // namespace
