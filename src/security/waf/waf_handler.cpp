#include "security/waf/waf_handler.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "security/waf/modsecurity_install.hpp"

namespace tamrel::security::waf {

void WAFHandler::EnsureModSecurity(http::Context& ctx) const {
    if (auto ok = ensureModSecurity(ctx.stopToken()); !ok) {
        logError("waf: ensure-modsecurity failed", {{"error", ok.error()}});
        return ctx.envelope(500, nullptr, ok.error().text(),
                            "ModSecurity-Installation fehlgeschlagen");
    }
    ctx.envelope(200, Json{{"modsecurity", "installed"}}, nullptr, "OK");
}

}  // namespace tamrel::security::waf
