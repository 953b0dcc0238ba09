#include "security/config/ssh_settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/fs/write_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/sshd/ssh_port.hpp"
#include "core/systemd/systemctl.hpp"
#include "firewall/port_rules.hpp"

namespace tamrel::security {

namespace {

constexpr const char* sshDropInHeader =
    "# Managed by tamrel Sitedesk \u2014 do not edit manually.\n";
constexpr const char* sshRuleComment = "SSH - Sichere Fernwartung des Servers";

// A port in the form sshd reads it, or the text as it is when it is no port.
std::string canonicalPort(const std::string& text) {
    std::optional<int> port = net::parsePortNumber(text);
    return port ? std::to_string(*port) : text;
}

// systemctl reload sshd, else ssh (the unit's name on Debian); the output of both runs joined.
std::optional<SSHSettingsRefusal> reloadSSHDaemon() {
    exec::CheckedRun first = systemd::reload("sshd");
    if (first.ok()) return std::nullopt;
    exec::CheckedRun second = systemd::reload("ssh");
    if (second.ok()) return std::nullopt;
    std::string said = std::string(first.said());
    if (!said.empty() && !second.said().empty()) said += "\n";
    said += second.said();
    logError("failed to reload sshd", {{"error", *second.failure}, {"stderr", said}});
    return SSHSettingsRefusal{500, "systemctl reload sshd: " + second.failure->text(),
                              "Failed to reload SSH daemon"};
}

}  // namespace

SSHSettings effectiveSSHSettings(const SSHDirectiveReader& read) {
    SSHSettings s{read("Port"), read("PermitRootLogin"), read("PasswordAuthentication")};
    if (s.port.empty()) s.port = "22";
    if (s.permitRootLogin.empty() || s.permitRootLogin == "without-password") {
        s.permitRootLogin = "prohibit-password";
    }
    if (s.passwordAuthentication.empty()) s.passwordAuthentication = "yes";
    return s;
}

std::optional<SSHSettingsRefusal> checkSSHRequest(updateSSHRequest& r) {
    if (!r.Port.empty()) {
        std::optional<int> port = net::parsePortNumber(r.Port);
        if (!port) {
            return SSHSettingsRefusal{400, "invalid port number",
                                      "SSH port must be between 1 and 65535"};
        }
        r.Port = std::to_string(*port);
    }
    if (!r.PermitRootLogin.empty() && r.PermitRootLogin != "yes" && r.PermitRootLogin != "no" &&
        r.PermitRootLogin != "prohibit-password" && r.PermitRootLogin != "forced-commands-only") {
        return SSHSettingsRefusal{
            400, "invalid PermitRootLogin value",
            "Allowed values: yes, no, prohibit-password, forced-commands-only"};
    }
    if (!r.PasswordAuthentication.empty() && r.PasswordAuthentication != "yes" &&
        r.PasswordAuthentication != "no") {
        return SSHSettingsRefusal{400, "invalid PasswordAuthentication value",
                                  "Allowed values: yes, no"};
    }
    return std::nullopt;
}

std::string renderSSHDropIn(const updateSSHRequest& r) {
    std::string text = sshDropInHeader;
    if (!r.Port.empty()) text += fmt::format("Port {}\n", r.Port);
    if (!r.PermitRootLogin.empty()) text += fmt::format("PermitRootLogin {}\n", r.PermitRootLogin);
    if (!r.PasswordAuthentication.empty()) {
        text += fmt::format("PasswordAuthentication {}\n", r.PasswordAuthentication);
    }
    return text;
}

std::expected<SSHSettingsChange, SSHSettingsRefusal> applySSHSettings(const Config& cfg,
                                                                      const updateSSHRequest& r,
                                                                      std::stop_token stop) {
    SSHSettingsChange change{canonicalPort(host::configuredSSHPort()), r.Port};
    const bool portChanges = !r.Port.empty() && r.Port != change.oldPort;

    if (::mkdir(host::sshdDropInDir, 0755) != 0 && errno != EEXIST) {
        logError("failed to create sshd_config.d", {{"error", std::strerror(errno)}});
    }
    if (auto written = fs::writeFile(host::sshdDropInPath, renderSSHDropIn(r), {.mode = 0644});
        !written) {
        logError("failed to write sshd config",
                 {{"error", written.error()}, {"path", host::sshdDropInPath}});
        return std::unexpected(SSHSettingsRefusal{500, "write config: " + written.error().text(),
                                                  "Failed to write SSH configuration"});
    }

    const nft::Call call{.stop = stop};
    if (portChanges) {
        if (auto opened = firewall::addFirewallPortRule(cfg, call, r.Port, sshRuleComment);
            !opened) {
            logError("failed to open new SSH port in firewall",
                     {{"port", r.Port}, {"error", opened.error()}});
            return std::unexpected(SSHSettingsRefusal{
                500, "firewall: " + opened.error().text(),
                "Failed to open the new SSH port in the firewall \u2014 SSH configuration was not "
                "reloaded"});
        }
    }
    if (auto refused = reloadSSHDaemon()) return std::unexpected(*refused);
    if (portChanges) {
        if (auto closed = firewall::removeFirewallPortRule(call, change.oldPort); !closed) {
            logWarn("failed to close old SSH port in firewall",
                    {{"port", change.oldPort}, {"error", closed.error()}});
        }
    }
    return change;
}

}  // namespace tamrel::security
