#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::mail {

// A SHA512-CRYPT hash of `password` with its scheme prefix, made by "doveadm pw -s SHA512-CRYPT",
// which is given the password twice on its standard input, never on its command line. Failure:
// "doveadm pw: <exit status>: <what it said>".
Result<std::string> generateDovecotHash(std::string_view password);

// Rebuilds the hash table Postfix reads a map through: "postmap <path>". Failure:
// "postmap <path>: <exit status>: <what it said>".
Result<void> runPostmap(const std::string& path);

// Makes Dovecot read its configuration again: "dovecot reload". Failure:
// "dovecot reload: <exit status>: <what it said>".
Result<void> runDovecotReload();

}  // namespace tamrel::mail
