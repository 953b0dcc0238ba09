#pragma once

#include "joomla/site/joomla_cli.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// Empties the installation's caches with the command line's "cache:clean"; when that fails,
// sweeps "cache" and "administrator/cache" itself (every entry but "index.html" and ".htaccess",
// through handles, never following a link) and answers "Cache-Verzeichnisse manuell bereinigt".
// Never fails.
JoomlaCommandOutput cleanJoomlaCache(const JoomlaSite& site);

}  // namespace tamrel::joomla
