#pragma once

#include <cstdint>
#include <limits>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::sitetools {

// How far one unpacking may go.
struct ZipExtractLimits {
    std::uint64_t maxEntryBytes = std::uint64_t{2} << 30;                     // one file's content
    std::uint64_t maxTotalBytes = std::numeric_limits<std::uint64_t>::max();  // all files
    std::stop_token stop{};
};

// The folder every entry of `names` lies in, with its trailing "/", or "" when there is none:
// the first name up to its first "/" counts only when every name begins with it (an entry named
// exactly like the folder without its "/" spoils it).
std::string detectZIPPrefix(const std::vector<std::string>& names);

// Unpacks the ZIP archive open at `archiveFd` into the directory held by `destFd` (`destPath`
// names it in errors), the top folder of detectZIPPrefix stripped. Names are cleaned lexically:
// one that climbs out ("../x", and "..x" too) stops it with "zip entry escapes destination:
// <name as stored>", "/x.php" lands at <dest>/x.php, "a/../b.php" at <dest>/b.php.
//
// Everything is made from `destFd` one name at a time without following links (fs::makeDirsAt,
// fs::writeFileAt): directories 0755, files 0644 written aside and renamed over what was there, so
// a link or a foreign hard link at a name is replaced, never written through. Links and special
// entries of the archive are skipped. The caller runs it with the customer's rights
// (fs::CustomerFsRights) so the files are the customer's and count against its quota.
//
// Bytes are counted as they are written: a file beyond `maxEntryBytes` or a running total beyond
// `maxTotalBytes` stops it ("extract <target>: …"), as does `stop`. Other failures: "open zip:
// …", "mkdir <target>: …", "mkdir parent <target>: …", "open zip entry <name>: …", "create
// <target>: …" (or "chmod", "sync", "rename" when the file's making fails later). What was written
// before a failure stays. Returns the number of files written.
Result<std::size_t> extractZIP(int archiveFd, int destFd, const std::string& destPath,
                               const ZipExtractLimits& limits);

}  // namespace tamrel::sitetools
