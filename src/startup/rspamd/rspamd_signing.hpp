#pragma once

#include <string_view>

namespace tamrel::startup {

// The canonical ARC-sealing settings: sealed with the "mail" selector's key of the recipient's
// domain, so forwardings and distribution lists keep their authentication results.
inline constexpr std::string_view rspamdArcConfText =
    "# Managed by tamrel Sitedesk — ARC sealing for forwardings/distribution lists.\n"
    "enabled = true;\n"
    "sign_inbound = true;\n"
    "sign_authenticated = false;\n"
    "sign_local = false;\n"
    "use_domain = \"recipient\";\n"
    "use_esld = true;\n"
    "allow_hdrfrom_mismatch = true;\n"
    "allow_envfrom_empty = true;\n"
    "selector = \"mail\";\n"
    "path = \"/var/lib/rspamd/dkim/$domain.$selector.key\";\n";

// Moves Rspamd's DKIM and ARC settings from the "default" selector, which has no key, to "mail",
// and gives the key directory to _rspamd without following a link in it. Rspamd is reloaded,
// when it runs, only after a change.
void ensureRspamdDKIM();

// Writes arc.conf whole when it differs from the canonical text; Rspamd is reloaded when it runs.
void ensureRspamdARC();

}  // namespace tamrel::startup
