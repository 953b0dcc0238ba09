#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "backup/repo_target.hpp"
#include "backup/targets/target_fields.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The fields with which every backup, restore and snapshot request describes its repository:
// whose it is, the target and its login, and the repository password. The agent keeps no target
// settings of its own. A request record inherits them and lists its own fields ahead of
// `RepositoryRequest::fields()`.
struct RepositoryRequest : TargetFields {
    std::uint64_t CustomerID = 0;
    bool IncludePanelState = false;
    bool IncludeNodeState = false;
    std::uint64_t NodeServerID = 0;
    std::string Target;
    std::string ResticPassword;
    std::int64_t FTPPort = 0;

    static constexpr auto fields() {
        using R = RepositoryRequest;
        return std::tuple_cat(
            std::tuple{
                field("customer_id", &R::CustomerID),
                field("include_panel_state", &R::IncludePanelState),
                field("include_node_state", &R::IncludeNodeState),
                field("node_server_id", &R::NodeServerID),
                requiredField("target", &R::Target),
                requiredField("restic_password", &R::ResticPassword).password(),
            },
            TargetFields::fields(), std::tuple{field("ftp_port", &R::FTPPort).atMost(65535)});
    }

    // What restic's address and environment are made of.
    RepoTarget repoTarget() const {
        return {.target = Target,
                .s3Bucket = S3Bucket,
                .s3Path = S3Path,
                .s3Endpoint = S3Endpoint,
                .s3AccessKey = S3AccessKey,
                .s3SecretKey = S3SecretKey,
                .sftpHost = SFTPHost,
                .sftpUser = SFTPUser,
                .sftpPath = SFTPPath,
                .resticPassword = ResticPassword,
                .customerID = CustomerID,
                .includePanelState = IncludePanelState,
                .includeNodeState = IncludeNodeState,
                .nodeServerID = NodeServerID};
    }
};

}  // namespace tamrel::backup
