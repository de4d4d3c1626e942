#pragma once
// The program's questions and choosers as real windows: message boxes are JUCE alert windows,
// template dialogs JUCE dialog windows built from the templates (DWindowDialogRunner), and the
// file and folder choosers JUCE's own file chooser (not the desktop's), each run modally for the
// calling thread (DModalRun). Without a display every call goes to the stand-in user given at
// construction, so a program started without one still answers safely.
//
// Threads: any but the audio thread.

#include "core/DAppUser.h"
#include "ui/dialogs/DMessageDialog.h"

namespace quillfen {

class DWindowDialogRunner : public DDialogRunner {
public:
    int RunTemplate(DDialogState& state) override;
};

class DWindowUser : public DAppUser {
public:
    // The stand-in answers without a display; the preferences keep "Don't ask again." (null: the
    // program's store at the time of the question, if there is one).
    explicit DWindowUser(DAppUser& standIn, DPreferences* preferences = nullptr);

    int Ask(int kind, const DString& caption, const DString& text) override;
    void ShowHelpTopic(const DString& topic) override;
    // The mix-down dialog (DMixDialog).
    int AskMixDown(int& format) override;
    // The mobile recorder's song list (DPocketdeckImportDialog).
    int ChooseDeviceSong(const DStringList& songs, int& chosen) override;
    DString OpenFile(const DString& title, const DString& startFolder, const DStringList& patterns,
                     const DStringList& descriptions) override;
    DString SaveFile(const DString& title, const DString& startFolder, const DStringList& patterns,
                     const DStringList& descriptions) override;
    bool ChooseFolder(const DString& title, const DString& startFolder, DString& folder) override;

private:
    // Empty (and false) when cancelled or when no window could be shown (then *shown is false).
    DString Choose(int kind, const DString& title, const DString& startFolder,
                   const DStringList& patterns, bool& shown);

    DAppUser& mStandIn;
    DPreferences* mPreferences;
    DWindowDialogRunner mRunner;
};

}  // namespace quillfen
