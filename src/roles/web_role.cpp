/*
 * Makes nginx ready for HTTP/3: settings file first, firewall rule second. The rule is requested
 * only when the settings file is there or was just written, so a missing QUIC build or a failed
 * write leaves the firewall untouched.
 */
#include "roles/web_role.hpp"

#include <sys/stat.h>

#include <string_view>

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "firewall/quic_rule.hpp"

namespace tamrel::roles {

namespace {

constexpr std::string_view http3ConfText =
    "# tamrel — HTTP/3 (QUIC) global config\n"
    "# Enables QUIC/HTTP3 on all SSL vhosts.\n"
    "quic_retry on;\n"
    "ssl_early_data on;\n";

bool pathExists(const char* path) {
    // lstat does not follow links, so a dangling symlink also counts as existing and is not
    // written through.
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

}  // namespace

void configureNginxHTTP3() {
    if (pathExists(nginx::http3Conf())) {
        firewall::ensureQuicRule();
        return;
    }
    if (!nginx::hasQuicSupport()) {
        logInfo("nginx without HTTP/3 support, HTTP/3 snippet not written",
                {{"path", nginx::http3Conf()}});
        return;
    }
    if (auto written = fs::writeFile(nginx::http3Conf(), http3ConfText, {.mode = 0644}); !written) {
        logWarn("failed to write HTTP/3 nginx snippet", {{"error", written.error()}});
        return;
    }
    firewall::ensureQuicRule();
    logInfo("nginx HTTP/3 (QUIC) config written", {{"path", nginx::http3Conf()}});
}

}  // namespace tamrel::roles
