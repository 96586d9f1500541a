#include "platform/namedmutex.h"

#include "pathutil.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named mutex is a lock file under TMPDIR. Every holder keeps an open file
// description with a shared open-file-description lock on the first byte; the
// kernel drops that lock when the description is closed, which also happens
// when the holder dies, SIGKILL included. "Already existed" means another
// description held the lock when ours was taken: a creator first tries an
// exclusive lock (granted only when nobody holds one) and then converts it to
// a shared one, which the kernel does atomically. Probing only asks the kernel
// whether an exclusive lock could be placed, so a probe never disturbs a
// concurrent creator.
//
// Open-file-description locks (unlike classic POSIX record locks) conflict
// between two descriptions of the same process too, so a second create() in
// the holder's own process reports the mutex as existing, as Windows does.
// They are inherited over fork() but the descriptor is close-on-exec, so a
// program started by a holder does not keep the mutex alive.
//
// Lock files are never deleted: unlinking a lock file while another process
// is about to lock it would split one name into two independent locks.

namespace platform {

namespace {

bool lockRange(int fd, short type, bool wait)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Whether any description currently holds a lock on the mutex byte.
bool isLocked(int fd)
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

// Opens the lock file, creating it when missing. An existing file is opened
// without O_CREAT, since sticky world-writable directories refuse O_CREAT on
// files of other users (fs.protected_regular).
int openLockFile(const std::string &path, bool *writable)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            *writable = true;
            return fd;
        }
        if (errno == EACCES || errno == EPERM) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0)
                *writable = false;
            return fd;
        }
        if (errno != ENOENT && errno != EINTR)
            return -1;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // Holders of other users (installer and elevated launcher) share it.
            (void)fchmod(fd, 0666);
            *writable = true;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR)
            return -1;
    }
    return -1;
}

} // namespace

std::string namedMutexLockPath(const std::string &name)
{
    return detail::tempDirectory() + "/vireozkit-mutex-" + detail::safeFileName(name, false);
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string &name, bool *alreadyExisted)
{
    if (alreadyExisted)
        *alreadyExisted = false;
    bool writable = false;
    const int fd = openLockFile(namedMutexLockPath(name), &writable);
    if (fd < 0)
        return nullptr;

    bool existed;
    if (writable && lockRange(fd, F_WRLCK, false)) {
        existed = false;
    } else if (writable && errno != EAGAIN && errno != EACCES) {
        ::close(fd);
        return nullptr;
    } else {
        // Without write access the exclusive attempt is impossible; the probe
        // is the best available answer then.
        existed = writable || isLocked(fd);
    }
    // Converts our exclusive lock, or joins the existing holders. It only
    // waits while another creator is between its two steps.
    if (!lockRange(fd, F_RDLCK, true)) {
        ::close(fd);
        return nullptr;
    }
    if (alreadyExisted)
        *alreadyExisted = existed;
    return std::unique_ptr<NamedMutex>(new NamedMutex(name, fd));
}

bool NamedMutex::exists(const std::string &name)
{
    const int fd = ::open(namedMutexLockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool locked = isLocked(fd);
    ::close(fd);
    return locked;
}

NamedMutex::NamedMutex(std::string name, int fd)
    : _name(std::move(name))
    , _fd(fd)
{
}

NamedMutex::~NamedMutex()
{
    close();
}

void NamedMutex::close()
{
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

} // namespace platform
