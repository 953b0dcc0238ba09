#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "ftp/master_views/master_ftp_paths.hpp"

namespace tamrel::ftp {

// The answer of a master FTP account's set-up.
struct MasterFTPAccountAnswer {
    std::string username;
    std::string homeDir;

    static constexpr auto fields() {
        using A = MasterFTPAccountAnswer;
        return std::tuple{field("username", &A::username), field("home_dir", &A::homeDir).path()};
    }
};

// Makes the master account of subscription `subId` (a checked id) with `password`, or gives the
// master account that exists the new password, and its home in the subscriptions' folder: owned
// by root and closed to others' writes for the SSH chroot (a failed change is only logged), the
// account in the SFTP group. Refusals: 409 when an account of that name is not the
// subscription's master account (it is never changed); 500 when the subscriptions' folder or the
// home cannot be made, or useradd or chpasswd fails.
Outcome<MasterFTPAccountAnswer> setUpMasterFTPAccount(const std::string& subId,
                                                      const std::string& password,
                                                      const MasterFTPPaths& paths = {});

}  // namespace tamrel::ftp
