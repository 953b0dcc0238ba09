#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"
#include "mail/map_change.hpp"

namespace tamrel::mail {

// Postfix folds the keys of its maps to lower case and keeps only the first of two lines whose
// keys differ in case alone, so forwarders and catch-alls are written with lower-case keys and
// matched in any case, which also finds the lines earlier versions wrote with capitals.

// Drops every line of the file whose key equals `key` in lower case (the key followed by a blank
// or a colon, or alone) and rewrites the file; a missing file stays missing. Failures as for
// removeLineFromFile.
Result<void> removeLinesAnyCase(const std::string& path, std::string_view key);

// Changes the alias map through `write` (which logs a failed write and gives its answer), rebuilds
// its table and lets Postfix judge the result, then runs `followUps`; a failed write, rebuild,
// check or follow-up puts the mail files back (the table rebuilt once the write was done) and
// answers. `change` names the change in the log texts ("forwarder create", "catch-all delete", …).
std::optional<MailboxAnswer> changeAliasMap(
    std::string_view change, const std::function<std::optional<MailboxAnswer>()>& write,
    std::vector<MapStep> followUps = {});

}  // namespace tamrel::mail
