#pragma once
// The song details, licence, station and account of a broadcast upload. The caller's song
// information fills the members (and lists the licences and stations); after "Airsong" the
// application reads them. A second Go on the same object shows what was typed before, but never
// the password: each run starts with an empty one.
//
// The password is the caller's only through TakePassword, which leaves nothing behind; the
// destructor wipes whatever was not taken.
//
// Threads: Go blocks its caller until the dialog ends (see DDialogRunner).

#include <cstdint>

#include "core/DMessage.h"
#include "ui/dialogs/DMessageDialog.h"

namespace quillfen {

class DAirsongDialog {
public:
    enum : int {
        kTitle = 1026,
        kArtist = 1027,
        kCredits = 1028,
        kDescription = 1030,
        kGenre = 1032,
        kOrganization = 1033,
        kCopyright = 1036,
        kLicence = 1025,
        kStation = 1029,
        kCertify = 1005,
        kUserName = 1037,
        kPassword = 1038,
    };

    explicit DAirsongDialog(DMessagePtr songInformation);
    ~DAirsongDialog();
    DAirsongDialog(const DAirsongDialog&) = delete;
    DAirsongDialog& operator=(const DAirsongDialog&) = delete;

    // The dialog's end value: the result code, or -1 when the template could not be shown.
    int Go(DDialogRunner& runner);
    int Result() const { return mResult; }

    const DString& Title() const { return mTitle; }
    const DString& Artist() const { return mArtist; }
    // One line: the lines typed, joined by ",".
    const DString& Credits() const { return mCredits; }
    const DString& Genre() const { return mGenre; }
    const DString& Description() const { return mDescription; }
    const DString& Organization() const { return mOrganization; }
    const DString& Copyright() const { return mCopyright; }
    const DString& UserName() const { return mUserName; }
    int LicenceIndex() const { return mLicenceIndex; }
    int StationIndex() const { return mStationIndex; }
    int ThirdChoiceIndex() const { return mThirdChoiceIndex; }
    int64_t Collaboration() const { return mCollaboration; }
    bool Certified() const { return mCertify; }
    // The password typed, handed over once: the member is wiped.
    DString TakePassword();

    // Whether "Airsong" may be pressed: title, user name and password longer than one
    // character, and the rights certified.
    bool CanConfirm() const;

private:
    void Fill(DDialogState& state) const;
    void Changed(DDialogState& state, int id);

    DMessagePtr mSongInformation;
    int mResult = kResultCancel;
    DString mTitle = "Untitled Song";
    DString mArtist = "Artist";
    DString mCredits = "Credits";
    DString mGenre = "Rock";
    DString mDescription, mOrganization, mCopyright, mUserName, mPassword;
    int mLicenceIndex = 0;
    int mStationIndex = 0;
    int mThirdChoiceIndex = 4;
    int64_t mCollaboration = 0;
    bool mCertify = false;
};

}  // namespace quillfen
