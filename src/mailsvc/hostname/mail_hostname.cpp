/*
 * Sets the mail server's host name and points Postfix and Dovecot at the matching certificate.
 * configureMailHostname picks the certificate pair, then has both services' files changed as one
 * unit that is checked and reloaded. A refused change becomes an error answer for the service
 * concerned, while a failed single write or reload is only logged. The pair is chosen once, so
 * both services and the log name the same certificate.
 */
#include "mailsvc/hostname/mail_hostname.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_with_dovecot.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::mailsvc::hostname {

namespace {

// A failure is only logged, so the remaining settings are still attempted.
void postconfOrWarn(const std::string& setting, std::string_view warning) {
    if (auto set =
            exec::runChecked({"postconf", "-e", setting}, {.capture = exec::Capture::stderrOnly});
        !set.ok()) {
        logWarn(warning, {{"error", set.error()}});
    }
}

// Postfix is changed setting by setting through postconf, Dovecot by rewriting its file. When that
// file cannot be read it is left alone and not created.
void writeNameAndPair(const std::string& host, const MailCertPair& pair,
                      const MailHostnamePaths& paths) {
    postconfOrWarn("myhostname=" + host, "postconf myhostname failed");
    postconfOrWarn("smtpd_tls_cert_file=" + pair.cert, "postconf smtpd_tls_cert_file failed");
    postconfOrWarn("smtpd_tls_key_file=" + pair.key, "postconf smtpd_tls_key_file failed");
    // With "may" Postfix offers TLS but still accepts mail from servers that do not use it.
    postconfOrWarn("smtpd_tls_security_level=may", "postconf smtpd_tls_security_level failed");
    if (auto conf = fs::readFile(paths.dovecotSSLConf)) {
        if (auto written = fs::writeFile(paths.dovecotSSLConf, dovecotSSLConfFor(*conf, pair),
                                         {.mode = 0644, .keepExisting = true});
            !written) {
            logWarn("failed to write dovecot ssl conf",
                    {{"path", paths.dovecotSSLConf}, {"error", written.error()}});
        }
    }
    ::unlink(paths.legacyServerCertConf.c_str());
}

}  // namespace

// Falls back to the self-signed pair only when the chain is certainly absent. Another stat error,
// such as EACCES, keeps the Let's Encrypt paths. stat follows links, so a link whose target is
// gone counts as absent. The key is not looked at separately.
MailCertPair mailCertPairFor(const std::string& host) {
    std::string chain = letsencrypt::lineageChain(host);
    struct stat st {};
    if (::stat(chain.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return {host::snakeoilCertPath, host::snakeoilKeyPath};
    }
    return {std::move(chain), letsencrypt::lineageKey(host)};
}

// Replaces the certificate and key lines and copies the others unchanged, including commented-out
// ones, since those begin with "#". A setting that does not occur in `conf` is not added. Replaced
// lines lose their indentation and whatever followed the old value.
std::string dovecotSSLConfFor(std::string_view conf, const MailCertPair& pair) {
    std::string out;
    const auto lines = text::splitOn(conf, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view t = text::trimSpace(line);
        if (t.starts_with("ssl_server_cert_file")) {
            out += "ssl_server_cert_file = " + pair.cert;
        } else if (t.starts_with("ssl_server_key_file")) {
            out += "ssl_server_key_file = " + pair.key;
        } else if (t.starts_with("ssl_cert ") || t.starts_with("ssl_cert=")) {
            // This spelling takes the certificate's contents, so "<" tells Dovecot to read them
            // from the path, whereas ssl_server_cert_file takes the path itself. Demanding a space
            // or "=" after the name spares longer names such as ssl_cert_username_field.
            out += "ssl_cert = <" + pair.cert;
        } else if (t.starts_with("ssl_key ") || t.starts_with("ssl_key=")) {
            out += "ssl_key = <" + pair.key;
        } else {
            out += line;
        }
        // The line feed goes only between lines, so the text does not grow by one at each rewrite.
        if (i + 1 < lines.size()) out += '\n';
    }
    return out;
}

Outcome<MailHostnameAnswer> configureMailHostname(const std::string& host,
                                                  const MailHostnamePaths& paths) {
    const MailCertPair pair = mailCertPairFor(host);
    // Both checks judge the one change of both services' files: a refusal puts Dovecot's back,
    // then Postfix's.
    const TakeUpPolicy checkedReload{.by = TakeUp::reload, .keepOnFailure = true};
    // The writing step reports success even if a single setting failed with a warning, so it is
    // the services' own checks that judge the resulting files.
    auto applied = postfix::applyWithDovecot(
        {.takeUp = checkedReload, .paths = paths.postfixConfig},
        {.takeUp = checkedReload, .paths = paths.dovecotConfig}, writing([&]() -> Result<void> {
            writeNameAndPair(host, pair, paths);
            return {};
        }));
    if (!applied) {
        // Postfix's check and take-up come first (which 0), Dovecot's second.
        const StepAnswer postfixRefused{.message = "Postfix-Configuration ungültig"};
        // The answers name Postfix except for one case: a check refused with `which` 1 gets
        // Dovecot's message and log line through byWhich.
        return refuseFor(
            applied.error(),
            {.write = postfixRefused,
             .check = {.message = postfixRefused.message,
                       .log =
                           [](const ServiceRefusal& refused) {
                               logError("postfix validation failed after mail-hostname update",
                                        {{"error", refused.error}});
                           }},
             .reload = postfixRefused,
             .byWhich = {{ServiceRefusal::Step::check,
                          1,
                          {.message = "Dovecot-Configuration ungültig",
                           .log = [](const ServiceRefusal& refused) {
                               logError("dovecot validation failed after mail-hostname update",
                                        {{"error", refused.error}});
                           }}}}});
    }
    // lstat does not follow links, so even a dangling link at this path is reported. The file is
    // left as it is; the warning only tells that Dovecot may not present the pair chosen here.
    struct stat st {};
    if (::lstat(paths.serverCertConf.c_str(), &st) == 0) {
        logWarn("mail hostname: dovecot presents the server certificate of another drop-in",
                {{"path", paths.serverCertConf}, {"cert", pair.cert}});
    }
    // A failed reload does not turn the result into an error: the caller still gets the host name,
    // and the failure appears only in the log.
    if (const auto& reload = applied->postfix.failedTakeUp) {
        logWarn("postfix reload failed after mail-hostname update", {{"error", reload->error()}});
    }
    if (const auto& reload = applied->dovecot.failedTakeUp) {
        logWarn("dovecot reload failed after mail-hostname update", {{"error", reload->error()}});
    }
    logInfo("mail hostname configured", {{"hostname", host}, {"cert", pair.cert}});
    return MailHostnameAnswer{.Hostname = host};
}

}  // namespace tamrel::mailsvc::hostname
