#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::databases {

// Sign-on tokens: 40 lower-case hex digits.
bool isSignonToken(std::string_view token);

// Where the phpMyAdmin sign-on page reads the login data of a token: "/tmp/pma_signon_<token>".
std::string signonTokenPath(std::string_view token);

// Writes `data` as the file of `token`, owned by root with the group www-data (root's group on
// a host without it) and mode 0640. The file is made anew under a fresh name of its own and
// renamed into place: whatever another user left at the path in world-writable /tmp (a file of
// theirs, a link) is replaced, never written through, and no one else can read the data at any
// time. Fails with "<op> <file>: <reason>".
Result<void> writeSignonTokenFile(std::string_view token, std::string_view data);

}  // namespace tamrel::databases
