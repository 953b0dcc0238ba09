#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dovecot/dovecot_version.hpp"

namespace tamrel::mail {

// The line edits the mail storage set-up makes in the Dovecot package's own files. Each takes
// the file's text and returns the new text, or nothing when the file already says what it
// should, so a file is written only when it changes. Where Dovecot 2.4 changed the syntax, the
// lines follow `version`.

// The main file has lost its "!include conf.d/" line and so all of conf.d.
bool isCrippledDovecotConf(std::string_view text);

// dovecot.conf: Dovecot listens on IPv4 and IPv6. An active listen line without "*, ::" (or
// "*,::") is commented out with "# "; when no good listen line remains, "# tamrel — listen on
// IPv4 + IPv6" and "listen = *, ::" are added at the end.
std::optional<std::string> withListenOnBothFamilies(std::string_view text);

// dovecot.conf: the lines of the mail home and location under /var/vmail that are missing, to be
// appended after an empty line and "# tamrel virtual mailbox storage"; empty when none is missing.
// 2.4: mail_home and mail_path; before: mail_home and mail_location with the maildir driver.
std::string missingMailLocationLines(std::string_view text, dovecot::Version version);

// conf.d/10-mail.conf: mail is kept in Maildirs. 2.4: "mail_driver = maildir" in place of the
// commented example or another driver, and mail_inbox_path commented out; before: every active
// mail_location commented out, so the one in dovecot.conf holds.
std::optional<std::string> withMaildirDriver(std::string_view text, dovecot::Version version);

// conf.d/10-auth.conf: users authenticate from the agent's user file only. The system include is
// commented out; the first include of the agent's file (or of its former name) becomes
// "!include /etc/dovecot/auth-tamrel.conf.ext" and later ones are dropped; without one, that line
// is added at the end.
std::optional<std::string> withTamrelAuthInclude(std::string_view text);

// dovecot.conf on 2.4 and later: the two version settings Dovecot 2.4 requires, each
// "<major>.<minor>.0" of `version`; dovecot_config_version first in the file (it must be the
// first setting), dovecot_storage_version right after it. Nothing before 2.4 or when both are
// there.
std::optional<std::string> withConfigVersion(std::string_view text, dovecot::Version version);

}  // namespace tamrel::mail
