/*
 * Runs the application's audio graph on a silent or a simulated ASIO driver and measures what
 * comes out, then checks how drivers are chosen, replaced and reported when they fail. The driver
 * is installed from the preferences during start-up, so test drivers are registered and
 * preferences set before Start(). Sound follows one road: input bay, live layer, master gain,
 * limiter, output bay, driver. The root is stopped before bays are added or removed and started
 * again through RunAudio(). Levels are compared as RMS over the later half of the recording, when
 * the limiter has settled.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DPelkBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "app/DDriverSetupSource.h"
#include "app/tests/AppTestSupport.h"
#include "ui/dialogs/DScriptedDialogs.h"
#include "audio/effects/DControlBay.h"
#include "audio/effects/DLimiterBay.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DOutputBay.h"
#include "platform/asio/AsioTestDriver.h"

using namespace quillfen;
using apptest::AppTest;
using apptest::ProbeApp;

namespace {

// At 44100 samples a second a 441 Hz sine takes exactly 100 samples a cycle. Its RMS is 0.25 /
// sqrt(2), about 0.177, which is the level the tests expect at the outputs.
constexpr float kGuitarLevel = 0.25f;
constexpr float kGuitarPitch = 441.0f;

// Adds two things that must be undone in order: a sine source lent to the graph, and the names of
// the test drivers registered along the way.
class AudioGraphTest : public AppTest {
protected:
    // The order matters. The graph holds a plain pointer to the source, so the root is stopped and
    // the source unhooked first; then the application goes, then the source. The drivers are
    // unregistered once no application can be using them.
    void TearDown() override {
        // A test may end without a source, or with its application or root already gone; then
        // there is nothing to unhook.
        if (app && app->Root() && source) {
            app->Root()->Stop();
            app->InputBay()->SetSourceBay(nullptr);
            app->Root()->RemoveBay(source.get());
        }
        app.reset();
        source.reset();
        for (auto& name : drivers) asio::AsioUnregisterTestDriver(name);
        AppTest::TearDown();
    }
    // The silent driver has no input of its own: a mono guitar stands in for the device's.
    void PlugGuitarIntoSilentDriver() {
        source = std::make_unique<apptest::MonoSineSource>(kGuitarLevel, kGuitarPitch);
        // Leaves the root stopped, so the test has to call RunAudio() before it can hear anything.
        app->Root()->Stop();
        app->Root()->AddBay(source.get());
        app->InputBay()->SetSourceBay(source.get());
    }
    // Notes the name for TearDown and returns the device, through which a test feeds inputs, runs
    // periods and reads outputs.
    std::shared_ptr<asio::AsioTestDevice> RegisterDriver(asio::AsioTestDriverConfig config) {
        drivers.push_back(config.name);
        return asio::AsioRegisterTestDriver(config);
    }
    std::unique_ptr<apptest::MonoSineSource> source;
    std::vector<std::string> drivers;
};

// The paths are how nodes are found and how changes are reported, so a renamed or moved bay shows
// up here first.
TEST_F(AudioGraphTest, GraphShapeAfterStartUp) {
    ProbeApp& a = Start();
    DNode* node = nullptr;
    for (const char* path :
         {".app.lb", ".app.lb.input", ".app.lb.output", ".app.lb.output.wave out", ".app.lb.rs",
          ".app.lb.mlyr", ".app.lb.AMP", ".app.lb.mastergain", ".app.lb.limiter",
          ".app.lb.mlyr.gain.gain", ".app.lb.mlyr.Panner.pan.pan"})
        EXPECT_TRUE(a.FindNode(path, node)) << path;
    EXPECT_TRUE(a.AmpBay()->IsOff()) << "the amplifier slot starts switched off";
    EXPECT_FALSE(a.Limiter()->IsOff());
    EXPECT_TRUE(a.LiveLayer()->IsSuspended()) << "hardware monitoring at start";
    int channel = -1;
    ASSERT_TRUE(a.SongPlayer()->FindChannel("mlyr", channel));
    // Solo safe means that soloing another channel does not mute this one, so the player keeps
    // hearing the live input.
    EXPECT_TRUE(a.SongPlayer()->Channel(channel)->IsSoloSafe());
    EXPECT_EQ(a.SongPlayer()->StartOffset(), 44100) << "no TailLength preference";
    EXPECT_FLOAT_EQ(a.MasterGain()->Value(), 1.0f);
    EXPECT_TRUE(a.Root()->IsRunning()) << "the root looper handles the graph's messages";
}

// The tempo detector hears input 1 and follows the song player's loop transport; armed while
// everything is stopped it tells the user through the application's status line, which the
// application shows off the audio thread.
TEST_F(AudioGraphTest, TempoDetectorListensToInputOneAndReportsThroughTheStatus) {
    // Made with Run() and not Start(), because the status text has to travel from the detector to
    // a real application thread.
    app = std::make_unique<ProbeApp>(DString(), options);
    app->Run();
    ProbeApp& a = *app;
    // Calls on the graph are carried over to the application thread. The ASSERT inside leaves only
    // the lambda: RunAudio would be skipped, but the test body would go on.
    ASSERT_TRUE(apptest::AppThreadCall([&] {
                    DPort* input = a.Pelk()->FindPort("input", DPort::kImport);
                    ASSERT_NE(input, nullptr);
                    EXPECT_EQ(input->Peer(), a.InputBay()->FindPort("input1", DPort::kExport));
                    a.RunAudio();
                }).RunOn(a));
    // The text arrives from another thread, so it is polled every 5 ms for up to 5 seconds instead
    // of being read once.
    auto statusBecomes = [&](const DString& text) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(5)))
            if (a.StatusText() == text) return true;
        return false;
    };
    a.Pelk()->ArmNode().SetValue("true");
    EXPECT_TRUE(statusBecomes("PELK : SCANNING")) << a.StatusText();
    a.Pelk()->ArmNode().SetValue("false");
    EXPECT_TRUE(statusBecomes("")) << a.StatusText();
    // Stopped on the same thread that started it, before the fixture destroys the application.
    ASSERT_TRUE(apptest::AppThreadCall([&] { a.Root()->Stop(); }).RunOn(a));
}

// With the silent driver (ASIO and PortAudio both fail here), a guitar on input 1 is heard on
// both outputs once monitoring runs through the program, and not while the live layer sleeps.
TEST_F(AudioGraphTest, GuitarOnInputOneReachesBothOutputsOnTheSilentDriver) {
    // Set before Start(), which takes the song player's start offset from it; without the
    // preference the offset is 44100.
    SetPreference("TailLength", int64_t(22050));
    ProbeApp& a = Start();
    ASSERT_NE(a.silent, nullptr);
    EXPECT_EQ(a.CurrentDriver(), a.silent);
    EXPECT_EQ(a.SongPlayer()->StartOffset(), 22050);
    PlugGuitarIntoSilentDriver();

    a.RunAudio();
    // Drops what was recorded up to now, so the measurement covers only the periods that follow.
    a.silent->Clear();
    ASSERT_TRUE(a.silent->WaitForPeriods(8));
    EXPECT_LT(apptest::Rms(a.silent->LeftSamples(), 0), 1e-6) << "live layer suspended";
    EXPECT_LT(apptest::Rms(a.silent->RightSamples(), 0), 1e-6);

    a.Root()->Stop();
    // Switching monitoring on asks the user to confirm, so the OK has to be queued before the
    // value changes.
    user.QueueAnswer(kAnswerOk);
    a.InputMonitorNode()->SetValue("on");
    ASSERT_FALSE(a.LiveLayer()->IsSuspended());
    a.RunAudio();
    a.silent->Clear();
    ASSERT_TRUE(a.silent->WaitForPeriods(24));
    // Stopped before the recordings are read, so that no further period is added while they are
    // compared.
    a.Root()->Stop();
    const double expected = kGuitarLevel / std::sqrt(2.0);
    for (const auto& samples : {a.silent->LeftSamples(), a.silent->RightSamples()}) {
        // More than 4096 samples leave at least 2048 after the halfway point, over 20 cycles of
        // the sine, which is enough for a steady level and pitch.
        ASSERT_GT(samples.size(), 4096u);
        // Past the limiter's attack, the level and pitch of the input come out unchanged.
        const size_t settled = samples.size() / 2;
        EXPECT_NEAR(apptest::Rms(samples, settled), expected, 0.03 * expected);
        EXPECT_NEAR(apptest::Pitch(samples, settled, 44100.0), kGuitarPitch, 0.01 * kGuitarPitch);
    }
}

TEST_F(AudioGraphTest, MasterGainAndLayerPanShapeTheMix) {
    ProbeApp& a = Start();
    PlugGuitarIntoSilentDriver();
    user.QueueAnswer(kAnswerOk);
    a.InputMonitorNode()->SetValue("on");
    a.MasterGain()->SetValue(0.5f);
    a.LiveLayerPan()->SetValue(1.0f);  // hard right: the left channel fades out
    a.RunAudio();
    a.silent->Clear();
    ASSERT_TRUE(a.silent->WaitForPeriods(16));
    a.Root()->Stop();
    const auto left = a.silent->LeftSamples();
    const auto right = a.silent->RightSamples();
    // Half the gain halves the level, to about 0.088. Hard right removes the left channel but does
    // not raise the right one, which stays at the level it has with the pan in the middle.
    const double expected = 0.5 * kGuitarLevel / std::sqrt(2.0);
    EXPECT_LT(apptest::Rms(left, left.size() / 2), 1e-6);
    EXPECT_NEAR(apptest::Rms(right, right.size() / 2), expected, 0.03 * expected);
}

// The same road through the ASIO layer, measured on the device's output channels: the driver
// in mono mode hands input 1 to both graph inputs.
TEST_F(AudioGraphTest, GuitarThroughTheAsioLayer) {
    asio::AsioTestDriverConfig config;
    config.name = "Studio";
    config.inputs = 2;
    config.outputs = 4;
    // Making the three sizes equal fixes the period at 256 samples, the block length the loop
    // below feeds and reads.
    config.minSize = config.maxSize = config.preferredSize = 256;
    auto device = RegisterDriver(config);
    SetPreference("DriverModel", "ASIO");
    SetPreference("DeviceName", "Studio");
    SetPreference("InputStereo", "off");
    ProbeApp& a = Start();
    ASSERT_NE(a.CurrentDriver(), nullptr);
    EXPECT_EQ(a.CurrentDriver()->DeviceName(), "Studio");
    DStringList choices;
    // "Silence" is added after the installed drivers, so it can be chosen although no device has
    // that name.
    EXPECT_EQ(a.OutDeviceNode()->Choices(choices), (DStringList{"Studio", "Silence"}));
    EXPECT_EQ(a.OutDeviceNode()->Value(), "Studio");
    EXPECT_EQ(a.StereoNode()->Value(), "off");
    EXPECT_EQ(a.OutChannelNode()->Choices(choices), (DStringList{"Out 1+Out 2", "Out 3+Out 4"}));

    user.QueueAnswer(kAnswerOk);
    a.InputMonitorNode()->SetValue("on");
    a.RunAudio();
    std::vector<float> guitar(256);
    // The phase carries over from period to period. 256 samples hold 2.56 cycles, so starting each
    // block at zero would put a jump at its edge and spoil both level and pitch.
    double phase = 0.0;
    std::vector<float> left, right;
    for (int period = 0; period < 40; ++period) {
        for (float& s : guitar) {
            s = kGuitarLevel * float(std::sin(phase));
            phase += 2.0 * M_PI * kGuitarPitch / 44100.0;
        }
        device->SetInput(0, guitar);
        // Input 2 is silent on purpose: sound on the right output can then only come from input 1
        // through the mono mode.
        device->SetInput(1, std::vector<float>(256, 0.0f));
        // One Switch() runs one period, so the outputs are read right after it, before the next
        // one replaces them. Forty periods give 10240 samples, and the last 5120 are measured.
        ASSERT_TRUE(device->Switch()) << period;
        const auto l = device->Output(0), r = device->Output(1);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    a.Root()->Stop();
    const double expected = kGuitarLevel / std::sqrt(2.0);
    for (const auto* samples : {&left, &right}) {
        EXPECT_NEAR(apptest::Rms(*samples, samples->size() / 2), expected, 0.03 * expected);
        EXPECT_NEAR(apptest::Pitch(*samples, samples->size() / 2, 44100.0), kGuitarPitch,
                    0.01 * kGuitarPitch);
    }
    EXPECT_LT(apptest::Rms(device->Output(2), 0), 1e-9) << "the unchosen pair stays silent";
}

// Each model ends at the silent driver, whether it is known and fails or is not known at all. The
// count of 1 shows that the driver is fitted once and not again at each step down.
TEST_F(AudioGraphTest, FallbackFromAsioToPortAudioToSilence) {
    struct Case {
        const char* model;
        bool realPortAudio;
    };
    // No ASIO driver at all, an unknown model: both end at the silent driver here.
    for (const Case& c : {Case{"ASIO", false}, Case{"Wavetable", false}, Case{"PA", false}}) {
        SetPreference("DriverModel", c.model);
        app = std::make_unique<ProbeApp>(DString(), options);
        // Has to be set between construction and Init(), where the driver is installed, so Start()
        // cannot be used here.
        app->realPortAudio = c.realPortAudio;
        app->Init();
        // The main window's opening reaches the application before it goes.
        ASSERT_TRUE(WaitForStartUp()) << c.model;
        EXPECT_EQ(app->CurrentDriver(), app->silent) << c.model;
        EXPECT_EQ(app->silentInstalls, 1) << c.model;
        EXPECT_EQ(app->OutDeviceNode()->Value(), "none") << "the fallback leaves the choices";
        app.reset();
    }
}

TEST_F(AudioGraphTest, DeviceThatRefusesToStartAsksRetryOrSilence) {
    asio::AsioTestDriverConfig config;
    config.name = "Unplugged";
    config.failAt = asio::AsioTestFailure::Start;
    config.failCode = ASE_NotPresent;
    RegisterDriver(config);
    SetPreference("DriverModel", "ASIO");
    // The queued answer serves one question only. The Yes leads to a second refusal and a second
    // question with the same caption, and the default No then brings in the silent driver.
    user.QueueAnswer(kAnswerYes);  // try again: refused again; then the default answer No
    ProbeApp& a = Start();
    const auto asked = user.Asked();
    std::vector<std::string> captions;
    // Only yes/no questions are kept, which leaves out plain notices from the start-up.
    for (const auto& q : asked)
        if (q.kind == kDialogYesNo) captions.push_back(q.caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"Audio Device Not Connected",
                                                  "Audio Device Not Connected"}));
    EXPECT_EQ(a.CurrentDriver(), a.silent) << "No: the silent driver";
    EXPECT_FALSE(a.IsSilentRequested()) << "the silent request lasts only for the reinstall";

    struct CodeCase {
        ASIOError code;
        const char* caption;
    };
    for (const CodeCase& c : {CodeCase{ASE_InvalidMode, "Audio Device In Use"},
                              CodeCase{ASE_HWMalfunction, "Audio Device Error"}}) {
        asio::AsioTestDriverConfig other = config;
        other.name = std::string("Card ") + c.caption;
        other.failCode = c.code;
        RegisterDriver(other);
        // The name is needed because "Unplugged" is still registered, and without one device 0
        // would be opened.
        SetPreference("DeviceName", other.name);
        app.reset();
        // The record of questions grows across applications, so the search below begins at the
        // count taken here.
        const size_t before = user.Asked().size();
        Start();
        ASSERT_GT(user.Asked().size(), before);
        bool seen = false;
        for (size_t i = before; i < user.Asked().size(); ++i)
            seen = seen || user.Asked()[i].caption == c.caption;
        EXPECT_TRUE(seen) << c.caption;
    }
}

TEST_F(AudioGraphTest, RemovingTheDriverTwiceIsSafeAndResetReinstalls) {
    asio::AsioTestDriverConfig config;
    config.name = "Studio";
    RegisterDriver(config);
    SetPreference("DriverModel", "ASIO");
    SetPreference("DeviceName", "Studio");
    ProbeApp& a = Start();
    ASSERT_NE(a.CurrentDriver(), nullptr);
    // Called twice in a row: the second call finds no driver and must leave it at that.
    a.RemoveDriverBay();
    EXPECT_EQ(a.CurrentDriver(), nullptr);
    a.RemoveDriverBay();
    EXPECT_EQ(a.CurrentDriver(), nullptr);

    // The device asks to be set up again (or went away): the driver comes back from the
    // preferences and runs.
    a.Handle(DMessage::Make(DDriverBay::kAudioResetRequest));
    ASSERT_NE(a.CurrentDriver(), nullptr);
    EXPECT_EQ(a.CurrentDriver()->DeviceName(), "Studio");
    EXPECT_TRUE(a.Root()->IsRunning());
    EXPECT_TRUE(Logged("ASIORESETREQUEST"));
    // The reinstallation shows a text while it works; a depth above 0 would mean a push without
    // its pop.
    EXPECT_EQ(a.StatusDepth(), 0u) << "the reset's status text is gone again";
}

// The root bay stopped itself in a failed period and posted the report: the user is shown it
// once, and the driver is neither replaced nor restarted behind the user's back.
TEST_F(AudioGraphTest, FailedPeriodIsShownOffTheAudioThreadAndTheDriverStays) {
    ProbeApp& a = Start();
    ASSERT_EQ(a.silentInstalls, 1);
    DDriverBay* driver = a.CurrentDriver();
    // Stands in for the root stopping itself in a failed period, since the report is built by hand
    // below.
    a.Root()->Stop();
    const size_t asked = user.Asked().size();
    auto report = DMessage::Make(DLooperBay::kAudioError);
    report->AddString("text", "bay exploded");
    report->AddInt("code", 7);
    report->AddString("source", "DBay.cpp");
    report->AddInt("line", 42);
    // Handled directly and not posted, so the effects are complete when the call returns and can
    // be checked at once.
    a.Handle(report);
    ASSERT_EQ(user.Asked().size(), asked + 1);
    EXPECT_EQ(user.Asked().back().caption, "An exception has occurred");
    EXPECT_EQ(user.Asked().back().text, "bay exploded\n\rCode 7 at DBay.cpp:line 42");
    EXPECT_EQ(a.silentInstalls, 1) << "no reinstallation";
    // The same pointer as before, so the driver was not quietly swapped for another of its kind.
    EXPECT_EQ(a.CurrentDriver(), driver);
    EXPECT_FALSE(a.Root()->IsRunning()) << "the failed graph stays stopped";
    EXPECT_TRUE(Logged("DException caught: bay exploded, DBay.cpp, 42"));
    // The user's restart brings the audio back on the same driver.
    a.RunAudio();
    EXPECT_TRUE(a.Root()->IsRunning());
}

TEST_F(AudioGraphTest, DeviceChoicesReinstallAndAreRemembered) {
    asio::AsioTestDriverConfig first;
    first.name = "First";
    asio::AsioTestDriverConfig second;
    second.name = "Second";
    // Four inputs, so the list of input channels read below can be told to be this device's.
    second.inputs = 4;
    RegisterDriver(first);
    RegisterDriver(second);
    SetPreference("DriverModel", "ASIO");
    ProbeApp& a = Start();
    EXPECT_EQ(a.CurrentDriver()->DeviceName(), "First") << "no device name: device 0";
    a.OutDeviceNode()->SetValue("Second");
    ASSERT_NE(a.CurrentDriver(), nullptr);
    EXPECT_EQ(a.CurrentDriver()->DeviceName(), "Second");
    EXPECT_EQ(StringPreference("DeviceName"), "Second");

    a.StereoNode()->SetValue("off");
    EXPECT_EQ(StringPreference("InputStereo"), "off");
    DStringList choices;
    EXPECT_EQ(a.InChannelNode()->Choices(choices), (DStringList{"In 1", "In 2", "In 3", "In 4"}));
    // The index counts from 0, so 2 selects "In 3"; the same index goes to the driver and into the
    // preference.
    a.InChannelNode()->SelectIndex(2);
    EXPECT_EQ(a.CurrentDriver()->InputChannel(), 2);
    int64_t channel = -1;
    DPreferences::Get()->GetMessage()->FindInt64("InputChannel", channel);
    EXPECT_EQ(channel, 2);

    // "Silence" names no device: stored, it makes the next installation open device 0.
    a.OutDeviceNode()->SetValue("Silence");
    EXPECT_EQ(StringPreference("DeviceName"), "Silence");
    EXPECT_EQ(a.CurrentDriver()->DeviceName(), "First");
}

}  // namespace

namespace {

// The audio set-up dialog over the application: it lists the installed drivers, and choosing
// another one has the application install it.
TEST_F(AudioGraphTest, TheAudioSetupDialogListsAndSwitchesTheDriver) {
    asio::AsioTestDriverConfig first;
    first.name = "First";
    asio::AsioTestDriverConfig second;
    second.name = "Second";
    RegisterDriver(first);
    RegisterDriver(second);
    SetPreference("DriverModel", "ASIO");
    ProbeApp& a = Start();
    ASSERT_EQ(a.CurrentDriver()->DeviceName(), "First");

    // The source asks for the current driver each time instead of holding a pointer, because
    // choosing another device replaces the driver object while the dialog is open.
    DDriverSetupSource source([&a] { return a.CurrentDriver(); });
    // Wraps the scripted dialog to copy the device list before the script acts on it.
    struct Peek : DDialogRunner {
        DScriptedDialogs script;
        DStringList listed;
        int RunTemplate(DDialogState& state) override {
            if (const DDialogControl* devices = state.Find(DAudioSetupDialog::kDevice))
                listed = devices->items;
            return script.RunTemplate(state);
        }
    } peek;
    // Entry 1 is "Second". The last entry, "Refresh List", is a command in the same list and not a
    // device.
    peek.script.Choose(DAudioSetupDialog::kDevice, 1);
    peek.script.Press(kButtonOk);
    EXPECT_EQ(DAudioSetupDialog(&a, false, true).Show(peek, source), kResultOk);
    EXPECT_EQ(peek.listed, (DStringList{"First", "Second", "Refresh List"}));
    ASSERT_NE(a.CurrentDriver(), nullptr);
    EXPECT_EQ(a.CurrentDriver()->DeviceName(), "Second");
    EXPECT_EQ(StringPreference("DeviceName"), "Second");
    EXPECT_TRUE(a.Root()->IsRunning()) << "the graph runs on the new driver";
}

}  // namespace
