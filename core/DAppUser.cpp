/*
 * Publishes one process-wide user object, turns its raw answers into what callers act on, and
 * implements a user that replies from queues instead of showing dialogs. In that implementation
 * each question locks the object, records itself and then takes the oldest entry of the queue it
 * needs, falling back to a fixed reply when there is none. Button answers share one queue across
 * all question kinds, so they must be queued in the order the questions will come, while paths,
 * mix formats and song choices wait in queues of their own.
 */
#include "core/DAppUser.h"

#include <atomic>
#include <cstdio>

namespace quillfen {

namespace {

// Atomic because any thread may read it while another sets it. The pointer owns nothing, so
// whoever sets it must clear it before the object goes.
std::atomic<DAppUser*> gCurrentUser{nullptr};

}  // namespace

DAppUser* CurrentAppUser() { return gCurrentUser.load(); }

void SetCurrentAppUser(DAppUser* user) { gCurrentUser.store(user); }

int AskSaveChanges(DAppUser& user, const DString& songName) {
    switch (user.Ask(kDialogYesNoCancel, "Save Changes?",
                     DString("Would you like to save your changes to: ") + songName)) {
        case kAnswerYes:
            return kSaveChangesSave;
        case kAnswerNo:
            return kSaveChangesDontSave;
        // Every answer other than Yes and No lands here, so an unexpected one stops the caller
        // instead of discarding the changes.
        default:
            return kSaveChangesCancel;
    }
}

DString AskOpenFilePath(DAppUser& user, const DString& title, const DString& startFolder,
                        const DString& pattern, const DString& description) {
    return user.OpenFile(title, startFolder, {pattern}, {description});
}

DString AskSaveFilePath(DAppUser& user, const DString& title, const DString& startFolder,
                        const DString& pattern, const DString& description) {
    // "*.psf" gives "psf"; a pattern of one or two characters gives no extension, and the path is
    // then returned as chosen.
    const DString extension =
        pattern.size() > 2 ? DString(pattern.substr(pattern.size() - 3)) : DString();
    DString path = user.SaveFile(title, startFolder, {pattern}, {description});
    // An empty path means cancel and must stay empty; adding an extension would turn it into a
    // file name. With "psf", "song" becomes "song.psf" and "song.psf" stays.
    if (!path.empty() && !extension.empty() && !path.EndsWith(extension))
        path += DString(".") + extension;
    return path;
}

// ---------------------------------------------------------------------------------------------

void DRecordingUser::Record(int kind, const DString& caption, const DString& text) {
    // The caller must already hold mLock. The question is kept in memory first, so Asked reports
    // it even when the log cannot be opened.
    mAsked.push_back({kind, caption, text});
    if (mLogFile.empty()) return;
    // Opening and closing the log for each question gets its line out of the stream's buffer
    // before the answer is returned.
    if (std::FILE* log = std::fopen(mLogFile.CStr(), "a")) {
        std::fprintf(log, "%d|%s|%s\n", kind, caption.CStr(), text.Replace("\n", "\\n").CStr());
        std::fclose(log);
    }
}

DString DRecordingUser::Take(std::vector<DString>& queue) {
    // Called with mLock held. The empty string for an empty queue is what the choosers return as a
    // cancel.
    if (queue.empty()) return DString();
    DString front = queue.front();
    queue.erase(queue.begin());
    return front;
}

int DRecordingUser::Ask(int kind, const DString& caption, const DString& text) {
    std::lock_guard<std::mutex> guard(mLock);
    Record(kind, caption, text);
    // This must come before the queue is looked at, or an information box would use up the answer
    // meant for the next real question.
    if (kind == kDialogInformation) return kAnswerOk;
    if (!mAnswers.empty()) {
        const int answer = mAnswers.front();
        mAnswers.erase(mAnswers.begin());
        return answer;
    }
    if (kind == kDialogYesNo) return kAnswerNo;
    if (kind == kDialogMonitoring || kind == kDialogYesNoCancel) return kAnswerCancel;
    return kAnswerOk;
}

void DRecordingUser::ShowHelpTopic(const DString& topic) {
    std::lock_guard<std::mutex> guard(mLock);
    mHelpTopics.push_back(topic);
}

DString DRecordingUser::OpenFile(const DString& title, const DString& startFolder,
                                 const DStringList& patterns, const DStringList& descriptions) {
    std::lock_guard<std::mutex> guard(mLock);
    // For the choosers the recorded text is the start folder.
    Record(kDialogOpenFile, title, startFolder);
    return Take(mOpenFiles);
}

DString DRecordingUser::SaveFile(const DString& title, const DString& startFolder,
                                 const DStringList& patterns, const DStringList& descriptions) {
    std::lock_guard<std::mutex> guard(mLock);
    Record(kDialogSaveFile, title, startFolder);
    return Take(mSaveFiles);
}

bool DRecordingUser::ChooseFolder(const DString& title, const DString& startFolder,
                                  DString& folder) {
    std::lock_guard<std::mutex> guard(mLock);
    Record(kDialogChooseFolder, title, startFolder);
    DString chosen = Take(mFolders);
    // The caller's folder is written only after this test, so a cancel leaves it unchanged.
    if (chosen.empty()) return false;
    folder = chosen;
    return true;
}

int DRecordingUser::AskMixDown(int& format) {
    std::lock_guard<std::mutex> guard(mLock);
    Record(kDialogMixDown, "Mix Down", DString());
    format = 1;
    // The format is taken before the answer is known, so a queued format is used up even when the
    // dialog ends in Cancel.
    if (!mMixFormats.empty()) {
        format = mMixFormats.front();
        mMixFormats.erase(mMixFormats.begin());
    }
    if (mAnswers.empty()) return kAnswerCancel;
    const int answer = mAnswers.front();
    mAnswers.erase(mAnswers.begin());
    return answer;
}

int DRecordingUser::ChooseDeviceSong(const DStringList& songs, int& chosen) {
    std::lock_guard<std::mutex> guard(mLock);
    DString listed;
    // The titles are joined by line breaks, which Record writes as "\n" to keep the log entry on
    // one line.
    Record(kDialogDeviceSongs, "Pocketdeck Import", listed.Join(songs, '\n'));
    chosen = 0;
    if (!mSongChoices.empty()) {
        chosen = mSongChoices.front();
        mSongChoices.erase(mSongChoices.begin());
    }
    if (mAnswers.empty()) return kAnswerCancel;
    const int answer = mAnswers.front();
    mAnswers.erase(mAnswers.begin());
    return answer;
}

void DRecordingUser::QueueSongChoice(int index) {
    std::lock_guard<std::mutex> guard(mLock);
    mSongChoices.push_back(index);
}

void DRecordingUser::QueueMixFormat(int format) {
    std::lock_guard<std::mutex> guard(mLock);
    mMixFormats.push_back(format);
}

void DRecordingUser::QueueAnswer(int answer) {
    std::lock_guard<std::mutex> guard(mLock);
    mAnswers.push_back(answer);
}

void DRecordingUser::QueueOpenFile(const DString& path) {
    std::lock_guard<std::mutex> guard(mLock);
    mOpenFiles.push_back(path);
}

void DRecordingUser::QueueSaveFile(const DString& path) {
    std::lock_guard<std::mutex> guard(mLock);
    mSaveFiles.push_back(path);
}

void DRecordingUser::QueueFolder(const DString& path) {
    std::lock_guard<std::mutex> guard(mLock);
    mFolders.push_back(path);
}

bool DRecordingUser::LoadScript(const DString& script) {
    // Everything is gathered in local lists first, so an unknown piece can return false with the
    // queues untouched. "yes;mix=3" ends as the answers Yes and OK and the format 3.
    std::vector<int> answers;
    std::vector<DString> opens, saves, folders;
    std::vector<int> mixes;
    DStringList pieces;
    script.Tokenize(';', pieces);
    for (const DString& piece : pieces) {
        // Only the fixed words are compared in lower case; paths are cut from the original piece
        // and keep their letter case.
        const DString word = piece.ToLower();
        if (word == "yes") {
            answers.push_back(kAnswerYes);
        } else if (word == "no") {
            answers.push_back(kAnswerNo);
        } else if (word == "cancel") {
            answers.push_back(kAnswerCancel);
        } else if (word == "ok") {
            answers.push_back(kAnswerOk);
        } else if (word == "help") {
            answers.push_back(kAnswerHelp);
        } else if (piece.StartsWith("open=")) {
            opens.push_back(piece.substr(5));
        } else if (piece.StartsWith("save=")) {
            saves.push_back(piece.substr(5));
        } else if (piece.StartsWith("folder=")) {
            folders.push_back(piece.substr(7));
        } else if (word == "mix=1" || word == "mix=2" || word == "mix=3" || word == "mix=4" ||
                   word == "mix=5") {
            answers.push_back(kAnswerOk);
            // The comparisons above admit only the digits 1 to 5 at index 4, so this needs no
            // further range check.
            mixes.push_back(word[4] - '0');
        } else {
            return false;
        }
    }
    // One lock covers all the queues, so a question from another thread sees either none of the
    // script or all of it. The entries go behind those already queued.
    std::lock_guard<std::mutex> guard(mLock);
    mAnswers.insert(mAnswers.end(), answers.begin(), answers.end());
    mOpenFiles.insert(mOpenFiles.end(), opens.begin(), opens.end());
    mSaveFiles.insert(mSaveFiles.end(), saves.begin(), saves.end());
    mFolders.insert(mFolders.end(), folders.begin(), folders.end());
    mMixFormats.insert(mMixFormats.end(), mixes.begin(), mixes.end());
    return true;
}

void DRecordingUser::SetLogFile(const DString& path) {
    std::lock_guard<std::mutex> guard(mLock);
    mLogFile = path;
}

std::vector<DRecordingUser::Question> DRecordingUser::Asked() const {
    std::lock_guard<std::mutex> guard(mLock);
    // Returns a copy made under the lock, so the caller can read it while further questions are
    // recorded.
    return mAsked;
}

std::vector<DString> DRecordingUser::HelpTopics() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mHelpTopics;
}

}  // namespace quillfen
