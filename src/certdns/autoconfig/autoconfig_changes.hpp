#pragma once

#include <string>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::certdns {

// Under the domain's lock (`domain` and `email` checked; an empty e-mail registers without
// one): refuses with 409 when another customer serves the names, then a certificate for
// "autoconfig.<domain>" and "autodiscover.<domain>" through "/var/www/html" and their HTTPS vhost
// that passes the mail clients' requests to the agent, as one change of the web server's files;
// nginx reloads for a new certificate behind an unchanged vhost. Refusals (500): certbot fails
// ("certbot autoconfig failed: <why>: <what it said>"), or the vhost cannot be written or nginx
// reloaded.
Outcome<> enableAutoconfig(const Config& cfg, const std::string& domain, const std::string& email);

// Under the domain's lock, takes the autoconfiguration vhost away in an nginx transaction; the
// lineage stays. Nothing to do without the vhost. Fails with the transaction's error.
Result<void> disableAutoconfig(const Config& cfg, const std::string& domain);

}  // namespace tamrel::certdns
