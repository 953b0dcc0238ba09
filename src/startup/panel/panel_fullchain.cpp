/*
 * Swaps the panel's own certificate and key paths in its vhost for the Let's Encrypt chain and key
 * of the vhost's host. It acts only while the vhost names the panel certificate, so a vhost that
 * no longer does is left alone.
 */
#include "startup/panel/panel_fullchain.hpp"

#include <string>

#include <re2/re2.h>

#include "core/certchain/cert_chain.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/patterns/patterns.hpp"
#include "startup/panel/panel_vhost_repair.hpp"

namespace tamrel::startup {

namespace {

// The underscore is excluded from the name, so "server_name _;" gives no match and the search goes
// on to the next server_name.
const patterns::FixedPattern firstNamedHost(R"(server_name\s+([^\s;_]+))");

void replaceFirst(std::string& text, std::string_view what, const std::string& with) {
    if (size_t at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

void ensurePanelFullchain() {
    auto text = fs::readFile(nginx::panelVhost());
    if (!text || text->find(agentpaths::panelCert()) == std::string::npos) return;
    std::string host;
    if (!RE2::PartialMatch(*text, firstNamedHost, &host)) return;
    // The name becomes part of a path written into the vhost.
    if (!patterns::matches(patterns::hostnamePattern(), host)) return;
    const std::string fullchain = letsencrypt::lineageChain(host);
    const std::string privkey = letsencrypt::lineageKey(host);
    // A leaf alone counts 1 and stops here; a leaf with one intermediate counts 2 and passes. A
    // file that cannot be counted is taken as 0.
    if (countPEMCerts(fullchain).value_or(0) < 2 || !fs::fileExists(privkey)) return;

    std::string updated = *text;
    replaceFirst(updated, agentpaths::panelCert(), fullchain);
    replaceFirst(updated, agentpaths::panelKey(), privkey);
    if (!repairPanelVhost(updated, "ensurePanelFullchain",
                          "ensurePanelFullchain: nginx -t failed, reverting")) {
        return;
    }
    logInfo("ensurePanelFullchain: panel vhost now serves LE fullchain",
            {{"host", host}, {"cert", fullchain}});
}

}  // namespace tamrel::startup
