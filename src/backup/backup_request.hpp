#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/run and POST /api/v1/backup/start: what to save and the whole
// description of the target, the repository password included. The agent keeps no target
// settings of its own.
struct RunBackupRequest {
    std::string Scope;
    std::vector<std::string> Usernames;
    std::vector<std::string> Databases;
    std::vector<std::string> PostgresDatabases;
    std::vector<std::string> MailDomains;
    std::vector<std::string> SSLDomains;
    std::string LinuxUsername;
    std::uint64_t CustomerID = 0;
    std::int64_t Retention = 0;
    std::string Target;
    std::string S3Bucket;
    std::string S3Path;
    std::string S3Endpoint;
    std::string S3AccessKey;
    std::string S3SecretKey;
    std::string SFTPHost;
    std::string SFTPPort;
    std::string SFTPUser;
    std::string SFTPPath;
    std::string FTPHost;
    std::int64_t FTPPort = 0;
    std::string FTPUser;
    std::string FTPPassword;
    std::string FTPPath;
    std::string FTPTLS;
    bool FTPNoCheckCert = false;
    std::string ResticPassword;
    bool IncludePanelState = false;
    bool IncludeNodeState = false;
    std::uint64_t NodeServerID = 0;

    static constexpr auto fields() {
        using R = RunBackupRequest;
        return std::tuple{
            requiredField("scope", &R::Scope),
            field("usernames", &R::Usernames),
            field("databases", &R::Databases),
            field("postgres_databases", &R::PostgresDatabases),
            field("mail_domains", &R::MailDomains),
            field("ssl_domains", &R::SSLDomains),
            field("linux_username", &R::LinuxUsername),
            field("customer_id", &R::CustomerID),
            field("retention", &R::Retention),
            requiredField("target", &R::Target),
            field("s3_bucket", &R::S3Bucket),
            field("s3_path", &R::S3Path),
            field("s3_endpoint", &R::S3Endpoint),
            field("s3_access_key", &R::S3AccessKey),
            field("s3_secret_key", &R::S3SecretKey),
            field("sftp_host", &R::SFTPHost),
            field("sftp_port", &R::SFTPPort),
            field("sftp_user", &R::SFTPUser),
            field("sftp_path", &R::SFTPPath),
            field("ftp_host", &R::FTPHost),
            field("ftp_port", &R::FTPPort),
            field("ftp_user", &R::FTPUser),
            field("ftp_password", &R::FTPPassword),
            field("ftp_path", &R::FTPPath),
            field("ftp_tls", &R::FTPTLS),
            field("ftp_no_check_cert", &R::FTPNoCheckCert),
            requiredField("restic_password", &R::ResticPassword),
            field("include_panel_state", &R::IncludePanelState),
            field("include_node_state", &R::IncludeNodeState),
            field("node_server_id", &R::NodeServerID),
        };
    }
};

}  // namespace tamrel::backup
