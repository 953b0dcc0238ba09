#pragma once

#include <string>

#include "core/error/error.hpp"
#include "ftp/master_views/master_ftp_paths.hpp"

namespace tamrel::ftp {

// The Linux account of a subscription's master FTP access: subN with the home
// /var/www/subscriptions/N. Its name also fits the customers' name pattern, so the account is
// told from a customer named like it by its home, and only a master account is ever changed.

enum class MasterAccount {
    absent,   // no account of that name
    master,   // the account's home is the subscription's home
    foreign,  // an account of that name with another home (a customer, a system account)
};

// What the account `user` is for subscription `subId`, whose home lies in `root`. A failed lookup
// counts as foreign, so nothing is done to an account that could not be examined.
MasterAccount masterAccountState(const std::string& user, const std::string& subId,
                                 const std::string& root = subscriptionsRoot);

// Makes the system account `user` (useradd -r, no login shell, home `home` made). Failure:
// "useradd <user>: <why>: <stderr>".
Result<void> createMasterFTPAccount(const std::string& user, const std::string& home);

// Gives `user` the password through chpasswd's standard input. A user name or password holding a
// line feed or carriage return is refused before chpasswd runs ("user name and password must
// not contain line breaks"). Failure: "chpasswd: <why>: <stderr>".
Result<void> setLinuxPassword(const std::string& user, const std::string& password);

// Ends the account's processes and deletes the account, leaving its home to the caller. An
// account that does not exist counts as deleted. Failure: "userdel <user>: <why>: <stderr>".
Result<void> deleteMasterFTPAccount(const std::string& user);

}  // namespace tamrel::ftp
