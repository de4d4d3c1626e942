#pragma once
// What the program asks of, and tells, the person in front of it: questions with buttons,
// information boxes, help topics and the file and folder choosers. The main window's dialogs
// answer them once the windows exist; until then (and in tests, and without a display) an
// answering object stands in. A question is never asked from the audio thread: the graph posts
// its failures to the application looper, which asks here.
//
// Each question has one mapping between the buttons the user presses and what the caller does:
// AskSaveChanges turns Yes/No/Cancel into save, don't save, cancel; the file choosers answer an
// empty path for a cancel. Windows and panels reach the service through CurrentAppUser.
//
// Threads: any thread but the audio thread; an implementation may block until the answer.

#include <memory>
#include <mutex>
#include <vector>

#include "core/DString.h"

namespace quillfen {

// Dialog kinds, as the message dialogs number them, and the choosers.
enum : int {
    kDialogInformation = 1,
    kDialogYesNo = 2,
    kDialogYesNoCancel = 3,
    kDialogMonitoring = 4,
    kDialogMixDown = 119,
    kDialogDeviceSongs = 143,
    kDialogOpenFile = 100,
    kDialogSaveFile = 101,
    kDialogChooseFolder = 102,
};
// The buttons a question ends with.
enum : int {
    kAnswerOk = 0,
    kAnswerCancel = 2,
    kAnswerHelp = 3,
    kAnswerYes = 6,
    kAnswerNo = 7,
};
// What the save question means to its caller.
enum : int {
    kSaveChangesSave = 0,
    kSaveChangesCancel = 1,
    kSaveChangesDontSave = 2,
};

class DAppUser {
public:
    virtual ~DAppUser() = default;
    // A dialog of the kind with a caption and text; answers one of the answers above.
    virtual int Ask(int kind, const DString& caption, const DString& text) = 0;
    virtual void ShowHelpTopic(const DString& topic) {}
    // The choosers: one filter per pattern with its description. The chosen path, or empty
    // when the user cancelled (the default: nobody there to choose).
    virtual DString OpenFile(const DString& title, const DString& startFolder,
                             const DStringList& patterns, const DStringList& descriptions) {
        return DString();
    }
    virtual DString SaveFile(const DString& title, const DString& startFolder,
                             const DStringList& patterns, const DStringList& descriptions) {
        return DString();
    }
    // False when cancelled; else true and the chosen folder.
    virtual bool ChooseFolder(const DString& title, const DString& startFolder, DString& folder) {
        return false;
    }
    // The mix-down dialog: the button (kAnswerOk to go on) and the output format, 1 to 5 (16-bit
    // Wave, float Wave, high and low quality Ogg, mix to riff); the format starts at 1.
    virtual int AskMixDown(int& format) {
        format = 1;
        return kAnswerCancel;
    }
    // The mobile recorder's song list: the button (kAnswerOk to import, kAnswerCancel,
    // kAnswerHelp) and the index of the chosen song.
    virtual int ChooseDeviceSong(const DStringList& songs, int& chosen) {
        chosen = 0;
        return kAnswerCancel;
    }
};

// The process's user while a program runs (null before and after); windows and panels ask here.
DAppUser* CurrentAppUser();
void SetCurrentAppUser(DAppUser* user);

// "Save Changes?": "Would you like to save your changes to: " and the song name, as a Yes/No/
// Cancel question. Yes saves, No does not, Cancel (or closing the box) stops the caller.
int AskSaveChanges(DAppUser& user, const DString& songName);
// One filter; empty on cancel.
DString AskOpenFilePath(DAppUser& user, const DString& title, const DString& startFolder,
                        const DString& pattern, const DString& description);
// One filter; a pattern of more than two characters gives its last three as the extension,
// appended (with ".") to an answer that does not end in it, letter case counting.
DString AskSaveFilePath(DAppUser& user, const DString& title, const DString& startFolder,
                        const DString& pattern, const DString& description);

// Answers every question the same safe way and keeps what was asked: information boxes are
// acknowledged, a Yes/No question answers No (for a device that refuses to start: go silent
// instead of asking again forever), Yes/No/Cancel and the monitoring question answer Cancel, the
// choosers cancel. Tests queue the answers they want in front: button answers for the questions
// (information boxes take none) and paths for each chooser.
//
// A script sets the answers up front for a whole program run (the environment's LM_USER_ANSWERS
// for the real program): answers separated by ";", each "yes", "no", "cancel", "ok", "help",
// "open=PATH", "save=PATH", "folder=PATH" or "mix=N" (the mix-down dialog's OK with format N). With a log file set, every question is appended to
// it as one line "kind|caption|text" (line breaks in the text as "\n").
class DRecordingUser : public DAppUser {
public:
    struct Question {
        int kind;
        DString caption;
        DString text;
    };
    int Ask(int kind, const DString& caption, const DString& text) override;
    void ShowHelpTopic(const DString& topic) override;
    DString OpenFile(const DString& title, const DString& startFolder, const DStringList& patterns,
                     const DStringList& descriptions) override;
    DString SaveFile(const DString& title, const DString& startFolder, const DStringList& patterns,
                     const DStringList& descriptions) override;
    bool ChooseFolder(const DString& title, const DString& startFolder, DString& folder) override;
    // Takes the next queued answer (none: Cancel) and mix format (none: 1).
    int AskMixDown(int& format) override;
    // Takes the next queued answer (none: Cancel) and song choice (none: 0).
    int ChooseDeviceSong(const DStringList& songs, int& chosen) override;

    void QueueAnswer(int answer);
    void QueueSongChoice(int index);
    void QueueMixFormat(int format);
    void QueueOpenFile(const DString& path);
    void QueueSaveFile(const DString& path);
    void QueueFolder(const DString& path);
    // False (and nothing queued) when an answer of the script is not understood.
    bool LoadScript(const DString& script);
    void SetLogFile(const DString& path);
    std::vector<Question> Asked() const;
    std::vector<DString> HelpTopics() const;

private:
    void Record(int kind, const DString& caption, const DString& text);
    static DString Take(std::vector<DString>& queue);

    mutable std::mutex mLock;
    std::vector<int> mAnswers;
    std::vector<DString> mOpenFiles, mSaveFiles, mFolders;
    std::vector<int> mMixFormats;
    std::vector<int> mSongChoices;
    std::vector<Question> mAsked;
    std::vector<DString> mHelpTopics;
    DString mLogFile;
};

}  // namespace quillfen
