#pragma once

#include <cstdint>
#include <string>

namespace tamrel::backup {

// The FTP fields every backup request carries, handed to the staging operations as one value.
struct RestoreLikeFTP {
    std::string ftpHost;
    bool ftpNoCheckCert = false;
    std::string ftpPassword;
    // Base directory below the login's directory; see ftpBaseDir.
    std::string ftpPath;
    // 0 or less: 21.
    std::int64_t ftpPort = 0;
    // "none" or "plain": unencrypted; "implicit": TLS from the first byte; else explicit FTPS.
    std::string ftpTLS;
    std::string ftpUser;
};

// The FTP fields of a request record that has them under their JSON names (the backup, restore,
// snapshot and browse requests).
template <class Request>
RestoreLikeFTP restoreLikeFTP(const Request& request) {
    return {.ftpHost = request.FTPHost,
            .ftpNoCheckCert = request.FTPNoCheckCert,
            .ftpPassword = request.FTPPassword,
            .ftpPath = request.FTPPath,
            .ftpPort = request.FTPPort,
            .ftpTLS = request.FTPTLS,
            .ftpUser = request.FTPUser};
}

}  // namespace tamrel::backup
