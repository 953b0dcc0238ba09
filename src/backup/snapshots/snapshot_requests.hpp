#pragma once

#include <string>
#include <tuple>

#include "backup/repository_request.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/:username/snapshots: the repository alone.
using SnapshotsRequest = RepositoryRequest;

// The body of POST /api/v1/backup/:username/forget: the target as for the listing, then the
// snapshot to forget.
struct ForgetRequest : SnapshotsRequest {
    std::string SnapshotID;

    static constexpr auto fields() {
        return std::tuple_cat(SnapshotsRequest::fields(),
                              std::tuple{requiredField("snapshot_id", &ForgetRequest::SnapshotID)});
    }
};

// The body of POST /api/v1/backup/:username/browse: the snapshot and the directory to list,
// then the target as for the listing.
struct BrowseRequest : SnapshotsRequest {
    std::string SnapshotID;
    std::string Path;

    static constexpr auto fields() {
        return std::tuple_cat(std::tuple{requiredField("snapshot_id", &BrowseRequest::SnapshotID),
                                         field("path", &BrowseRequest::Path).path()},
                              SnapshotsRequest::fields());
    }
};

}  // namespace tamrel::backup
