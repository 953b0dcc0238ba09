#include "ftp/master_views/master_ftp_units.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/systemd/systemd_paths.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "ftp/master_views/bindfs_mounts.hpp"
#include "ftp/master_views/fuse_conf.hpp"
#include "ftp/master_views/master_ftp_views.hpp"

namespace tamrel::ftp {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view viewUnitPrefix = "var-www-subscriptions-";

std::string unitPath(std::string_view dir, std::string_view name) {
    return fmt::format("{}/{}", dir, name);
}

bool isViewUnitName(std::string_view name) {
    return name.starts_with(viewUnitPrefix) && name.ends_with(".mount");
}

// The view unit files in `unitDir`: file name → content.
std::map<std::string, std::string> viewUnitFiles(const std::string& unitDir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(unitDir, ec)) {
        std::string name = entry.path().filename().string();
        if (!isViewUnitName(name)) continue;
        if (auto text = fs::readFile(entry.path().string())) files[name] = std::move(*text);
    }
    return files;
}

// What a view unit on disk says: later lines override earlier ones.
struct ViewUnit {
    std::string name;
    std::string content;
    std::string what;
    std::string where;
    std::string siteUser;    // setuid=, or create-for-user= in units written as root's mounts
    std::string masterUser;  // force-user=
};

ViewUnit parseViewUnit(const std::string& name, const std::string& content) {
    ViewUnit unit{.name = name, .content = content};
    std::string options;
    for (std::string_view line : text::splitOn(content, '\n')) {
        line = text::trimSpace(line);
        if (line.starts_with("What=")) {
            unit.what = text::trimSpace(line.substr(5));
        } else if (line.starts_with("Where=")) {
            unit.where = text::trimSpace(line.substr(6));
        } else if (line.starts_with("Options=")) {
            options = text::trimSpace(line.substr(8));
        }
    }
    for (std::string_view option : text::splitOn(options, ',')) {
        if (option.starts_with("setuid=")) {
            unit.siteUser = option.substr(7);
        } else if (option.starts_with("create-for-user=") && unit.siteUser.empty()) {
            unit.siteUser = option.substr(16);
        } else if (option.starts_with("force-user=")) {
            unit.masterUser = option.substr(11);
        }
    }
    return unit;
}

// Brings a kept view unit to today's text. A unit written when views ran bindfs as root is
// rewritten to run it as the site's user, and a view mounted that way is mounted again.
void refreshViewUnit(const ViewUnit& unit, const MasterFTPPaths& paths) {
    if (unit.siteUser.empty() || unit.masterUser.empty()) return;
    std::string wanted =
        renderMasterFTPMountUnit(unit.where, unit.what, unit.siteUser, unit.masterUser);
    if (unit.content == wanted) return;
    bool mounted = stillMounted(unit.where, paths.mounts);
    if (mounted) {
        (void)systemd::stop(unit.name);
        if (stillMounted(unit.where, paths.mounts)) (void)unmountBindfs(unit.where);
    }
    if (auto given = giveMountPointToSiteUser(unit.where, unit.siteUser, paths.subscriptions);
        !given) {
        logWarn("master-ftp: mount point not given to the site's user",
                {{"where", unit.where}, {"error", given.error()}});
    }
    if (auto written = fs::writeFile(unitPath(paths.units, unit.name), wanted, {.mode = 0644});
        !written) {
        logWarn("master-ftp: view unit not rewritten",
                {{"unit", unit.name}, {"error", written.error()}});
        return;
    }
    (void)systemd::daemonReload();
    if (mounted) {
        if (exec::CheckedRun started = systemd::start(unit.name); !started.ok()) {
            logWarn("master-ftp: systemctl start failed",
                    {{"unit", unit.name}, {"output", started.said()}, {"error", *started.failure}});
        }
    }
    logInfo("master-ftp: view now mounted as the site's user",
            {{"unit", unit.name}, {"user", unit.siteUser}});
}

}  // namespace

std::string systemdMountUnitName(const std::string& path) {
    std::string cleaned = fs::cleanPath(path);
    exec::CheckedRun escaped =
        exec::runChecked({"systemd-escape", "--path", "--suffix=mount", cleaned});
    if (escaped.ok()) return std::string(escaped.output());
    std::string name = cleaned;
    std::ranges::replace(name, '/', '-');
    if (name.starts_with('-')) name.erase(0, 1);
    return name + ".mount";
}

