#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/fs/temp_file.hpp"

namespace tamrel::mariadb {

// How the agent logs the MariaDB client in with an application's own database account (a CMS
// installation's, read from its configuration file), never as root: the account's name and
// password sit in a 0600 option file of root's (never on a command line), read with
// --defaults-file, so no option file of root's own (~/.my.cnf) can override them; the host's
// client settings (clientConf(), for its socket) are included ahead of the account's lines
// when present. The connection goes through the local server's socket, never to a host the
// application's file names.

// The account, and how its two values are named in error texts ("$user", "database_user").
struct AccountLogin {
    std::string_view user;
    std::string_view password;
    std::string_view userName = "user";
    std::string_view passwordName = "password";
};

// Writes the option file (a TempFile named <prefix>XXXXXX.cnf). Refuses (ErrorCode::invalidInput)
// an empty user ("no <userName>"), the user root ("<userName> root refused": the client runs as
// root, whom the server admits through its socket without a password) and a value holding a line
// break or a NUL, which could add options of its own ("line break in <name>"); nothing is written
// then.
Result<fs::TempFile> writeAccountOptionFile(std::string_view prefix, const AccountLogin& login);

// "<program> --defaults-file=<optionFile> --protocol=socket", then `args`.
std::vector<std::string> accountClientArgv(std::string_view program, const std::string& optionFile,
                                           const std::vector<std::string>& args);

// `value` in the option-file syntax's double quotes: backslashes and double quotes escaped.
std::string optionFileQuoted(std::string_view value);

}  // namespace tamrel::mariadb
