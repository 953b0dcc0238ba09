#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::customer {

// What a route is about to write: the vhost files and the server names in them.
struct VhostClaim {
    // The customer the vhost serves; empty for a vhost of no customer, such as a domain's
    // redirect.
    std::string customer;
    // Every name the vhost's server_name lines will hold: domain, aliases, subdomains.
    std::vector<std::string> serverNames;
    // Every vhost file the route writes or replaces (nginx and Apache, enabled and available).
    std::vector<std::string> files;
};

// The one check, before anything is written, that a vhost takes nothing from another customer.
// Vhosts are found in nginx's enabled vhost directories (nginx::enabledVhostDirs), its
// sites-available and the directories of the claimed files; vhosts moved aside as stale are left
// out.
// - A claimed name (compared without letter case and one trailing ".") that a vhost of another
//   customer with an existing account serves: "domain <name> is already served by the site of
//   customer <other> (<path>)". A vhost of no customer never holds a name against a customer.
// - A claimed file that exists and was written for another customer: "vhost file <path> belongs
//   to customer <other>"; one not written by the agent for this customer (a server's own site,
//   another domain's redirect): "vhost file <path> was not written by the agent for customer
//   <customer>". For a claim of no customer, an existing file must be a vhost of no customer that
//   serves the first claimed name (the same redirect, written again): "vhost file <path> was not
//   written by the agent for <name>".
// Every failure is a conflict, which routes answer with 409.
Result<void> checkVhostClaim(const Config& cfg, const VhostClaim& claim);

// The file half of checkVhostClaim, for a route that removes or replaces the claimed files only.
Result<void> checkVhostFiles(const VhostClaim& claim);

// Whether a vhost written for `customer`, among those checkVhostClaim looks through, serves
// `name` (compared the same way): for a route that acts on a site's name on the customer's behalf.
bool customerServesName(const Config& cfg, std::string_view customer, std::string_view name);

// The texts of the vhosts written for `customer`, among those checkVhostClaim looks through.
std::vector<std::string> customerVhostTexts(const Config& cfg, std::string_view customer);

}  // namespace tamrel::customer
