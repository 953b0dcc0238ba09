/*
 * Answers a request to run a site tool by taking it through a chain of checks: user name, account,
 * body, binary, argument length, working directory. The first check that fails gives the answer
 * and ends the request. Only after the last one does the handler build the command and pass it to
 * runSiteCLI, whose result or refusal becomes the answer.
 */
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/transfer/site_cli_rules.hpp"
#include "sitetools/transfer/site_cli_run.hpp"
#include "sitetools/transfer/site_transfer_routes.hpp"

namespace tamrel::sitetools {

namespace {

struct RunSiteCLIRequest {
    std::string binary;
    std::vector<std::string> args;
    std::string cwd;
    // An omitted value stays 0, which siteCLITimeout turns into the limit of 300 seconds.
    std::int64_t timeoutSeconds = 0;
    static constexpr auto fields() {
        return std::tuple{requiredField("binary", &RunSiteCLIRequest::binary),
                          field("args", &RunSiteCLIRequest::args),
                          field("cwd", &RunSiteCLIRequest::cwd),
                          field("timeout_seconds", &RunSiteCLIRequest::timeoutSeconds)};
    }
};

// Uses the error_code overload so that a working directory that cannot be determined (removed, for
// instance) does not throw; relative paths then count from "/", so "srv/x" means "/srv/x".
std::string agentWorkDir() {
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    return ec ? std::string("/") : dir;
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
    auto req = ctx.bindJsonOr400<RunSiteCLIRequest>();
    // The bind has already answered 400.
    if (!req) return;
    if (!isAllowedSiteCLIBinary(req->binary)) {
        return ctx.envelope(403, nullptr, "binary_not_allowed",
                            "Binary ist nicht in der Allowlist (siehe allowedSiteCLIBinaries)");
    }
    for (const std::string& arg : req->args) {
        // Counted in bytes: 4096 pass, 4097 do not, and an "ü" in UTF-8 takes two.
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

    // The binary goes first and each argument stays an element of its own: "wp" with ["plugin",
    // "list"] becomes {"wp", "plugin", "list"}.
    std::vector<std::string> argv{req->binary};
    argv.insert(argv.end(), req->args.begin(), req->args.end());
    auto ran = runSiteCLI({.user = user,
                           .webRoot = cfg->webRoot,
                           .workDir = *workDir,
                           .argv = std::move(argv),
                           .timeout = siteCLITimeout(req->timeoutSeconds)},
                          ctx.stopToken());
    if (!ran) return answerRefusal(ctx, ran.error());
    // A tool that ran and failed is answered with 200 as well; its exit code is in the data.
    ctx.envelope(200, toJson(*ran), nullptr, "OK");
}

}  // namespace tamrel::sitetools
