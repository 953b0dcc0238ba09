#include "security/audit/isolation_checks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <re2/re2.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/config/agent_paths.hpp"
#include "core/customer/customer_paths.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/php/php_paths.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "security/audit/audit_probes.hpp"

namespace tamrel::security {

namespace {

constexpr size_t isolationListLimit = 5;

// Accounts other than the system's own that hold a privilege on every database.
constexpr const char* serverWideGrantsQuery =
    "SELECT CONCAT(User,'@',Host) FROM mysql.user WHERE (Select_priv='Y' OR Insert_priv='Y' OR "
    "Update_priv='Y' OR Delete_priv='Y' OR Super_priv='Y') AND User NOT IN "
    "('root','mysql','mysql.sys','mysql.session','mysql.infoschema','mariadb.sys',"
    "'debian-sys-maint','')";

std::string fileNameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// The directories directly under /var/www/customers (links are not directories), in byte order;
// none when it cannot be listed.
std::vector<std::string> customerDirNames() {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(customer::fixedCustomersRoot), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const bool isDir =
            ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                ? S_ISDIR(st.st_mode)
                : entry->d_type == DT_DIR;
        if (!isDir) continue;
        names.emplace_back(name);
    }
    std::ranges::sort(names);
    return names;
}

std::optional<unsigned> modeWithoutFollowing(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

}  // namespace

AuditFindings phpPoolHardeningChecks(const std::vector<PoolFile>& pools) {
    if (pools.empty()) return {};
    static const RE2 openBasedir(R"((?mi)^\s*php_admin_value\[open_basedir\]\s*=)");
    static const RE2 disableFunctions(R"((?mi)^\s*php_admin_value\[disable_functions\]\s*=)");
    std::vector<std::string> noBasedir, noDisable;
    for (const PoolFile& pool : pools) {
        if (!RE2::PartialMatch(pool.text, openBasedir)) noBasedir.push_back(pool.name);
        if (!RE2::PartialMatch(pool.text, disableFunctions)) noDisable.push_back(pool.name);
    }
    const size_t total = pools.size();
    AuditFindings out;
    if (!noBasedir.empty()) {
        out.push_back({"php_open_basedir", "fail",
                       fmt::format("open_basedir fehlt in {} von {} Kunden-PHP-Pools ({}) \u2014 "
                                   "betroffene Sites können auf Dateien anderer Kunden zugreifen",
                                   noBasedir.size(), total, capList(noBasedir, isolationListLimit)),
                       "php"});
    } else {
        out.push_back({"php_open_basedir", "pass",
                       fmt::format("open_basedir in allen {} Kunden-PHP-Pools gesetzt \u2014 PHP "
                                   "kann nicht aus dem eigenen Docroot ausbrechen",
                                   total),
                       ""});
    }
    if (!noDisable.empty()) {
        out.push_back({"php_disable_functions", "fail",
                       fmt::format("disable_functions fehlt in {} von {} Kunden-PHP-Pools ({}) "
                                   "\u2014 PHP kann dort Systembefehle ausführen",
                                   noDisable.size(), total, capList(noDisable, isolationListLimit)),
                       "php"});
    } else {
        out.push_back({"php_disable_functions", "pass",
                       fmt::format("disable_functions in allen {} Kunden-PHP-Pools gesetzt \u2014 "
                                   "exec/shell_exec/passthru sind gesperrt",
                                   total),
                       ""});
    }
    return out;
}

std::optional<SecurityAuditCheck> tmpIsolationCheck(const std::vector<CustomerTmpDir>& dirs) {
    if (dirs.empty()) return std::nullopt;
    std::vector<std::string> wrong;
    for (const CustomerTmpDir& d : dirs) {
        if (!d.examined) {
            wrong.push_back(d.name + " (fehlt)");
        } else if (!d.isDirectory || (d.mode & 0777) != 0700 || !d.ownedByCustomer) {
            wrong.push_back(modeEntry(d.name, d.mode));
        }
    }
    if (!wrong.empty()) {
        return SecurityAuditCheck{
            "tmp_isolation", "fail",
            fmt::format("{} von {} Kunden-/tmp-Verzeichnissen sind falsch ({}) \u2014 erwartet "
                        "0700 mit dem Kunden als Besitzer; Sessions und Uploads können dort "
                        "zwischen Kunden sichtbar werden",
                        wrong.size(), dirs.size(), capList(wrong, isolationListLimit)),
            ""};
    }
    return SecurityAuditCheck{
        "tmp_isolation", "pass",
        fmt::format("Alle {} Kunden haben ein privates /tmp/<user> (0700, eigener Besitzer) \u2014 "
                    "keine Session-/Upload-Lecks zwischen Kunden",
                    dirs.size()),
        ""};
}

std::optional<SecurityAuditCheck> webrootPermCheck(const std::vector<NamedMode>& roots) {
    if (roots.empty()) return std::nullopt;
    std::vector<std::string> open;
    for (const NamedMode& r : roots) {
        if (r.mode && (*r.mode & 07) != 0) open.push_back(modeEntry(r.name, *r.mode));
    }
    if (!open.empty()) {
        return SecurityAuditCheck{
            "webroot_perm", "fail",
            fmt::format("{} von {} Kunden-Webroots sind für andere Nutzer zugänglich ({}) \u2014 "
                        "erwartet 0710 user:www-data",
                        open.size(), roots.size(), capList(open, isolationListLimit)),
            ""};
    }
    return SecurityAuditCheck{
        "webroot_perm", "pass",
        fmt::format("Alle {} Kunden-Webroots sperren fremde Nutzer aus (keine world-Rechte) \u2014 "
                    "Kunden können nicht in fremde Verzeichnisse wechseln",
                    roots.size()),
        ""};
}

std::optional<SecurityAuditCheck> panelSecretsCheck(const std::vector<NamedMode>& files) {
    if (files.empty()) return std::nullopt;
    std::vector<std::string> readable;
    for (const NamedMode& f : files) {
        if (f.mode && (*f.mode & 077) != 0) readable.push_back(modeEntry(f.name, *f.mode));
    }
    if (!readable.empty()) {
        return SecurityAuditCheck{
            "panel_secrets_perm", "fail",
            fmt::format("Panel-Secrets sind zu weit lesbar ({}) \u2014 erwartet 0600 root:root; "
                        "enthalten JWT_SECRET, DB_PASSWORD und AGENT_TOKEN",
                        fmt::join(readable, ", ")),
            ""};
    }
    return SecurityAuditCheck{
        "panel_secrets_perm", "pass",
        fmt::format("Panel-Secrets ({} Datei(en) in /etc/tamrel) sind root-only \u2014 JWT_SECRET, "
                    "DB_PASSWORD und AGENT_TOKEN für Kunden-PHP unlesbar",
                    files.size()),
        ""};
}

SecurityAuditCheck mariadbGrantsCheck(const Result<std::string>& accounts) {
    if (!accounts) {
        return {"mariadb_grants", "warn",
                "Datenbankrechte konnten nicht geprüft werden \u2014 die Abfrage an MariaDB schlug "
                "fehl. Das ist keine Entwarnung: der Zustand ist unbekannt.",
                ""};
    }
    std::vector<std::string> names;
    for (std::string_view word : text::splitFields(*accounts, " \t\n\r\v\f")) {
        names.emplace_back(word);
    }
    if (names.empty()) {
        return {"mariadb_grants", "pass",
                "Kein Kunden-Datenbankkonto hat serverweite Rechte \u2014 Zugriff ist auf die "
                "eigene Datenbank beschränkt",
                ""};
    }
    return {"mariadb_grants", "fail",
            fmt::format("{} Datenbankkonto/-konten haben serverweite Rechte ({}) \u2014 diese "
                        "können die Datenbanken aller anderen Kunden lesen",
                        names.size(), capList(names, isolationListLimit)),
            ""};
}

AuditFindings isolationChecks() {
    std::vector<PoolFile> pools;
    for (const std::string& path : fs::globPaths(php::poolFilesGlob())) {
        std::string name = fileNameOf(path);
        if (name == "www.conf") continue;
        pools.push_back({std::move(name), fs::readFile(path).value_or("")});
    }
    AuditFindings out = phpPoolHardeningChecks(pools);

    const std::vector<std::string> customers = customerDirNames();
    std::vector<CustomerTmpDir> tmps;
    std::vector<NamedMode> roots;
    for (const std::string& name : customers) {
        CustomerTmpDir tmp{.name = name};
        // Not followed: a link at /tmp/<name> is not the customer's private directory.
        struct stat st {};
        if (::lstat(("/tmp/" + name).c_str(), &st) == 0) {
            auto account = host::lookupUserAccount(name);
            tmp = {name, true, S_ISDIR(st.st_mode), st.st_mode & 07777,
                   account && account->uid == st.st_uid};
        }
        tmps.push_back(std::move(tmp));
        roots.push_back(
            {name, modeWithoutFollowing(std::string(customer::fixedCustomersRoot) + "/" + name)});
    }
    if (auto c = tmpIsolationCheck(tmps)) out.push_back(std::move(*c));
    if (auto c = webrootPermCheck(roots)) out.push_back(std::move(*c));

    std::vector<NamedMode> secrets;
    for (const std::string& path : fs::globPaths(agentpaths::panelConfigsGlob())) {
        struct stat st {};
        std::optional<unsigned> mode;
        if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
        secrets.push_back({fileNameOf(path), mode});
    }
    if (auto c = panelSecretsCheck(secrets)) out.push_back(std::move(*c));

    if (AuditProbes::onPath("mysql")) {
        auto accounts = mariadb::runMySQLQuery(serverWideGrantsQuery);
        if (!accounts) logWarn("mariadb grants query failed", {{"error", accounts.error()}});
        out.push_back(mariadbGrantsCheck(accounts));
    }
    return out;
}

}  // namespace tamrel::security
