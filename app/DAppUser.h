#pragma once
// What the application asks of, and tells, the person in front of it: questions with buttons,
// information boxes and help topics. The main window's dialogs answer them once the windows
// exist; until then (and in tests, and without a display) an answering object stands in. A
// question is never asked from the audio thread: the graph posts its failures to the
// application looper, which asks here.
//
// Threads: any thread but the audio thread; an implementation may block until the answer.

#include <functional>
#include <mutex>
#include <vector>

#include "core/DString.h"

namespace quillfen {

// Dialog kinds and answers, as the message dialogs number them.
enum : int {
    kDialogInformation = 1,
    kDialogYesNo = 2,
    kDialogMonitoring = 4,
};
enum : int {
    kAnswerOk = 0,
    kAnswerCancel = 2,
    kAnswerHelp = 3,
    kAnswerYes = 6,
    kAnswerNo = 7,
};

class DAppUser {
public:
    virtual ~DAppUser() = default;
    // A dialog of the kind with a caption and text; answers one of the answers above.
    virtual int Ask(int kind, const DString& caption, const DString& text) = 0;
    virtual void ShowHelpTopic(const DString& topic) {}
};

// Answers every question the same safe way and keeps what was asked: information boxes are
// acknowledged, a Yes/No question answers No (for a device that refuses to start: go silent
// instead of asking again forever), the monitoring question answers Cancel. Tests queue the
// answers they want to the questions in front (information boxes take none).
class DRecordingUser : public DAppUser {
public:
    struct Question {
        int kind;
        DString caption;
        DString text;
    };
    int Ask(int kind, const DString& caption, const DString& text) override {
        std::lock_guard<std::mutex> guard(mLock);
        mAsked.push_back({kind, caption, text});
        if (kind == kDialogInformation) return kAnswerOk;
        if (!mAnswers.empty()) {
            const int answer = mAnswers.front();
            mAnswers.erase(mAnswers.begin());
            return answer;
        }
        if (kind == kDialogYesNo) return kAnswerNo;
        if (kind == kDialogMonitoring) return kAnswerCancel;
        return kAnswerOk;
    }
    void ShowHelpTopic(const DString& topic) override {
        std::lock_guard<std::mutex> guard(mLock);
        mHelpTopics.push_back(topic);
    }
    void QueueAnswer(int answer) {
        std::lock_guard<std::mutex> guard(mLock);
        mAnswers.push_back(answer);
    }
    std::vector<Question> Asked() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mAsked;
    }
    std::vector<DString> HelpTopics() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mHelpTopics;
    }

private:
    mutable std::mutex mLock;
    std::vector<int> mAnswers;
    std::vector<Question> mAsked;
    std::vector<DString> mHelpTopics;
};

}  // namespace quillfen
