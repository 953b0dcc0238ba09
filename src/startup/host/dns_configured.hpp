#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// On a DNS server whose PowerDNS is installed (/etc/powerdns exists): sets PowerDNS up again,
// and moves the local resolver off its port, when pdns.conf is missing or names no SQLite back
// end (a package run replaced it).
void ensureDNSConfigured(const Config& cfg);

}  // namespace tamrel::startup
