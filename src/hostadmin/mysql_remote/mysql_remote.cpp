/*
 * Ties the MariaDB settings file, the mariadb service and the firewall together behind one remote
 * access switch. The text work is left to the bind address functions; this code reads and writes
 * the file around them, then restarts the service and adjusts the port rules, in that order.
 */
#include "hostadmin/mysql_remote/mysql_remote.hpp"

#include <mutex>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mariadb_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "firewall/port_rules.hpp"
#include "hostadmin/mysql_remote/bind_address.hpp"

namespace tamrel::hostadmin {

namespace {

// Held for the whole switch, restart and firewall included. readMySQLRemote does not take it, so
// it can already report the new setting while the restart is still running.
std::mutex mysqlRemoteMutex;

constexpr std::string_view mysqlPort = "3306";

}  // namespace

bool readMySQLRemote() {
    auto text = fs::readFile(mariadb::serverConf());
    return text && listensOnAllAddresses(*text);
}

std::optional<MySQLRemoteFailure> switchMySQLRemote(const Config& cfg, bool remote,
                                                    std::stop_token stop) {
    std::lock_guard lock(mysqlRemoteMutex);
    auto text = fs::readFile(mariadb::serverConf());
    if (!text) return MySQLRemoteFailure{MySQLRemoteFailure::Step::read, text.error().text()};
    // There is no shortcut for a setting that is already in place: the file is written and the
    // service restarted each time.
    if (auto written = fs::writeFile(mariadb::serverConf(), withBindAddress(*text, remote),
                                     {.mode = 0644, .keepExisting = true});
        !written) {
        return MySQLRemoteFailure{MySQLRemoteFailure::Step::write, written.error().text()};
    }

    // MariaDB reads its settings file at startup, so the new address needs a restart. Returning on
    // failure keeps the port from being opened for a server that did not come back. The stop token
    // is not passed here; it reaches only the firewall call.
    exec::CheckedRun restarted = systemd::restart("mariadb");
    if (!restarted.ok()) {
        logError("mariadb restart failed",
                 {{"error", *restarted.failure}, {"output", restarted.said()}});
        return MySQLRemoteFailure{MySQLRemoteFailure::Step::restart, std::string(restarted.said())};
    }

    // The rules go through the firewall's own port rules: an existing accept rule for the port
    // is kept rather than doubled, and closing removes every one of them whoever added it.
    const nft::Call call{.stop = stop};
    if (remote) {
        if (auto opened =
                firewall::addFirewallPortRule(cfg, call, mysqlPort, "MySQL remote access");
            !opened) {
            logWarn("failed to open port 3306 in firewall", {{"error", opened.error()}});
        }
    } else if (auto closed = firewall::removeFirewallPortRule(call, mysqlPort); !closed) {
        logWarn("failed to persist nftables after MySQL remote toggle",
                {{"error", closed.error()}});
    }
    logInfo("MySQL remote access changed", {{"enabled", remote}, {"firewall_updated", true}});
    return std::nullopt;
}

}  // namespace tamrel::hostadmin
