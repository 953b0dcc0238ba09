/*
 * The sandbox question is settled by trying: unshare is started as the account, and only a
 * successful run counts as yes.
 */
#include "sitetools/screenshots/browser_account.hpp"

#include <mutex>

#include "core/exec/checked_run.hpp"
#include "core/host/system_account.hpp"
#include "core/log/log.hpp"

namespace tamrel::sitetools {

Result<host::UserAccount> browserAccount() {
    return host::ensureSystemAccount(browserAccountName);
}

bool browserSandboxUsable(const host::UserAccount& account) {
    static std::once_flag asked;
    static bool usable = false;
    // Concurrent callers wait here until the first has its answer, which then holds for later
    // calls whatever account they pass.
    std::call_once(asked, [&] {
        std::vector<std::string> argv = runAsAccount(account);
        // Run as the account, since root may create namespaces where others may not.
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
