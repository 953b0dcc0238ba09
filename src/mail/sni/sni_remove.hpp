#pragma once

#include <string>

#include "core/error/error.hpp"
#include "mail/sni/sni_files.hpp"

namespace tamrel::mail {

// Removes the four entries of `domain` (files or links; a missing one is no error) and applies
// the result to both services by changeMailSNI.
Result<void> removeMailSNI(const std::string& domain, const MailSNIPaths& paths = {});

}  // namespace tamrel::mail
