#pragma once

#include <string_view>

namespace tamrel::startup {

// The standard IMAP special folders made and subscribed for every mail user, and a connection
// cap per user and address that suits clients opening many connections at once.
inline constexpr std::string_view dovecotSpecialFoldersText =
    "# tamrel Sitedesk — auto-create + subscribe the standard IMAP special folders.\n"
    "# Without auto=subscribe clients see only INBOX and cannot save sent items.\n"
    "# Loaded after 15-mailboxes.conf, so the auto setting here wins.\n"
    "namespace inbox {\n"
    "  mailbox Drafts {\n"
    "    special_use = \\Drafts\n"
    "    auto = subscribe\n"
    "  }\n"
    "  mailbox Junk {\n"
    "    special_use = \\Junk\n"
    "    auto = subscribe\n"
    "  }\n"
    "  mailbox Trash {\n"
    "    special_use = \\Trash\n"
    "    auto = subscribe\n"
    "  }\n"
    "  mailbox Sent {\n"
    "    special_use = \\Sent\n"
    "    auto = subscribe\n"
    "  }\n"
    "}\n"
    "\n"
    "# Outlook opens many parallel IMAP connections; the default 10 is too low.\n"
    "mail_max_userip_connections = 50\n";

// Writes 99-tamrel-mailboxes.conf when it differs, inside the Dovecot configuration transaction
// (checked with "doveconf -n", reloaded, put back on failure).
void ensureDovecotSpecialFolders();

}  // namespace tamrel::startup
