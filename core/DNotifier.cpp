/*
 * Keeps the current notifier in an atomic function pointer, so one thread may swap it while
 * another notifies; the logging fallback answers No to a question and Ok otherwise.
 */
#include "core/DNotifier.h"

#include <atomic>

#include "core/DLog.h"

namespace quillfen {

namespace {
NotifyAnswer LogNotice(const DString& title, const DString& text, NotifyKind kind) {
    Log("%s: %s\n", title.CStr(), text.CStr());
    return kind == NotifyKind::YesNo ? NotifyAnswer::No : NotifyAnswer::Ok;
}
std::atomic<Notifier> gNotifier{&LogNotice};
}  // namespace

Notifier SetNotifier(Notifier notifier) { return gNotifier.exchange(notifier ? notifier : &LogNotice); }

NotifyAnswer Notify(const DString& title, const DString& text, NotifyKind kind) {
    return gNotifier.load()(title, text, kind);
}

}  // namespace quillfen
