#include "core/exec/customer_run.hpp"

#include <algorithm>
#include <string_view>

#include "core/exec/customer_env.hpp"
#include "core/host/user_account.hpp"
#include "core/systemd/customer_slice_name.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::exec {

namespace {

// The soft limit systemd gives a service: the agent's own, far higher one is for its connections
// and must not pass to customer code. The hard limit stays the agent's, below systemd's default.
constexpr std::string_view serviceOpenFiles = "--nofile=1024:";

// The account's own variables, then the caller's, a caller's entry replacing the account's.
std::vector<std::string> environmentFor(const host::UserAccount& account,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (std::string entry :
         {"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name}) {
        bool replaced = std::ranges::any_of(extra, [&](const std::string& x) {
            return environmentName(x) == environmentName(entry);
        });
        if (!replaced) env.push_back(std::move(entry));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return customerEnvironment(env);
}

}  // namespace

Result<RunResult> runAsCustomer(const CustomerCommand& command,
                                const std::vector<std::string>& argv, RunOptions options) {
    auto account = host::lookupUserAccount(command.user);
    if (!account) return wrap("lookup user " + command.user, account.error());
    if (account->uid == 0) return fail("run as customer: root refused", ErrorCode::invalidInput);

    std::string scope = "tamrel-cmd-" + text::randomHex(8) + ".scope";
    // systemd-run moves itself into the new scope before it executes the rest, so nothing of the
    // command ever runs outside it. The limits are set while still root; env enters the
    // directory only after setpriv has dropped to the customer.
    std::vector<std::string> full{"systemd-run",
                                  "--scope",
                                  "--quiet",
                                  "--collect",
                                  "--unit=" + scope,
                                  "--slice=" + systemd::customerSliceName(account->name),
                                  "--",
                                  "/usr/bin/prlimit",
                                  std::string(serviceOpenFiles),
                                  "--",
                                  "/usr/bin/setpriv",
                                  "--reuid=" + std::to_string(account->uid),
                                  "--regid=" + std::to_string(account->gid),
                                  "--init-groups",
                                  "--",
                                  "/usr/bin/env",
                                  "-C",
                                  command.workDir.empty() ? account->home : command.workDir};
    full.insert(full.end(), argv.begin(), argv.end());
    options.env = environmentFor(*account, command.env);
    options.workDir.clear();

    auto ran = run(full, options);
    // A child that left the process group (setsid, a daemon) is still in the scope.
    if (!command.keepDetached) (void)systemd::killAll(scope);
    return ran;
}

}  // namespace tamrel::exec
