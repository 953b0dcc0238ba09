/*
 * Puts a certificate and key in front of the mail services. applyMailSSL hands each service's
 * change to that service's applyChange as a callback, Postfix first and Dovecot only once Postfix
 * has succeeded. Postfix is set through postconf, Dovecot through a snippet whose syntax follows
 * the installed version.
 */
#include "certdns/server/mail_ssl.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_change.hpp"

namespace tamrel::certdns {

namespace {

// In Postfix's syntax "!" excludes a protocol, so TLS 1.2 and later remain.
constexpr std::string_view tlsProtocols = "!SSLv2,!SSLv3,!TLSv1,!TLSv1.1";

Result<void> setPostfixTLS(const std::string& certPath, const std::string& keyPath) {
    // The views point into certPath and keyPath, which outlive this array. Level "may" offers TLS
    // without demanding it, so peers without TLS can still deliver.
    const std::pair<std::string_view, std::string_view> parameters[] = {
        {"smtpd_tls_cert_file", certPath},     {"smtpd_tls_key_file", keyPath},
        {"smtpd_tls_security_level", "may"},   {"smtp_tls_cert_file", certPath},
        {"smtp_tls_key_file", keyPath},        {"smtp_tls_security_level", "may"},
        {"smtpd_tls_protocols", tlsProtocols}, {"smtp_tls_protocols", tlsProtocols},
    };
    // One postconf run sets them all in one rewrite of main.cf.
    std::vector<std::string> argv{"postconf", "-e"};
    // Each setting is one argument of its own, such as "smtp_tls_security_level=may".
    for (const auto& [name, value] : parameters) argv.push_back(fmt::format("{}={}", name, value));
    return exec::runChecked(argv).check();
}

Result<void> writeDovecotSSL(const std::string& certPath, const std::string& keyPath) {
    ::mkdir(dovecot::confDir(), 0755);
    // A snippet that does not exist is no error: remove then returns false and leaves ec clear.
    // Only a real failure stops the change.
    for (const char* legacy : legacyDovecotSSLSnippets) {
        std::error_code ec;
        std::filesystem::remove(legacy, ec);
        if (ec) return failf("remove {}: {}", legacy, ec.message());
    }
    return fs::writeFile(dovecot::serverCertConf(),
                         dovecotSSLSnippetText(certPath, keyPath, dovecot::detectVersion()),
                         {.mode = 0644});
}

}  // namespace

std::string dovecotSSLSnippetText(const std::string& certPath, const std::string& keyPath,
                                  dovecot::Version version) {
    if (dovecot::uses24Syntax(version)) {
        return fmt::format(
            "# tamrel — Mail SSL\nssl = required\nssl_server_cert_file = {}\n"
            "ssl_server_key_file = {}\nssl_min_protocol = TLSv1.2\n",
            certPath, keyPath);
    }
    // The "<" makes Dovecot read the value from the file; without it the path itself would be
    // taken as the certificate.
    return fmt::format(
        "# tamrel — Mail SSL\nssl = required\nssl_cert = <{}\nssl_key = <{}\n"
        "ssl_min_protocol = TLSv1.2\nssl_prefer_server_ciphers = yes\n",
        certPath, keyPath);
}

Result<void> applyMailSSL(const std::string& certPath, const std::string& keyPath) {
    if (auto postfix =
            postfix::applyChange("server ssl", [&] { return setPostfixTLS(certPath, keyPath); });
        !postfix) {
        return postfix;
    }
    // Postfix's change is complete by now, so a failure here returns the error while Postfix keeps
    // the new pair.
    if (auto dovecot =
            dovecot::applyChange("server ssl", [&] { return writeDovecotSSL(certPath, keyPath); });
        !dovecot) {
        return dovecot;
    }
    logInfo("mail SSL configured", {{"cert", certPath}});
    return {};
}

}  // namespace tamrel::certdns
