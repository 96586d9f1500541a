#pragma once

#include <memory>
#include <string>

namespace platform {

// A system-wide named mutex in the sense the installer and the launcher share:
// it exists while at least one process holds a handle to it and vanishes when
// the last holder closes it or dies (also by SIGKILL). Names are arbitrary
// text, including paths with slashes. Lock files live under TMPDIR.
class NamedMutex
{
public:
    // Creates (or opens) the mutex. `alreadyExisted` tells whether another
    // holder had it before this call. Returns null when the mutex cannot be
    // created at all (for example an unwritable lock directory).
    static std::unique_ptr<NamedMutex> create(const std::string &name, bool *alreadyExisted = nullptr);

    // True when some process currently holds a mutex of this name.
    static bool exists(const std::string &name);

    ~NamedMutex();
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    // Releases this handle; the mutex disappears once no holder is left.
    void close();
    const std::string &name() const { return _name; }

private:
    NamedMutex(std::string name, int fd);
    std::string _name;
    int _fd = -1;
};

// The lock file that stands for `name` (exposed for tests and diagnostics).
std::string namedMutexLockPath(const std::string &name);

} // namespace platform
