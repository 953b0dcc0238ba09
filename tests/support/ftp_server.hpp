#pragma once

#include <string>

namespace tamrel::test {

// ProFTPD as the agent's start-up run sets it up: the agent's user file (made empty when missing)
// as the user database,
// every account locked into its home, accounts without a login shell admitted, and the host name
// resolvable (ProFTPD's own test needs it). Started through the sandbox's systemctl, which runs
// the real daemon on port 21.
void startProftpd();

// A customer as site creation leaves it: the home /var/www/customers/<user> (the customer's,
// group www-data, mode 0710) with public_html (the customer's) and logs (root's, the customer's
// group, mode 0750).
void addFtpCustomer(const std::string& user);

struct FtpResult {
    int status = -1;  // curl's exit status
    std::string output;
};

// Runs curl against the local ProFTPD as `user` with `password`: `path` below the account's
// root ("/" lists it), `curlOptions` put before the URL (such as "-T file" to upload, or
// "--ssl-reqd -k" for FTP over TLS).
FtpResult ftpCurl(const std::string& user, const std::string& password, const std::string& path,
                  const std::string& curlOptions = "");

}  // namespace tamrel::test
