#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// The first start-up task: converges the host, step by step, towards what the other subsystems
// expect: the first group of repairs, the per-customer pass over the web root (WEB_ROOT, default
// "/var/www/customers"), then the second and third groups. Every step logs its own changes and
// failures; none stops the run, and the run never fails the start. A web root that cannot be
// listed skips only the per-customer pass ("hardening migration skipped", Debug): a fresh server
// has none before its first site, and a mail-only or DNS-only server never has one, yet the later
// steps (the PHP-FPM template unit among them) matter there most.
void RunHardeningMigration(const Config& cfg);

}  // namespace tamrel::startup
