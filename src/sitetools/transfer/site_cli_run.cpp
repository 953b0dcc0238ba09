#include "sitetools/transfer/site_cli_run.hpp"

#include <fcntl.h>

#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/confined_open.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::sitetools {

namespace {

// Each stream of a run keeps this much; the panel shows the output in a terminal view, and a
// tool that writes more (a runaway loop) must not grow the agent without bound. What is cut is
// flagged in "output_truncated".
constexpr std::size_t outputLimit = std::size_t{4} << 20;

SiteCLIRun runOf(const exec::RunResult& ran, int exitCode) {
    return {.out = ran.out,
            .err = ran.err,
            .exitCode = exitCode,
            .outputTruncated = ran.outTruncated || ran.errTruncated};
}

}  // namespace

Outcome<SiteCLIRun> runSiteCLI(const SiteCLICommand& command, std::stop_token stop) {
    // A directory that plainly is not there is a failed start. Looked at from the home without
    // following links; a directory reached through a link is left to the customer's own rights
    // below, since root must not look through it.
    const std::string home = customer::managedCustomerHome(command.webRoot, command.user);
    const std::string below =
        command.workDir == home ? std::string() : command.workDir.substr(home.size() + 1);
    if (auto dir = fs::openBeneath(home, below, O_PATH | O_DIRECTORY);
        !dir && !errorIs(dir.error(), ErrorCode::invalidInput)) {
        return tamrel::refuse(500, dir.error().text(), "Start fehlgeschlagen");
    }

    if (auto account = host::lookupUserAccount(command.user);
        !account && errorIs(account.error(), ErrorCode::notFound)) {
        return SiteCLIRun{.err = "user " + command.user + " does not exist\n", .exitCode = 1};
    }

    // The directory is entered with the customer's rights, so a link to another customer's tree
    // meets that home's own permissions, not root's. At the limit the whole process group gets
    // SIGKILL at once: a child that keeps the output open dies with it, and the answer waits for
    // no one.
    auto ran = exec::runAsCustomer({.user = command.user, .workDir = command.workDir}, command.argv,
                                   {.capture = exec::Capture::separate,
                                    .captureLimit = outputLimit,
                                    .deadline = std::chrono::steady_clock::now() + command.timeout,
                                    .stop = stop,
                                    .killGrace = std::chrono::milliseconds(0)});
    if (!ran) return tamrel::refuse(500, ran.error().text(), "Start fehlgeschlagen");
    if (ran->timedOut) {
        return tamrel::refuse(504, "timeout", "CLI-Ausführung übersprang das Zeitlimit",
                              toJson(runOf(*ran, -1)));
    }
    if (ran->cancelled) {
        return tamrel::refuse(503, "cancelled", "CLI-Ausführung abgebrochen",
                              toJson(runOf(*ran, -1)));
    }
    return runOf(*ran, ran->exitCode);
}

}  // namespace tamrel::sitetools
