/*
 * Classifies, creates, gives a password to and deletes one Linux account by running the system's
 * account tools. The home recorded for the account decides whose it is, so a caller asks for the
 * state first: the functions that change an account do not test it themselves. A useradd, chpasswd
 * or userdel that fails comes back as an error carrying the command's own report.
 */
#include "ftp/master/master_ftp_account.hpp"

#include "core/exec/checked_run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/host/user_account.hpp"
#include "core/wait/wait_until.hpp"
#include "ftp/master_views/master_ftp_views.hpp"

namespace tamrel::ftp {

MasterAccount masterAccountState(const std::string& user, const std::string& subId,
                                 const std::string& root) {
    auto account = host::lookupUserAccount(user);
    if (!account) {
        return errorIs(account.error(), ErrorCode::notFound) ? MasterAccount::absent
                                                             : MasterAccount::foreign;
    }
    // The name alone proves nothing, so an account counts as master only when its cleaned home
    // equals the one derived from subId and root.
    return fs::cleanPath(account->home) == masterFTPHome(subId, root) ? MasterAccount::master
                                                                      : MasterAccount::foreign;
}

Result<void> createMasterFTPAccount(const std::string& user, const std::string& home) {
    exec::CheckedRun made =
        exec::runChecked({"useradd", "-r", "-s", "/bin/false", "-m", "-d", home, "--", user});
    if (!made.ok()) {
        return std::unexpected(made.errorAs(fmt::format("useradd {}", user)));
    }
    return {};
}

Result<void> setLinuxPassword(const std::string& user, const std::string& password) {
    // chpasswd reads one user:password record per line, so a line break inside either value would
    // start a second record and could set another account's password.
    if (user.find_first_of("\r\n") != std::string::npos ||
        password.find_first_of("\r\n") != std::string::npos) {
        return fail("user name and password must not contain line breaks", ErrorCode::invalidInput);
    }
    exec::CheckedRun set = exec::runChecked({"chpasswd"}, {.input = user + ":" + password + "\n"});
    if (!set.ok()) return std::unexpected(set.errorAs("chpasswd"));
    return {};
}

Result<void> deleteMasterFTPAccount(const std::string& user) {
    (void)exec::runChecked({"pkill", "-9", "-u", user});
    // pgrep exits 1 once no process of the user is left.
    wait::until(std::chrono::seconds(10), [&] {
        return exec::runChecked({"pgrep", "-u", user}).result.exitCode == 1;
    });
    // The outcome of the wait is not looked at: if processes outlast the ten seconds, userdel
    // still runs and its own error tells the caller.
    exec::CheckedRun deleted = exec::runChecked({"userdel", "--", user});
    // An account that is already gone is recognised by userdel's message, so deleting twice ends
    // in success.
    if (!deleted.ok() && deleted.said().find("does not exist") == std::string_view::npos) {
        return std::unexpected(deleted.errorAs(fmt::format("userdel {}", user)));
    }
    return {};
}

}  // namespace tamrel::ftp
