#include "security/config/ssh_settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/sshd/ssh_port.hpp"
#include "core/sshd/sshd_change.hpp"
#include "core/sshd/sshd_paths.hpp"
#include "core/sshd/sshd_reload.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"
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

// The answer to a refused change, logged as each step logs its own failure.
SSHSettingsRefusal sshRefusal(const ServiceRefusal& refusal, bool portChanges,
                              const std::string& port) {
    RefusalAnswers answers{
        .write = {.message = "Failed to write SSH configuration",
                  .context = "write config",
                  .log =
                      [](const ServiceRefusal& failed) {
                          logError("failed to write sshd config",
                                   {{"error", failed.error}, {"path", sshd::sshdDropInPath}});
                      }},
        .reload = {.message = "Failed to reload SSH daemon",
                   .context = "systemctl reload sshd",
                   .log =
                       [](const ServiceRefusal& failed) {
                           logError("failed to reload sshd",
                                    {{"error", failed.error}, {"stderr", failed.said}});
                       }},
    };
    // The firewall's rule for a new port is the first reload.
    if (portChanges) {
        answers.byWhich.push_back(
            {ServiceRefusal::Step::reload,
             0,
             {.message = "Failed to open the new SSH port in the firewall \u2014 SSH "
                         "configuration was not reloaded",
              .context = "firewall",
              .log = [&port](const ServiceRefusal& failed) {
                  logError("failed to open new SSH port in firewall",
                           {{"port", port}, {"error", failed.error}});
              }}});
    }
    Refusal answer = answerFor(refusal, answers);
    return {answer.status, std::move(answer.error), std::move(answer.message)};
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
    SSHSettingsChange change{canonicalPort(sshd::configuredSSHPort()), r.Port};
    const bool portChanges = !r.Port.empty() && r.Port != change.oldPort;

    if (::mkdir(sshd::sshdDropInDir, 0755) != 0 && errno != EEXIST) {
        logError("failed to create sshd_config.d", {{"error", std::strerror(errno)}});
    }
    // The drop-in stays written when the firewall or the reload fails: sshd keeps its old port
    // until a reload succeeds.
    const nft::Call call{.stop = stop};
    sshd::SSHDChange plan{.label = "settings", .reloads = {}};
    if (portChanges) {
        plan.reloads.push_back(stepOf(
            [&] { return firewall::addFirewallPortRule(cfg, call, r.Port, sshRuleComment); }));
    }
    plan.reloads.push_back(sshd::reloadSSHDaemon);
    auto applied = sshd::applySSHDChange(
        plan, writing([&] {
            return fs::writeFile(sshd::sshdDropInPath, renderSSHDropIn(r), {.mode = 0644});
        }));
    if (!applied) return std::unexpected(sshRefusal(applied.error(), portChanges, r.Port));
    if (portChanges) {
        if (auto closed = firewall::removeFirewallPortRule(call, change.oldPort); !closed) {
            logWarn("failed to close old SSH port in firewall",
                    {{"port", change.oldPort}, {"error", closed.error()}});
        }
    }
    return change;
}

}  // namespace tamrel::security
