/*
 * Reads the panel vhost, takes the first certificate path and the first key path it names and,
 * when either file is missing, points the vhost at the snake-oil pair through repairPanelVhost.
 * The checks before the rewrite return early and leave the vhost unchanged.
 */
#include "startup/panel/panel_cert_loadable.hpp"

#include <string>

#include <re2/re2.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "startup/panel/panel_vhost_repair.hpp"
#include "startup/certs/snakeoil_pair.hpp"

namespace tamrel::startup {

namespace {

// Blanks must follow the directive name, so this does not match an ssl_certificate_key line. The
// match takes in the indentation as well, which is why the replacement text brings its own four
// spaces.
const patterns::FixedPattern certLine(R"((?m)^[ \t]*ssl_certificate[ \t]+(\S+);)");
const patterns::FixedPattern keyLine(R"((?m)^[ \t]*ssl_certificate_key[ \t]+(\S+);)");

}  // namespace

void ensurePanelCertLoadable() {
    auto text = fs::readFile(nginx::panelVhost());
    if (!text) return;
    std::string cert;
    std::string key;
    if (!RE2::PartialMatch(*text, certLine, &cert) || !RE2::PartialMatch(*text, keyLine, &key)) {
        return;
    }
    // One missing file is enough to go on. Certificate and key are then replaced together, since
    // nginx refuses a key that does not belong to its certificate.
    if (fs::fileExists(cert) && fs::fileExists(key)) return;
    if (!fs::fileExists(host::snakeoilCertPath) || !fs::fileExists(host::snakeoilKeyPath)) {
        logWarn(
            "ensurePanelCertLoadable: panel cert missing AND no snakeoil fallback present — nginx "
            "-t will fail",
            {{"cert", cert}});
        return;
    }
    if (cert == host::snakeoilCertPath && key == host::snakeoilKeyPath) return;

    std::string updated = *text;
    RE2::GlobalReplace(&updated, certLine,
                       std::string("    ssl_certificate ") + host::snakeoilCertPath + ";");
    RE2::GlobalReplace(&updated, keyLine,
                       std::string("    ssl_certificate_key ") + host::snakeoilKeyPath + ";");
    if (!repairPanelVhost(
            updated, "ensurePanelCertLoadable",
            "ensurePanelCertLoadable: nginx -t failed after snakeoil fallback, reverting")) {
        return;
    }
    logWarn(
        "ensurePanelCertLoadable: panel cert was MISSING — swapped vhost to snakeoil so nginx "
        "stays valid; reinstall a real cert via the panel SSL settings",
        {{"missing_cert", cert}});
}

}  // namespace tamrel::startup
