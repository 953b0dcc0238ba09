#pragma once

#include <string>

#include "core/error/error.hpp"
#include "mail/sni/sni_files.hpp"

namespace tamrel::mail {

// Makes both certificate directories of `paths` (mode 0700) when they are missing.
void makeSNIDirs(const MailSNIPaths& paths);

// Removes what lies at `path` (a link itself, never its target) and links it to `target`.
Result<void> relink(const std::string& path, const std::string& target);

}  // namespace tamrel::mail
