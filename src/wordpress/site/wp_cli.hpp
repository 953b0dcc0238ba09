#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::wordpress {

// An installation wp-cli may run on: its directory and the customer it runs as. wp-cli loads the
// customer's own code (wp-config.php, plugins, themes), so it never runs as root: only wpSiteAt
// makes one.
struct WPSite {
    std::string dir;
    std::string user;
};

// The installation at `dir` (a path resolvePath made) with the customer userFromPath finds for it.
// Fails with "no customer owns <dir>" (ErrorCode::invalidInput) when there is none, and with the
// refusal of customer::requireManagedCustomer for an account the agent does not manage (root,
// postgres…). A name without an account passes: wp-cli then cannot start as it, and says so.
Result<WPSite> wpSiteAt(std::string_view webRoot, const std::string& dir);

// What the customer runs: its PHP binary (sitePHPBinary) with "/usr/local/bin/wp", or "wp" from
// the search path when it has none, followed by `args`.
std::vector<std::string> wpInvocation(std::string_view user, const std::vector<std::string>& args);

// wp-cli with "--path=<dir>" and `args`, run to its end as the customer (exec::runAsCustomer) in
// the installation directory, with `input` on standard input (a password its prompt option reads;
// never an argument). Returns the trimmed standard output. A failure logs "wp-cli failed" (Warn;
// "args" with password values hidden, "user", "error", "stderr") and fails with
// "wp-cli: <why>: <trimmed standard error>".
Result<std::string> wpCLI(const WPSite& site, const std::vector<std::string>& args,
                          std::optional<std::string> input = std::nullopt);

// wpCLI's run with both outputs kept, trimmed, whatever the outcome: some commands (the checksum
// check) report what they found on standard error and fail.
struct WPCLIOutcome {
    Result<std::string> result;  // what wpCLI returns
    std::string out;
    std::string err;
};
WPCLIOutcome wpCLIOutputs(const WPSite& site, const std::vector<std::string>& args,
                          std::optional<std::string> input = std::nullopt);

// The time a short query may take.
inline constexpr std::chrono::seconds wpShortLimit{20};

// A read-only query: like wpCLI with "--skip-plugins" and "--skip-themes" after the path, but
// killed with everything it started once `limit` has passed ("wp-cli timed out"), and without a
// log line.
Result<std::string> wpCLIShort(const WPSite& site, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit = wpShortLimit);

// The command wpCLI runs, run with the caller's own streams and limits (`options`: input source,
// output sink, capture), in the customer's home. For the database export and import streams.
Result<exec::RunResult> wpCLICmd(const WPSite& site, const std::vector<std::string>& args,
                                 exec::RunOptions options);

}  // namespace tamrel::wordpress
