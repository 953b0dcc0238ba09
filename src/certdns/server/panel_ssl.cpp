/*
 * Makes a certificate pair the panel's own, in two forms: links at fixed paths and an nginx
 * snippet. Both are written in the callback given to applyWebserverChange, so the first step that
 * fails ends the change with its error.
 */
#include "certdns/server/panel_ssl.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/config/agent_paths.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::certdns {

namespace {

// Replaces whatever lies at `link` (a stale file or link) by a link to `target`.
Result<void> relink(const char* link, const std::string& target) {
    std::error_code ec;
    // Removes the link itself, not the file it points to. It has to go first, as create_symlink
    // fails on a name that exists.
    std::filesystem::remove(link, ec);
    if (ec) return failf("remove {}: {}", link, ec.message());
    std::filesystem::create_symlink(target, link, ec);
    if (ec) return failf("failed to link panel cert {} -> {}: {}", link, target, ec.message());
    return {};
}

}  // namespace

Result<void> applyPanelSSL(const Config& cfg, const std::string& certPath,
                           const std::string& keyPath) {
    // The path list after the callback names what the callback replaces; another file written
    // there belongs in the list too.
    return nginx::applyWebserverChange(
        cfg, "panel ssl",
        [&]() -> Result<void> {
            ::mkdir(agentpaths::configDir(), 0755);
            ::mkdir(agentpaths::panelSSLDir(), 0755);
            if (auto linked = relink(agentpaths::panelCert(), certPath); !linked) return linked;
            if (auto linked = relink(agentpaths::panelKey(), keyPath); !linked) return linked;
            ::mkdir(nginx::confDir(), 0755);
            // The snippet names the pair's real paths, not the links.
            return fs::writeFile(nginx::panelSSLConf(),
                                 fmt::format("ssl_certificate     {};\nssl_certificate_key {};\n",
                                             certPath, keyPath),
                                 {.mode = 0644});
        },
        {agentpaths::panelCert(), agentpaths::panelKey(), nginx::panelSSLConf()});
}

}  // namespace tamrel::certdns
