#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "runtimes/slices/slice_limits.hpp"
#include "runtimes/slices/slice_limits_cache.hpp"

namespace tamrel::runtimes {

// The unit file of a customer's slice: systemd::unitFile(customerSliceName(user)).
std::string customerSliceUnitPath(std::string_view user);

// Makes the customer's slice unit carry `limits` (zero fields take the defaults) and starts it.
// Unchanged unit text only starts the slice. Failures: "invalid username", an invalid limit,
// "systemd not running", "write slice: <why>", "daemon-reload: <why> (<output>)" and
// "start slice: <why> (<output>)". When only the start fails, the limits written into the unit
// are still recorded in the limits cache (`limitsCache`), and the failure is returned, never
// reported as success.
Result<void> EnsureCustomerSlice(const std::string& user, const SliceLimits& limits,
                                 const std::string& limitsCache = sliceLimitsCachePath);

// Stops the customer's slice, removes its unit, reloads systemd and drops the user's entry from
// the limits cache (`limitsCache`); nothing fails the caller, and only a unit file that stays is
// logged (a warning). `user` must be a checked name.
void removeCustomerSlice(const std::string& user,
                         const std::string& limitsCache = sliceLimitsCachePath);

// Start-up step of the self-healing run: re-applies the cached limits of every customer, and the
// defaults for customers with an own PHP-FPM master (customerFPMPoolPath) but no
// cache entry. Accounts that are missing are skipped; accounts the agent does not manage (the
// check of requireManagedCustomer against `webRoot`) are refused and counted as failed.
void RunSliceMigration(std::string_view webRoot);

// Start-up step of the self-healing run, after RunSliceMigration: stops and removes the units of
// the older "customer-<user>.slice" naming.
void cleanupLegacyCustomerSlices();

}  // namespace tamrel::runtimes
