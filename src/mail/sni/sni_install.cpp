/*
 * Puts a given certificate and key in place for one mail domain. The pair is checked first; then a
 * callback handed to changeMailSNI writes both into the Postfix directory and points the Dovecot
 * entries at those files, so the two services share one copy. The first failing step ends the
 * callback, and its error goes back to the caller.
 */
#include "mail/sni/sni_install.hpp"

#include <string_view>

#include "certdns/certs/custom_pair.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "mail/sni/sni_apply.hpp"
#include "mail/sni/sni_entries.hpp"

namespace tamrel::mail {

Outcome<void> installMailSNI(const std::string& domain, const std::string& certPem,
                             const std::string& keyPem, const MailSNIPaths& paths) {
    // Postfix and Dovecot would fail the handshake of every client naming this domain.
    if (auto refused = certdns::checkCustomPair(certPem, keyPem, "")) {
        return refuse(400, refused->error, refused->message);
    }
    // Stands for any failure without a message of its own, such as a link that cannot be made. The
    // callback captures it by reference and replaces it just before returning a write error.
    std::string_view failedMessage = "Mail-SNI-Konfiguration konnte nicht angewendet werden";
    auto applied = changeMailSNI(
        "sni set",
        [&]() -> Result<void> {
            makeSNIDirs(paths);
            const std::string cert = sniCertPath(paths.postfixConfig.sniDir, domain);
            const std::string key = sniKeyPath(paths.postfixConfig.sniDir, domain);
            // Written aside and renamed: a link a reconcile left there is replaced, never
            // followed.
            if (auto written = fs::writeFile(cert, certPem, {.mode = 0600}); !written) {
                failedMessage = "Zertifikat konnte nicht gespeichert werden";
                return written;
            }
            if (auto written = fs::writeFile(key, keyPem, {.mode = 0600}); !written) {
                failedMessage = "Schlüssel konnte nicht gespeichert werden";
                return written;
            }
            // Linked only after both writes succeeded, so neither entry is pointed at a new file
            // that could not be stored.
            if (auto linked = relink(sniCertPath(paths.dovecotLinkDir, domain), cert); !linked) {
                return linked;
            }
            return relink(sniKeyPath(paths.dovecotLinkDir, domain), key);
        },
        paths);
    if (!applied) {
        logError("mail SNI certificate install failed",
                 {{"domain", domain}, {"error", applied.error()}});
        return refuse(500, applied.error().text(), std::string(failedMessage));
    }
    logInfo("mail SNI certificate installed", {{"domain", domain}});
    return {};
}

}  // namespace tamrel::mail
