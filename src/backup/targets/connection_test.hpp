#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/test: one target as the panel is about to save it. Unlike the
// other backup requests, ftp_port is a text.
struct TestConnectionRequest {
    std::string Target;
    std::string S3Endpoint;
    std::string S3Bucket;
    std::string S3AccessKey;
    std::string S3SecretKey;
    std::string S3Path;
    std::string FTPHost;
    std::string FTPPort;
    std::string FTPUser;
    std::string FTPPassword;
    std::string FTPPath;
    std::string FTPTLS;
    bool FTPNoCheckCert = false;
    std::string SFTPHost;
    std::string SFTPPort;
    std::string SFTPUser;
    std::string SFTPPath;
    std::string LocalPath;

    static constexpr auto fields() {
        using R = TestConnectionRequest;
        return std::tuple{
            requiredField("target", &R::Target),
            field("s3_endpoint", &R::S3Endpoint),
            field("s3_bucket", &R::S3Bucket),
            field("s3_access_key", &R::S3AccessKey),
            field("s3_secret_key", &R::S3SecretKey),
            field("s3_path", &R::S3Path),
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
            field("local_path", &R::LocalPath),
        };
    }
};

// The verdict on a target: the answer's status, its "error" (none on success) and its German
// message.
struct ConnectionTestOutcome {
    int status = 200;
    std::optional<std::string> error;
    std::string message;
};

// Tries the target for real. S3 and SFTP: opens, or creates, the restic repository
// "_tamrel_connection_test" where the target keeps its repositories, with the password of the
// setting BACKUP_TEST_REPO_PASSWORD (the SFTP host's client block written first); these restic
// runs are not bound to `stop`. FTP: installs lftp when missing, logs in, makes the backup
// directory and lists it, bound to `stop`; the password reaches lftp only through its
// environment. Local: makes the directory (local_path, else BACKUP_LOCAL_PATH) with its parents,
// mode 0750, and writes nothing into it.
ConnectionTestOutcome testBackupTarget(const Config& cfg, const TestConnectionRequest& request,
                                       std::stop_token stop);

}  // namespace tamrel::backup
