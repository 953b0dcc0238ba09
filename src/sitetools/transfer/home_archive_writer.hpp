#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::sitetools {

// Takes the next piece of the archive; false when it cannot go on (the client is gone).
using ArchiveSink = std::function<bool(std::string_view)>;

// Writes everything below the directory open at `homeFd` as a gzip-compressed POSIX tar archive
// to `sink`: names relative to the home (directories ending in "/", the home itself left out),
// each directory before its contents in lexical order, mode, owner and group by number and name,
// modification time in whole seconds. Every directory named "logs" is left out with everything
// below it, and so is the home's link "logs" to the customer's log directory. Symbolic links go in
// as link entries with their target (never followed); FIFOs as header entries. Everything is opened
// from its directory's handle without following links, so a link swapped in while the walk runs
// never leads out of the home; a regular file with several names that does not belong to the home's
// owner (it may be a hard link to a file outside) is left out with a warning. `homePath` only names
// items in errors.
//
// On success the archive is complete (end blocks and gzip trailer written). When the walk stops
// (an item that cannot be read or described in tar, such as a socket, or a sink that refuses)
// the archive is abandoned without its end: the reader of a cut archive fails rather than take it
// for the whole home. Failures: "<op> <path>: <reason>", "archive <path>: <reason>".
Result<void> writeHomeArchive(int homeFd, const std::string& homePath, const ArchiveSink& sink);

}  // namespace tamrel::sitetools
