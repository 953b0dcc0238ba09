#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/host/host_paths.hpp"

namespace tamrel::runtimes {

// Subordinate uid and gid ranges of customer users in host::subUIDPath and host::subGIDPath, which
// rootless containers need. Every change of the two files by the agent is serialised by one
// process-wide lock held across both files.

// The two files; a test gives files of its own.
struct SubIDFiles {
    std::string uids = host::subUIDPath;
    std::string gids = host::subGIDPath;
};

// Gives the user a range of 65536 ids in host::subUIDPath and then in host::subGIDPath when it has
// none there. An empty name does nothing. The first failure stops the call and reads
// "<path>: <why>"; a name that cannot stand in the files (":", blanks, control characters) fails
// with "invalid user name for subordinate ids: <name>".
Result<void> ensureSubIDs(const std::string& user, const SubIDFiles& files = {});

// Removes every line of the user from both files; files without such a line are not rewritten.
// Never fails: an unreadable file is passed over, a failed write is logged.
void releaseSubIDs(const std::string& user);

// The allocation in one file (see allocateSubIDRange); does not take the lock.
Result<void> ensureSubIDFile(const std::string& path, const std::string& user);

// Start-up pass: gives a range to every managed customer with a directory under
// "/var/www/customers". Logs only.
void RunSubIDMigration();

}  // namespace tamrel::runtimes
