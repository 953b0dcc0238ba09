/*
 * Runs the outside tools behind the FTP accounts: openssl to turn a password into its stored form,
 * systemctl to reload ProFTPD.
 */
#include "ftp/accounts/proftpd_control.hpp"

#include "core/exec/checked_run.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::ftp {

Result<std::string> hashFTPPassword(std::string_view password) {
    if (password.find('\n') != std::string_view::npos) {
        return fail("password must not contain a line feed", ErrorCode::invalidInput);
    }
    // Standard input keeps the password out of the argument list, which other processes could
    // read.
    exec::CheckedRun hashed =
        exec::runChecked({"openssl", "passwd", "-6", "-stdin"}, {.input = std::string(password)});
    if (!hashed.ok()) {
        return std::unexpected(hashed.errorAs("openssl passwd"));
    }
    return std::string(hashed.output());
}

Result<void> reloadProFTPD() {
    return systemd::reload("proftpd").check();
}

}  // namespace tamrel::ftp
