/*
 * Prepares a customer account for rootless podman, runs podman as that customer and tidies up
 * before the account goes. The uid from the account lookup leads to /run/user/<uid>, which setup
 * waits for and podman gets as XDG_RUNTIME_DIR. Setup therefore comes before the first podman
 * call. Cleanup goes the other way round: containers first, lingering last, because ending it can
 * take the user instance and its runtime directory away.
 */
#include "runtimes/containers/container_user.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/customer/subid.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_run.hpp"
#include "core/exec/run.hpp"
#include "core/host/host_paths.hpp"
#include "core/host/user_account.hpp"
#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"

namespace tamrel::runtimes {

namespace {

using namespace std::chrono_literals;

constexpr auto runtimeDirTimeout = 5s;

bool pathExists(const std::string& path) {
    // stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot
    // be examined.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string runtimeDir(uid_t uid) {
    return "/run/user/" + std::to_string(uid);
}

Result<host::UserAccount> lookupUser(const std::string& user) {
    auto account = host::lookupUserAccount(user);
    if (!account) return wrap("lookup user " + user, account.error());
    return account;
}

}  // namespace

Result<exec::RunResult> podmanAsCustomer(const std::string& user,
                                         const std::vector<std::string>& args,
                                         exec::RunOptions options) {
    // The lookup is needed for the uid in the runtime directory's path; for uid 1001 podman gets
    // XDG_RUNTIME_DIR=/run/user/1001.
    auto account = lookupUser(user);
    if (!account) return std::unexpected(account.error());
    std::vector<std::string> argv{"podman"};
    argv.insert(argv.end(), args.begin(), args.end());
    return exec::runAsCustomer({.user = user,
                                .env = {"XDG_RUNTIME_DIR=" + runtimeDir(account->uid)},
                                .keepDetached = true},
                               argv, std::move(options));
}

Result<void> ensureContainerUser(const std::string& user) {
    // Looked up first, so that an unknown name is not given subordinate ids.
    auto account = lookupUser(user);
    if (!account) return std::unexpected(account.error());
    if (auto ok = ensureSubIDs(user); !ok) return wrap("subid", ok.error());
    exec::CheckedRun linger =
        exec::runChecked({"loginctl", "enable-linger", user}, {.capture = exec::Capture::combined});
    if (!linger.ok()) {
        return std::unexpected(linger.errorAs("enable-linger"));
    }
    std::string dir = runtimeDir(account->uid);
    // enable-linger makes systemd start the user's instance, and the runtime directory may appear
    // only after loginctl has returned, hence the wait.
    if (!wait::forPath(dir, runtimeDirTimeout)) return failf("timed out waiting for {}", dir);
    return {};
}

void cleanupContainerUser(const std::string& user) {
    if (!host::lookupUserAccount(user)) return;
    if (exec::lookPath("podman").has_value()) {
        // The name filter is anchored at the start only: for user "web1" it finds both
        // "tamrel-web1" and "tamrel-web1-db". If the listing fails, no container is removed, but
        // lingering is still ended.
        auto listed = podmanAsCustomer(
            user, {"ps", "-a", "--filter", "name=^tamrel-" + user, "--format", "{{.Names}}"}, {});
        if (listed && listed->ok()) {
            // A view into listed->out, which must stay alive and unchanged during the loop. Each
            // round cuts off one name: "a\nb\n" gives "a", then "b", then nothing is left after
            // trimming.
            std::string_view names = listed->out;
            while (!(names = text::trimSpace(names)).empty()) {
                size_t end = names.find_first_of(" \t\r\n\v\f");
                std::string name(names.substr(0, end));
                names = end == std::string_view::npos ? std::string_view() : names.substr(end);
                (void)podmanAsCustomer(user, {"rm", "-f", name}, {.capture = exec::Capture::none});
            }
        }
    }
    (void)exec::runChecked({"loginctl", "disable-linger", user}, {.capture = exec::Capture::none});
}

std::string defaultSeccompProfile() {
    for (const char* path : {"/usr/share/containers/seccomp.json", host::containersSeccompPath}) {
        if (pathExists(path)) return path;
    }
    return {};
}

}  // namespace tamrel::runtimes
