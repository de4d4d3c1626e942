/*
 * Runs the broadcast upload dialog and keeps what the user enters. The constructor takes starting
 * values from the song information; Go then copies the members into a fresh dialog state with Fill
 * and hands that state to the runner. While it runs, each change comes back through Changed, which
 * updates the matching member and re-evaluates CanConfirm for the OK button. The members therefore
 * outlive the state and can be read after Go returns.
 */
#include "ui/dialogs/DAirsongDialog.h"

#include <algorithm>

namespace quillfen {

namespace {

constexpr const char* kAirsongUntitled = "Untitled Song";
// What a field keeps of its text, as the dialog reads it.
constexpr size_t kAirsongMaxText = 4096;

// The characters are overwritten before clear(), because clear() alone only drops the length, and
// afterwards there would be no range left to fill.
void AirsongWipe(DString& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// The items named prefix0, prefix1, ... up to the first one missing.
DStringList AirsongNumbered(const DMessage* information, const char* prefix) {
    // Stopping at the first gap keeps each position equal to the number in its name: with items 0,
    // 1 and 3 the list holds two names, and 3 is never reached. Without information, or without
    // item 0, the list is empty.
    DStringList names;
    if (!information) return names;
    for (int i = 0;; ++i) {
        DString name;
        if (!information->FindString(DString(prefix) + DString(std::to_string(i)), name)) break;
        names.push_back(name);
    }
    return names;
}

}  // namespace

DAirsongDialog::DAirsongDialog(DMessagePtr songInformation)
    : mSongInformation(std::move(songInformation)) {
    if (mTitle.empty()) mTitle = kAirsongUntitled;
    const DMessage* information = mSongInformation.get();
    if (!information) return;
    information->FindString("User", mUserName);
    information->FindString("Credits", mCredits);
    information->FindString("Artist", mArtist);
    information->FindString("Genre", mGenre);
    information->FindString("Description", mDescription);
    information->FindString("Organization", mOrganization);
    information->FindString("Copyright", mCopyright);
    information->FindInt64("collaboration", mCollaboration);
    DString title;
    // A one-character title is ignored, since CanConfirm would refuse it; the default title stays
    // and is long enough to confirm.
    if (mTitle == kAirsongUntitled && information->FindString("title", title) && title.size() > 1)
        mTitle = title;
    // The account's name signs the broadcast, whatever the song says.
    mArtist = mUserName;
}

DAirsongDialog::~DAirsongDialog() { AirsongWipe(mPassword); }

DString DAirsongDialog::TakePassword() {
    DString password = mPassword;
    AirsongWipe(mPassword);
    return password;
}

bool DAirsongDialog::CanConfirm() const {
    return mTitle.size() > 1 && mUserName.size() > 1 && mPassword.size() > 1 && mCertify;
}

void DAirsongDialog::Fill(DDialogState& state) const {
    const struct {
        int id;
        const char* prefix;
        int index;
    } lists[] = {{kLicence, "license_name_", mLicenceIndex},
                 {kStation, "destination_", mStationIndex}};
    for (const auto& list : lists) {
        if (DDialogControl* combo = state.Find(list.id)) {
            combo->items = AirsongNumbered(mSongInformation.get(), list.prefix);
            // -1 stands for no choice in an empty list; otherwise the first entry is set before
            // the remembered index is applied.
            combo->value = combo->items.empty() ? -1 : 0;
            state.Choose(list.id, list.index);
        }
    }
    state.SetText(kTitle, mTitle);
    state.SetText(kUserName, mUserName);
    state.SetText(kCredits, mCredits);
    state.SetText(kArtist, mArtist);
    state.SetText(kGenre, mGenre);
    state.SetText(kDescription, mDescription);
    state.SetText(kOrganization, mOrganization);
    state.SetText(kCopyright, mCopyright);
    // The field is always shown blank, whatever the member holds.
    state.SetText(kPassword, DString());
    state.SetTicked(kCertify, mCertify);
}

void DAirsongDialog::Changed(DDialogState& state, int id) {
    DString text = state.Text(id);
    // Longer text is cut to 4096 characters before any member takes it.
    if (text.size() > kAirsongMaxText) text.resize(kAirsongMaxText);
    switch (id) {
        case kCertify:
            mCertify = state.IsTicked(kCertify);
            break;
        case kTitle:
            mTitle = text;
            break;
        case kArtist:
            mArtist = text;
            break;
        case kCredits: {
            DString credits;
            for (char c : text) {
                // Dropping the returns makes a CR LF pair yield a single comma: "Ann\r\nBob"
                // becomes "Ann,Bob".
                if (c == '\r') continue;
                credits.push_back(c == '\n' ? ',' : c);
            }
            mCredits = credits;
            break;
        }
        case kDescription:
            mDescription = text;
            break;
        case kGenre:
            mGenre = text;
            break;
        case kOrganization:
            mOrganization = text;
            break;
        case kCopyright:
            mCopyright = text;
            break;
        case kUserName:
            mUserName = text;
            break;
        case kPassword:
            // Wiped first, because assigning a shorter password could leave the tail of the old
            // one in the buffer.
            AirsongWipe(mPassword);
            mPassword = text;
            break;
        case kLicence:
            mLicenceIndex = state.Chosen(kLicence);
            break;
        case kStation:
            mStationIndex = state.Chosen(kStation);
            break;
        default:
            break;
    }
    // This local copy may hold the password, so it is wiped whichever control changed.
    AirsongWipe(text);
    state.SetEnabled(kButtonOk, CanConfirm());
}

int DAirsongDialog::Go(DDialogRunner& runner) {
    const DDialogTemplate* dialogTemplate = FindDialogTemplate(kTemplateAirsong);
    // Returns before mResult is touched, so Result() still gives the previous run's value, or
    // cancel if there was none.
    if (!dialogTemplate) return -1;
    DDialogState state(*dialogTemplate);
    // Each run asks for the password again.
    AirsongWipe(mPassword);
    Fill(state);
    state.SetEnabled(kButtonOk, CanConfirm());
    // Hooked up only after Fill, so filling the controls cannot come back through Changed. The
    // callback holds this object, which must stay alive while the runner works.
    state.onChange = [this](DDialogState& changed, int id) { Changed(changed, id); };
    const int result = ResultForButton(runner.RunTemplate(state));
    // A negative result counts as a cancel, which leaves -1 from Go to mean the missing template.
    mResult = result < 0 ? kResultCancel : result;
    // A confirmation that slipped past the rule (a runner that ignores disabled buttons) is no
    // confirmation.
    if (mResult == kResultOk && !CanConfirm()) mResult = kResultCancel;
    return mResult;
}

}  // namespace quillfen
