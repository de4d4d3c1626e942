// The mix-down, broadcast and mobile import dialogs answered by a script: what each shows, what
// each keeps of the user's choices, and the broadcast dialog's rule for its OK button.

#include <gtest/gtest.h>

#include "core/DMessage.h"
#include "ui/dialogs/DAirsongDialog.h"
#include "ui/dialogs/DMixDialog.h"
#include "ui/dialogs/DPocketdeckImportDialog.h"
#include "ui/dialogs/DScriptedDialogs.h"

using namespace quillfen;

namespace {

// Keeps a copy of the controls as the dialog showed them at its end.
struct JobPeek : DDialogRunner {
    DScriptedDialogs script;
    std::vector<DDialogControl> shown;
    // The script answers first and the controls are copied afterwards; the other way round, the
    // tests would see the dialog as it opened. The pressed button goes back unchanged, so the
    // dialog under test gets the script's own answer.
    int RunTemplate(DDialogState& state) override {
        const int pressed = script.RunTemplate(state);
        shown = state.Controls();
        return pressed;
    }
    // Points into `shown`, so the pointer holds only until the next run replaces that list. Null
    // for an id the dialog did not show, so ask for ids its template has.
    const DDialogControl* Control(int id) const {
        for (const DDialogControl& c : shown)
            if (c.id == id) return &c;
        return nullptr;
    }
};

// "User" and "Artist" differ so that a test can tell which of them signs the song. The lists are
// numbered keys counted from 0, with two licences and three stations, so that mixing up the two
// lists would show in their sizes.
DMessagePtr JobSongInformation() {
    auto information = DMessage::Make();
    information->AddString("User", "ada");
    information->AddString("Artist", "Somebody Else");
    information->AddString("Genre", "Blues");
    information->AddString("title", "Night Train");
    information->AddInt64("collaboration", 4242);
    information->AddString("license_name_0", "All rights reserved");
    information->AddString("license_name_1", "Share alike");
    information->AddString("destination_0", "Main station");
    information->AddString("destination_1", "Late show");
    information->AddString("destination_2", "Archive");
    return information;
}

}  // namespace

