#pragma once

namespace tamrel::sysctl {

// The kernel settings' drop-ins, read at boot, and the agent's hardening drop-in there.
constexpr const char* dropInDir() {
    return "/etc/sysctl.d";
}
constexpr const char* hardeningConf() {
    return "/etc/sysctl.d/99-tamrel-hardening.conf";
}

}  // namespace tamrel::sysctl
