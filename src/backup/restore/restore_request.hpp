#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "backup/repository_request.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/:username/restore: the snapshot, the restore type and what it
// takes, then the repository.
struct RestoreRequest : RepositoryRequest {
    std::string SnapshotID;
    std::string Type;
    std::string FilePath;
    std::vector<std::string> FilePaths;
    std::vector<std::string> MailDomains;
    // Accepted without effect: "ssl" restores the whole certificate tree.
    std::vector<std::string> SSLDomains;
    std::vector<std::string> SelectedDatabases;

    static constexpr auto fields() {
        using R = RestoreRequest;
        return std::tuple_cat(
            std::tuple{requiredField("snapshot_id", &R::SnapshotID),
                       requiredField("type", &R::Type), field("file_path", &R::FilePath).path(),
                       field("file_paths", &R::FilePaths), field("mail_domains", &R::MailDomains),
                       field("ssl_domains", &R::SSLDomains),
                       field("selected_databases", &R::SelectedDatabases)},
            RepositoryRequest::fields());
    }
};

}  // namespace tamrel::backup
