/*
 * Creates a directory path from the root down, one mkdir per component, and accepts the result
 * only after checking what really stands there.
 */
#include "certdns/certs/acme_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/certchain/renewal_hooks.hpp"
#include "core/text/split.hpp"

namespace tamrel::certdns {

Result<void> ensureRootOnlyDir(const std::string& dir, mode_t mode) {
    std::string made;
    for (std::string_view part : text::splitFields(dir, "/")) {
        made.append("/").append(part);
        if (::mkdir(made.c_str(), mode) == 0) {
            // The umask must not narrow the mode (a webroot that nginx cannot read).
            if (::chmod(made.c_str(), mode) != 0) {
                return failf("create {}: chmod {}: {}", dir, made, std::strerror(errno));
            }
        } else if (errno != EEXIST) {
            return failf("create {}: mkdir {}: {}", dir, made, std::strerror(errno));
        }
    }
    // mkdir reports EEXIST for a plain file or a link as well, so the loop alone proves nothing;
    // lstat does not follow links and so refuses a link as the last component.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !isRootOnlyPath(dir)) {
        return failf("create {}: exists, but not as a directory only root can change", dir);
    }
    return {};
}

}  // namespace tamrel::certdns
