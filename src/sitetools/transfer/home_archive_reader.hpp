#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace tamrel::sitetools {

// Why an import stopped, as the route answers it.
struct ImportFailure {
    int status;
    std::string error;
    std::string message;
};

struct ImportOutcome {
    std::size_t files = 0;  // regular files written
    bool changed = false;   // something in the home was made or written
    std::optional<ImportFailure> failure;
};

// How far an import may go.
struct ImportBounds {
    std::uint64_t maxBytes = 0;  // the content of the archive's regular files together
    std::chrono::steady_clock::time_point deadline{};
    std::stop_token stop{};
};

// Unpacks the gzip-compressed tar archive open at `archiveFd` (read from its start) into the
// directory open at `homeFd`. Only regular files and directories are taken; links, devices, FIFOs
// and the like are skipped. A name that climbs out of the home (after lexical cleaning it begins
// with ".." or "/", so a top-level "..cache" is refused too) stops the import, and so does one
// whose way passes a symbolic link: everything is made and written from the home's handle one
// component at a time without following links, so a link the customer places, even while the
// import runs, never leads the writes out of the home. An existing file with several names that
// does not belong to `owner` is refused the same way (it may be a hard link to a file outside).
// Files are created with the entry's read and write bits (mode & 0666) or truncated and rewritten
// keeping their mode; new parent directories get 0755, new directories the entry's permission
// bits; the process's file-creation mask applies. Entries written before a failure stay.
// `homePath` names destinations in the answers.
//
// Nothing is written before the archive has been read through once: a broken archive, content
// beyond `bounds.maxBytes` (413), or more than the file system has free or `owner`'s disk quota
// has left (507) is refused with the home unchanged. A write that finds the disk or the quota
// full answers 507. Past `bounds.deadline` the import stops with 504, at `bounds.stop` with 503.
// The caller runs it with the customer's rights (fs::CustomerFsRights), so that what it writes
// belongs to the customer and the kernel holds it to the customer's quota.
ImportOutcome readHomeArchive(int archiveFd, int homeFd, const std::string& homePath, uid_t owner,
                              const ImportBounds& bounds);

}  // namespace tamrel::sitetools
