/*
 * Lets one process hold a lock file and receive text from later ones over a Unix socket. The owner
 * calls TryLock, then Listen, which starts a thread running ListenLoop; Stop wakes that thread
 * through a pipe and joins it. A sender writes its text, closes its sending side and waits for one
 * byte in reply.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillfen::platform {

namespace {

// A hand-over that stalls longer than this is dropped, so one peer cannot hold the listener.
constexpr int kHandOverTimeoutMs = 2000;

// Uses lstat so that a link is judged as a link and refused. The mask covers group and others:
// mode 0750 leaves 0050 and fails, 0700 leaves 0.
bool PrivateFolder(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

bool FillSocketAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, as the copy below includes the closing zero.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

std::string UserRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::string folder = runtime;
        if (PrivateFolder(folder)) return folder.back() == '/' ? folder : folder + "/";
    }
    const std::string folder = "/tmp/lutemill-" + std::to_string(::getuid());
    // A folder that already exists is accepted here and judged by PrivateFolder below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return PrivateFolder(folder) ? folder + "/" : std::string();
}

SingleInstance::SingleInstance(const std::string& folder, const std::string& name)
    : mLockPath(folder + name + ".lock"), mSocketPath(folder + name + ".sock") {}

SingleInstance::~SingleInstance() {
    // The socket file goes while the lock is still held. Freed first, the lock could pass to a new
    // instance whose socket this one would then unlink.
    Stop();
    if (mLockFd >= 0) ::close(mLockFd);
}

bool SingleInstance::TryLock() {
    // flock belongs to the opened file, so a second open by this same process would find the lock
    // taken.
    if (mLockFd >= 0) return true;
    const int fd = ::open(mLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    mLockFd = fd;
    return true;
}

bool SingleInstance::Listen(std::function<void(const std::string&)> handler) {
    if (mLockFd < 0 || mListenFd >= 0) return false;
    sockaddr_un address;
    if (!FillSocketAddress(mSocketPath, address)) return false;
    // Holding the lock means any socket file left there is a dead instance's.
    ::unlink(mSocketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // bind creates the socket file with the mode the umask allows. The umask is shared by the
    // whole process, so it is put back at once.
    const mode_t oldMask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(oldMask);
    if (!bound || ::listen(fd, 8) != 0 || ::pipe2(mWakePipe, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    // Set before the thread starts, as ListenLoop reads both members.
    mListenFd = fd;
    mHandler = std::move(handler);
    mListener = std::thread([this] { ListenLoop(); });
    return true;
}

// Must not be called from the handler, which runs on the thread being joined. The descriptors are
// closed only after the join, while nothing polls them any more.
void SingleInstance::Stop() {
    if (mListenFd < 0) return;
    const char wake = 1;
    (void)!::write(mWakePipe[1], &wake, 1);
    if (mListener.joinable()) mListener.join();
    ::close(mListenFd);
    ::close(mWakePipe[0]);
    ::close(mWakePipe[1]);
    mListenFd = mWakePipe[0] = mWakePipe[1] = -1;
    ::unlink(mSocketPath.c_str());
}

void SingleInstance::ListenLoop() {
    for (;;) {
        pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int peer = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        const bool ownUser =
            ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
            credentials.uid == ::getuid();
        std::string text;
        bool complete = false;
        // The limit is tested before each read, so the text can reach 65536 + 4096 = 69632 bytes;
        // the size is therefore tested again below.
        while (ownUser && text.size() <= kMaxHandOverBytes) {
            pollfd one{peer, POLLIN, 0};
            if (::poll(&one, 1, kHandOverTimeoutMs) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                // Only the sender's end of stream marks the text as whole; a time-out or an error
                // leaves it to be dropped.
                complete = true;
                break;
            }
            text.append(buffer, size_t(n));
        }
        if (complete && text.size() <= kMaxHandOverBytes) {
            // The sender waits for this byte, so it exits only after the text has arrived.
            const char ack = 1;
            WriteAll(peer, &ack, 1);
        }
        ::close(peer);
        // Runs after the reply and the close, so a slow handler does not hold up the sender, and a
        // true HandOver means received, not handled.
        if (complete && text.size() <= kMaxHandOverBytes && mHandler) mHandler(text);
    }
}

bool SingleInstance::HandOver(const std::string& socketPath, const std::string& text) {
    if (text.size() > kMaxHandOverBytes) return false;
    sockaddr_un address;
    if (!FillSocketAddress(socketPath, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool delivered = false;
    // Shutting down the sending side is what tells the receiver that the text has ended. Without
    // it both sides would wait for each other until the time-out.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        WriteAll(fd, text.data(), text.size()) && ::shutdown(fd, SHUT_WR) == 0) {
        pollfd one{fd, POLLIN, 0};
        char ack = 0;
        delivered = ::poll(&one, 1, kHandOverTimeoutMs) > 0 && ::recv(fd, &ack, 1, 0) == 1;
    }
    ::close(fd);
    return delivered;
}

}  // namespace quillfen::platform
