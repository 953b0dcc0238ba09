/*
 * Lets one writer at a time hold a lock file, through an exclusive flock and a per-thread count of
 * holds. lockConf looks at the count, so only a thread's first hold opens the file; release()
 * takes one hold off, and a move passes it on uncounted.
 */
#include "core/nginx/nginx_conf_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <utility>

#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"

namespace tamrel::nginx {

namespace {

// How often this thread holds the lock of each lock file.
thread_local std::map<std::string, int> heldHere;

}  // namespace

ConfLock::ConfLock(std::string lockFile, fs::UniqueFd fd)
    : lockFile_(std::move(lockFile)), fd_(std::move(fd)) {
    ++heldHere[lockFile_];
}

// exchange surely empties the source's name, so its destructor gives nothing back a second time.
ConfLock::ConfLock(ConfLock&& other) noexcept
    : lockFile_(std::exchange(other.lockFile_, {})), fd_(std::move(other.fd_)) {}

ConfLock& ConfLock::operator=(ConfLock&& other) noexcept {
    if (this != &other) {
        release();
        lockFile_ = std::exchange(other.lockFile_, {});
        fd_ = std::move(other.fd_);
    }
    return *this;
}

ConfLock::~ConfLock() {
    release();
}

void ConfLock::release() {
    if (lockFile_.empty()) return;
    if (auto held = heldHere.find(lockFile_); held != heldHere.end() && --held->second == 0) {
        heldHere.erase(held);
    }
    lockFile_.clear();
    // A nested lock has no descriptor to close. The outermost must outlive it, since closing ends
    // the flock whatever the count says.
    fd_.reset();
}

Result<ConfLock> lockConf(const std::string& lockFile) {
    // A second open would be a separate open file, and its flock would wait forever for this very
    // thread.
    if (heldHere.contains(lockFile)) return ConfLock(lockFile, fs::UniqueFd());
    const std::string lockDir(fs::parentDir(lockFile));
    if (::mkdir(lockDir.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", lockDir, errno));
    }
    // Never through a link: the file is created by root in a root-owned directory.
    fs::UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fs::sysError("open", lockFile, errno));
    // A signal can interrupt the wait with EINTR, which alone is retried.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(fs::sysError("lock", lockFile, errno));
    }
    return ConfLock(lockFile, std::move(fd));
}

}  // namespace tamrel::nginx
