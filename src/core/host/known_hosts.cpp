#include "core/host/known_hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tamrel::host {

std::string ensureKnownHosts() {
    std::error_code ignored;
    std::filesystem::create_directories("/var/lib", ignored);
    ::mkdir("/var/lib/tamrel", 0755);
    // Exclusive creation: an existing file, whatever it holds, stays untouched.
    int fd = ::open(knownHostsPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return knownHostsPath;
}

}  // namespace tamrel::host
