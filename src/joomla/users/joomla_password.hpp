#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::joomla {

// The bcrypt hash Joomla's user table takes for `password`: "$2y$", cost 10, as PHP's
// password_hash makes it, computed in the agent's own process (no password in any argument
// vector or environment). Fails for a password over 72 bytes or holding a NUL.
Result<std::string> phpBcryptHash(std::string_view password);

// A new administrator password: 18 random bytes in URL-safe base64 without padding (24
// characters of A-Z, a-z, 0-9, "-" and "_"). Fails when the random source does.
Result<std::string> randomJoomlaPassword();

}  // namespace tamrel::joomla
