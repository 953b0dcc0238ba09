#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::backup {

// The S3 bucket and login and the FTP or SFTP server login under which every request that names a
// remote repository sends it: the backup, restore and snapshot requests, the connection test and
// the recovery requests. A request record inherits these and puts `StoreLoginFields::fields()` into
// its own list; the FTP port is not among them, as the requests differ in its type.
struct StoreLoginFields {
    std::string S3Bucket;
    std::string S3Path;
    std::string S3Endpoint;
    std::string S3AccessKey;
    std::string S3SecretKey;
    std::string FTPHost;
    std::string FTPUser;
    std::string FTPPassword;
    std::string FTPPath;

    static constexpr auto fields() {
        using R = StoreLoginFields;
        return std::tuple{
            field("s3_bucket", &R::S3Bucket),
            field("s3_path", &R::S3Path).path(),
            field("s3_endpoint", &R::S3Endpoint),
            field("s3_access_key", &R::S3AccessKey),
            field("s3_secret_key", &R::S3SecretKey),
            field("ftp_host", &R::FTPHost),
            field("ftp_user", &R::FTPUser),
            field("ftp_password", &R::FTPPassword).password(),
            field("ftp_path", &R::FTPPath).path(),
        };
    }
};

}  // namespace tamrel::backup
