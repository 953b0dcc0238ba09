#include "startup/sites/site_log_migration.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/apache/apache_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/php/php_versions.hpp"
#include "core/php/pool_transaction.hpp"
#include "core/sitelogs/site_log_dir.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/config_transaction.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::startup {

namespace {

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "/var/www/customers/(<user>)/logs/", from the one spelling of the old directory.
const RE2& legacyLogPrefix() {
    static const RE2 pattern([] {
        const std::string dir = sitelogs::legacyLogDir("@");
        const size_t at = dir.find('@');
        return fmt::format("{}([a-z][a-z0-9_-]{{0,31}}){}/", RE2::QuoteMeta(dir.substr(0, at)),
                           RE2::QuoteMeta(dir.substr(at + 1)));
    }());
    return pattern;
}

struct ConfigFile {
    std::string path;
    std::string before;
    std::string after;
    std::string phpVersion;  // the branch of a shared pool; empty for any other file
};

// The files of `paths` that still name a log of the earlier layout, with their new texts; shared
// pools of branch `phpVersion` when it is given.
std::vector<ConfigFile> filesToRewrite(const std::vector<std::string>& paths,
                                       std::set<std::string>& users,
                                       const std::string& phpVersion = {}) {
    std::vector<ConfigFile> files;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto text = fs::readFile(path);
        if (!text) continue;
        std::string after = rewriteLegacyLogPaths(*text, users);
        if (after != *text) {
            files.push_back({path, std::move(*text), std::move(after), phpVersion});
        }
    }
    return files;
}

std::vector<std::string> entriesOf(const std::string& dir) {
    return fs::globPaths(dir + "/*");
}

// The shared pools of every installed branch, in the pool directory the configuration gives it
// (where sites write them), each with its branch. A directory several branches share is read once.
std::vector<ConfigFile> sharedPoolsToRewrite(const Config& cfg, std::set<std::string>& users) {
    std::vector<ConfigFile> pools;
    std::set<std::string> seen;
    for (const std::string& version : php::detectPHPVersions()) {
        const std::string dir = cfg.phpfpmPoolDir(version);
        if (!seen.insert(dir).second) continue;
        std::ranges::move(filesToRewrite(fs::globPaths(dir + "/*.conf"), users, version),
                          std::back_inserter(pools));
    }
    return pools;
}

Result<void> writeTexts(const std::vector<ConfigFile>& files, bool after) {
    for (const ConfigFile& file : files) {
        auto written = fs::writeIfChanged(file.path, after ? file.after : file.before,
                                          {.mode = 0644, .keepExisting = true});
        if (!written) return std::unexpected(written.error());
    }
    return {};
}

// Appends what `source` holds from `from` on to `target`; returns the new offset.
Result<off_t> appendFrom(int source, off_t from, int target, const std::string& path) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::pread(source, buf, sizeof buf, from);
        if (n < 0) return std::unexpected(fs::sysError("read", path, errno));
        if (n == 0) return from;
        std::string_view chunk(buf, static_cast<size_t>(n));
        if (auto ok = fs::writeAll(target, chunk, path); !ok) {
            return std::unexpected(ok.error());
        }
        from += n;
    }
}

// One log moved out of an old logs directory.
struct MovedLog {
    std::shared_ptr<fs::UniqueFd> oldDir;
    std::shared_ptr<fs::UniqueFd> newDir;
    std::string name;
    std::string oldPath;
    bool renamed = false;
    // Appended copies: the old file, how far it was copied, the target and its size before.
    fs::UniqueFd source;
    fs::UniqueFd target;
    off_t copied = 0;
    off_t targetBefore = -1;  // -1: the copy made the target
};