TEST(MixDialog, FormatsAndResults) {
    struct Case {
        // The button's id as a plain number; 0 is a marker for leaving the opening choice alone
        // and is never passed to the script.
        int tick;  // 0: none
        int press;
        int result;
        int format;
    };
    // The format follows the ticked button whatever ends the dialog: 1020 gives kToRiff with OK
    // and with Cancel alike. Callers therefore have to look at the result before they use the
    // format.
    const Case cases[] = {
        {0, kButtonOk, kResultOk, DMixDialog::kWave16},
        {1021, kButtonOk, kResultOk, DMixDialog::kWaveFloat},
        {1019, kButtonOk, kResultOk, DMixDialog::kOggHigh},
        {1018, kButtonOk, kResultOk, DMixDialog::kOggLow},
        {1020, kButtonOk, kResultOk, DMixDialog::kToRiff},
        {1020, kButtonCancel, kResultCancel, DMixDialog::kToRiff},
        {0, kButtonHelp, kResultOther, DMixDialog::kWave16},
        // Closed without a button: cancelled.
        {1019, 0, kResultCancel, DMixDialog::kOggHigh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tick " << c.tick << " press " << c.press);
        JobPeek runner;
        if (c.tick) runner.script.Tick(c.tick);
        // With nothing queued the script presses no button, which stands for the user closing the
        // window.
        if (c.press) runner.script.Press(c.press);
        DMixDialog dialog;
        EXPECT_EQ(dialog.Go(runner), c.result);
        EXPECT_EQ(dialog.Result(), c.result);
        EXPECT_EQ(dialog.MixFormat(), c.format);
        EXPECT_EQ(runner.script.UnknownControls(), 0);
        // The first format is ticked when the dialog opens; exactly one is ticked at its end.
        int ticked = 0;
        for (const DDialogControl& control : runner.shown)
            if (control.kind == DDialogControl::kRadioButton && control.value) ++ticked;
        EXPECT_EQ(ticked, 1);
        // Ticking must also clear the button that was on: after a tick on 1019, 1017 is off again
        // and the count above is still 1. Without a tick it is 1017 that stays on, the button for
        // kWave16.
        EXPECT_EQ(runner.Control(c.tick ? c.tick : 1017)->value, 1);
    }
}

TEST(MixDialog, TemplateListsTheFormatsInOrder) {
    const DDialogTemplate* mix = FindDialogTemplate(kTemplateMix);
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(mix->caption, "Mix");
    std::vector<int> radios;
    for (const DDialogControl& control : mix->controls)
        if (control.kind == DDialogControl::kRadioButton) radios.push_back(control.id);
    // The order on screen is not the order of the ids: 1021 comes second, and 1018 follows 1019.
    EXPECT_EQ(radios, (std::vector<int>{1017, 1021, 1019, 1018, 1020}));
    // Goes through the ids just read from the template, so a radio button added there is checked
    // for a format too.
    for (int id : radios) EXPECT_NE(DMixDialog::FormatForButton(id), 0);
    EXPECT_EQ(DMixDialog::FormatForButton(1020), DMixDialog::kToRiff);
}

TEST(AirsongDialog, FillsFromTheSongInformation) {
    DAirsongDialog dialog(JobSongInformation());
    EXPECT_EQ(dialog.Title(), "Night Train");
    // The account's name signs the song, over the song's own artist.
    EXPECT_EQ(dialog.Artist(), "ada");
    EXPECT_EQ(dialog.UserName(), "ada");
    EXPECT_EQ(dialog.Genre(), "Blues");
    // The song information has no credits, so the dialog supplies its own text.
    EXPECT_EQ(dialog.Credits(), "Credits");
    EXPECT_EQ(dialog.Collaboration(), 4242);
    EXPECT_EQ(dialog.ThirdChoiceIndex(), 4);

    JobPeek runner;
    // The script is empty, so the run ends as cancelled, but the controls were filled before that
    // and can be checked as the user would first see them.
    EXPECT_EQ(dialog.Go(runner), kResultCancel);
    EXPECT_EQ(runner.Control(DAirsongDialog::kLicence)->items.size(), 2u);
    EXPECT_EQ(runner.Control(DAirsongDialog::kStation)->items.size(), 3u);
    EXPECT_EQ(runner.Control(DAirsongDialog::kStation)->value, 0);
    EXPECT_EQ(runner.Control(DAirsongDialog::kTitle)->text, "Night Train");
    EXPECT_EQ(runner.Control(DAirsongDialog::kUserName)->text, "ada");
    // Title and user are already filled in; the password and the certificate tick are still
    // missing, which is enough to keep OK disabled.
    EXPECT_FALSE(runner.Control(kButtonOk)->enabled);

    // Without a user, the user name and so the artist stay empty; a one-letter title is none.
    auto bare = DMessage::Make();
    bare->AddString("title", "X");
    bare->AddString("Artist", "Band");
    DAirsongDialog nobody(bare);
    EXPECT_EQ(nobody.UserName(), "");
    EXPECT_EQ(nobody.Artist(), "");
    EXPECT_EQ(nobody.Title(), "Untitled Song");
    // A null message is accepted and gives the same defaults as a message without the fields.
    DAirsongDialog none(nullptr);
    EXPECT_EQ(none.Title(), "Untitled Song");
    EXPECT_EQ(none.Genre(), "Rock");
}

// The first case meets every condition; each later one breaks a single condition, so a wrong
// result points to the rule at fault.
TEST(AirsongDialog, OkOnlyOnceTitleUserPasswordAndCertificateHold) {
    struct Case {
        const char* password;
        bool certify;
        // Null leaves the title from the song information, "Night Train"; "Z" replaces it with one
        // that is too short.
        const char* title;
        int result;
    };
    const Case cases[] = {
        {"secret", true, nullptr, kResultOk},
        {"s", true, nullptr, kResultCancel},  // a one-character password keeps OK disabled
        {"secret", false, nullptr, kResultCancel},
        {"secret", true, "Z", kResultCancel},
        {"", true, nullptr, kResultCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "password '" << c.password << "' certify " << c.certify);
        DAirsongDialog dialog(JobSongInformation());
        JobPeek runner;
        if (c.title) runner.script.SetText(DAirsongDialog::kTitle, c.title);
        runner.script.SetText(DAirsongDialog::kPassword, c.password);
        runner.script.Tick(DAirsongDialog::kCertify, c.certify);
        // Both presses are queued on purpose. A press on a disabled OK does not end the dialog, so
        // the script goes on to Cancel, and kResultCancel proves that OK was refused. When OK is
        // enabled it ends the run and Cancel is not reached.
        runner.script.Press(kButtonOk);
        runner.script.Press(kButtonCancel);
        EXPECT_EQ(dialog.Go(runner), c.result);
        EXPECT_EQ(runner.Control(kButtonOk)->enabled, c.result == kResultOk);
        if (c.result == kResultOk) {
            // Taking the password also clears it, so the order of these two lines matters: the
            // first call gets the text, the second an empty string.
            EXPECT_EQ(dialog.TakePassword(), c.password);
            EXPECT_EQ(dialog.TakePassword(), "");
        }
    }
}

TEST(AirsongDialog, KeepsTypedValuesAcrossRunsButNotThePassword) {
    DAirsongDialog dialog(JobSongInformation());
    JobPeek first;
    // Both kinds of line break become a single comma, so "A\r\nB\nC" is kept as "A,B,C", with no
    // stray carriage return or empty entry.
    first.script.SetText(DAirsongDialog::kCredits, "A\r\nB\nC");
    first.script.SetText(DAirsongDialog::kDescription, "Live take");
    first.script.Choose(DAirsongDialog::kLicence, 1);
    first.script.Choose(DAirsongDialog::kStation, 2);
    first.script.SetText(DAirsongDialog::kPassword, "hunter22");
    first.script.Tick(DAirsongDialog::kCertify);
    first.script.Press(kButtonOk);
    // The second run only means something if the first was accepted, so a failure here stops the
    // test.
    ASSERT_EQ(dialog.Go(first), kResultOk);
    EXPECT_EQ(dialog.Credits(), "A,B,C");
    EXPECT_EQ(dialog.Description(), "Live take");
    EXPECT_EQ(dialog.LicenceIndex(), 1);
    EXPECT_EQ(dialog.StationIndex(), 2);
    EXPECT_TRUE(dialog.Certified());

    // A failed login runs the same dialog again: the choices stay, the password is asked anew.
    JobPeek second;
    // No password is typed this time, so OK is refused and it is Help that ends the run with
    // kResultOther.
    second.script.Press(kButtonOk);
    second.script.Press(kButtonHelp);
    EXPECT_EQ(dialog.Go(second), kResultOther);
    EXPECT_EQ(second.Control(DAirsongDialog::kLicence)->value, 1);
    EXPECT_EQ(second.Control(DAirsongDialog::kStation)->value, 2);
    // The credits come back in their joined form, not as the lines that were typed.
    EXPECT_EQ(second.Control(DAirsongDialog::kCredits)->text, "A,B,C");
    EXPECT_EQ(second.Control(DAirsongDialog::kPassword)->text, "");
    EXPECT_TRUE(second.Control(DAirsongDialog::kCertify)->value);
    // The certificate is still ticked and title and user still hold, so the empty password alone
    // disables OK.
    EXPECT_FALSE(second.Control(kButtonOk)->enabled);
    // "hunter22" from the first run was never taken, yet the second run has dropped it: a password
    // does not outlive the run it was typed in.
    EXPECT_EQ(dialog.TakePassword(), "");
}

// The names are read from 0 upwards until a number is absent. There is no song_name_3, so the list
// ends after "Bridge" and song_name_4 is not reached.
TEST(PocketdeckImportDialog, ListsTheDeviceSongsAndKeepsTheChoice) {
    auto songs = DMessage::Make();
    songs->AddString("song_name_0", "Demo");
    songs->AddString("song_name_1", "Chorus idea");
    songs->AddString("song_name_2", "Bridge");
    songs->AddString("song_name_4", "Never listed");
    struct Case {
        // The marker is -2 because -1 already has a meaning for the list control: nothing chosen.
        int choose;  // -2: none
        int press;
        int result;
        int selected;
    };
    const Case cases[] = {
        {-2, kButtonOk, kResultOk, 0},
        {1, kButtonOk, kResultOk, 1},
        {2, kButtonCancel, kResultCancel, 2},
        {-2, kButtonHelp, kResultOther, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "choose " << c.choose << " press " << c.press);
        DPocketdeckImportDialog dialog(songs);
        JobPeek runner;
        if (c.choose != -2) runner.script.Choose(DPocketdeckImportDialog::kSongs, c.choose);
        runner.script.Press(c.press);
        EXPECT_EQ(dialog.Go(runner), c.result);
        // Without a choice the first song, 0, is selected. A choice is kept even when the dialog
        // is cancelled, as with 2 in the third case, so the index alone does not say that the user
        // agreed.
        EXPECT_EQ(dialog.SelectedSong(), c.selected);
        EXPECT_EQ(runner.Control(DPocketdeckImportDialog::kSongs)->items,
                  (DStringList{"Demo", "Chorus idea", "Bridge"}));
        EXPECT_TRUE(runner.Control(kButtonOk)->enabled);
    }
    // With no songs the list shows -1, yet OK still answers kResultOk. An OK result therefore does
    // not prove that there is a song to import.
    DPocketdeckImportDialog empty(DMessage::Make());
    JobPeek runner;
    runner.script.Press(kButtonOk);
    EXPECT_EQ(empty.Go(runner), kResultOk);
    EXPECT_EQ(runner.Control(DPocketdeckImportDialog::kSongs)->value, -1);
}
