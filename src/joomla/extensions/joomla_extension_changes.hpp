#pragma once

#include <string>
#include <vector>

#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"
#include "joomla/site/joomla_tables.hpp"

namespace tamrel::joomla {

// The rows of the installation's extensions table, by type, then name, read with its own
// database account. Refusals (500): configuration.php unreadable, no database name, the client.
Outcome<std::vector<JoomlaExt>> listJoomlaExtensions(const JoomlaSite& site);

// Removes the extension with the Joomla command line and answers its output; a failure answers
// 500 with the command line's error.
Outcome<std::string> removeJoomlaExtension(const JoomlaSite& site, long long extensionId);

// Sets the extension's enabled column (an id without a row changes nothing); `action` is
// "enable" or "disable", checked by the caller. Refusals (500): configuration.php unreadable,
// the client.
Outcome<void> toggleJoomlaExtension(const JoomlaSite& site, long long extensionId,
                                    const std::string& action);

}  // namespace tamrel::joomla
