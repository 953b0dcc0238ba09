/*
 * Brings an already enabled panel vhost up to date when a marker text is absent from it. Both
 * entry points pass their marker and log messages to retrofitPanelVhost, which renders the whole
 * vhost again through renderPanelNginx. Failures are logged and not returned, so the caller
 * carries on.
 */
#include "mailsvc/webmail/panel_retrofits.hpp"

#include <string_view>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "mailsvc/webmail/panel_hostname.hpp"
#include "mailsvc/webmail/panel_vhost.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

struct PanelRetrofit {
    std::string_view marker;
    std::string_view failed;
    std::string_view applied;
};

void retrofitPanelVhost(const Config& cfg, const PanelRetrofit& retrofit) {
    auto text = fs::readFile(panelVhostEnabled());
    // An unreadable vhost is left alone, and a marker already present makes a repeated start a
    // no-op.
    if (!text || text->find(retrofit.marker) != std::string::npos) return;
    const std::string host = currentPanelHostname();
    // Only the empty name stops here; "_" goes on and is rendered as the host.
    if (host.empty()) return;
    if (auto rendered = renderPanelNginx(cfg, host); !rendered) {
        logWarn(retrofit.failed, {{"error", rendered.error()}});
        return;
    }
    logInfo(retrofit.applied, {{"hostname", host}});
}

}  // namespace

void retrofitPanelSecurityTxt(const Config& cfg) {
    retrofitPanelVhost(cfg, {"location = /.well-known/security.txt {",
                             "hardening: failed to retrofit the panel's own security.txt",
                             "hardening: published the panel's own fixed vulnerability-disclosure "
                             "contact"});
}

void retrofitPanelAssetCompression(const Config& cfg) {
    retrofitPanelVhost(cfg, {"gzip_types", "hardening: failed to retrofit panel asset compression",
                             "hardening: enabled compression for the panel's static assets"});
}

}  // namespace tamrel::mailsvc
