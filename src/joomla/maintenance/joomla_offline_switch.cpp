/*
 * Turns a site's offline mode on or off by rewriting the $offline value in configuration.php. It
 * takes the text and the mode first, replaces in memory, then writes the whole file back.
 */
#include "joomla/maintenance/joomla_offline_switch.hpp"

#include <re2/re2.h>

#include "joomla/site/joomla_files.hpp"

namespace tamrel::joomla {

Outcome<JoomlaMaintenanceState> switchJoomlaOffline(const JoomlaSite& site, bool enable) {
    auto text = readJoomlaFile(site, "configuration.php");
    auto st = text ? statJoomlaEntry(site, "configuration.php")
                   : Result<struct stat>(std::unexpected(text.error()));
    if (!st) {
        return refuse(500, st.error().text(), "configuration.php konnte nicht gelesen werden");
    }
    // Only white space may stand between the name and the equals sign, so $offline_message is
    // untouched. With `enable`, $offline = '0' becomes $offline = '1', group 1 keeping the left
    // part.
    static const RE2 offline(R"((\$offline\s*=\s*)'[^']*')");
    RE2::GlobalReplace(&*text, offline, enable ? R"(\1'1')" : R"(\1'0')");
    fs::Ownership owner =
        joomlaCustomerOwnership(site).value_or(fs::Ownership{.uid = st->st_uid, .gid = st->st_gid});
    if (auto written = writeJoomlaConfigFile(site, *text, st->st_mode & 07777, owner); !written) {
        return refuse(500, written.error().text(),
                      "configuration.php konnte nicht geschrieben werden");
    }
    return JoomlaMaintenanceState{enable ? "enabled" : "disabled"};
}

}  // namespace tamrel::joomla
