/*
 * Sets up FTP for host tests in two ways: the installed ProFTPD with customer accounts, and a
 * separate Python server on a free port. ftpCurl names no port in its URL, so it reaches a server
 * on the default FTP port, not one from startLinkListingFtp.
 */
#include "support/ftp_server.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/wait/wait_until.hpp"
#include "host_paths.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

void startProftpd() {
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the server starts.
    std::ofstream("/etc/proftpd/conf.d/tamrel-accounts.conf")
        << "AuthUserFile /etc/proftpd/ftpd.passwd\n"
           "DefaultRoot ~\n"
           "RequireValidShell off\n";
    // An existing user file is kept, so logins added earlier survive.
    shell("test -e /etc/proftpd/ftpd.passwd || install -m 0640 /dev/null /etc/proftpd/ftpd.passwd");
    // The machine's own name must resolve when ProFTPD starts; the grep avoids a second entry.
    shell("grep -qw \"$(hostname)\" /etc/hosts || echo \"127.0.1.1 $(hostname)\" >> /etc/hosts");
    shell("systemctl start proftpd");
}

void addFtpCustomer(const std::string& user) {
    // Mode 0710 lets the www-data group pass through the home to public_html without listing the
    // home itself.
    shell(fmt::format(
        "mkdir -p /var/www/customers && useradd -r -U -s /bin/false -m -d /var/www/customers/{0} "
        "{0} && chown {0}:www-data /var/www/customers/{0} && chmod 0710 /var/www/customers/{0} "
        "&& install -d -o {0} -g {0} /var/www/customers/{0}/public_html "
        "&& install -d -m 0750 -o root -g {0} /var/www/customers/{0}/logs",
        user));
}

int startLinkListingFtp(const std::string& root, const std::string& user,
                        const std::string& password, const std::string& runAs) {
    using namespace std::chrono_literals;
    int port = freePort();
    shell(
        fmt::format("runuser -u {} -- /usr/bin/python3 {}/tests/support/ftp_link_server.py {} {} "
                    "{} {} >/tmp/ftp-link-server-{}.log 2>&1 &",
                    runAs, sourceDirPath, port, root, user, password, port));
    // The probe logs in and lists the root, so success proves the credentials work as well as the
    // port.
    bool up = wait::until(30s, [&] {
        return runShell(fmt::format("curl -s -o /dev/null --user '{}:{}' ftp://127.0.0.1:{}/", user,
                                    password, port))
                   .status == 0;
    });
    // An ASSERT macro cannot be used in a function that returns a value, so a failed start throws.
    if (!up)
        throw std::runtime_error(fmt::format("the FTP server on port {} never answered", port));
    return port;
}

FtpResult ftpCurl(const std::string& user, const std::string& password, const std::string& path,
                  const std::string& curlOptions) {
    CommandResult r =
        runShell(fmt::format("curl -sS --max-time 60 --user '{}:{}' {} 'ftp://127.0.0.1{}' 2>&1",
                             user, password, curlOptions, path));
    return {r.status, r.output};
}

}  // namespace tamrel::test
