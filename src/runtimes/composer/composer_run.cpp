/*
 * Looks at a customer's Composer project and runs Composer in it. Both functions derive the
 * project directory from the home with customerWebRoot, so the state shown and the command run
 * concern the same place. A run goes from the two preconditions through building the argument list
 * to runAsCustomer, and its output is returned on success or attached to the refusal on failure.
 */
#include "runtimes/composer/composer_run.hpp"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/customer/customer_paths.hpp"
#include "core/exec/customer_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

namespace {

// An install or update holds a worker of the shared pool; past this it is ended.
constexpr auto composerTimeout = std::chrono::minutes(15);

// stat follows links, so a link to a directory counts as one. An error, such as a missing path,
// counts as no directory.
bool dirExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ComposerProjectState composerProjectState(const std::string& home, const std::string& composer) {
    std::string project = customer::customerWebRoot(home);
    return {.composerJson = fs::fileExists(project + "/composer.json"),
            .composerLock = fs::fileExists(project + "/composer.lock"),
            .vendorInstalled = dirExists(project + "/vendor"),
            .composerAvailable = exec::lookPath(composer).has_value(),
            .documentRoot = project};
}

Outcome<std::string> runComposer(const ComposerRunRequest& request, std::stop_token stop) {
    std::string project = customer::customerWebRoot(request.home);
    // The project is checked before the program, so a customer without a composer.json gets 400
    // even where Composer is not installed.
    if (!fs::fileExists(project + "/composer.json")) {
        return refuse(400, "no composer.json", "Keine composer.json im Document Root gefunden");
    }
    auto composer = exec::lookPath(request.composer);
    if (!composer) return refuse(503, "composer not found", "Composer ist nicht installiert");
    // The program's full path comes first and the project last. With args "install --no-dev" this
    // gives "<composer path> install --no-dev -d <project>".
    std::vector<std::string> argv{*composer};
    argv.insert(argv.end(), request.args.begin(), request.args.end());
    argv.insert(argv.end(), {"-d", project});
    auto ran = exec::runAsCustomer({.user = request.user,
                                    .workDir = project,
                                    .env = {"COMPOSER_HOME=" + request.home + "/.composer"}},
                                   argv,
                                   {.capture = exec::Capture::combined,
                                    .deadline = std::chrono::steady_clock::now() + composerTimeout,
                                    .stop = std::move(stop)});
    // Stays empty when the command could not be run at all, as there is no result to read from
    // then.
    std::string output(ran ? text::trimSpace(ran->out) : std::string_view{});
    std::string joinedArgs = fmt::format("{}", fmt::join(request.args, " "));
    // Two failures meet here: no result, where the error is in `ran` itself, and a command that
    // ran but did not succeed, where the result describes it.
    if (!ran || !ran->ok()) {
        Error failure = ran ? ran->failure() : ran.error();
        logError("composer command failed", {{"username", request.user},
                                             {"args", joinedArgs},
                                             {"error", failure},
                                             {"output", output}});
        return refuse(500, failure.text(), "Composer-Befehl fehlgeschlagen",
                      Json{{"output", output}});
    }
    logInfo("composer command succeeded", {{"username", request.user}, {"args", joinedArgs}});
    return output;
}

}  // namespace tamrel::runtimes
