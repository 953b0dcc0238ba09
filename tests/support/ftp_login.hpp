#pragma once

#include <pwd.h>

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/host_tools.hpp"

namespace tamrel::test {

// An FTP login of the local ProFTPD (startProftpd) for the customer `owner` (addFtpCustomer),
// locked into the customer's public_html, written straight into ProFTPD's user file. The login
// name may hold any character but ":" and a line break; the password only letters and digits.
inline void addFtpLogin(const std::string& login, const std::string& password,
                        const std::string& owner) {
    const passwd* pw = ::getpwnam(owner.c_str());
    ASSERT_NE(pw, nullptr) << owner;
    CommandResult hash = runShell("openssl passwd -6 " + password);
    ASSERT_EQ(hash.status, 0) << hash.output;
    std::ofstream("/etc/proftpd/ftpd.passwd", std::ios::app) << fmt::format(
        "{}:{}:{}:{}::/var/www/customers/{}/public_html:/bin/false\n", login,
        hash.output.substr(0, hash.output.find('\n')), pw->pw_uid, pw->pw_gid, owner);
}

}  // namespace tamrel::test