std::string renderMasterFTPMountUnit(std::string_view mountPoint, std::string_view webRoot,
                                     std::string_view siteUser, std::string_view masterUser) {
    return fmt::format(
        "# AUTO-GENERATED by tamrel-agent — master-FTP mount.\n"
        "# Do not edit; the panel re-renders this file on every site change.\n"
        "\n"
        "[Unit]\n"
        "Description=master-FTP bindfs mount {1} -> {0} (view:{3}, create:{2})\n"
        "After=network.target\n"
        "\n"
        "[Mount]\n"
        "What={1}\n"
        "Where={0}\n"
        "Type=fuse.bindfs\n"
        "Options=force-user={3},force-group={3},setuid={2},allow_other,nosuid,nodev,nofail,"
        "perms=o-rwx\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        mountPoint, webRoot, siteUser, masterUser);
}

Result<void> writeMasterFTPMountUnit(const std::string& mountPoint, const std::string& webRoot,
                                     const std::string& siteUser, const std::string& masterUser,
                                     const std::string& unitDir) {
    std::string unit = systemdMountUnitName(mountPoint);
    std::string path = unitPath(unitDir, unit);
    if (auto written =
            fs::writeFile(path, renderMasterFTPMountUnit(mountPoint, webRoot, siteUser, masterUser),
                          {.mode = 0644});
        !written) {
        return wrap(fmt::format("write {}", path), written.error());
    }
    if (exec::CheckedRun reloaded = systemd::daemonReload(); !reloaded.ok()) {
        return std::unexpected(reloaded.errorAs("daemon-reload"));
    }
    if (exec::CheckedRun enabled = systemd::enable(unit); !enabled.ok()) {
        logWarn("master-ftp: systemctl enable failed (non-fatal)",
                {{"unit", unit}, {"output", enabled.said()}});
    }
    return {};
}

Result<void> removeMasterFTPMountUnit(const std::string& mountPoint, const std::string& unitDir) {
    std::string unit = systemdMountUnitName(mountPoint);
    (void)systemd::disableNow(unit);
    (void)systemd::resetFailed(unit);
    std::string path = unitPath(unitDir, unit);
    if (std::error_code ec; !stdfs::remove(path, ec) && ec) {
        return failf("remove {}: {}", path, ec.message());
    }
    (void)systemd::daemonReload();
    return {};
}

std::map<std::string, std::string> masterFTPMountUnitsUnder(const std::string& dir,
                                                            const std::string& unitDir) {
    std::string below = fs::cleanPath(dir) + "/";
    std::map<std::string, std::string> units;
    for (const auto& [name, content] : viewUnitFiles(unitDir)) {
        for (std::string_view line : text::splitOn(content, '\n')) {
            line = text::trimSpace(line);
            if (!line.starts_with("Where=")) continue;
            std::string where(text::trimSpace(line.substr(6)));
            if (where.starts_with(below)) units[where] = name;
            break;
        }
    }
    return units;
}

void CleanupOrphanMasterFTPMounts(const MasterFTPPaths& paths) {
    int removed = 0;
    std::vector<ViewUnit> kept;
    const std::string subscriptions = paths.subscriptions + "/";
    for (const auto& [name, content] : viewUnitFiles(paths.units)) {
        ViewUnit unit = parseViewUnit(name, content);
        if (!unit.where.starts_with(subscriptions) || unit.what.empty()) continue;
        if (viewSourceUsable(unit.what)) {
            kept.push_back(std::move(unit));
            continue;
        }
        (void)removeMasterFTPMountUnit(unit.where, paths.units);
        ::rmdir(unit.where.c_str());  // only when empty
        logWarn("master-ftp: removed orphan mount unit (source webroot gone)",
                {{"unit", name}, {"source", unit.what}, {"where", unit.where}});
        ++removed;
    }
    if (removed > 0) {
        logWarn("master-ftp: orphan mount-unit cleanup complete", {{"removed", removed}});
    }
    if (kept.empty()) return;
    if (auto allowed = ensureFuseUserAllowOther(paths.fuseConf); !allowed) {
        logWarn("master-ftp: views cannot admit their master accounts",
                {{"error", allowed.error()}});
    }
    for (const ViewUnit& unit : kept) refreshViewUnit(unit, paths);
}

}  // namespace tamrel::ftp