// The old logs directory of `account`, when it is a real directory of root's or, while the
// configuration still writes there (`named`), of the customer's, the layout before the directory
// became root's; that one is taken from the customer first, so that its entries cannot change
// while they move. A directory the customer made after the move is its own business.
std::shared_ptr<fs::UniqueFd> openLegacyLogDir(const host::UserAccount& account, bool named) {
    const std::string path = sitelogs::legacyLogDir(account.name);
    const std::string home = path.substr(0, path.rfind('/'));
    const std::string root = home.substr(0, home.rfind('/'));
    fs::UniqueFd rootFd(::open(root.c_str(), dirFlags));
    if (!rootFd) return nullptr;
    fs::UniqueFd homeFd(::openat(rootFd.get(), account.name.c_str(), dirFlags));
    if (!homeFd) return nullptr;
    auto dir = std::make_shared<fs::UniqueFd>(
        ::openat(homeFd.get(), std::string(sitelogs::homeLogsLinkName).c_str(), dirFlags));
    if (!*dir) return nullptr;
    struct stat st {};
    if (::fstat(dir->get(), &st) != 0) return nullptr;
    if (st.st_uid == account.uid && named) {
        if (::fchown(dir->get(), 0, account.gid) != 0 || ::fchmod(dir->get(), 0750) != 0) {
            logWarn("site logs: cannot take the old logs directory from the customer",
                    {{"path", path}, {"error", fs::sysError("chown", path, errno)}});
            return nullptr;
        }
    } else if (st.st_uid != 0) {
        return nullptr;
    }
    return dir;
}

