#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::roles {

// What an update of the agent's executable may be.
inline constexpr std::size_t agentUpdateMinBytes = 1024;
inline constexpr std::size_t agentUpdateMaxBytes = std::size_t{256} << 20;

struct ExecutableUpdate {
    std::string stagingDir;  // made with mode 0700 when missing
    std::string target;      // the executable replaced
    // The trial run "<new file> --version" is killed after this long and counts as failed.
    std::chrono::milliseconds trialTimeout = std::chrono::seconds(30);
    // The PEM public key the update statement's detached signature must verify against before
    // the new file ever runs; empty: neither statement nor signature is asked for.
    std::string signingKeyPem;
    // The request's update statement (update_statement.hpp) and its signature (decoded); nullopt
    // when it carried none.
    std::optional<std::string> statement;
    std::optional<std::string> signature;
    // The version of the running agent, which a signed statement may replace only with a newer
    // or the same version unless it names a downgrade from exactly this one.
    std::string runningVersion;
};

// Why an update was refused: the answer's status, its error text and the log line (none for a
// refusal that is no fault of the agent's).
struct ExecutableUpdateRefusal {
    int status;
    std::string error;
    std::optional<std::string> logMessage;
    std::string logDetail;  // the log line's "error"
};

// Streams the new executable from `readBody` into a staging file of its own in the staging
// directory (made new and exclusively, mode 0755); with a signing key, checks the signed update
// statement (verifyDetachedSignature, checkUpdateStatement); runs it with "--version" under the
// time limit; and renames it over the target in one step. Updates run one at a time: a second one
// waits until the first has ended (its trial could otherwise fail on the first one's open file).
// Refused: a body of more than agentUpdateMaxBytes (413, nothing beyond the limit is read) or
// fewer than agentUpdateMinBytes (400 "binary too small"), a failed read (400), with a signing
// key (nothing of the body has run then) a statement or signature that is missing (400 "binary
// signature missing"), a signature that does not verify (400 "binary signature invalid"), a
// statement that does not parse, names other bytes or an older version (400 with
// checkUpdateStatement's or parseUpdateStatement's text), a trial run that cannot
// start, fails or does not end in time (400 "binary verification failed"), and a failed write or
// rename (500 with its error; a rename across file systems fails). The staging file is removed
// on every refusal; the target changes only by the rename.
std::expected<void, ExecutableUpdateRefusal> replaceExecutable(
    const ExecutableUpdate& update,
    const std::function<Result<void>(const std::function<Result<void>(std::string_view)>&)>&
        readBody);

}  // namespace tamrel::roles
