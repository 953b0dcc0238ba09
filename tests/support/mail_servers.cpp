#include "support/mail_servers.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

namespace {

std::string servedSubject(const std::string& connectOptions, const std::string& serverName) {
    return std::string(text::trimSpace(
        runShell("openssl s_client " + connectOptions + " -servername '" + serverName +
                 "' </dev/null 2>/dev/null | openssl x509 -noout -subject 2>/dev/null")
            .output));
}

}  // namespace

void startMailServers() {
    shell("make-ssl-cert generate-default-snakeoil --force-overwrite");
    shell(
        "postconf -e 'maillog_file = /var/log/postfix.log' 'inet_interfaces = loopback-only' "
        "'inet_protocols = ipv4' "
        "'smtpd_tls_cert_file = /etc/ssl/certs/ssl-cert-snakeoil.pem' "
        "'smtpd_tls_key_file = /etc/ssl/private/ssl-cert-snakeoil.key' "
        "'smtpd_tls_security_level = may'");
    shell(
        "ln -sf /etc/ssl/certs/ssl-cert-snakeoil.pem /etc/dovecot/private/dovecot.pem && "
        "ln -sf /etc/ssl/private/ssl-cert-snakeoil.key /etc/dovecot/private/dovecot.key");
    shell(
        "printf 'listen = 127.0.0.1\\nlog_path = /var/log/dovecot.log\\n' "
        ">/etc/dovecot/local.conf");
    shell(
        "mkdir -p /run/sandbox/units && touch /run/sandbox/units/postfix.real "
        "/run/sandbox/units/dovecot.real");
    shell("systemctl start postfix dovecot");
    EXPECT_TRUE(wait::until(std::chrono::seconds(60),
                            [] {
                                return !smtpCertificateSubject("localhost").empty() &&
                                       !imapsCertificateSubject("localhost").empty();
                            }))
        << runShell(
               "tail -n5 /run/sandbox/units/postfix.out "
               "/run/sandbox/units/dovecot.out /var/log/postfix.log /var/log/dovecot.log")
               .output;
}

std::string smtpCertificateSubject(const std::string& serverName) {
    return servedSubject("-connect 127.0.0.1:25 -starttls smtp", serverName);
}

std::string imapsCertificateSubject(const std::string& serverName) {
    return servedSubject("-connect 127.0.0.1:993", serverName);
}

}  // namespace tamrel::test