// Moves the logs of the old logs directory into `newDir`: the files the servers made as root, and
// the PHP error log the pool's workers wrote as the customer. Other files of the customer's stay:
// lines of its own making must not reach the logs that the fail2ban jail reads.
void moveLegacyLogs(const host::UserAccount& account, bool named,
                    std::shared_ptr<fs::UniqueFd> newDir, std::vector<MovedLog>& moved) {
    std::shared_ptr<fs::UniqueFd> oldDir = openLegacyLogDir(account, named);
    if (!oldDir) return;
    const std::string oldPath = sitelogs::legacyLogDir(account.name);
    DIR* stream = ::fdopendir(::openat(oldDir->get(), ".", dirFlags));
    if (stream == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    std::ranges::sort(names);

    for (const std::string& name : names) {
        const std::string path = oldPath + "/" + name;
        struct stat st {};
        if (::fstatat(oldDir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool ours =
            st.st_uid == 0 || (st.st_uid == account.uid && name == sitelogs::phpErrorLogName);
        if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink != 1)) {
            // Only the name goes: the file it leads to is never read or written.
            logWarn("site logs: link in old logs directory removed", {{"path", path}});
            ::unlinkat(oldDir->get(), name.c_str(), 0);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !ours) continue;

        MovedLog log{.oldDir = oldDir, .newDir = newDir, .name = name, .oldPath = path};
        struct stat there {};
        const bool targetExists =
            ::fstatat(newDir->get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        if (!targetExists &&
            ::renameat(oldDir->get(), name.c_str(), newDir->get(), name.c_str()) == 0) {
            log.renamed = true;
            moved.push_back(std::move(log));
            continue;
        }
        if (!targetExists && errno != EXDEV) {
            logWarn("site logs: cannot move log",
                    {{"path", path}, {"error", fs::sysError("rename", path, errno)}});
            continue;
        }
        log.source.reset(
            ::openat(oldDir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat src {};
        if (!log.source || ::fstat(log.source.get(), &src) != 0 || !S_ISREG(src.st_mode) ||
            src.st_nlink != 1) {
            continue;
        }
        log.target.reset(
            ::openat(newDir->get(), name.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640));
        struct stat dst {};
        if (!log.target || ::fstat(log.target.get(), &dst) != 0 || !S_ISREG(dst.st_mode)) {
            continue;
        }
        if (targetExists) {
            log.targetBefore = dst.st_size;
        } else {
            (void)::fchown(log.target.get(), 0, account.gid);
        }
        auto copied = appendFrom(log.source.get(), 0, log.target.get(), path);
        if (!copied) {
            logWarn("site logs: cannot copy log", {{"path", path}, {"error", copied.error()}});
            continue;
        }
        log.copied = *copied;
        moved.push_back(std::move(log));
    }
}

// The servers did not take the new paths: every moved log goes back where they write it.
void putBack(std::vector<MovedLog>& moved) {
    for (MovedLog& log : moved) {
        if (log.renamed) {
            ::renameat2(log.newDir->get(), log.name.c_str(), log.oldDir->get(), log.name.c_str(),
                        RENAME_NOREPLACE);
        } else if (log.targetBefore < 0) {
            ::unlinkat(log.newDir->get(), log.name.c_str(), 0);
        } else {
            (void)::ftruncate(log.target.get(), log.targetBefore);
        }
    }
}

// The servers write to the new paths: what the old copies received meanwhile is appended, and
// their names go.
void finish(std::vector<MovedLog>& moved) {
    for (MovedLog& log : moved) {
        if (log.renamed) continue;
        // Until the file stops growing: workers of the old generation finish their requests.
        for (;;) {
            auto upTo = appendFrom(log.source.get(), log.copied, log.target.get(), log.oldPath);
            if (!upTo || *upTo == log.copied) break;
            log.copied = *upTo;
        }
        ::unlinkat(log.oldDir->get(), log.name.c_str(), 0);
    }
}

// The pools that still write into homes: rewritten, tested and reloaded per master; a pool its
// master refuses is put back. Returns the customers whose pools did not move.
std::set<std::string> movePools(const Config& cfg, std::vector<ConfigFile> pools) {
    std::set<std::string> failed;
    std::map<std::string, std::vector<ConfigFile>> shared;
    for (ConfigFile& pool : pools) {
        std::set<std::string> users;
        (void)rewriteLegacyLogPaths(pool.before, users);
        const std::string user = users.empty() ? std::string() : *users.begin();
        // runtimes::customerFPMPoolPath(user): the customer's own master.
        if (pool.path == runtimes::customerFPMPoolPath(user)) {
            std::vector<ConfigFile> one{pool};
            Result<void> ok = writeTexts(one, true);
            if (ok && systemd::isActive(runtimes::customerFPMUnit(user))) {
                ok = runtimes::reloadCustomerFPM(user, runtimes::customerPHPVersion(user));
            }
            if (!ok) {
                (void)writeTexts(one, false);
                failed.insert(user);
                logWarn("site logs: pool not moved", {{"path", pool.path}, {"error", ok.error()}});
            }
            continue;
        }
        if (pool.phpVersion.empty()) {
            // A customer's pool that names another customer's logs: no master of its own to test.
            failed.insert(user);
            logWarn("site logs: pool not moved", {{"path", pool.path}});
            continue;
        }
        shared[pool.phpVersion].push_back(std::move(pool));
    }
    for (auto& [version, files] : shared) {
        auto ok = php::applyPoolChange(
            version, cfg.phpfpmPoolDir(version), [&] { return writeTexts(files, true); },
            [&, v = version]() -> Result<void> {
                if (!runtimes::isPHPFPMRunning(v)) return {};
                return runtimes::reloadPHPFPM(v);
            });
        if (ok) continue;
        logWarn("site logs: pools not moved", {{"php_version", version}, {"error", ok.error()}});
        for (const ConfigFile& file : files) (void)rewriteLegacyLogPaths(file.before, failed);
    }
    return failed;
}

// The rewritten web server files, tested and reloaded in one transaction. A stopped nginx (a
// recovery rewrites them before it starts the services again) cannot be reloaded: there nginx's
// test alone judges them, and it loads them when it starts.
Result<void> applyWebFiles(const Config& cfg, const ConfigChange& write,
                           const std::vector<std::string>& capture) {
    if (systemd::isActive("nginx")) {
        return nginx::applyWebserverChange(cfg, "move site logs", write, capture);
    }
    auto applied =
        nginx::applyChange({.label = "move site logs", .files = capture}, writing(write));
    if (!applied) return std::unexpected(std::move(applied.error().error));
    return {};
}

}  // namespace

std::string rewriteLegacyLogPaths(std::string_view text, std::set<std::string>& users) {
    re2::StringPiece rest(text.data(), text.size());
    std::string user;
    while (RE2::FindAndConsume(&rest, legacyLogPrefix(), &user)) users.insert(user);
    std::string out(text);
    RE2::GlobalReplace(&out, legacyLogPrefix(), fmt::format("{}/\\1/", sitelogs::siteLogsRoot));
    return out;
}

void migrateSiteLogs(const Config& cfg) {
    std::set<std::string> named;  // customers whose logs the configuration still puts in the home
    std::vector<std::string> webPaths;
    for (const std::string& dir :
         {nginx::siteVhostDir(cfg), std::string(nginx::sitesAvailableDir()),
          std::string(nginx::customDirectivesDir()), std::string(apache::sitesAvailableDir())}) {
        std::ranges::move(entriesOf(dir), std::back_inserter(webPaths));
    }
    std::vector<ConfigFile> web = filesToRewrite(webPaths, named);
    std::vector<ConfigFile> pools =
        filesToRewrite(fs::globPaths(agentpaths::customerFPMPoolsGlob()), named);
    std::ranges::move(sharedPoolsToRewrite(cfg, named), std::back_inserter(pools));
    std::set<std::string> users = named;

    const std::string webRoot = cfg.webRoot.empty() ? customer::fixedCustomersRoot : cfg.webRoot;
    for (const std::string& home : fs::globPaths(webRoot + "/*")) {
        std::string name = home.substr(home.rfind('/') + 1);
        if (customer::requireManagedCustomer(name, webRoot)) users.insert(std::move(name));
    }

    std::vector<MovedLog> moved;
    std::vector<host::UserAccount> accounts;
    for (const std::string& user : users) {
        auto account = host::lookupUserAccount(user);
        if (!account) continue;
        auto dir =
            sitelogs::ensureSiteLogDir({.user = user, .uid = account->uid, .gid = account->gid});
        if (!dir) {
            logWarn("site logs: cannot make log directory",
                    {{"user", user}, {"error", dir.error()}});
            continue;
        }
        moveLegacyLogs(*account, named.contains(user),
                       std::make_shared<fs::UniqueFd>(std::move(*dir)), moved);
        accounts.push_back(std::move(*account));
    }

    if (!web.empty()) {
        std::vector<std::string> capture;
        for (const ConfigFile& file : web) capture.push_back(file.path);
        auto applied = applyWebFiles(
            cfg, [&] { return writeTexts(web, true); }, capture);
        if (!applied) {
            putBack(moved);
            logWarn("site logs: web server configuration not moved, next start tries again",
                    {{"error", applied.error()}});
            return;
        }
    }
    std::set<std::string> poolsLeft = movePools(cfg, std::move(pools));
    finish(moved);

    for (const host::UserAccount& account : accounts) {
        // The PHP logs of a pool that did not move are still written in the home.
        if (poolsLeft.contains(account.name)) continue;
        // Moved copies may have made the PHP logs root's: the workers write theirs as the customer.
        (void)sitelogs::ensureSiteLogDir(
            {.user = account.name, .uid = account.uid, .gid = account.gid});
        const std::string home = customer::managedCustomerHome(webRoot, account.name);
        if (auto linked = sitelogs::ensureHomeLogsLink(home, account.name); !linked) {
            logWarn("site logs: cannot link logs in home",
                    {{"user", account.name}, {"error", linked.error()}});
        } else if (!*linked && named.contains(account.name)) {
            logWarn("site logs: logs in home left as they are (not empty or the customer's own)",
                    {{"user", account.name}});
        }
    }
    if (!web.empty() || !moved.empty()) {
        logInfo("site logs moved to the log tree",
                {{"files", static_cast<int64_t>(moved.size())}, {"root", sitelogs::siteLogsRoot}});
    }
}

}  // namespace tamrel::startup
