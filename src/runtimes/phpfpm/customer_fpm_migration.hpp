#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::runtimes {

// Moves a customer's pool from the shared master of its PHP branch to a master of its own
// (tamrel-phpfpm@<user>.service in the customer's slice). The pool keeps its bytes and socket.
//
// Does nothing when the customer already runs its own master (pool.conf present, unit active) or
// has no shared pool. Any failure puts the host back as it was: the shared pool in service, the
// own unit stopped and disabled unless it was running or enabled before, and the staged
// directory, run and log directories and version marker gone (or restored), so nothing makes the
// customer look migrated. Errors name the step ("config test failed: …"); from the switch of the
// socket on they read "<stage>: <cause> (rolled back)".
Result<void> MigratePoolToPerCustomerFPM(const std::string& user);

// Puts a new customer's pool (`poolText`, PHP `version`) straight on a master of its own, as
// MigratePoolToPerCustomerFPM leaves a migrated customer, without a pool in the shared directory:
// stages and tests the master's configuration, then enables and starts the unit and waits until
// it is active. Any failure puts back what it made, as a failed migration does, and reads
// "<step>: <cause>" ("config test failed: …", "start service: … (rolled back)").
Result<void> StartPerCustomerFPM(const std::string& user, const std::string& version,
                                 const std::string& poolText);

// Start-up pass: migrates every shared pool (not www.conf) of an existing managed customer
// account (the check of requireManagedCustomer against `webRoot`). Runs only where systemd runs
// and systemctl is on the search path; failures are logged.
void RunFPMMigration(std::string_view webRoot);

}  // namespace tamrel::runtimes
