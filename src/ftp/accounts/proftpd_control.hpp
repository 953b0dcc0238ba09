#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::ftp {

// The SHA-512 crypt string of `password` ("$6$<salt>$<hash>") from "openssl passwd -6 -stdin",
// the password given on standard input as it stands. A password holding a line feed is refused
// before the tool runs ("password must not contain a line feed"), since the tool would take only
// its first line. Failure: "openssl passwd: <why>: <what openssl said>".
Result<std::string> hashFTPPassword(std::string_view password);

// "systemctl reload proftpd": ProFTPD rereads its configuration. Failure:
// "systemctl reload proftpd: <why>: <what systemctl said>".
Result<void> reloadProFTPD();

}  // namespace tamrel::ftp
