#pragma once
// Message boxes reach the user through a replaceable notifier: the windows subsystem installs
// one that shows a box; until then (and in tests) a notice is only logged.

#include "core/DString.h"

namespace quillfen {

enum class NotifyKind { Information, Warning, Error, YesNo };
enum class NotifyAnswer { Ok, Yes, No };

using Notifier = NotifyAnswer (*)(const DString& title, const DString& text, NotifyKind kind);

// Installs a notifier and returns the previous one; nullptr restores the logging default.
Notifier SetNotifier(Notifier notifier);
NotifyAnswer Notify(const DString& title, const DString& text, NotifyKind kind = NotifyKind::Information);

}  // namespace quillfen
