#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/confined_open.hpp"
#include "core/host/user_account.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/transfer/site_cli_rules.hpp"
#include "sitetools/transfer/site_transfer_routes.hpp"

namespace tamrel::sitetools {

namespace {

struct RunSiteCLIRequest {
    std::string binary;
    std::vector<std::string> args;
    std::string cwd;
    std::int64_t timeoutSeconds = 0;
    static constexpr auto fields() {
        return std::tuple{requiredField("binary", &RunSiteCLIRequest::binary),
                          field("args", &RunSiteCLIRequest::args),
                          field("cwd", &RunSiteCLIRequest::cwd),
                          field("timeout_seconds", &RunSiteCLIRequest::timeoutSeconds)};
    }
};

// Each stream of a run keeps this much; the panel shows the output in a terminal view, and a
// tool that writes more (a runaway loop) must not grow the agent without bound. What is cut is
// flagged in "output_truncated".
constexpr std::size_t outputLimit = std::size_t{4} << 20;

std::string agentWorkDir() {
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    return ec ? std::string("/") : dir;
}

Json runAnswer(const exec::RunResult& ran, int exitCode) {
    return Json{{"stdout", ran.out},
                {"stderr", ran.err},
                {"exit_code", exitCode},
                {"output_truncated", ran.outTruncated || ran.errTruncated}};
}

}  // namespace

void RunSiteCLI(http::Context& ctx, const Config* cfg) {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username", "Invalid username");
    }
    // The tool runs with the account's rights: a system account (root, www-data) must never get
    // that far. A name without an account passes; nothing can run for it, and that is said the
    // way a command's own failure is (below).
    if (auto managed =
            customer::requireManagedCustomer(user, cfg->webRoot, customer::MissingAccount::allow);
        !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }
    auto req = ctx.bindJson<RunSiteCLIRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!isAllowedSiteCLIBinary(req->binary)) {
        return ctx.envelope(403, nullptr, "binary_not_allowed",
                            "Binary ist nicht in der Allowlist (siehe allowedSiteCLIBinaries)");
    }
    for (const std::string& arg : req->args) {
        if (arg.size() > maxSiteCLIArgBytes) {
            return ctx.envelope(400, nullptr, "arg_too_long",
                                "Einzelnes Argument überschreitet die Maximallänge");
        }
    }
    auto workDir = siteCLIWorkDir(cfg->webRoot, user, req->cwd, agentWorkDir());
    if (!workDir) {
        return ctx.envelope(400, nullptr, "invalid_cwd",
                            "cwd muss unter /var/www/customers/" + user + "/ liegen");
    }

    // A directory that plainly is not there is a failed start. Looked at from the home without
    // following links; a directory reached through a link is left to the customer's own rights
    // below, since root must not look through it.
    std::string home = customer::managedCustomerHome(cfg->webRoot, user);
    std::string below = *workDir == home ? std::string() : workDir->substr(home.size() + 1);
    if (auto dir = fs::openBeneath(home, below, O_PATH | O_DIRECTORY);
        !dir && !errorIs(dir.error(), ErrorCode::invalidInput)) {
        return ctx.envelope(500, nullptr, dir.error().text(), "Start fehlgeschlagen");
    }

    if (auto account = host::lookupUserAccount(user);
        !account && errorIs(account.error(), ErrorCode::notFound)) {
        exec::RunResult refused{.exitCode = 1, .err = "user " + user + " does not exist\n"};
        return ctx.envelope(200, runAnswer(refused, refused.exitCode), nullptr, "OK");
    }

    // The directory is entered with the customer's rights, so a link to another customer's tree
    // meets that home's own permissions, not root's.
    std::vector<std::string> argv{req->binary};
    argv.insert(argv.end(), req->args.begin(), req->args.end());
    auto deadline = std::chrono::steady_clock::now() + siteCLITimeout(req->timeoutSeconds);
    // At the limit the whole process group gets SIGKILL at once: a child that keeps the output
    // open dies with it, and the answer waits for no one.
    auto ran = exec::runAsCustomer({.user = user, .workDir = *workDir}, argv,
                                   {.capture = exec::Capture::separate,
                                    .captureLimit = outputLimit,
                                    .deadline = deadline,
                                    .stop = ctx.stopToken(),
                                    .killGrace = std::chrono::milliseconds(0)});
    if (!ran) return ctx.envelope(500, nullptr, ran.error().text(), "Start fehlgeschlagen");
    if (ran->timedOut) {
        return ctx.envelope(504, runAnswer(*ran, -1), "timeout",
                            "CLI-Ausführung übersprang das Zeitlimit");
    }
    if (ran->cancelled) {
        return ctx.envelope(503, runAnswer(*ran, -1), "cancelled", "CLI-Ausführung abgebrochen");
    }
    ctx.envelope(200, runAnswer(*ran, ran->exitCode), nullptr, "OK");
}

}  // namespace tamrel::sitetools
