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

// Starts the project's link-listing FTP server (tests/support/ftp_link_server.py) as the local
// user `runAs` on a free port of 127.0.0.1, with the one login `user`/`password` rooted at `root`,
// and waits until it answers. Unlike ProFTPD, which reports a link by its target's type, it lists
// a link as a link ("name -> target"). Returns the port.
int startLinkListingFtp(const std::string& root, const std::string& user,
                        const std::string& password, const std::string& runAs);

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
