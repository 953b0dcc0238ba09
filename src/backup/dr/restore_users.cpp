#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "backup/dr/recovery_handler.hpp"
#include "backup/state/state_layout.hpp"
#include "backup/state/uid_map.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/confined_open.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"

namespace tamrel::backup::dr {

namespace {

// An account or group name useradd and groupadd take as a name, never as an option.
const RE2& restoredAccountName() {
    static const RE2 pattern(R"(^[A-Za-z0-9_][A-Za-z0-9_.-]{0,31}$)");
    return pattern;
}

// Why the agent does not recreate the account, or nothing: it acts only on customer accounts,
// whose home lies beneath WEB_ROOT, and hands useradd and chpasswd nothing that could change
// what they do.
std::optional<std::string> refusedAccount(const state::UIDEntry& user, const std::string& webRoot) {
    if (!RE2::FullMatch(user.name, restoredAccountName())) return "invalid name";
    if (user.uid < 1000) return "user id below 1000";
    std::string root = fs::cleanPath(webRoot);
    std::string home = fs::cleanPath(user.home);
    if (!user.home.starts_with('/') || !home.starts_with(root + "/")) {
        return "home not beneath " + root;
    }
    auto unsafe = [](const std::string& s) {
        return s.find_first_of(":\n\r") != std::string::npos;
    };
    if (unsafe(user.shell) || unsafe(user.password_hash) || unsafe(user.home)) {
        return "field with a line break or colon";
    }
    return std::nullopt;
}

// Makes the home with its missing parents (0755) and hands the directory itself to the account,
// through a handle opened beneath WEB_ROOT without following a link.
void makeRestoredHome(const state::UIDEntry& user, const std::string& webRoot) {
    std::string root = fs::cleanPath(webRoot);
    std::string home = fs::cleanPath(user.home);
    if (!fs::makeDirs(home, 0755)) return;
    auto dir = fs::openBeneath(root, home.substr(root.size() + 1), O_RDONLY | O_DIRECTORY);
    if (!dir) return;
    (void)::fchown(dir->get(), user.uid, user.gid);
}

}  // namespace

Result<void> RecoveryHandler::restoreUsers(std::stop_token stop,
                                           const std::string& stateDir) const {
    auto usersText = fs::readFile(stateDir + "/" + state::uidMapFile);
    if (!usersText) return std::unexpected(usersText.error());
    auto users = state::parseUIDMap(*usersText);
    if (!users) return wrap(state::uidMapFile, users.error());
    std::vector<state::GroupEntry> groups;
    if (auto groupsText = fs::readFile(stateDir + "/" + state::groupMapFile)) {
        groups = state::parseGroupMap(*groupsText).value_or(std::vector<state::GroupEntry>{});
    }
    for (const state::GroupEntry& group : groups) {
        if (group.name.empty() || !RE2::FullMatch(group.name, restoredAccountName())) continue;
        (void)exec::runChecked({"groupadd", "-g", std::to_string(group.gid), group.name},
                               {.stop = stop});
    }
    for (const state::UIDEntry& user : *users) {
        if (auto why = refusedAccount(user, cfg->webRoot)) {
            progress->log(fmt::format("skipped account {:?}: {}", user.name, *why));
            continue;
        }
        (void)exec::runChecked(
            {"useradd", "-u", std::to_string(user.uid), "-g", std::to_string(user.gid), "-d",
             user.home, "-s", user.shell, "-M", user.name},
            {.stop = stop});
        if (!user.password_hash.empty()) {
            // The hash only on standard input.
            (void)exec::runChecked(
                {"chpasswd", "-e"},
                {.input = user.name + ":" + user.password_hash + "\n", .stop = stop});
        }
        makeRestoredHome(user, cfg->webRoot);
    }
    progress->log(fmt::format("restored {} linux users", users->size()));
    return {};
}

}  // namespace tamrel::backup::dr
