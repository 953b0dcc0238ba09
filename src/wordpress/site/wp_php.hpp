#pragma once

#include <string>
#include <string_view>

namespace tamrel::wordpress {

// The customer's PHP binary "/usr/bin/php<branch>": the branch of the customer's PHP version
// marker, else that of its pool. Empty when there is no branch or no such binary; wp-cli then
// runs as "wp" from the search path with the host's default PHP.
std::string sitePHPBinary(std::string_view user);

}  // namespace tamrel::wordpress
