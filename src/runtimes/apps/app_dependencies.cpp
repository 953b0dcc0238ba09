/*
 * Installs an application's dependencies under its customer's account: npm install and, where a
 * build script exists, the build for "nodejs"; a virtual environment and pip for any other runtime
 * value. outcomeOf reduces each run to its output and an optional failure, which
 * installAppDependencies turns into the returned text or a 500 refusal.
 */
#include "runtimes/apps/app_dependencies.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/exec/customer_run.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/apps/npm_build_script.hpp"
#include "runtimes/versions/runtime_bin_dir.hpp"

namespace tamrel::runtimes {

namespace {

constexpr auto installTimeout = std::chrono::seconds(300);
constexpr std::string_view buildSeparator = "\n\u2500\u2500 npm run build \u2500\u2500\n";

// What the install ran and how it ended; `failure` unset on success.
struct InstallOutcome {
    std::string output;
    std::optional<std::string> failure;
};

InstallOutcome outcomeOf(const Result<exec::RunResult>& ran) {
    // A run that never came about has no output, only an error; one that ended badly keeps what it
    // printed.
    if (!ran) return {"", ran.error().text()};
    if (!ran->ok()) return {ran->out, ran->failure().text()};
    return {ran->out, std::nullopt};
}

InstallOutcome installNodeDeps(const exec::CustomerCommand& command,
                               const exec::RunOptions& options, const std::string& home,
                               const std::string& runtimeVersion) {
    std::vector<std::string> npm{"npm"};
    exec::CustomerCommand run = command;
    std::string binDir = resolveRuntimeBinDir("nodejs", runtimeVersion);
    if (!binDir.empty()) {
        // Starting npm's script with this version's node avoids whichever npm and node the PATH
        // would offer. With an empty `binDir` the plain `npm` is used instead.
        npm = {binDir + "/node", "/opt/tamrel/runtimes/node/" +
                                     std::string(text::trimSpace(runtimeVersion)) +
                                     "/lib/node_modules/npm/bin/npm-cli.js"};
        // npm's lifecycle scripts call `node` by name, so the chosen version must come first in
        // their PATH too.
        run.env = {"PATH=" + binDir + ":/usr/local/bin:/usr/bin:/bin"};
    }
    auto withArgs = [&](std::initializer_list<std::string> args) {
        std::vector<std::string> argv = npm;
        argv.insert(argv.end(), args);
        return argv;
    };
    InstallOutcome install = outcomeOf(
        exec::runAsCustomer(run, withArgs({"install", "--no-audit", "--no-fund"}), options));
    // The build needs the installed packages, so it is skipped after a failed install.
    if (install.failure || !npmHasBuildScript(home, command.workDir)) return install;
    InstallOutcome build = outcomeOf(exec::runAsCustomer(run, withArgs({"run", "build"}), options));
    // The install's output is put in front so that the answer shows both steps; the failure, if
    // any, is the build's.
    build.output = install.output + std::string(buildSeparator) + build.output;
    return build;
}

}  // namespace

Outcome<std::string> installAppDependencies(const AppDependencyInstall& request,
                                            std::stop_token stop) {
    const std::string& docRoot = request.documentRoot;
    exec::CustomerCommand command{.user = request.user, .workDir = docRoot};
    // The deadline is one point in time shared by all runs of the request: an npm install that
    // takes 280 seconds leaves the build 20.
    exec::RunOptions options{.capture = exec::Capture::combined,
                             .deadline = std::chrono::steady_clock::now() + installTimeout,
                             .stop = std::move(stop)};
    InstallOutcome outcome;
    if (request.runtime == "nodejs") {
        outcome = installNodeDeps(command, options, request.home, request.runtimeVersion);
    } else {
        // The version becomes part of a program name, so it is used only when it matches the
        // pattern; otherwise the system's `python3` is taken.
        std::string python =
            patterns::matches(patterns::pythonVersionPattern(), request.runtimeVersion)
                ? "python" + request.runtimeVersion
                : "python3";
        std::string venv = docRoot + "/.venv";
        InstallOutcome made =
            outcomeOf(exec::runAsCustomer(command, {python, "-m", "venv", venv}, options));
        if (made.failure) {
            std::string_view said = text::trimSpace(made.output);
            logError("app venv creation failed",
                     {{"user", request.user}, {"error", *made.failure}, {"output", said}});
            // What the venv module printed is preferred as the reason; blank output falls back to
            // the failure text.
            return refuse(500, said.empty() ? *made.failure : std::string(said),
                          "venv-Erstellung fehlgeschlagen");
        }
        // The environment's own pip installs into that environment, with no activation needed.
        outcome = outcomeOf(exec::runAsCustomer(
            command, {venv + "/bin/pip", "install", "-r", docRoot + "/requirements.txt"}, options));
    }
    if (outcome.failure) {
        logError(
            "app dependency install failed",
            {{"user", request.user}, {"runtime", request.runtime}, {"error", *outcome.failure}});
        return refuse(500, *outcome.failure, "Dependency-Installation fehlgeschlagen",
                      Json{{"output", outcome.output}});
    }
    logInfo("app dependencies installed", {{"user", request.user}, {"runtime", request.runtime}});
    return std::move(outcome.output);
}

}  // namespace tamrel::runtimes
