/*
 * Configures and starts real Postfix and Dovecot, then lets tests question them as a client would.
 * Certificates are read by running openssl against the TCP ports, and the start-up wait uses those
 * same two functions to tell when both servers are ready. Mail delivery and quota questions each
 * open one short conversation on a Unix socket below Postfix's spool. startMailServers configures
 * neither of those sockets, so they depend on set-up done elsewhere.
 */
#include "support/mail_servers.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

namespace {

// Reading from /dev/null gives s_client end of input, so it leaves after the handshake instead of
// waiting for typed text. Without a handshake the second openssl gets no certificate and prints
// nothing to its output, which is how callers see an empty string.
std::string servedSubject(const std::string& connectOptions, const std::string& serverName) {
    return std::string(text::trimSpace(
        runShell("openssl s_client " + connectOptions + " -servername '" + serverName +
                 "' </dev/null 2>/dev/null | openssl x509 -noout -subject 2>/dev/null")
            .output));
}

// A line-based conversation over a Unix socket. Reads block until the peer answers; the receive
// time-out only ends a conversation with a peer that hung.
class SocketConversation {
  public:
    explicit SocketConversation(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{.sun_family = AF_UNIX};
        // Copies at most one byte less than the array holds; the zeroed struct then supplies the
        // terminating NUL.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        timeval limit{.tv_sec = 120};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        connected_ =
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        // A failed connection marks the test as failed but does not stop it, so callers must check
        // connected() before they talk.
        EXPECT_TRUE(connected_) << path << ": " << std::strerror(errno);
    }

    bool connected() const { return connected_; }

    void send(std::string_view text) { EXPECT_TRUE(fs::writeAll(fd_.get(), text, "socket")); }

    // One line without its line end; empty when the peer closed.
    std::string line() {
        // Looks in the buffer before reading, since one read may bring several lines:
        // "250-A\r\n250 B\r\n" gives "250-A" now and "250 B" on the next call without touching the
        // socket.
        for (;;) {
            if (size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.ends_with('\r')) line.pop_back();
                return line;
            }
            char chunk[4096];
            ssize_t n = ::read(fd_.get(), chunk, sizeof(chunk));
            // On end of stream, error or time-out the unfinished rest is handed out once and the
            // buffer emptied.
            if (n <= 0) return std::exchange(buffer_, "");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // An SMTP-style reply: its last line ("250 …" after any "250-…" lines).
    std::string reply() {
        // A dash as fourth character means more lines follow. A line shorter than four characters
        // ends the loop as well, so a closed peer, which yields empty lines, cannot keep it
        // running.
        for (;;) {
            std::string next = line();
            if (next.size() < 4 || next[3] != '-') return next;
        }
    }

  private:
    fs::UniqueFd fd_;
    bool connected_ = false;
    // Bytes received but not yet handed out as lines.
    std::string buffer_;
};

}  // namespace

void startMailServers() {
    shell("make-ssl-cert generate-default-snakeoil --force-overwrite");
    shell(
        "postconf -e 'maillog_file = /var/log/postfix.log' 'inet_interfaces = loopback-only' "
        "'inet_protocols = ipv4' "
        "'smtpd_tls_cert_file = /etc/ssl/certs/ssl-cert-snakeoil.pem' "
        "'smtpd_tls_key_file = /etc/ssl/private/ssl-cert-snakeoil.key' "
        "'smtpd_tls_security_level = may'");
    // Points Dovecot's default certificate at the pair Postfix was given above, so both servers
    // present the same one.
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
    // Both ports must complete a TLS handshake before tests go on. The log tails are gathered only
    // when the wait fails, as the failure message.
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

std::string lmtpDeliver(const std::string& recipient, const std::string& message) {
    SocketConversation lmtp("/var/spool/postfix/private/dovecot-lmtp");
    if (!lmtp.connected()) return "";
    // The server speaks first: its greeting has to be read here, or each later command would be
    // paired with the reply to the one before.
    std::string answer = lmtp.reply();
    for (std::string command :
         {std::string("LHLO test.example"), std::string("MAIL FROM:<sender@example.org>"),
          "RCPT TO:<" + recipient + ">", std::string("DATA")}) {
        lmtp.send(command + "\r\n");
        answer = lmtp.reply();
        // DATA is accepted with a 3xx reply, the other commands with 2xx. A recipient refused with
        // "550 …" returns here, before any of the message is sent.
        if (!answer.starts_with('2') && !answer.starts_with('3')) return answer;
    }
    // A line holding only a dot ends the message.
    lmtp.send(message + "\r\n.\r\n");
    // LMTP answers the message once per accepted recipient; with a single RCPT there is exactly
    // one reply to read.
    answer = lmtp.reply();
    lmtp.send("QUIT\r\n");
    return answer;
}

std::string quotaStatusAction(const std::string& recipient, size_t size) {
    SocketConversation policy("/var/spool/postfix/private/quota-status");
    if (!policy.connected()) return "";
    // The empty line ends the request; without it the service would go on waiting for attributes.
    // The size is only announced, no message is sent.
    policy.send(
        fmt::format("request=smtpd_access_policy\nprotocol_state=RCPT\nprotocol_name=ESMTP\n"
                    "sender=sender@example.org\nrecipient={}\nsize={}\n\n",
                    recipient, size));
    return policy.line();
}

}  // namespace tamrel::test
