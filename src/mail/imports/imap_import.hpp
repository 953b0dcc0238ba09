#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/json/json.hpp"
#include "mail/imports/imapsync_pin.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// Imports of a remote IMAP account into a local mailbox, run in the background as jobs the panel
// polls and may cancel. The jobs live in memory only; a job leaves the table 300 s after it ends.

struct imapMigrationRequest {
    std::string SourceHost;
    std::int64_t SourcePort = 0;
    std::string SourceUser;
    std::string SourcePassword;
    bool SourceSSL = false;
    static constexpr auto fields() {
        using R = imapMigrationRequest;
        return std::tuple{requiredField("source_host", &R::SourceHost),
                          field("source_port", &R::SourcePort).range(0, 65535),
                          requiredField("source_user", &R::SourceUser),
                          requiredField("source_password", &R::SourcePassword).password(),
                          field("source_ssl", &R::SourceSSL)};
    }
};

// The values reach doveadm's settings and its configuration file: none may carry a NUL or a line
// break, and the host must be a host name or an IP address. "" when all pass, else the reason.
std::string importSourceRefusal(const imapMigrationRequest& req);

// A password as a quoted value of Dovecot's configuration: quotes and backslashes escaped.
std::string dovecotQuotedValue(std::string_view value);

// The remote account of one import, its port completed.
struct ImportSource {
    std::string host;     // as the request named it: the name the certificate must carry
    std::string address;  // what `host` was checked to stand for (checkedSourceAddress)
    std::int64_t port = 0;
    std::string user;
    std::string password;
    bool ssl = false;
};

struct imapMigrationJob {
    std::string ID;
    std::string Email;
    std::string Status;
    std::int64_t Imported = 0;
    std::string Folder;
    std::string Error;
    std::mutex mu;
    // Cancels the job's run: stops the running command with its whole process group.
    std::stop_source cancel;

    Json statusJson();
};

// The number of message files in new/ and cur/ of the Maildir `maildirRelative` (relative to
// /var/vmail) and of its Maildir++ folders; nothing below is followed through a link.
std::int64_t countMaildirFiles(const std::string& maildirRelative);

// `install` is where the copy program of the second attempt comes from when the host has none.
MailboxAnswer startImapMigration(std::string_view email, const imapMigrationRequest& req,
                                 const ImapsyncSource& install);
MailboxAnswer imapMigrationStatus(std::string_view jobId);
MailboxAnswer cancelImapMigration(std::string_view jobId);

}  // namespace tamrel::mail
