/*
 * Moves the vhost directories to a layout where only names ending in ".conf" are loaded. Entries
 * lacking the suffix are renamed first, files in place and links by being made anew, and only then
 * is the include in nginx.conf narrowed. Entries that the agent has set aside keep their names and
 * so drop out of nginx's view. A later run finds nothing left to rename or narrow, so it can be
 * repeated at every start.
 */
#include "startup/nginx/nginx_strict_include.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_conf_change.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "startup/nginx/nginx_conf_edit.hpp"

namespace tamrel::startup {

namespace {

const patterns::FixedPattern catchAllInclude(fmt::format(R"((?m)^([ \t]*)include\s+{}/\*\s*;)",
                                                         RE2::QuoteMeta(nginx::sitesEnabledDir())));

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Renames a link by making the new one before removing the old, so the site is never unlinked;
// its target gets ".conf" too, since sites-available was renamed first.
void renameLink(const std::string& from, const std::string& to) {
    std::error_code ec;
    // The target is read as stored, so a relative one stays relative: a link "shop" to
    // "../sites-available/shop" becomes "shop.conf" to "../sites-available/shop.conf".
    std::string target = std::filesystem::read_symlink(from, ec).string();
    if (!ec) {
        if (!target.empty() && !endsWith(target, ".conf")) target += ".conf";
        // symlink fails when the new name is taken, so nothing is overwritten, and the old link is
        // then kept.
        if (::symlink(target.c_str(), to.c_str()) != 0) {
            ec = std::error_code(errno, std::generic_category());
        }
    }
    if (ec) {
        logWarn("nginx strict include: symlink rename failed",
                {{"old", from}, {"error", ec.message()}});
        return;
    }
    // If this fails, both links remain and the site is still reachable under the new name.
    if (::unlink(from.c_str()) != 0) {
        logWarn("nginx strict include: symlink rename failed",
                {{"old", from}, {"error", fs::sysError("remove", from, errno)}});
        return;
    }
    logInfo("nginx strict include: renamed symlink", {{"from", from}, {"to", to}});
}

void renameEntry(const std::string& from, const std::string& to) {
    // Never replaces an entry that appeared under the new name meanwhile.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        logWarn("nginx strict include: rename failed",
                {{"old", from}, {"error", fs::sysError("rename", from, errno)}});
        return;
    }
    logInfo("nginx strict include: renamed file", {{"from", from}, {"to", to}});
}

void addConfSuffixes(const std::string& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    // The names are collected before the first rename, since changing a directory while iterating
    // over it may skip entries or show them twice. Sorting makes the order of renames and log
    // lines predictable.
    std::vector<std::string> names;
    for (const auto& entry : it) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    for (const std::string& name : names) {
        // A set-aside copy must not gain the suffix, or the narrowed include would load it.
        if (name.empty() || endsWith(name, ".conf") || isSetAsideVhostName(name)) continue;
        const std::string from = dir + "/" + name;
        const std::string to = from + ".conf";
        struct stat st {};
        // lstat looks at the link itself. Links in sites-enabled may dangle at this point because
        // their targets have just been renamed; stat would fail on them and they would be skipped.
        if (::lstat(from.c_str(), &st) != 0) continue;
        struct stat existing {};
        // When "shop" and "shop.conf" both exist, the pair stays as it is.
        if (::lstat(to.c_str(), &existing) == 0) continue;
        if (S_ISLNK(st.st_mode)) {
            renameLink(from, to);
        } else {
            renameEntry(from, to);
        }
    }
}

void narrowInclude() {
    // The lock is held until the function returns, so it covers reading, editing, testing and
    // reloading.
    auto lock = nginx::lockConf();
    if (!lock) {
        logWarn("nginx strict include: cannot lock nginx.conf", {{"error", lock.error()}});
        return;
    }
    auto applied = nginx::applyConfChange(
        *lock, {.label = "nginx strict include",
                .edit = withStrictSitesInclude,
                .reload = {.by = nginx::Reload::unit, .keepOnFailure = true}});
    if (!applied) {
        // A refusal by nginx's test carries nginx's output, while the other steps carry an error,
        // hence the two messages.
        if (applied.error().step == ServiceRefusal::Step::check) {
            logWarn("nginx strict include: revert due to nginx -t failure",
                    {{"output", applied.error().said}});
        } else {
            logWarn("nginx strict include: failed to write tmp",
                    {{"error", applied.error().error}});
        }
        return;
    }
    if (*applied == nginx::ConfOutcome::unchanged) return;
    logInfo("nginx strict include enabled (only *.conf loaded from sites-enabled/)");
}

}  // namespace

bool isSetAsideVhostName(std::string_view name) {
    // The mark may stand anywhere in the name, so "shop.disabled" and "shop.stale-1.conf" both
    // count.
    for (std::string_view mark : {".stale-", ".disabled", ".suspended-backup", ".tamrel-new"}) {
        if (name.find(mark) != std::string_view::npos) return true;
    }
    return false;
}

std::string withStrictSitesInclude(const std::string& nginxConf) {
    std::string out = nginxConf;
    // "\\1" puts the captured indentation back, so an include inside the http block keeps its
    // place and its look.
    RE2::GlobalReplace(&out, catchAllInclude,
                       fmt::format("\\1include {};", nginx::sitesEnabledGlob()));
    return out;
}

void ensureNginxStrictInclude() {
    // sites-available first, so the links of sites-enabled are pointed at renamed files.
    for (const char* dir : {nginx::sitesAvailableDir(), nginx::sitesEnabledDir()}) {
        addConfSuffixes(dir);
    }
    // This must follow the renames: a live site still lacking ".conf" would stop being loaded at
    // the reload.
    narrowInclude();
}

}  // namespace tamrel::startup
