#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::mailsvc::cutover {

// The move of a Roundcube server to SOGo, carried across agent starts by files alone: each
// mailbox gets its SOGo row, contacts and display name and then a marker; once every mailbox is
// marked, SOGo becomes the webmail engine, the vhosts follow, the Roundcube database is dumped
// once, and Roundcube is purged when that takes nothing else with it.

inline constexpr std::string_view migratorAccount = "tamrel-migrator";

// Runs when Roundcube is installed, SOGo is configured and mysql is on the search path.
void RunRoundcubeAutoCutover(const Config& cfg, std::stop_token stop);

// The migrator's password, made once (0600) and then reused.
Result<std::string> ensureSOGoSuperPassword();

struct SuperUser {
    std::string name;
    std::string password;
};
// The migrator's row in SOGo's user table, its password hashed by Dovecot's tool.
Result<SuperUser> ensureSOGoSuperUser(std::stop_token stop);

// "/var/lib/tamrel/rc-migrated/<address>", every character but letters, digits, ".", "_", "-"
// and "@" turned into "_".
std::string rcMarkerPath(std::string_view address);

Result<void> cutoverOneMailbox(std::stop_token stop, std::string_view address,
                               const SuperUser& super);

void finalizeRoundcubeCutover(const Config& cfg);

bool roundcubeDBExists(std::stop_token stop);

// The final dump, created no-follow with mode 0600 before anything is written into it; removed
// again when mysqldump fails.
Result<void> dumpRoundcubeDBForCutover(std::stop_token stop);

}  // namespace tamrel::mailsvc::cutover
