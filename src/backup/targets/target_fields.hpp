#pragma once

#include <string>
#include <tuple>

#include "backup/targets/store_login_fields.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// Where an S3, FTP or SFTP target keeps its repositories and the login to it, as every backup
// request and the connection test send them: the store login with the FTP server's TLS settings
// and the SFTP server of an FTP target. A request record inherits these and puts
// `TargetFields::fields()` into its own list; the FTP port is not among them, as the requests
// differ in its type.
struct TargetFields : StoreLoginFields {
    std::string FTPTLS;
    bool FTPNoCheckCert = false;
    std::string SFTPHost;
    std::string SFTPPort;
    std::string SFTPUser;
    std::string SFTPPath;

    static constexpr auto fields() {
        using R = TargetFields;
        return std::tuple_cat(StoreLoginFields::fields(),
                              std::tuple{
                                  field("ftp_tls", &R::FTPTLS),
                                  field("ftp_no_check_cert", &R::FTPNoCheckCert),
                                  field("sftp_host", &R::SFTPHost),
                                  field("sftp_port", &R::SFTPPort).range(0, 65535),
                                  field("sftp_user", &R::SFTPUser),
                                  field("sftp_path", &R::SFTPPath).path(),
                              });
    }
};

}  // namespace tamrel::backup
