/*
 * Finds or creates a lasting system account and builds the command prefix that runs a program
 * under it. Only a lookup that ends in notFound leads to useradd; any other lookup error is
 * returned, so an unreadable user database does not cause an account to be made.
 */
#include "core/host/system_account.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel::host {

Result<UserAccount> ensureSystemAccount(const std::string& name) {
    // Two callers at once must not both run useradd.
    static std::mutex creating;
    // The lock covers the lookup too: a second caller waits and then finds the account the first
    // one made.
    std::lock_guard lock(creating);
    auto account = lookupUserAccount(name);
    if (!account && errorIs(account.error(), ErrorCode::notFound)) {
        exec::CheckedRun added =
            exec::runChecked({"useradd", "--system", "--user-group", "--no-create-home",
                              "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", name});
        if (!added.ok()) {
            return std::unexpected(added.errorAs(fmt::format("useradd {}", name)));
        }
        logInfo("system account created", {{"account", name}});
        account = lookupUserAccount(name);
    }
    if (!account) return std::unexpected(account.error());
    // Checked for accounts that already existed as well, since a name says nothing about its ids.
    if (account->uid == 0 || account->gid == 0) {
        return failf("account {} must not be root", name);
    }
    return account;
}

// The final "--" ends setpriv's own options, so the program and its flags can simply be appended.
std::vector<std::string> runAsAccount(const UserAccount& account) {
    return {"setpriv",
            fmt::format("--reuid={}", account.uid),
            fmt::format("--regid={}", account.gid),
            "--clear-groups",
            "--no-new-privs",
            "--"};
}

}  // namespace tamrel::host
