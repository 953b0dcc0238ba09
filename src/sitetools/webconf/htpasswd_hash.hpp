#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::sitetools {

// The password file line hash of `password`: bcrypt, cost 10, a fresh random salt, written with
// the scheme marker "$2y$" that both nginx and Apache's tools read (60 characters). bcrypt reads
// at most 72 bytes, so a longer password fails ("bcrypt hash: bcrypt: password length exceeds 72
// bytes") rather than being cut, as does one holding a NUL byte, which would end it early.
Result<std::string> bcryptHTPasswd(std::string_view password);

}  // namespace tamrel::sitetools
