#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/:username/snapshots: the whole description of the target and
// the repository password, as a backup request carries them.
struct SnapshotsRequest {
    std::uint64_t CustomerID = 0;
    bool IncludePanelState = false;
    bool IncludeNodeState = false;
    std::uint64_t NodeServerID = 0;
    std::string Target;
    std::string ResticPassword;
    std::string S3Bucket;
    std::string S3Path;
    std::string S3Endpoint;
    std::string S3AccessKey;
    std::string S3SecretKey;
    std::string FTPHost;
    std::int64_t FTPPort = 0;
    std::string FTPUser;
    std::string FTPPassword;
    std::string FTPPath;
    std::string FTPTLS;
    bool FTPNoCheckCert = false;
    std::string SFTPHost;
    std::string SFTPPort;
    std::string SFTPUser;
    std::string SFTPPath;

    static constexpr auto fields() {
        using R = SnapshotsRequest;
        return std::tuple{
            field("customer_id", &R::CustomerID),
            field("include_panel_state", &R::IncludePanelState),
            field("include_node_state", &R::IncludeNodeState),
            field("node_server_id", &R::NodeServerID),
            requiredField("target", &R::Target),
            requiredField("restic_password", &R::ResticPassword),
            field("s3_bucket", &R::S3Bucket),
            field("s3_path", &R::S3Path),
            field("s3_endpoint", &R::S3Endpoint),
            field("s3_access_key", &R::S3AccessKey),
            field("s3_secret_key", &R::S3SecretKey),
            field("ftp_host", &R::FTPHost),
            field("ftp_port", &R::FTPPort),
            field("ftp_user", &R::FTPUser),
            field("ftp_password", &R::FTPPassword),
            field("ftp_path", &R::FTPPath),
            field("ftp_tls", &R::FTPTLS),
            field("ftp_no_check_cert", &R::FTPNoCheckCert),
            field("sftp_host", &R::SFTPHost),
            field("sftp_port", &R::SFTPPort),
            field("sftp_user", &R::SFTPUser),
            field("sftp_path", &R::SFTPPath),
        };
    }
};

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
                                         field("path", &BrowseRequest::Path)},
                              SnapshotsRequest::fields());
    }
};

}  // namespace tamrel::backup
