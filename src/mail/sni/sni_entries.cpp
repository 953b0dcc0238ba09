/*
 * Prepares the certificate directories and points single entries at new targets.
 */
#include "mail/sni/sni_entries.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace tamrel::mail {

void makeSNIDirs(const MailSNIPaths& paths) {
    ::mkdir(paths.postfixConfig.sniDir.c_str(), 0700);
    ::mkdir(paths.dovecotLinkDir.c_str(), 0700);
}

Result<void> relink(const std::string& path, const std::string& target) {
    std::error_code ec;
    // create_symlink fails on an existing path, so the old entry goes first; a missing one sets no
    // error.
    std::filesystem::remove(path, ec);
    if (ec) return failf("remove {}: {}", path, ec.message());
    std::filesystem::create_symlink(target, path, ec);
    if (ec) return failf("symlink {} -> {}: {}", path, target, ec.message());
    return {};
}

}  // namespace tamrel::mail
