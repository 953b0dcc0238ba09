#pragma once

namespace tamrel::rspamd {

// The spam filter's configuration tree.
constexpr const char* configDir() {
    return "/etc/rspamd";
}

// The local settings of DKIM signing and of ARC sealing.
constexpr const char* dkimSigningConf() {
    return "/etc/rspamd/local.d/dkim_signing.conf";
}
constexpr const char* arcConf() {
    return "/etc/rspamd/local.d/arc.conf";
}

}  // namespace tamrel::rspamd
