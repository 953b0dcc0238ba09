/*
 * Runs wp-cli as the customer who owns an installation. wpSiteAt derives that customer from the
 * path, and the WPSite it returns supplies both the user and "--path" of each run here. wpCLI is
 * wpCLIOutputs reduced to its result, while wpCLIShort and wpCLICmd start their own runs with
 * other options. wpCLICmd hands back the raw run, so its caller must check ok() as well as the
 * Result.
 */
#include "wordpress/site/wp_cli.hpp"

#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/log/log.hpp"
#include "core/text/args_for_log.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/site/wp_paths.hpp"
#include "wordpress/site/wp_php.hpp"

namespace tamrel::wordpress {

namespace {

constexpr std::string_view wpProgram = "/usr/local/bin/wp";

// With `leading` {"--skip-plugins"} and `args` {"core", "version"} the arguments become
// "--path=<dir>", "--skip-plugins", "core", "version", behind the program that wpInvocation picks.
std::vector<std::string> wpArgv(const WPSite& site, std::vector<std::string> leading,
                                const std::vector<std::string>& args) {
    leading.insert(leading.begin(), "--path=" + site.dir);
    leading.insert(leading.end(), args.begin(), args.end());
    return wpInvocation(site.user, leading);
}

// Covers both ways to fail: a run that never came about has only its own error, while a command
// that ended badly also has standard error to quote.
Error wpFailure(const Result<exec::RunResult>& ran) {
    if (!ran) return Error::wrapping("wp-cli: " + ran.error().text() + ": ", ran.error());
    Error why = ran->failure();
    std::string text = "wp-cli: " + why.text() + ": " + std::string(text::trimSpace(ran->err));
    return Error::wrapping(std::move(text), std::move(why));
}

}  // namespace

Result<WPSite> wpSiteAt(std::string_view webRoot, const std::string& dir) {
    // The user comes from the path, not from the caller, so the account wp-cli runs as cannot
    // differ from the directory's owner by name.
    std::string user = userFromPath(webRoot, dir);
    if (user.empty()) return fail("no customer owns " + dir, ErrorCode::invalidInput);
    auto managed = customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
    if (!managed) return std::unexpected(managed.error());
    return WPSite{.dir = dir, .user = user};
}

std::vector<std::string> wpInvocation(std::string_view user, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    // The PHP binary gets the full path of wp because it takes a script file as its first argument
    // and does not look for it in the search path.
    if (std::string php = sitePHPBinary(user); !php.empty()) {
        argv = {php, std::string(wpProgram)};
    } else {
        argv = {"wp"};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

WPCLIOutcome wpCLIOutputs(const WPSite& site, const std::vector<std::string>& args,
                          std::optional<std::string> input) {
    auto ran = exec::runAsCustomer({.user = site.user, .workDir = site.dir}, wpArgv(site, {}, args),
                                   {.input = std::move(input), .capture = exec::Capture::separate});
    // Both texts stay empty when the command could not be run at all; the reason is then in
    // `result` alone.
    std::string out = ran ? std::string(text::trimSpace(ran->out)) : std::string();
    std::string err = ran ? std::string(text::trimSpace(ran->err)) : std::string();
    if (ran && ran->ok()) return {.result = out, .out = out, .err = std::move(err)};
    Error failure = wpFailure(ran);
    logWarn("wp-cli failed", {{"args", text::argsForLog(args)},
                              {"user", site.user},
                              {"error", failure},
                              {"stderr", err}});
    return {.result = std::unexpected(std::move(failure)),
            .out = std::move(out),
            .err = std::move(err)};
}

Result<std::string> wpCLI(const WPSite& site, const std::vector<std::string>& args,
                          std::optional<std::string> input) {
    return wpCLIOutputs(site, args, std::move(input)).result;
}

Result<std::string> wpCLIShort(const WPSite& site, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
    // The limit becomes a point on the steady clock, so setting the system time does not move it.
    auto ran = exec::runAsCustomer({.user = site.user, .workDir = site.dir},
                                   wpArgv(site, {"--skip-plugins", "--skip-themes"}, args),
                                   {.capture = exec::Capture::separate,
                                    .deadline = std::chrono::steady_clock::now() + limit,
                                    .killGrace = std::chrono::milliseconds(0)});
    // Tested before the general failure so that callers can tell a timeout by its error code.
    if (ran && ran->timedOut) return fail("wp-cli timed out", ErrorCode::timeout);
    if (ran && ran->ok()) return std::string(text::trimSpace(ran->out));
    return std::unexpected(wpFailure(ran));
}

Result<exec::RunResult> wpCLICmd(const WPSite& site, const std::vector<std::string>& args,
                                 exec::RunOptions options) {
    // No working directory is set here; "--path" alone leads wp-cli to the installation.
    return exec::runAsCustomer({.user = site.user}, wpArgv(site, {}, args), std::move(options));
}

}  // namespace tamrel::wordpress
