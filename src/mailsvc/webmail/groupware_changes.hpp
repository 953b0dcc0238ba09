#pragma once

#include <string>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "mailsvc/webmail/groupware_vhost.hpp"

namespace tamrel::mailsvc {

// Each takes a checked domain in lower case and refuses with 409 "Domain wird bereits verwendet"
// before anything is written when the groupware host's vhost file is a customer's (and, where it
// writes, when a customer's site serves the groupware host).

// Writes the catch-all and the HTTPS vhost (writeGroupwareVhost); a failure refuses with 500
// "Vhost konnte nicht geschrieben werden".
Outcome<> installGroupwareVhost(const Config& cfg, const std::string& domain,
                                const GroupwarePaths& paths = {});

// Removes the HTTPS vhost (removeGroupwareVhost); a failure refuses with 500
// "Vhost-Entfernung abgebrochen".
Outcome<> removeGroupwareHost(const Config& cfg, const std::string& domain,
                              const GroupwarePaths& paths = {});

// Writes the catch-all in an nginx transaction, obtains the groupware host's certificate
// through its webroot (`email` checked; empty: an account without one), then writes the HTTPS
// vhost. Each step refuses with 500 and a message of its own; what was written before stays.
// certbot runs to its end even when the caller hangs up.
// Gives the groupware host.
Outcome<std::string> obtainGroupwareCertificate(const Config& cfg, const std::string& domain,
                                                const std::string& email,
                                                const GroupwarePaths& paths = {});

}  // namespace tamrel::mailsvc
