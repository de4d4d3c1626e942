#pragma once
// Runs a window modally for the calling thread. The window lives on the message thread; a
// window or application thread that is not the message thread posts the launch there and waits
// for the answer, so the message thread never waits for it and keeps serving every other
// window's calls. On the message thread itself (the application thread, which pumps the display
// in the program) the launch happens at once and the thread pumps the message loop until the
// answer comes, so posts to the message thread (a window setting its title, other dialogs) go on
// being served meanwhile.
//
// Threads: any thread but the audio thread; the caller must hold no lock the message thread
// may need.

#include <functional>

namespace quillfen::DModalRun {

using Done = std::function<void(int)>;

// The launch runs on the message thread and calls done with the answer once, from there, later.
// False (without an answer) when no message loop runs, or when the loop stopped before the
// answer came (open modal windows are then cancelled).
bool Run(const std::function<void(Done)>& launch, int& answer);

// Ends every modal window on the message thread with answer 0, as closing it would.
void CancelAll();

}  // namespace quillfen::DModalRun
