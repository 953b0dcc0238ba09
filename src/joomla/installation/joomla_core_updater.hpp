#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// What a core update answers: the version afterwards and the command line's output.
struct JoomlaCoreUpdate {
    std::string joomlaVersion;
    std::string output;
    // Nothing was announced, so nothing ran.
    bool alreadyCurrent = false;
    static constexpr auto fields() {
        using R = JoomlaCoreUpdate;
        return std::tuple{field("joomla_version", &R::joomlaVersion), field("output", &R::output)};
    }
};

// Updates the installation's core with its command line, unless its update check answers that
// none is announced (alreadyCurrent, "Joomla is already up to date"). Before the update the
// database is dumped with the installation's own account into the customer's
// ".joomla-snapshots" (root's, 0700) as "pre-core-update-<local time>.sql.gz", the customer's
// file, and only the newest snapshot stays; the snapshot is best effort. Refusal: the update
// (500, "Core-Update fehlgeschlagen").
Outcome<JoomlaCoreUpdate> updateJoomlaCore(const JoomlaSite& site);

}  // namespace tamrel::joomla
