/*
 * Gives one run of a program a throwaway system account with its own home directory, and clears
 * away those an earlier process left. create() makes the directory, then the account, then hands
 * the directory to the account; from the moment the object holds them, its destructor undoes both.
 * Here useradd and userdel take turns under one mutex. Leftovers are recognised by the shape of
 * their names alone, so the naming in create() and the test in isRunAccountName() have to change
 * together.
 */
#include "core/host/run_account.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/host/system_account.hpp"
#include "core/log/log.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"

namespace tamrel::host {

namespace {

constexpr size_t runAccountHexBytes = 6;

// An empty TMPDIR counts as unset; otherwise the search for leftover directories would begin at
// the root directory.
std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// With the prefix "run-", "run-0123456789ab" matches but "run-backup" does not. The exact length
// and the lower-case digits matter because removeLeftoverRunAccounts() kills the processes of a
// matching account and deletes it.
bool isRunAccountName(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) && name.size() == prefix.size() + 2 * runAccountHexBytes &&
           name.substr(prefix.size()).find_first_not_of("0123456789abcdef") ==
               std::string_view::npos;
}

// Runs of the account tools one at a time: two at once may find the user database locked.
std::mutex& accountToolsMutex() {
    static std::mutex mu;
    return mu;
}

Result<void> deleteAccount(const std::string& name) {
    std::lock_guard lock(accountToolsMutex());
    exec::CheckedRun removed = exec::runChecked({"userdel", name});
    if (!removed.ok()) return std::unexpected(removed.errorAs(fmt::format("userdel {}", name)));
    return {};
}

}  // namespace

// home is optional so that the destructor can end the directory at a moment of its choosing,
// before the account goes.
struct RunAccount::State {
    std::string name;
    UserAccount account;
    std::optional<fs::TempDir> home;
};

RunAccount::RunAccount(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving leaves state_ null in the source, whose destructor then does nothing, so the account is
// deleted once.
RunAccount::RunAccount(RunAccount&&) noexcept = default;

Result<RunAccount> RunAccount::create(std::string_view prefix) {
    const std::string name = std::string(prefix) + text::randomHex(runAccountHexBytes);
    // The directory comes first because useradd is given its path. The dash after the name is
    // where the leftover search later cuts the directory's name.
    auto home = fs::TempDir::create(name + "-");
    if (!home) return std::unexpected(home.error());
    std::unique_lock tools(accountToolsMutex());
    exec::CheckedRun added =
        exec::runChecked({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                          home->path(), "--shell", "/usr/sbin/nologin", name});
    // The mutex has to be free before `made` exists: when a later step fails, the destructor of
    // `made` calls deleteAccount(), which locks the same mutex and would wait for ever.
    tools.unlock();
    if (!added.ok()) return std::unexpected(added.errorAs(fmt::format("useradd {}", name)));
    auto state = std::make_unique<State>();
    state->name = name;
    state->home.emplace(std::move(*home));
    RunAccount made(std::move(state));  // from here on the account goes with the object
    // A failure from here on destroys `made` on return, which deletes the new account again.
    auto account = lookupUserAccount(name);
    if (!account) return std::unexpected(account.error());
    if (account->uid == 0 || account->gid == 0) return failf("account {} must not be root", name);
    made.state_->account = std::move(*account);
    // Made by root under a random name in a sticky directory: nobody else can have put
    // anything in its place.
    fs::UniqueFd dir(::open(made.home().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || ::fchown(dir.get(), made.account().uid, made.account().gid) != 0) {
        return std::unexpected(fs::sysError("chown", made.home(), errno));
    }
    return made;
}

// The directory goes before the account, so that no files stay behind under a uid that userdel has
// freed for another account.
RunAccount::~RunAccount() {
    if (!state_) return;
    state_->home.reset();
    if (auto removed = deleteAccount(state_->name); !removed) {
        logError("run account could not be removed",
                 {{"account", state_->name}, {"error", removed.error()}});
    }
}

// Like home(), writeSecret() and runAs(), this needs an object that has not been moved from, as
// state_ is followed without a check.
const UserAccount& RunAccount::account() const {
    return state_->account;
}
const std::string& RunAccount::home() const {
    return state_->home->path();
}

Result<std::string> RunAccount::writeSecret(std::string_view name, std::string_view secret) const {
    const std::string path = home() + "/" + std::string(name);
    // O_EXCL makes a second secret of the same name fail instead of overwriting the first.
    fs::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fs::sysError("create", path, errno));
    // The owner changes while the file is still empty, so a failed chown leaves no secret in it.
    if (::fchown(fd.get(), account().uid, account().gid) != 0) {
        return std::unexpected(fs::sysError("chown", path, errno));
    }
    if (auto written = fs::writeAll(fd.get(), secret, path); !written) {
        return std::unexpected(written.error());
    }
    return path;
}

std::vector<std::string> RunAccount::runAs() const {
    return runAsAccount(account());
}

Result<std::size_t> removeLeftoverRunAccounts(std::string_view prefix) {
    auto passwd = fs::readFile("/etc/passwd");
    if (!passwd) return std::unexpected(passwd.error());
    std::size_t removed = 0;
    for (std::string_view line : text::splitOn(*passwd, '\n')) {
        const std::string name(line.substr(0, line.find(':')));
        if (!isRunAccountName(name, prefix)) continue;
        // The uid is needed for pkill, whose result is dropped because it also exits non-zero when
        // no process matched.
        auto account = lookupUserAccount(name);
        if (!account) return std::unexpected(account.error());
        // A run the earlier process started may still go on: it ends with the account.
        (void)exec::runChecked({"pkill", "-KILL", "-U", std::to_string(account->uid)});
        if (auto deleted = deleteAccount(name); !deleted) return std::unexpected(deleted.error());
        ++removed;
    }
    const std::string tmp = temporaryDirectory();
    // Directories are searched for on their own, not through the accounts found above, since
    // create() makes the directory first and a process may end before its account exists.
    for (const std::string& dir : fs::globPaths(tmp + "/" + std::string(prefix) + "*")) {
        const std::string entry = dir.substr(dir.rfind('/') + 1);
        // Whatever follows the last dash is cut off before the test: "run-0123456789ab-x" is
        // tested as "run-0123456789ab".
        if (!isRunAccountName(entry.substr(0, entry.rfind('-')), prefix)) continue;
        if (auto gone = fs::removeTreeBeneath(tmp, dir); !gone) {
            return std::unexpected(gone.error());
        }
    }
    return removed;
}

}  // namespace tamrel::host
