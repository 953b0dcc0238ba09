#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

struct extractArchiveRequest {
    std::string ArchivePath;
    std::string DestPath;
    std::string OwnerUser;
    std::int64_t StripComponents = 0;  // only values above 0 count
    static constexpr auto fields() {
        using R = extractArchiveRequest;
        return std::tuple{requiredField("archive_path", &R::ArchivePath).path(),
                          requiredField("dest_path", &R::DestPath).path(),
                          field("owner_user", &R::OwnerUser),
                          field("strip_components", &R::StripComponents)};
    }
};

// How far one extraction may go: its run time, the size of any one file it writes, and how much
// of tar's messages is kept.
struct ExtractLimits {
    std::chrono::seconds timeout{3600};
    std::uint64_t maxFileBytes = std::uint64_t{16} << 30;
    std::size_t outputLimit = std::size_t{1} << 20;
};

struct Extraction {
    enum class Outcome {
        extracted,
        invalidArchivePath,  // error: "invalid archive_path"
        invalidDestPath,     // error: "invalid dest_path" or why the destination is refused
        invalidOwner,        // error: "invalid owner_user" or why the owner is refused
        archiveNotFound,     // error: "archive not found: <why>"
        destNotCreated,      // error: "create dest directory: <why>"
        tarFailed,           // error: "extract failed: <why>"; output: tar's messages
    } outcome;
    std::string error;
    std::string output;
};

// Unpacks a gzip-compressed tar archive that lies on the host into a directory, never keeping
// the archive's owners or setuid, setgid and sticky bits (a relative destination lies in the
// home of the given owner, and is refused without one):
// - a destination inside a managed customer's home is made and filled as that customer (tar runs
//   with the customer's rights, so a link there leads nowhere the customer cannot write, and the
//   files count against the customer's quota); a given owner must be that customer;
// - any other destination is made and filled as root, and only where no one but root can change
//   the way to it;
// - the archive is read with the customer's rights, or as root when it lies in a directory only
//   root can change, and only a regular file is read;
// - tar runs within `limits`: killed at the time limit, and a file larger than the bound fails.
// With an owner the tree then goes to that customer and its group through the no-follow walk
// (a failure there is only logged: "chown after extract failed").
Extraction extractArchive(const Config& cfg, const extractArchiveRequest& request,
                          const ExtractLimits& limits, std::stop_token stop);

}  // namespace tamrel::hostadmin
