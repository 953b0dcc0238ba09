/*
 * Renders the catch-all autoconfiguration vhost from the agent's own address and installs it as an
 * nginx change. The checks run from cheap to costly: nginx present, address valid, template
 * rendered, text different from the file in place. Only then is the file written, inside a change
 * that tests the result. Each failure is logged and ends the step.
 */
#include "startup/mail/autoconfig_catchall_vhost.hpp"

#include <sys/stat.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "core/exec/run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/tmpl/render_embedded.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::startup {

namespace {

// Created before the vhost goes in; mkdir makes only the last level and leaves an existing
// directory as it is.
constexpr const char* challengeRoot = "/var/www/html";

// The "00-" prefix sorts the file ahead of names that begin with a letter; nginx reads a wildcard
// include in sorted order.
std::string catchAllVhostPath() {
    return std::string(nginx::sitesEnabledDir()) + "/00-tamrel-autoconfig.conf";
}

}  // namespace

Result<std::string> autoconfigCatchAllVhostText(std::string_view agentAddress) {
    std::string_view hostPort = agentAddress;
    if (hostPort.starts_with("https://")) hostPort.remove_prefix(8);
    return tmpl::renderEmbeddedTemplate(
        "nginx_autoconfig_catchall.tmpl",
        Json{{"AgentAddress", agentAddress}, {"AgentHostPort", hostPort}});
}

void ensureAutoconfigVhost(const Config& cfg) {
    struct stat st {};
    if (!exec::lookPath("nginx") || ::stat(nginx::sitesEnabledDir(), &st) != 0) return;
    // AGENT_PORT and AGENT_BIND_ADDR are checked before they become nginx text.
    auto agentAddress = certdns::agentProxyAddress(cfg);
    if (!agentAddress) {
        logWarn("ensureAutoconfigVhost: write failed", {{"error", agentAddress.error()}});
        return;
    }
    const std::string path = catchAllVhostPath();
    auto rendered = autoconfigCatchAllVhostText(*agentAddress);
    if (!rendered) {
        logWarn("ensureAutoconfigVhost: write failed", {{"error", rendered.error()}});
        return;
    }
    const std::string& text = *rendered;
    // A missing file reads as empty, so it differs from the rendered vhost and gets written.
    if (fs::readFile(path).value_or("") == text) return;
    (void)::mkdir(challengeRoot, 0755);
    const nginx::Change plan{
        .service = "autoconfig vhost",
        .reload = {.by = nginx::Reload::unit, .keepOnFailure = true},
        .files = {path},
    };
    auto installed = nginx::applyChange(
        plan,
        writing([&] { return fs::writeFile(path, text, {.mode = 0644, .keepExisting = true}); }));
    if (!installed) {
        // A refusal by the check carries nginx's own output in "said"; the other steps are
        // reported through "error".
        if (installed.error().step == ServiceRefusal::Step::check) {
            logWarn("ensureAutoconfigVhost: nginx -t failed — reverting",
                    {{"output", installed.error().said}});
            return;
        }
        logWarn("ensureAutoconfigVhost: write failed", {{"error", installed.error().error}});
        return;
    }
    logInfo("ensureAutoconfigVhost: autoconfig/autodiscover vhost installed");
}

}  // namespace tamrel::startup
