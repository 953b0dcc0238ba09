#include "roles/web_role.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::roles {

namespace {

constexpr std::string_view http3ConfText =
    "# tamrel — HTTP/3 (QUIC) global config\n"
    "# Enables QUIC/HTTP3 on all SSL vhosts.\n"
    "quic_retry on;\n"
    "ssl_early_data on;\n";

// The comment the firewall's own default rule for this port carries.
constexpr std::string_view quicRuleComment = "QUIC/HTTP3 - Schnelles Webprotokoll (UDP)";

bool pathExists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

}  // namespace

void ensureFirewallQUIC() {
    exec::CheckedRun chain =
        exec::runChecked({"nft", "-a", "list", "chain", "inet", "filter", "input"},
                         {.capture = exec::Capture::combined});
    if (!chain.ok() || chain.result.out.find("udp dport 443") != std::string::npos) return;

    // nft joins its arguments into one command: the comment must arrive as a quoted string.
    exec::CheckedRun added =
        exec::runChecked({"nft", "add", "rule", "inet", "filter", "input", "udp", "dport", "443",
                          "accept", "comment", "\"" + std::string(quicRuleComment) + "\""},
                         {.capture = exec::Capture::combined});
    if (!added.ok()) {
        logWarn("failed to add QUIC firewall rule", {{"error", added.error()}});
        return;
    }
    if (auto saved = firewall::persistRuleset(); !saved) {
        logWarn("failed to save the ruleset after the QUIC rule", {{"error", saved.error()}});
    }
    logInfo("firewall rule added: UDP 443 (QUIC/HTTP3)");
}

void configureNginxHTTP3() {
    if (pathExists(http3ConfPath)) {
        ensureFirewallQUIC();
        return;
    }
    if (!nginxHasQuicSupport()) {
        logInfo("nginx without HTTP/3 support, HTTP/3 snippet not written",
                {{"path", http3ConfPath}});
        return;
    }
    if (auto written = fs::writeFile(http3ConfPath, http3ConfText, {.mode = 0644}); !written) {
        logWarn("failed to write HTTP/3 nginx snippet", {{"error", written.error()}});
        return;
    }
    ensureFirewallQUIC();
    logInfo("nginx HTTP/3 (QUIC) config written", {{"path", http3ConfPath}});
}

}  // namespace tamrel::roles
