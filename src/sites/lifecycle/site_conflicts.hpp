#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/customer/vhost_text.hpp"
#include "sites/lifecycle/create_site_request.hpp"

namespace tamrel::sites {

using customer::vhostFileCustomer;

// What keeps a creation from going ahead, as the text of a 409 answer, or nothing:
// - the vhost file name exists and was not written for this customer (user "ann" with
//   "foo-bar.test" and "ann-foo" with "bar.test" share "ann-foo-bar.test.conf"; the name format
//   stays, since stored files rely on it), and with the Apache handler the same for the Apache
//   vhost file (such as the server's own "000-default"): "vhost file <path> belongs to customer
//   <other>" or "vhost file <path> was not written by the agent for customer <user>";
// - another existing customer's vhost serves the domain (in any letter case): "domain <domain> is
//   already served by the site of customer <other> (<path>)" (these two:
//   customer::checkVhostClaim);
// - a new customer whose name followed by "_" begins another customer's name, or the reverse
//   (the include patterns "<name>_*.conf" of one would take the other's files): "customer name
//   <user> collides with customer <other>".
// `moreNames` are the vhost's other server names (aliases, preview domain, subdomains), checked
// like the domain.
std::optional<std::string> siteCreationConflict(const Config& cfg, const CreateSiteRequest& r,
                                                const std::vector<std::string>& moreNames = {});

// The customer locks a creation takes: the customer's own name, and the name up to its first
// "_", so that "kim" and "kim_x" are never created at the same time.
std::vector<std::string> creationCustomerKeys(const std::string& user);

}  // namespace tamrel::sites
