#pragma once

#include <optional>
#include <string>

#include "core/routes/refusal.hpp"

namespace tamrel::databases {

// A checked pull of one database from a former server: the database name passed its pattern
// and is no system database, user and host passed theirs; the login is the private key when one
// is given, else the password.
struct SSHImport {
    std::string database;
    std::string sourceUser;
    std::string sourceHost;
    int sourcePort = 22;
    std::string password;
    std::optional<std::string> privateKey;
};

// Loads the source's mysqldump into the database of the same name as its loading account: the
// local client is tried first, then the dump flows from ssh through the agent (DEFINER clauses
// pointed at the loading account) into the client. The key file, when there is one, is gone
// before the function returns. `knownHosts` is the SSH known-hosts file; unset: the agent's own,
// made when missing. Refusals: 500 "mysql: …" / "MySQL-Import fehlgeschlagen", 500
// "mysql konnte nicht gestartet werden", 500 "Temp-Key fehlgeschlagen", "Key schreiben
// fehlgeschlagen", "Key chmod fehlgeschlagen", 500 "SSH konnte nicht gestartet werden", 502
// "mysqldump: …" / "mysqldump fehlgeschlagen".
Outcome<> importDatabaseViaSSH(const SSHImport& import,
                               const std::optional<std::string>& knownHosts = std::nullopt);

}  // namespace tamrel::databases
