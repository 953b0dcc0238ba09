#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "backup/repo_target.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The fields with which every backup, restore and snapshot request describes its repository:
// whose it is, the target and its login, and the repository password. The agent keeps no target
// settings of its own. A request record inherits them and lists its own fields ahead of
// `RepositoryRequest::fields()`.
struct RepositoryRequest {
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
        using R = RepositoryRequest;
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
