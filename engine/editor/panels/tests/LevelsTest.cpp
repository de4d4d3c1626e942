/*
 * Checks that the tuner panels, the level strips and their knobs agree with the document they
 * show. Each panel test builds its own Editor and works in one of two directions: it sets document
 * values, calls Update and reads the widgets, or it moves a knob or types into a field and reads
 * the document. Update carries meter and tuner readings to the widgets, so it has to stand between
 * setting a reading and checking it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "engine/editor/panels/tests/EditorKit.h"

namespace EditorTest {
namespace {

using Vosk::Application::GUI::BasicPoint;
namespace G = Vosk::Application::Graphics;

// A process whose numbers use a decimal comma, in the C library and in C++ streams alike.
struct CommaLocale {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The name is copied into a string because a later setlocale call may overwrite the buffer it
  // points to.
  CommaLocale() : saved(std::setlocale(LC_ALL, nullptr)) {
    std::setlocale(LC_ALL, "de_DE.utf8");
    // Adding the facet to the classic locale gives streams the comma even where de_DE is not
    // installed. The locale counts references to the facet and deletes it with the last one.
    previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  }
  ~CommaLocale() {
    // The C++ locale goes back first: when it has a name, global() also calls setlocale with it,
    // so the saved C locale must be set last to win.
    std::locale::global(previous);
    std::setlocale(LC_ALL, saved.c_str());
  }
  std::string saved;
  std::locale previous;
};

// Replaces the field's text by keystrokes. The first backspaces clear what is before the caret,
// the second run, from the end, what was after it. Eight each time covers the six characters the
// field can hold. The text is not entered until Return or loss of focus.
void Type(W::EditText* field, const std::string& text) {
  field->SetFocus();
  for (int i = 0; i < 8; ++i) field->GetEvents().key(field, G::kKeyBackspace, 0, 0);
  field->CaretToEnd();
  for (int i = 0; i < 8; ++i) field->GetEvents().key(field, G::kKeyBackspace, 0, 0);
  for (char c : text) field->GetEvents().key(field, G::kKeyCharacter, c, 0);
}

void Press(W::EditText* field, G::KeyboardButtons key) { field->GetEvents().key(field, key, 0, 0); }

TEST(TunerPanel, ReadingsLampsAndHiddenWhileBypassed) {
  Editor e;
  e.main->SelectModule(0, 1);
  auto* tuner = dynamic_cast<GUI::TunerModule*>(e.Shown());
  ASSERT_NE(tuner, nullptr);
  Doc::TunerModule& doc = e.document.GetTunerModule();
  W::LayoutManager& l = tuner->Layout();
  // The tuner starts bypassed: nothing of the readings shows.
  tuner->Update();
  for (const char* n :
       {"Light", "TuneLabel", "CentsLabel", "ArrowLeft", "ArrowRight", "TunerPointer"})
    EXPECT_FALSE(l.GetWidget(n)->IsVisible()) << n;
  l.GetCheckBox("BypassSwitch")->SetChecked(false);
  EXPECT_EQ(doc.Bypass.GetValue(), 0.0f);

  struct Case {
    float cents, note, deviation;
    const char *centsText, *noteText;
    bool lamps;
  };
  // Cents lose their fraction toward zero and the sign follows the result: 7.9 gives +07, -12.7
  // gives -12, but -0.5 gives +00. Notes count semitones from C, so 9 is A. The lamps are lit at a
  // deviation of 0.04 either way and out at 0.041.
  for (const Case& c :
       {Case{7.9f, 9, 0.04f, "+07", "A", true}, Case{-0.5f, 0, 0.041f, "+00", "C", false},
        Case{-12.7f, 11, -0.04f, "-12", "B", true}, Case{-50.0f, 1, -1.0f, "-50", "C#", false}}) {
    SCOPED_TRACE(c.centsText);
    doc.Cents.SetValue(c.cents, true);
    doc.Note.SetValue(c.note, true);
    doc.Deviation.SetValue(c.deviation, true);
    tuner->Update();
    EXPECT_EQ(l.GetStaticText("CentsLabel")->GetText(), c.centsText);
    EXPECT_EQ(l.GetStaticText("TuneLabel")->GetText(), c.noteText);
    EXPECT_FLOAT_EQ(l.GetKnob("Light")->GetValue(), c.deviation * 50.0f);
    for (const char* n : {"ArrowLeft", "ArrowRight", "TunerPointer"}) {
      EXPECT_EQ(l.GetCheckBox(n)->IsChecked(), c.lamps) << n;
      EXPECT_TRUE(l.GetWidget(n)->IsVisible());
    }
  }
  // Bypass is still off here, so DisplayOff alone hides the readings.
  doc.DisplayOff.SetValue(1.0f, true);
  tuner->Update();
  EXPECT_FALSE(l.GetWidget("CentsLabel")->IsVisible());
}

TEST(TunerPanel, ReferenceEntryTakesOnlyPitchesInRangeWhateverTheLocale) {
  for (bool comma : {false, true}) {
    SCOPED_TRACE(comma ? "comma locale" : "C locale");
    // Created before the editor and so destroyed after it: the editor lives wholly under the comma
    // locale. The pointer stays null on the first pass.
    std::unique_ptr<CommaLocale> locale;
    if (comma) locale = std::make_unique<CommaLocale>();
    Editor e;
    e.main->SelectModule(0, 1);
    Doc::TunerModule& doc = e.document.GetTunerModule();
    W::EditText* field = e.Layout().GetEditText("TuneReference");
    EXPECT_EQ(field->GetText(), "440.00");

    Type(field, "450");
    EXPECT_EQ(field->GetText(), "450");
    Press(field, G::kKeyReturn);
    EXPECT_FLOAT_EQ(doc.Reference.GetValue(), 450.0f);
    EXPECT_EQ(field->GetText(), "450.00");

    // 450 was accepted; 460 is too high, 424.99 too low, and a lone point or an empty text is no
    // number. Each leaves the stored 450 and brings its text back.
    for (const char* rejected : {"460", "424.99", ".", ""}) {
      Type(field, rejected);
      Press(field, G::kKeyReturn);
      EXPECT_FLOAT_EQ(doc.Reference.GetValue(), 450.0f) << rejected;
      EXPECT_EQ(field->GetText(), "450.00") << rejected;
    }
    // Escape restores the stored value without reading the text; leaving the field enters it.
    Type(field, "430");
    Press(field, G::kKeyEscape);
    EXPECT_EQ(field->GetText(), "450.00");
    EXPECT_FLOAT_EQ(doc.Reference.GetValue(), 450.0f);
    Type(field, "432.5");
    field->KillFocus();
    EXPECT_FLOAT_EQ(doc.Reference.GetValue(), 432.5f);
    EXPECT_EQ(field->GetText(), "432.50");
    // Six characters of digits and points at most.
    Type(field, "4x4-1.2345");
    // The x and the minus are dropped, leaving 441.2345, and keys after the sixth character have
    // no effect.
    EXPECT_EQ(field->GetText(), "441.23");
  }
}

TEST(MiniTuner, GlidesAtTwoHundredUnitsASecondOnTheInjectedClockAndNeverOvershoots) {
  Editor e;
  using Clock = std::chrono::steady_clock;
  Clock::time_point now{};
  // The clock lambda holds a reference to now, so now must outlive the panel, and time passes only
  // when the test adds to it.
  GUI::MiniTuner mini(e.main.get(), e.main->GetRoot(), [&] { return now; });
  Doc::TunerModule& doc = e.document.GetTunerModule();
  W::Knob* light = mini.Layout().GetKnob("Light");
  doc.Bypass.SetValue(0.0f, true);
  doc.Cents.SetValue(50.0f, true);
  std::vector<float> path;
  // Each tick is 50 ms, or 10 units, starting from 0: 10, 20, 30, 40, 50. The last three ticks
  // have time to spare and must stay at 50.
  for (int tick = 0; tick < 8; ++tick) {
    now += std::chrono::milliseconds(50);
    mini.Update();
    path.push_back(mini.GetShownValue());
  }
  EXPECT_NEAR(path[3], 40.0f, 1e-3);  // 0.2 s
  EXPECT_FLOAT_EQ(path[4], 50.0f);    // arrives at 0.25 s
  for (float v : path) EXPECT_LE(v, 50.0f);
  EXPECT_FLOAT_EQ(light->GetValue(), 50.0f);
  EXPECT_FALSE(mini.Layout().GetCheckBox("TunerPointer")->IsChecked());

  // Back down below the shown value: the same rate, stopping at the target.
  doc.Cents.SetValue(1.0f, true);
  now += std::chrono::milliseconds(100);
  mini.Update();
  // 0.1 s is worth 20 units, so 50 falls to 30. The next 0.5 s would allow 100, but only 29 remain
  // to the target.
  EXPECT_NEAR(mini.GetShownValue(), 30.0f, 1e-3);
  now += std::chrono::milliseconds(500);
  mini.Update();
  EXPECT_FLOAT_EQ(mini.GetShownValue(), 1.0f);
  EXPECT_TRUE(mini.Layout().GetCheckBox("TunerPointer")->IsChecked());
  doc.Note.SetValue(9.0f, true);
  mini.Update();
  EXPECT_EQ(mini.Layout().GetStaticText("TuneLabel")->GetText(), "A");

  // Hidden while bypassed; the time spent hidden is not glided through afterwards.
  doc.Bypass.SetValue(1.0f, true);
  doc.Cents.SetValue(-50.0f, true);
  now += std::chrono::seconds(5);
  mini.Update();
  EXPECT_FALSE(light->IsVisible());
  EXPECT_FLOAT_EQ(mini.GetShownValue(), 1.0f);
  doc.Bypass.SetValue(0.0f, true);
  now += std::chrono::milliseconds(50);
  mini.Update();
  EXPECT_TRUE(light->IsVisible());
  // Only the last 50 ms count: 1 - 10 = -9. Had the five hidden seconds counted too, the value
  // would have reached -50 at once.
  EXPECT_NEAR(mini.GetShownValue(), -9.0f, 1e-3);
}

TEST(LevelStrips, MeterLawAndInputMeterAndGateLamp) {
  EXPECT_NEAR(GUI::MeterDisplay(0.0f), 0.0f, 1e-4);
  EXPECT_NEAR(GUI::MeterDisplay(-6.0f), -30.0f, 0.1);
  EXPECT_NEAR(GUI::MeterDisplay(-60.0f), -60.0f, 1e-4);
  Editor e;
  GUI::Input* input = e.main->GetLowerPanel()->GetInput();
  ASSERT_NE(input, nullptr);
  W::Knob* meter = input->Layout().GetKnob("InMeter");
  struct Case {
    float level, shown, tolerance;
  };
  // Levels are linear amplitudes: 0.5 is about -6.02 dB and shows near -30.1. 0.0005 is about -66
  // dB, under the -60 end of the scale, so it rests at -62 like silence. A tolerance of 0 asks for
  // exactly that rest value.
  for (const Case& c : {Case{1.0f, 0.0f, 1e-4f}, Case{0.5f, -30.1f, 0.1f}, Case{0.0f, -62.0f, 0.0f},
                        Case{0.0005f, -62.0f, 0.0f}}) {
    e.document.GetInput().InputLevelMeter.SetValue(c.level, false);
    input->Update();
    EXPECT_NEAR(meter->GetValue(), c.shown, c.tolerance) << c.level;
  }
  e.document.GetInput().GateStatus.SetValue(1.0f, false);
  input->Update();
  EXPECT_TRUE(input->Layout().GetCheckBox("GateLed")->IsChecked());
  e.document.GetInput().GateStatus.SetValue(0.0f, false);
  input->Update();
  EXPECT_FALSE(input->Layout().GetCheckBox("GateLed")->IsChecked());

  // A knob turned shows its value in the read-out.
  W::Knob* release = input->Layout().GetKnob("GateReleaseKnob");
  release->SetValue(0.375f);
  EXPECT_FLOAT_EQ(e.document.GetInput().GateRelease.GetValue(), 250.0f);
  EXPECT_EQ(e.main->GetSelectedValueText()->GetText(), "250.0ms");
}

TEST(LevelStrips, OutputMeterClipLatchAndReset) {
  Editor e;
  GUI::Output* output = e.main->GetLowerPanel()->GetOutput();
  ASSERT_NE(output, nullptr);
  W::Knob* meter = output->Layout().GetKnob("OutMeter");
  W::CheckBox* clip = output->Layout().GetCheckBox("ClipLed");
  Doc::Output& doc = e.document.GetOutput();
  auto levels = [&](float l, float r) {
    doc.OutputLevelMeterL.SetValue(l, false);
    doc.OutputLevelMeterR.SetValue(r, false);
    output->Update();
  };
  levels(1.0f, 1.0f);
  EXPECT_NEAR(meter->GetValue(), 0.0f, 1e-4);
  EXPECT_FALSE(clip->IsChecked());
  // One channel over is enough to light the lamp, while 1.0 on both, as above, is not a clip.
  levels(2.0f, 0.0f);
  EXPECT_NEAR(meter->GetValue(), 0.0f, 1e-4);
  EXPECT_TRUE(clip->IsChecked());
  levels(0.0f, 0.0f);
  EXPECT_FLOAT_EQ(meter->GetValue(), -62.0f);
  // The meter falls at once, but the lamp holds until the reset button is clicked.
  EXPECT_TRUE(clip->IsChecked());
  W::AbstractButton* reset = output->Layout().GetButton("ClipButton");
  reset->Clicked(reset, BasicPoint<int>{0, 0});
  EXPECT_FALSE(clip->IsChecked());
  levels(1.0f, 1.0f);
  EXPECT_FALSE(clip->IsChecked());
}

TEST(LevelStrips, VolumeAndPanFollowTheShownModule) {
  Editor e;
  GUI::Output* output = e.main->GetLowerPanel()->GetOutput();
  W::Knob* volume = output->Layout().GetKnob("VolumeKnob");
  W::Knob* pan = output->Layout().GetKnob("PanKnob");
  Doc::AmpModule& ampA = e.document.GetAmpModule(1);
  Doc::RackModule& rackB = e.document.GetRackModule(2);
  const float panB = rackB.OutputPan.GetValue();

  // The amp of chain A: volume bound, pan not.
  volume->SetValue(0.25f);
  EXPECT_FLOAT_EQ(ampA.OutputVolume.GetNormalized(), 0.25f);
  pan->SetValue(0.9f);
  // With the amp shown, the pan knob has nothing to write to, so the rack's pan keeps the value
  // read at the start.
  EXPECT_FLOAT_EQ(rackB.OutputPan.GetValue(), panB);

  e.main->SelectModule(2, 5);
  EXPECT_FLOAT_EQ(volume->GetValue(), rackB.OutputVolume.GetNormalized());
  volume->SetValue(0.75f);
  pan->SetValue(0.2f);
  EXPECT_FLOAT_EQ(rackB.OutputVolume.GetNormalized(), 0.75f);
  EXPECT_FLOAT_EQ(rackB.OutputPan.GetValue(), 0.2f);
  EXPECT_FLOAT_EQ(ampA.OutputVolume.GetNormalized(), 0.25f);
  // Pan 0.5 is the centre: 0.2 lies 0.3 to the left of it, read out as 30.0L.
  EXPECT_EQ(e.main->GetSelectedValueText()->GetText(), "30.0L");

  // No module: both knobs unbound.
  e.main->SelectModule(2, 0);
  volume->SetValue(0.5f);
  pan->SetValue(0.5f);
  EXPECT_FLOAT_EQ(rackB.OutputVolume.GetNormalized(), 0.75f);
  EXPECT_FLOAT_EQ(rackB.OutputPan.GetValue(), 0.2f);
}

}  // namespace
}  // namespace EditorTest
