#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "core/config/config.hpp"

namespace tamrel::hostadmin {

// Whether MariaDB is open to other hosts by its settings file (listensOnAllAddresses); false
// when the file cannot be read.
bool readMySQLRemote();

// Why a switch stopped, with the text the answer carries.
struct MySQLRemoteFailure {
    enum class Step { read, write, restart } step;
    std::string error;
};

// Switches remote access to MariaDB: sets the managed bind-address line of the settings file
// (withBindAddress; the file keeps its mode), restarts mariadb, then opens TCP port 3306 in the
// input chain with the comment "MySQL remote access" or removes every input rule that accepts
// it, and saves the ruleset. A failed read, write or restart stops the switch and is returned
// (a failed restart leaves the file switched and the firewall as it was); the firewall steps
// after a good restart are only logged. Switches are serialised, since they edit one file and
// one chain.
std::optional<MySQLRemoteFailure> switchMySQLRemote(const Config& cfg, bool remote,
                                                    std::stop_token stop);

}  // namespace tamrel::hostadmin
