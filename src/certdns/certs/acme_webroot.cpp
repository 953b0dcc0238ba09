/*
 * Readies the directory for certbot's challenge files and hands back its path, with a mode that
 * lets nginx read it.
 */
#include "certdns/certs/acme_webroot.hpp"

#include "certdns/certs/acme_dir.hpp"

namespace tamrel::certdns {

Result<std::string> pickACMEWebroot(const std::string& dir) {
    if (auto made = ensureRootOnlyDir(dir, 0755); !made) {
        return wrap("acme webroot", made.error());
    }
    return dir;
}

}  // namespace tamrel::certdns
