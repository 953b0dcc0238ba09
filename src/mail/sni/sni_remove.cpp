/*
 * Takes one domain out of mail SNI by deleting its certificate and key entries in the Postfix and
 * Dovecot directories inside a changeMailSNI callback.
 */
#include "mail/sni/sni_remove.hpp"

#include <filesystem>

#include "core/log/log.hpp"
#include "mail/sni/sni_apply.hpp"

namespace tamrel::mail {

Result<void> removeMailSNI(const std::string& domain, const MailSNIPaths& paths) {
    auto applied = changeMailSNI(
        "sni delete",
        [&]() -> Result<void> {
            const std::string& postfixDir = paths.postfixConfig.sniDir;
            for (const std::string& path :
                 {sniCertPath(postfixDir, domain), sniKeyPath(postfixDir, domain),
                  sniCertPath(paths.dovecotLinkDir, domain),
                  sniKeyPath(paths.dovecotLinkDir, domain)}) {
                std::error_code ec;
                // This overload reports a missing path as false with a clear error code, so
                // repeating a removal succeeds. A real error ends the loop and leaves the
                // remaining paths to changeMailSNI's failure handling.
                if (std::filesystem::remove(path, ec); ec) {
                    return failf("remove {}: {}", path, ec.message());
                }
            }
            return {};
        },
        paths);
    if (!applied) {
        logError("mail SNI certificate removal failed",
                 {{"domain", domain}, {"error", applied.error()}});
        return applied;
    }
    logInfo("mail SNI certificate removed", {{"domain", domain}});
    return {};
}

}  // namespace tamrel::mail
