#pragma once

#include <string>

#include "core/routes/refusal.hpp"
#include "mail/sni/sni_files.hpp"

namespace tamrel::mail {

// Installs the certificate and key of `domain` (a checked domain name in lower case): written as
// files in the Postfix directory, linked from the Dovecot one, applied to both services by
// changeMailSNI. A pair the services could not present is refused with 400 before anything
// changes; a failed change with 500, the step's error and a message naming what failed.
Outcome<void> installMailSNI(const std::string& domain, const std::string& certPem,
                             const std::string& keyPem, const MailSNIPaths& paths = {});

}  // namespace tamrel::mail
