// The message dialogs' results and their "Don't ask again." boxes, answered by a script.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/DAppUser.h"
#include "core/DMessage.h"
#include "core/DPreferences.h"
#include "ui/dialogs/DMessageDialog.h"
#include "ui/dialogs/DScriptedDialogs.h"

using namespace quillfen;
namespace fs = std::filesystem;

namespace {

// Gives each test a preferences store in a temporary folder of its own. `user` answers the message
// boxes and `script` the template dialogs, so no window is opened.
struct MessageDialogs : testing::Test {
    fs::path home;
    DPreferences* store = nullptr;
    DRecordingUser user;
    DScriptedDialogs script;
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/lm-dialogs-XXXXXX";
        home = mkdtemp(pattern);
        // Set before the store is created, so that from then on a look-up of the variable finds
        // the temporary folder and not the settings of whoever runs the tests.
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        store = DPreferences::Create("Quillfen Labs", "LutemillDialogs");
        store->Save(DMessage());
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(home);
    }
    // Answers -1 both when there are no settings and when the name is absent, which keeps "never
    // stored" apart from a stored 0.
    int64_t Stored(const DString& title) {
        int64_t value = -1;
        DMessagePtr settings = store->GetMessage();
        if (!settings || !settings->FindInt64(DMessageDialog::DontShowName(title), value))
            return -1;
        return value;
    }
};

}  // namespace

TEST_F(MessageDialogs, TemplateResultsAndTheirDontAskAgainBox) {
    struct Case {
        int templateNumber;
        const char* title;
        bool tick;
        int press;
        int result;
        int64_t stored;  // -1: nothing stored
        bool shownAgain;
    };
    // Yes with the box ticked stores 1 and silences the question from then on. No or Cancel with
    // the box ticked stores nothing, and the question comes back.
    const Case cases[] = {
        {kTemplateDeleteLayer, "DeleteLayer", true, kButtonYes, kResultOk, 1, false},
        {kTemplateDeleteLayer, "DeleteLayer", false, kButtonYes, kResultOk, 0, true},
        // "Keep" with the box ticked: the user chose to keep, so the question stays.
        {kTemplateDeleteLayer, "DeleteLayer", true, kButtonNo, kResultNo, -1, true},
        {kTemplateHardwareMonitoring, "Hardware Monitoring", true, kButtonYes, kResultOk, 1, false},
        {kTemplateHardwareMonitoring, "Hardware Monitoring", true, kButtonCancel, kResultCancel, -1,
         true},
        {kTemplateHardwareMonitoring, "Hardware Monitoring", false, kButtonHelp, kResultOther, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.title << " press " << c.press);
        // Hides the fixture's script, so that the count of shown dialogs and any press left unused
        // start afresh for each case.
        DScriptedDialogs script;
        // A clean store for each case.
        auto reset = DMessage::Make();
        // The name is written as 0, not left out, so Stored() finds a value even if the dialog
        // adds none.
        reset->AddInt64(DMessageDialog::DontShowName(c.title), 0);
        store->Save(*reset);
        script.Tick(kControlDontShow, c.tick);
        script.Press(c.press);
        DMessageDialog dialog(DMessageDialog::kTemplate, c.title, "Sure?", c.templateNumber, store);
        EXPECT_EQ(dialog.Go(user, script), c.result);
        EXPECT_EQ(dialog.Result(), c.result);
        // -1 in the table means that the dialog wrote nothing; what is read then is the 0 from the
        // reset above.
        EXPECT_EQ(Stored(c.title), c.stored == -1 ? 0 : c.stored);
        // Shown again? A suppressed dialog answers OK without asking the script.
        const int closer = c.templateNumber == kTemplateDeleteLayer ? kButtonNo : kButtonCancel;
        script.Press(closer);
        DMessageDialog again(DMessageDialog::kTemplate, c.title, "Sure?", c.templateNumber, store);
        EXPECT_EQ(again.Go(user, script), c.shownAgain ? ResultForButton(closer) : kResultOk);
        // Counts both runs: 2 when the question came back, 1 when the second dialog was suppressed
        // and the closing press stayed unused.
        EXPECT_EQ(script.Shown().size(), c.shownAgain ? 2u : 1u);
        EXPECT_EQ(script.UnknownControls(), 0);
    }
}

TEST_F(MessageDialogs, TheMessageTextTheCaptionAndAClosedDialog) {
    DDialogState state(*FindDialogTemplate(kTemplateHardwareMonitoring));
    EXPECT_EQ(state.Caption(), "Hardware Monitoring");
    // No control 1015 in the template: it keeps its own text.
    EXPECT_FALSE(state.SetText(kControlMessageText, "other"));
    // Help can be pressed in this template but has no tick to set, so the call is refused.
    EXPECT_FALSE(state.SetTicked(kButtonHelp, true));
    EXPECT_TRUE(state.SetTicked(kControlDontShow, true));
    EXPECT_TRUE(state.IsTicked(kControlDontShow));

    // A dialog closed without a button (no press queued) keeps the cancel result and stores
    // nothing.
    DMessageDialog dialog(DMessageDialog::kTemplate, "DeleteLayer", "", kTemplateDeleteLayer,
                          store);
    // Go and Result differ here: Go reports -1 for no button at all, while Result stays at
    // kResultCancel. Code that tests for a cancel should ask Result.
    EXPECT_EQ(dialog.Go(user, script), -1);
    EXPECT_EQ(dialog.Result(), kResultCancel);
    EXPECT_EQ(Stored("DeleteLayer"), -1);
    // A template the program lacks shows nothing.
    DMessageDialog missing(DMessageDialog::kTemplate, "X", "", 999, store);
    EXPECT_EQ(missing.Go(user, script), -1);
    EXPECT_EQ(missing.Result(), kResultCancel);
    // Unknown controls in a script are counted, not fatal.
    script.Tick(4242);
    script.Press(kButtonNo);
    DMessageDialog keep(DMessageDialog::kTemplate, "DeleteLayer", "", kTemplateDeleteLayer, store);
    EXPECT_EQ(keep.Go(user, script), kResultNo);
    // The count runs over the script's whole life, so 1 also shows that the two runs before added
    // nothing. The No press after the unknown tick still worked.
    EXPECT_EQ(script.UnknownControls(), 1);
}

