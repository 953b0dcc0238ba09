#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::roles {

// The header of an update request that carries the signed statement of its body.
inline constexpr std::string_view updateStatementHeader = "X-Agent-Update-Statement";

// What the signer of an update states, in one line (the text that is signed):
//   "tamrel-agent-update version=<version> sha256=<64 lower-case hex digits>"
// optionally followed by " downgrade-from=<version>". A signature over the executable alone
// would take any executable ever signed again, an old one with known faults included; the
// statement ties the signature to one version and its bytes, and a version older than the
// running one is taken only when the signer stated that it replaces exactly the running one.
struct UpdateStatement {
    std::string version;
    std::string sha256;
    std::optional<std::string> downgradeFrom;
};

// Fails with "update statement invalid: <why>".
Result<UpdateStatement> parseUpdateStatement(std::string_view text);

// Whether the statement lets the executable with the SHA-256 digest `sha256` (hex) replace the
// running version `running`. Fails with "binary digest does not match the signed statement" or
// "version <v> is older than the running version <running>" (a downgrade the statement does not
// name from exactly `running`).
Result<void> checkUpdateStatement(const UpdateStatement& statement, std::string_view sha256,
                                  std::string_view running);

}  // namespace tamrel::roles
