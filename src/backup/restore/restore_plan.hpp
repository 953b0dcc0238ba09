#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/customer/customer_paths.hpp"
#include "core/error/error.hpp"

namespace tamrel::backup {

// Fixed places a restore names.
inline constexpr std::string_view vmailRoot = "/var/vmail";

// The restore types, in the order the error text lists them.
bool isRestoreType(std::string_view type);

// The path's user name: a customer's Linux user name, or "server" for the whole server. It
// becomes part of paths and restic patterns.
bool isRestoreUser(std::string_view username);

// The first mail_domains entry that is neither a domain name nor a mailbox address of one (a
// local part without "/", "*", "?", "[" or "\", and not "." or ".."), as "invalid mail domain:
// <entry>"; nothing when all are.
std::optional<std::string> badMailEntry(const std::vector<std::string>& entries);

// One include pattern per mail entry ("/var/vmail/<domain>/" or, for an address local@domain,
// "/var/vmail/<domain>/<local>/"), then "/var/vmail/sieve/" for a `serverWide` restore only:
// the server's sieve scripts filter every mailbox, so one customer's restore never rolls them
// back.
std::vector<std::string> mailRestorePatterns(const std::vector<std::string>& entries,
                                             bool serverWide);

// The include patterns of type "file": file_path, then the file_paths entries, each non-empty
// path once, in the form received. Each must lie below "/var/www/customers/<username>/" or be
// "/var/vmail" or below it, and but for the user "server" not at or below "/var/vmail/sieve".
// Failures: "path contains '..': <path>", "path outside allowed roots:
// <path>" for the first path that fails.
Result<std::vector<std::string>> fileRestorePatterns(std::string_view username,
                                                     const std::string& filePath,
                                                     const std::vector<std::string>& filePaths);

// Where one restic run of a restore writes.
enum class RestoreInto {
    root,   // "/": trees only root (or a service) writes
    stage,  // the private stage in `RestorePlan::stageAnchor`, then moved into the homes
    dumps,  // a private temporary directory from which the dumps are imported
};

struct RestoreRun {
    RestoreInto into;
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
};

struct RestorePlan {
    std::vector<RestoreRun> runs;
    // The directory the stage is made in and its tree moved into (a homes root); empty when no
    // run goes into the stage.
    std::string stageAnchor;
    // Where the restored dumps are imported from: the stage or the dump directory; none when the
    // type imports nothing.
    std::optional<RestoreInto> dumpsIn;
};

// The restic runs of a restore type. Customer homes are restored only through the stage; the
// dump directories of "db" and "full" only into a private directory; the rest into "/".
// `filePatterns` and `mailPatterns` are those of the functions above.
RestorePlan planRestore(std::string_view type, std::string_view username, std::string_view webRoot,
                        std::uint64_t customerID, const std::vector<std::string>& filePatterns,
                        const std::vector<std::string>& mailPatterns);

}  // namespace tamrel::backup
