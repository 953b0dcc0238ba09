/*
 * Runs a site's Joomla command line as the customer and turns the outcome into output or a logged
 * error. Each argument stays an entry of its own behind the script path, so white space inside it
 * does not split it.
 */
#include "joomla/site/joomla_cli.hpp"

#include "core/exec/customer_run.hpp"
#include "core/log/log.hpp"
#include "core/text/args_for_log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::joomla {

Result<std::string> joomlaCLI(const JoomlaSite& site, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"php", joomlaFile(site, "cli/joomla.php")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The streams are captured apart so that messages on standard error do not mix into the
    // returned output.
    auto ran = exec::runAsCustomer({.user = site.user, .workDir = site.dir}, argv,
                                   {.capture = exec::Capture::separate});
    if (ran && ran->ok()) return std::string(text::trimSpace(ran->out));
    // Without a result there is no standard error to quote, and the message ends after its last
    // colon.
    std::string stderrText = ran ? std::string(text::trimSpace(ran->err)) : std::string();
    Error why = ran ? ran->failure() : ran.error();
    Error failure = Error::wrapping("joomla-cli: " + why.text() + ": " + stderrText, why);
    logWarn("joomla-cli failed", {{"args", text::argsForLog(args)},
                                  {"user", site.user},
                                  {"error", failure},
                                  {"stderr", stderrText}});
    return std::unexpected(std::move(failure));
}

}  // namespace tamrel::joomla
