#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "sites/directives/custom_directive_rules.hpp"

namespace tamrel::sites {

// The loopback ports the agent recorded for the customer's own applications, in ascending order
// without repeats: the port of its application unit ("Environment=PORT=<n>") and every port its
// site vhosts pass requests to on 127.0.0.1 (an application or container site or subdomain).
// Files the agent wrote, never anything the customer can change.
std::vector<unsigned> customerPassPorts(const Config& cfg, std::string_view user);

// The owner of a customer's saved directives: its home below WEB_ROOT and its own ports.
DirectiveOwner directiveOwnerOf(const Config& cfg, const std::string& user);

}  // namespace tamrel::sites
