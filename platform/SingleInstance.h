#pragma once
// One running instance per user: the first process takes an exclusive lock on a file in the
// user's runtime folder and listens on a Unix socket beside it; a later process finds the lock
// taken and hands its command line over through the socket. The receiver accepts text only from
// a peer of its own user id (SO_PEERCRED), at most kMaxHandOverBytes of it.
//
// The runtime folder is $XDG_RUNTIME_DIR when it is an absolute folder owned by the user and
// closed to others, else "/tmp/lutemill-<uid>/", made 0700; a folder there that is a link, or
// owned by someone else, or open to others is refused (no lock, no socket).
//
// Threads: TryLock, Listen and Stop belong to the owner's thread; the handler runs on the
// listener's own thread, one hand-over at a time.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace quillfen::platform {

// The user's private runtime folder with a trailing "/", or empty when none is safe.
std::string UserRuntimeFolder();

class SingleInstance {
public:
    static constexpr size_t kMaxHandOverBytes = 65536;

    // Files "<folder><name>.lock" and "<folder><name>.sock".
    SingleInstance(const std::string& folder, const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock (it is the running instance); false when another
    // process holds it or the lock file cannot be made.
    bool TryLock();
    bool HoldsLock() const { return mLockFd >= 0; }
    // The running instance: listens on the socket; the handler receives each hand-over's text.
    bool Listen(std::function<void(const std::string&)> handler);
    // Ends the listener and removes the socket; the lock is released by the destructor.
    void Stop();

    // A later process: sends the text to the running instance's socket; true when it was
    // delivered whole.
    static bool HandOver(const std::string& socketPath, const std::string& text);

    const std::string& LockPath() const { return mLockPath; }
    const std::string& SocketPath() const { return mSocketPath; }

private:
    void ListenLoop();

    std::string mLockPath;
    std::string mSocketPath;
    int mLockFd = -1;
    int mListenFd = -1;
    int mWakePipe[2] = {-1, -1};
    std::function<void(const std::string&)> mHandler;
    std::thread mListener;
};

}  // namespace quillfen::platform
