#pragma once

namespace tamrel::powerdns {

// The files of the PowerDNS server's configuration tree the agent reads or writes.

constexpr const char* configDir() {
    return "/etc/powerdns";
}
constexpr const char* mainConf() {
    return "/etc/powerdns/pdns.conf";
}
// The drop-ins pdns.conf includes.
constexpr const char* dropInDir() {
    return "/etc/powerdns/pdns.d";
}

}  // namespace tamrel::powerdns
