#pragma once

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/owner_mode.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// Root's file work in the installation, always beneath the customer's home and never through a
// link: a link the customer placed at one of these names fails the step instead of leading it
// to a file of the system.

// The status of `relative` in the installation (a link, on the way or at the end, fails).
Result<struct stat> statJoomlaEntry(const JoomlaSite& site, std::string_view relative);

// Whether the entry `relative` of the installation is there, a link counting as an entry (it is
// looked at, never followed).
bool joomlaEntryExists(const JoomlaSite& site, std::string_view relative);

// Writes configuration.php anew, aside and renamed over the old one, with `mode` and `owner`.
Result<void> writeJoomlaConfigFile(const JoomlaSite& site, std::string_view text, mode_t mode,
                                   const fs::Ownership& owner);

// The customer's user and group, when the account exists.
std::optional<fs::Ownership> joomlaCustomerOwnership(const JoomlaSite& site);

}  // namespace tamrel::joomla
