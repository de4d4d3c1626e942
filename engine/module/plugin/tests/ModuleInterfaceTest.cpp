// The exports and the three tables as a shell calls them: versions, references, processes and
// editors, the fixed answers, entries that must change nothing, tables the plug-in does not hold,
// a process that cannot be built, and the installation check.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "engine/document/Document.h"
#include "engine/module/plugin/PlugIn.h"
#include "engine/module/plugin/tests/PluginKit.h"

namespace {

using namespace PluginTest;

// Acquires count on one shared plug-in: two successful ones and one release leave 1, and the next
// release deletes it. A refused version must not count, or the later releases would never reach
// zero.
TEST(Exports, VersionsAndReferences) {
  ConfigDir();
  // Starts at a value no acquire reports, so a refused call that still wrote to it would show.
  int version = 7;
  EXPECT_EQ(SPM2Acquire(2, &version), nullptr);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(Vosk::VL2SPM::PlugIn::Existing(), nullptr);  // no reference taken

  Table first = SPM2Acquire(1, &version);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(version, 1);
  // A caller may pass null when it does not want the version back.
  Table second = SPM2Acquire(1, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(SPM2Release(), 1);
  EXPECT_EQ(At<PlugInFn::IsValid>(first, kPlugInIsValid)(first), 1);  // still there
  Host host;
  Table process = CreateProcess(first, host);
  EXPECT_NE(process, nullptr);
  SPM2Release();  // deletes the plug-in with its process
  EXPECT_EQ(Vosk::VL2SPM::PlugIn::Existing(), nullptr);
  Table third = SPM2Acquire(1, &version);
  ASSERT_NE(third, nullptr);
  // The process left undestroyed above must not reappear: the plug-in made by this acquire starts
  // with none.
  EXPECT_EQ(Vosk::VL2SPM::PlugIn::Existing()->ProcessCount(), 0u);
  SPM2Release();
}

TEST(Tables, ProcessesEditorsAndFixedAnswers) {
  Acquired plugin;
  Host host;
  auto* object = Vosk::VL2SPM::PlugIn::Existing();
  // Creation flags of 1 are refused, and the count shows that no half-registered process stays
  // behind.
  EXPECT_EQ(CreateProcess(plugin.table, host, 1), nullptr);
  EXPECT_EQ(object->ProcessCount(), 0u);

  Proc p{CreateProcess(plugin.table, host)};
  ASSERT_NE(p.t, nullptr);
  EXPECT_STREQ(p.Text(kProcessGetName), "Valvora 2");
  EXPECT_STREQ(p.Text(kProcessGetVendor), "Voskware Production");
  EXPECT_EQ(p.Int(kProcessGetFlags), 0);
  EXPECT_EQ(p.Int(kProcessGetInputCount), 2);
  EXPECT_EQ(p.Int(kProcessGetOutputCount), 2);

  Table editor = GetGUI(plugin.table, p.t);
  ASSERT_NE(editor, nullptr);
  // The editor belongs to its process: asking again gives the same table, not a second editor.
  EXPECT_EQ(GetGUI(plugin.table, p.t), editor);
  EXPECT_EQ(At<EditorFn::GetProcess>(editor, kEditorGetProcess)(editor), p.t);
  int width = 0, height = 0;
  At<EditorFn::GetSize>(editor, kEditorGetSize)(editor, &width, &height);
  EXPECT_EQ(width, 851);
  EXPECT_EQ(height, 510);

  // Entries that do nothing leave the state as it was.
  const std::string before = p.GetState();
  for (int entry :
       {kProcessStartProcessing, kProcessStopProcessing, kProcessResume, kProcessSuspend})
    p.Notify(entry);
  // A note-on and a note-off for key 60. The state is compared as a whole string, so a change to
  // any saved value would show.
  const MidiRecord records[2] = {{0, {0x90, 60, 100, 0}}, {5, {0x80, 60, 0, 0}}};
  At<ProcessFn::ProcessMidiEvents>(p.t, kProcessProcessMidiEvents)(p.t, records, 2);
  EXPECT_EQ(p.GetState(), before);

  // Process entries 17 to 24 outside the parameter list answer empty or 0.
  const int count = p.Int(kProcessGetParameterCount);
  // Just below the list, the first index past its end, and one so large that scaling it by four in
  // 32 bits would wrap to 0 and pass for a valid offset.
  for (int index : {-1, count, 1 << 30}) {
    EXPECT_STREQ(At<ProcessFn::GetIndexedText>(p.t, kProcessGetParameterName)(p.t, index), "");
    EXPECT_STREQ(At<ProcessFn::GetIndexedText>(p.t, kProcessGetParameterDisplay)(p.t, index), "");
    EXPECT_EQ(At<ProcessFn::GetIndexedFloat>(p.t, kProcessGetParameterValue)(p.t, index), 0.0f);
    EXPECT_EQ(At<ProcessFn::GetIndexedFloat>(p.t, kProcessGetParameterNormalized)(p.t, index),
              0.0f);
    // The setters give no answer to check; the state comparison after the loop shows that they
    // wrote nothing.
    At<ProcessFn::SetIndexedFloat>(p.t, kProcessSetParameterValue)(p.t, index, 1.0f);
    At<ProcessFn::SetIndexedFloat>(p.t, kProcessSetParameterNormalized)(p.t, index, 1.0f);
    EXPECT_STREQ(
        At<ProcessFn::TextForValue>(p.t, kProcessGetParameterTextForValue)(p.t, index, 0.5f), "");
    EXPECT_EQ(At<ProcessFn::ValueForText>(p.t, kProcessGetParameterValueForText)(p.t, index, "1"),
              0.0f);
  }
  EXPECT_EQ(p.GetState(), before);

  // The editor: closed until opened, a closed one ignores repaints.
  auto* gui = dynamic_cast<Vosk::VL2SPM::PlugGUI*>(object->GetGUI(object->FindProcess(p.t)));
  ASSERT_NE(gui, nullptr);
  // The library knows its own file (this test program, the module being linked in).
  EXPECT_NE(object->LibraryPath().find("engine_plugin_tests"), std::string::npos);
  // The editor opens on the amp of chain A.
  EXPECT_NE(dynamic_cast<Vosk::VL2SPM::GUI::AmpModule*>(gui->Editor().GetModulePanel()), nullptr);
  At<EditorFn::Invalidate>(editor, kEditorInvalidate)(editor, 0, 0, 10, 10);
  EXPECT_FALSE(gui->Editor().IsOpen());
  // Opened with a null parent, the editor still counts as open, so this test needs no host window.
  At<EditorFn::Open>(editor, kEditorOpen)(editor, nullptr);
  EXPECT_TRUE(gui->Editor().IsOpen());
  At<EditorFn::Invalidate>(editor, kEditorInvalidate)(editor, 0, 0, 10, 10);
  // The shell passes false: the window takes the mouse itself and the entries ignore it.
  auto* manager = gui->Editor().GetManager();
  auto* volume = gui->Editor().GetModulePanel()->Layout().GetKnob("VolumeKnob");
  // The mouse entries get positions in the whole editor, so the knob's place is converted first;
  // the added 5 lands the press inside its corner.
  const auto at = Vosk::Application::GUI::WidgetManager::AbsolutePosition(volume);
  At<EditorFn::SetFlag>(editor, kEditorSetFlagA)(editor, 0);
  At<EditorFn::Mouse>(editor, kEditorMouseDown)(editor, at.x + 5, at.y + 5, 1, 0);
  EXPECT_EQ(manager->GetCapture(), nullptr);
  At<EditorFn::SetFlag>(editor, kEditorSetFlagA)(editor, 1);
  At<EditorFn::Mouse>(editor, kEditorMouseDown)(editor, at.x + 5, at.y + 5, 1, 0);
  // The capture names the widget that took the press, which proves the entry reached the knob and
  // not just the window.
  EXPECT_EQ(manager->GetCapture(), volume);
  At<EditorFn::Mouse>(editor, kEditorMouseUp)(editor, at.x + 5, at.y + 5, 1, 0);
  At<EditorFn::Notify>(editor, kEditorClose)(editor);
  EXPECT_FALSE(gui->Editor().IsOpen());
  EXPECT_EQ(At<EditorFn::KeyEvent>(editor, kEditorKeyEvent)(editor, 1, 2, 3), 0);

  DestroyProcess(plugin.table, p.t);
  EXPECT_EQ(object->ProcessCount(), 0u);
}

TEST(Tables, TablesThePlugInDoesNotHoldAreIgnored) {
  Acquired plugin;
  Host host;
  auto* object = Vosk::VL2SPM::PlugIn::Existing();
  Table kept = CreateProcess(plugin.table, host);
  Table gone = CreateProcess(plugin.table, host);
  // From here the pointer dangles. It may only be compared with the tables the plug-in holds,
  // never read.
  DestroyProcess(plugin.table, gone);
  // A destroyed table, a foreign array and null: nothing is followed, nothing changes.
  const Entry foreign[kProcessEntries + 1] = {};
  // The casts give all three the same type, which the braced list needs. The foreign array holds
  // only null entries, so a call through it would crash.
  for (Table table : {gone, static_cast<Table>(foreign), static_cast<Table>(nullptr)}) {
    // A destroy that works also answers 0, so the process count after the loop is what shows that
    // nothing was removed.
    EXPECT_EQ(DestroyProcess(plugin.table, table), 0);
    EXPECT_EQ(GetGUI(plugin.table, table), nullptr);
  }
  EXPECT_EQ(object->ProcessCount(), 1u);
  EXPECT_STREQ(Proc{kept}.Text(kProcessGetName), "Valvora 2");
}

TEST(Tables, AProcessThatCannotBeBuiltGivesNullAndLeavesNothing) {
  Acquired plugin;
  Host host;
  auto* object = Vosk::VL2SPM::PlugIn::Existing();
  int built = 0;
  // The maker fails after a whole process exists, so unwinding has something to free. The return
  // type is spelled out because a body that only throws would deduce void.
  object->SetProcessMaker([&built](Table table) -> std::unique_ptr<Vosk::VL2SPM::Process> {
    auto process = std::make_unique<Vosk::VL2SPM::Process>(table);
    ++built;
    throw std::runtime_error("no memory for the automation");
  });
  // The exception must end inside the plug-in: a caller of the table sees only null.
  EXPECT_EQ(CreateProcess(plugin.table, host), nullptr);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(object->ProcessCount(), 0u);
  // With a working maker back, the same plug-in must create again, so the failure left it usable.
  object->SetProcessMaker(
      [](Table table) { return std::make_unique<Vosk::VL2SPM::Process>(table); });
  EXPECT_NE(CreateProcess(plugin.table, host), nullptr);
}

TEST(Installation, AMissingResourcePathIsReportedWithoutBlockingAndLeftEmpty) {
  // Goes before the recorder is set: its first call in the program installs the quiet dialogs and
  // would replace the recorder.
  ConfigDir();
  RecordingDialogs dialogs;
  Vosk::Application::SetDialogs(&dialogs);
  Table table = SPM2Acquire(1, nullptr);
  // Restored before any assertion, since a failing ASSERT leaves the test and the service would
  // keep pointing at a dead local.
  Vosk::Application::SetDialogs(&Quiet());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  // The recorder stores the caption first and the text second, the reverse of the order it
  // receives them in.
  EXPECT_EQ(dialogs.boxes[0].first, "Registry error");
  EXPECT_EQ(dialogs.boxes[0].second, "Please ensure this product has been installed properly");
  EXPECT_EQ(Vosk::VL2SPM::PlugIn::Existing()->ResourcePath(), "");
  EXPECT_NE(Vosk::VL2SPM::PlugIn::Existing()->LibraryPath(), "");
  SPM2Release();
}

}  // namespace
