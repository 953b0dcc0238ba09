#pragma once

#include <string>
#include <string_view>

namespace tamrel::runtimes {

// The PHP version (major.minor) of the customer's pool in the shared masters: the version
// directory of the first php::customerPoolGlob(user) match in name order. Empty when there is
// none (also for a customer whose pool moved to its own master) and for a name that is no
// customer user name, which could hold glob characters.
std::string detectPHPVersionForUser(std::string_view user);

}  // namespace tamrel::runtimes
