#pragma once

#include "core/config/config.hpp"

namespace tamrel::firewall {

// The start-up convergence of the firewall: sets the base table up (ensureNftablesBase), deletes
// the earlier loopback rule that accepted all loopback traffic, adds every default input rule
// whose comment is missing from the input chain, then the missing rules of the SMTP egress block,
// the guard of the Apache backend and, with AGENT_DEMO_EGRESS exactly "true", the demonstration
// egress block. Rules present are
// never changed or reordered. When anything was added or deleted the ruleset is saved and "default
// firewall rules seeded" is logged. Every failure is logged; none stops the start.
void SeedDefaultRules(const Config& cfg);

// Deletes every input rule that carries the earlier loopback comment and accepts all traffic of
// the loopback interface ("iif \"lo\" accept"); true when one was deleted.
bool removeUnscopedLoopbackRule();

// Adds the missing rules of the SMTP egress block; the number added.
int seedSMTPEgressBlock();

// Inserts the guard of the Apache backend at the head of the output chain when it is missing and
// the web server's account exists; the number added.
int seedApacheBackendGuard();

// Adds the missing rules of the demonstration egress block when AGENT_DEMO_EGRESS is exactly
// "true"; the number added.
int seedDemoEgressBlock();

}  // namespace tamrel::firewall