TEST_F(MessageDialogs, MessageBoxesAndTheSaveQuestion) {
    struct Case {
        int kind;
        int answer;
        int returned;
        int result;
    };
    // Go hands back the user's raw answer, and Result translates it. An information box has no
    // choice to translate, so its Result stays at kResultCancel even after OK.
    const Case cases[] = {
        {DMessageDialog::kInformation, kAnswerOk, kAnswerOk, kResultCancel},
        {DMessageDialog::kYesNo, kAnswerYes, kAnswerYes, kResultOk},
        {DMessageDialog::kYesNo, kAnswerNo, kAnswerNo, kResultNo},
        {DMessageDialog::kYesNoCancel, kAnswerYes, kAnswerYes, kResultOk},
        {DMessageDialog::kYesNoCancel, kAnswerNo, kAnswerNo, kResultNo},
        {DMessageDialog::kYesNoCancel, kAnswerCancel, kAnswerCancel, kResultCancel},
        {7, kAnswerOk, 7, kResultCancel},  // an unknown kind shows nothing and answers the kind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " answer " << c.answer);
        DRecordingUser answers;
        // An information box gets kAnswerOk without a queued answer, so none is prepared for it.
        if (c.kind != DMessageDialog::kInformation) answers.QueueAnswer(c.answer);
        // Message boxes need neither a template number nor a store; only the template kind uses
        // them here.
        DMessageDialog dialog(c.kind, "Title", "Text", 0, nullptr);
        EXPECT_EQ(dialog.Go(answers, script), c.returned);
        EXPECT_EQ(dialog.Result(), c.result);
        EXPECT_EQ(answers.Asked().size(), c.kind == 7 ? 0u : 1u);
    }
    const std::pair<int, int> save[] = {{kAnswerYes, kSaveChangesSave},
                                        {kAnswerNo, kSaveChangesDontSave},
                                        {kAnswerCancel, kSaveChangesCancel}};
    for (const auto& [answer, meaning] : save) {
        DRecordingUser answers;
        answers.QueueAnswer(answer);
        // The three answers must stay distinct: taking Cancel for No would throw away the user's
        // changes.
        EXPECT_EQ(AskSaveChanges(answers, "Song 1"), meaning);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, "Would you like to save your changes to: Song 1");
    }
}

// Works on a template built by hand, so changes to the program's own dialogs do not affect it.
TEST(DialogState, PasswordsAreWipedAndChoicesStayInRange) {
    DDialogTemplate login;
    login.number = 900;
    login.caption = "Log In";
    DDialogControl user, password, server;
    user.id = 10;
    user.kind = DDialogControl::kEditText;
    password.id = 11;
    password.kind = DDialogControl::kEditText;
    // Wiping goes by this flag and not by the kind of control: both edit fields are filled below,
    // but only 11 is emptied and 10 keeps "player".
    password.password = true;
    server.id = 12;
    server.kind = DDialogControl::kComboBox;
    server.items = {"one", "two"};
    server.value = -1;
    login.controls = {user, password, server};

    DDialogState state(login);
    EXPECT_TRUE(state.SetText(10, "player"));
    EXPECT_TRUE(state.SetText(11, "secret"));
    EXPECT_EQ(state.Text(11), "secret");
    state.ForgetPasswords();
    EXPECT_EQ(state.Text(11), "");
    EXPECT_EQ(state.Text(10), "player");

    EXPECT_TRUE(state.Choose(12, 1));
    EXPECT_EQ(state.Chosen(12), 1);
    // With two items only 0 and 1 are valid. A refused choice leaves the earlier one in place, so
    // 1 is still chosen afterwards; an edit field such as 10 takes no choice at all.
    EXPECT_FALSE(state.Choose(12, 2));
    EXPECT_FALSE(state.Choose(10, 0));
    EXPECT_EQ(state.Chosen(12), 1);

    // A script sets the texts and choices of a dialog before its press.
    DScriptedDialogs script;
    script.SetText(11, "typed");
    script.Choose(12, 0);
    script.Press(kButtonOk);
    // The text and the choice reach the state before the press fails, so both remain set. The
    // missing button counts as one unknown control, and the run ends as if nothing had been
    // pressed.
    EXPECT_EQ(script.RunTemplate(state), -1);  // the template has no OK button
    EXPECT_EQ(state.Text(11), "typed");
    EXPECT_EQ(state.Chosen(12), 0);
    EXPECT_EQ(script.UnknownControls(), 1);
}
