// The one-filter file choosers: what the save chooser adds to an answer, and the scripted answers
// a whole program run is given up front.

#include <gtest/gtest.h>

#include "core/DAppUser.h"

using namespace quillfen;

namespace {

TEST(AppUserChoosers, TheSaveChooserAddsThePatternsExtensionOnlyWhereItIsMissing) {
    struct Case {
        const char* pattern;
        const char* answer;
        const char* path;
    };
    // The extension is the pattern without its star: "*.lms" gives ".lms", so "/songs/a.lmf" keeps
    // its own ending and gains a second one.
    const Case cases[] = {
        {"*.wav", "/songs/mix", "/songs/mix.wav"},
        {"*.wav", "/songs/mix.wav", "/songs/mix.wav"},
        {"*.wav", "/songs/mix.WAV", "/songs/mix.WAV.wav"},  // letter case counts
        {"*.lms", "/songs/a.lmf", "/songs/a.lmf.lms"},
        {"*", "/songs/any", "/songs/any"},  // two characters or fewer: no extension
        {"ab", "/songs/any", "/songs/any"},
        {"*.wav", "", ""},  // cancelled: nothing appended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.answer);
        // A new user for each case, so no answer carries over and the count of one below covers
        // this call alone.
        DRecordingUser user;
        // An empty answer is left unqueued: the chooser then finds nothing to answer with, which
        // counts as cancelled.
        if (*c.answer) user.QueueSaveFile(c.answer);
        EXPECT_EQ(AskSaveFilePath(user, "Save", "/songs/", c.pattern, "Files"), c.path);
        // Stops the test here if nothing was asked, since the lines below read element 0.
        ASSERT_EQ(user.Asked().size(), 1u);
        EXPECT_EQ(user.Asked()[0].kind, kDialogSaveFile);
        EXPECT_EQ(user.Asked()[0].caption, "Save");
    }
    DRecordingUser user;
    EXPECT_EQ(AskOpenFilePath(user, "Open", "/songs/", "*.lms", "Songs"), "") << "cancelled";
    user.QueueOpenFile("/songs/x");
    EXPECT_EQ(AskOpenFilePath(user, "Open", "/songs/", "*.lms", "Songs"), "/songs/x")
        << "the open chooser answers the path as chosen";
}

TEST(AppUserChoosers, AScriptAnswersInOrderAndAWrongOneIsRefusedWhole) {
    DRecordingUser user;
    // The calls below must ask in the script's order: "save=" carries the path for the file
    // chooser in second place, while "no" and "yes" answer the save-changes question.
    ASSERT_TRUE(user.LoadScript("cancel;save=/s/a.lms;no;yes"));
    EXPECT_EQ(AskSaveChanges(user, "Song"), kSaveChangesCancel);
    EXPECT_EQ(AskSaveFilePath(user, "Save Song", "/s/", "*.lms", "Song"), "/s/a.lms");
    EXPECT_EQ(AskSaveChanges(user, "Song"), kSaveChangesDontSave);
    EXPECT_EQ(AskSaveChanges(user, "Song"), kSaveChangesSave);
    EXPECT_EQ(AskSaveChanges(user, "Song"), kSaveChangesCancel) << "no answers left: Cancel";

    DRecordingUser wrong;
    // The valid "yes" stands first on purpose: a loader that queued entries while still parsing
    // would make the question below answer Save instead of Cancel.
    EXPECT_FALSE(wrong.LoadScript("yes;perhaps"));
    EXPECT_EQ(AskSaveChanges(wrong, "Song"), kSaveChangesCancel) << "nothing of it was queued";
}

}  // namespace
