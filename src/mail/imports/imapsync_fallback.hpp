#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "mail/imports/imap_import.hpp"
#include "mail/imports/imapsync_pin.hpp"
#include "mail/imports/import_login.hpp"

namespace tamrel::mail {

// What one line of the copy program's output tells: the folder being copied ("Folder [name]"),
// the messages copied so far (the last positive number of a "Messages transferred" or
// "transferred:" line).
struct ImapsyncProgress {
    std::optional<std::string> folder;
    std::optional<std::int64_t> imported;
};
ImapsyncProgress parseImapsyncLine(std::string_view line);

// The copy program's arguments for copying `source` into the mailbox `address` as `loginUser`, the
// passwords in the files `sourceFile` and `loginFile`: it connects to the checked address alone,
// verifying the certificate against the host name the request gave (and asking for that name).
std::vector<std::string> imapsyncArguments(const std::string& address, const ImportSource& source,
                                           const std::string& loginUser,
                                           const std::string& sourceFile,
                                           const std::string& loginFile);

// The import's second attempt: installs the copy program from its pinned source when the host
// has none, then copies the remote account into the local mailbox over the local IMAP service,
// logged in with `login` on behalf of `address`. It runs as an account of its run's own
// (host::RunAccount, importAccountPrefix), whose private directory is its HOME and TMPDIR and
// holds both passwords in 0600 files of that account's; account and directory go when it ends;
// `stop` ends it with its whole process group. Its progress goes into the job. Fails with "imapsync
// install failed: …", the start failure, or "imapsync failed: <exit status>".
Result<void> runImapsyncFallback(imapMigrationJob& job, const std::string& address,
                                 const ImportSource& source, const ImportLogin& login,
                                 const ImapsyncSource& install, const std::vector<std::string>& env,
                                 std::stop_token stop);

}  // namespace tamrel::mail
