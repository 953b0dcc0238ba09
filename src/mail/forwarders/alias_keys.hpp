#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "mail/mail_snapshot.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// Postfix folds the keys of its maps to lower case and keeps only the first of two lines whose
// keys differ in case alone, so forwarders and catch-alls are written with lower-case keys and
// matched in any case, which also finds the lines earlier versions wrote with capitals.

// Drops every line of the file whose key equals `key` in lower case (the key followed by a blank
// or a colon, or alone) and rewrites the file; a missing file stays missing. Failures as for
// removeLineFromFile.
Result<void> removeLinesAnyCase(const std::string& path, std::string_view key);

// Rebuilds the alias table after a change of it and lets Postfix judge the result; a failed
// rebuild or a refusal puts `snapshot` back (its table rebuilt) and gives the 500 answer. `change`
// names the change in the log texts
// ("forwarder create", "catch-all delete", …).
std::optional<MailboxAnswer> settleAliasTableChange(const MailSnapshot& snapshot,
                                                    std::string_view change);

}  // namespace tamrel::mail
