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

}  // namespace tamrel::backup
