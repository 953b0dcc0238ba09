#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::customer {

// The folder of a customer's nginx drop-ins in one drop-in directory (wordpress.d, prestashop.d,
// htpasswd.d): "<dir>/<user>". Every site vhost of the customer includes "<dir>/<user>/*.conf".
// Customer names may hold "_", so a pattern "<user>_*.conf" would also load the drop-ins of the
// customer "<user>_x"; a folder per customer names one customer only.
std::string customerDropinDir(std::string_view dir, std::string_view user);

// The drop-in "<dir>/<user>/<name>.conf".
std::string customerDropinPath(std::string_view dir, std::string_view user, std::string_view name);

// Makes `dir` and the customer's folder in it (0755) when they are missing. Fails with
// "mkdir <path>: <why>".
Result<void> makeCustomerDropinDir(std::string_view dir, std::string_view user);

}  // namespace tamrel::customer
