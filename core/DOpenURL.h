#pragma once
// The program's one way to show a web page: the address goes to the desktop's opener
// ("xdg-open") as one argument of its own, started without a shell, so nothing in the address
// can become a command. Only http and https addresses of printable bytes are handed over: a
// file, a script scheme or an option-like text from a peer or a preset never reaches the opener.
//
// Threads: any; the opener runs in a process of its own and is reaped in the background, where
// its failure is reported (SetOpenURLFailureHandler).

#include <functional>

#include "core/DString.h"

namespace quillfen {

// True for "http://" or "https://" (any case) followed by a host and only bytes from '!' to '~'.
bool IsBrowsableURL(const DString& url);

// Opens the address in the user's browser; false (logged) when it is refused or the opener
// cannot be started. The caller may tell the user to open the address by hand.
bool OpenURL(const DString& url);

// Told of an address handed to the opener that it could not show: the opener could not be
// started (called at once, on the caller's thread) or ended with a failure, as it does where no
// browser can be started (called on the opener's reaping thread). The program tells the user,
// with the address; null (the default) tells nobody. Any thread may set it.
using DOpenURLFailure = std::function<void(const DString& url)>;
void SetOpenURLFailureHandler(DOpenURLFailure handler);

}  // namespace quillfen
