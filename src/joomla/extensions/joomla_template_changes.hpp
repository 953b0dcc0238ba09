#pragma once

#include <vector>

#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"
#include "joomla/site/joomla_tables.hpp"

namespace tamrel::joomla {

// The installation's template styles, each client's default first, read with the installation's
// own database account. Refusals (500): configuration.php unreadable, the query.
Outcome<std::vector<JoomlaTemplate>> listJoomlaTemplates(const JoomlaSite& site);

// Makes the style `styleId` the only default of its client: every style of that client set to
// home '0', then this one to '1'. Refusals: configuration.php unreadable (500), no such style
// (400), the last statement (500).
Outcome<void> activateJoomlaTemplate(const JoomlaSite& site, long long styleId);

}  // namespace tamrel::joomla
