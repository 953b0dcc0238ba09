#pragma once

#include <functional>
#include <string_view>

#include "core/error/error.hpp"
#include "mail/sni/sni_files.hpp"

namespace tamrel::mail {

// Turns the Postfix certificate directory of `paths` into the Postfix SNI map (with its database
// and the tls_server_sni_maps parameter) and the Dovecot SNI snippet, and reloads both services.
// For the start-up run: nothing is reported, failures are logged, and a snippet that "doveconf -n"
// refuses is replaced by the disabled snippet so Dovecot still starts, without per-domain
// certificates. Does nothing when the map, its database, the parameter and the snippet are
// current and no certificate changed since the database was built. Waits for a change of the
// routes that is under way.
void rebuildMailSNI(const MailSNIPaths& paths = {});

// Changes the certificate directories with `changeFiles`, then applies the result as
// rebuildMailSNI does (nothing when it left them current), but each service inside its
// configuration transaction. Any failure puts both certificate directories, the map and the
// snippet back as they were, brings Postfix back to them and returns the failed step's error. One
// change runs at a time.
Result<void> changeMailSNI(std::string_view label, const std::function<Result<void>()>& changeFiles,
                           const MailSNIPaths& paths = {});

}  // namespace tamrel::mail
