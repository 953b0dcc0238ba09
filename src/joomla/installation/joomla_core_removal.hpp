#pragma once

#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// Removes what a Joomla installation consists of (its core directories with everything below
// them, then its core files) from the installation directory, through a handle opened from the
// customer's home without following a link. The directory itself, the database and every other
// entry (robots.txt, the customer's own files) stay. A missing entry is silent; any other failure
// is logged ("failed to remove joomla dir" / "... file") and the removal goes on.
void removeJoomlaCore(const JoomlaSite& site);

}  // namespace tamrel::joomla
