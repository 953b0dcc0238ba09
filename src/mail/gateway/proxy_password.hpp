#pragma once

#include <string>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::mail {

// The password word of every line of the gateway's Dovecot proxy map: MAIL_PROXY_PASSWORD when
// set (letters and digits only, so it cannot end the field), else this server's own word of ten
// random lower-case letters, made at the first call and kept in agentpaths::mailProxyPassword()
// (0600, root). The word never goes into a log line or an answer. Callers hold mailFileLock, so two
// first calls cannot make two words.
Result<std::string> proxyPasswordWord(const Config& cfg);

}  // namespace tamrel::mail
