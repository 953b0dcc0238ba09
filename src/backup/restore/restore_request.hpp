#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/:username/restore: the snapshot, the restore type and what it
// takes, and the whole description of the target with the repository password.
struct RestoreRequest {
    bool IncludePanelState = false;
    bool IncludeNodeState = false;
    std::uint64_t NodeServerID = 0;
    std::string SnapshotID;
    std::string Type;
    std::string FilePath;
    std::vector<std::string> FilePaths;
    std::vector<std::string> MailDomains;
    // Accepted without effect: "ssl" restores the whole certificate tree.
    std::vector<std::string> SSLDomains;
    std::vector<std::string> SelectedDatabases;
    std::string Target;
    std::uint64_t CustomerID = 0;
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
        using R = RestoreRequest;
        return std::tuple{
            field("include_panel_state", &R::IncludePanelState),
            field("include_node_state", &R::IncludeNodeState),
            field("node_server_id", &R::NodeServerID),
            requiredField("snapshot_id", &R::SnapshotID),
            requiredField("type", &R::Type),
            field("file_path", &R::FilePath),
            field("file_paths", &R::FilePaths),
            field("mail_domains", &R::MailDomains),
            field("ssl_domains", &R::SSLDomains),
            field("selected_databases", &R::SelectedDatabases),
            requiredField("target", &R::Target),
            field("customer_id", &R::CustomerID),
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

}  // namespace tamrel::backup
