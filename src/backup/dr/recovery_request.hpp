#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::backup::dr {

// The body of the recovery routes: the state repository's target, its password, and what to
// preview or restore.
struct RecoveryRequest {
    // "s3", "sftp" or "ftp"; anything else: a repository under BACKUP_LOCAL_PATH.
    std::string Target;
    std::string S3Endpoint;
    std::string S3Bucket;
    std::string S3Path;
    std::string S3AccessKey;
    std::string S3SecretKey;
    // sftp and ftp targets: the server reached over SFTP, its SSH port (text, "22" when empty),
    // the login and the directory of the repositories ("/backups" when empty).
    std::string FTPHost;
    std::string FTPPort;
    std::string FTPUser;
    // Accepted; no recovery operation reads it.
    std::string FTPPassword;
    std::string FTPPath;
    std::string ResticPassword;
    // Empty: "latest".
    std::string SnapshotID;
    // Panel restore: skip the check that the host is empty.
    bool Force = false;
    // 0: the panel's repository; else the node's.
    std::uint64_t NodeServerID = 0;

    static constexpr auto fields() {
        using R = RecoveryRequest;
        return std::tuple{
            requiredField("target", &R::Target),
            field("s3_endpoint", &R::S3Endpoint),
            field("s3_bucket", &R::S3Bucket),
            field("s3_path", &R::S3Path),
            field("s3_access_key", &R::S3AccessKey),
            field("s3_secret_key", &R::S3SecretKey),
            field("ftp_host", &R::FTPHost),
            field("ftp_port", &R::FTPPort),
            field("ftp_user", &R::FTPUser),
            field("ftp_password", &R::FTPPassword),
            field("ftp_path", &R::FTPPath),
            requiredField("restic_password", &R::ResticPassword),
            field("snapshot_id", &R::SnapshotID),
            field("force", &R::Force),
            field("node_server_id", &R::NodeServerID),
        };
    }
};

}  // namespace tamrel::backup::dr
