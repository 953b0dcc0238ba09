#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::backup {

// Where an S3, FTP or SFTP target keeps its repositories and the login to it, as every backup
// request and the connection test send them. A request record inherits these and puts
// `TargetFields::fields()` into its own list; the FTP port is not among them, as the requests
// differ in its type.
struct TargetFields {
    std::string S3Bucket;
    std::string S3Path;
    std::string S3Endpoint;
    std::string S3AccessKey;
    std::string S3SecretKey;
    std::string FTPHost;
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
        using R = TargetFields;
        return std::tuple{
            field("s3_bucket", &R::S3Bucket),
            field("s3_path", &R::S3Path),
            field("s3_endpoint", &R::S3Endpoint),
            field("s3_access_key", &R::S3AccessKey),
            field("s3_secret_key", &R::S3SecretKey),
            field("ftp_host", &R::FTPHost),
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
