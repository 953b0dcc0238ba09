#include "sitetools/screenshots/browser_account.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel::sitetools {

Result<host::UserAccount> browserAccount() {
    // Two shots at once must not both run useradd.
    static std::mutex creating;
    std::lock_guard lock(creating);
    auto account = host::lookupUserAccount(browserAccountName);
    if (!account && errorIs(account.error(), ErrorCode::notFound)) {
        exec::CheckedRun added = exec::runChecked(
            {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
             "/nonexistent", "--shell", "/usr/sbin/nologin", browserAccountName});
        if (!added.ok()) {
            return std::unexpected(
                Error::wrapping(fmt::format("useradd {}: {}: {}", browserAccountName,
                                            added.failure->text(), added.said()),
                                *added.failure));
        }
        logInfo("screenshot browser account created", {{"account", browserAccountName}});
        account = host::lookupUserAccount(browserAccountName);
    }
    if (!account) return std::unexpected(account.error());
    if (account->uid == 0 || account->gid == 0) {
        return failf("browser account {} must not be root", browserAccountName);
    }
    return account;
}

std::vector<std::string> runAsAccount(const host::UserAccount& account) {
    return {"setpriv",
            fmt::format("--reuid={}", account.uid),
            fmt::format("--regid={}", account.gid),
            "--clear-groups",
            "--no-new-privs",
            "--"};
}

bool browserSandboxUsable(const host::UserAccount& account) {
    static std::once_flag asked;
    static bool usable = false;
    std::call_once(asked, [&] {
        std::vector<std::string> argv = runAsAccount(account);
        argv.insert(argv.end(), {"unshare", "--user", "--pid", "--net", "--fork", "true"});
        usable = exec::runChecked(argv).ok();
        if (!usable) {
            logWarn(
                "screenshot browser runs without its sandbox: this host allows no "
                "unprivileged namespaces",
                {{"account", browserAccountName}});
        }
    });
    return usable;
}

}  // namespace tamrel::sitetools
