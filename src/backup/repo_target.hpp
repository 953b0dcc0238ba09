#pragma once

#include <cstdint>
#include <string>

namespace tamrel::backup {

// The fields of a request that choose a repository and open it: every backup, restore and
// snapshot request carries them under the same JSON names.
struct RepoTarget {
    std::string target;
    std::string s3Bucket;
    std::string s3Path;
    std::string s3Endpoint;
    std::string s3AccessKey;
    std::string s3SecretKey;
    std::string sftpHost;
    std::string sftpUser;
    std::string sftpPath;
    std::string resticPassword;
    std::uint64_t customerID = 0;
    bool includePanelState = false;
    bool includeNodeState = false;
    std::uint64_t nodeServerID = 0;
};

// The repository fields of a request record that has them under their usual member names.
template <class Request>
RepoTarget repoTargetOf(const Request& request) {
    return {.target = request.Target,
            .s3Bucket = request.S3Bucket,
            .s3Path = request.S3Path,
            .s3Endpoint = request.S3Endpoint,
            .s3AccessKey = request.S3AccessKey,
            .s3SecretKey = request.S3SecretKey,
            .sftpHost = request.SFTPHost,
            .sftpUser = request.SFTPUser,
            .sftpPath = request.SFTPPath,
            .resticPassword = request.ResticPassword,
            .customerID = request.CustomerID,
            .includePanelState = request.IncludePanelState,
            .includeNodeState = request.IncludeNodeState,
            .nodeServerID = request.NodeServerID};
}

}  // namespace tamrel::backup
