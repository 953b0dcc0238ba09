#include <chrono>
#include <string>
#include <vector>

#include "core/customer/document_root.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/apps/app_customer.hpp"
#include "runtimes/apps/npm_build_script.hpp"
#include "runtimes/site_handler.hpp"
#include "runtimes/versions/runtime_bin_dir.hpp"

namespace tamrel::runtimes {

namespace {

struct InstallDepsRequest {
    std::string runtime;
    std::string documentRoot;
    std::string runtimeVersion;
    static constexpr auto fields() {
        return std::tuple{field("runtime", &InstallDepsRequest::runtime),
                          field("document_root", &InstallDepsRequest::documentRoot),
                          field("runtime_version", &InstallDepsRequest::runtimeVersion)};
    }
};

constexpr auto installTimeout = std::chrono::seconds(300);
constexpr std::string_view buildSeparator = "\n\u2500\u2500 npm run build \u2500\u2500\n";

// What the install ran and how it ended; `failure` unset on success.
struct InstallOutcome {
    std::string output;
    std::optional<std::string> failure;
};

InstallOutcome outcomeOf(const Result<exec::RunResult>& ran) {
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
        npm = {binDir + "/node", "/opt/tamrel/runtimes/node/" +
                                     std::string(text::trimSpace(runtimeVersion)) +
                                     "/lib/node_modules/npm/bin/npm-cli.js"};
        run.env = {"PATH=" + binDir + ":/usr/local/bin:/usr/bin:/bin"};
    }
    auto withArgs = [&](std::initializer_list<std::string> args) {
        std::vector<std::string> argv = npm;
        argv.insert(argv.end(), args);
        return argv;
    };
    InstallOutcome install = outcomeOf(
        exec::runAsCustomer(run, withArgs({"install", "--no-audit", "--no-fund"}), options));
    if (install.failure || !npmHasBuildScript(home, command.workDir)) return install;
    InstallOutcome build = outcomeOf(exec::runAsCustomer(run, withArgs({"run", "build"}), options));
    build.output = install.output + std::string(buildSeparator) + build.output;
    return build;
}

}  // namespace

void SiteHandler::AppInstallDeps(http::Context& ctx) const {
    auto customer = appCustomer(ctx, cfg->webRoot);
    if (!customer) return;
    auto req = ctx.bindJson<InstallDepsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    std::string docRoot = fs::cleanPath(req->documentRoot);
    if (!docRoot.starts_with("/var/www/") || docRoot.find("..") != std::string::npos) {
        return ctx.envelope(400, nullptr, "invalid document_root", "");
    }
    // npm and pip run the project's own scripts: only in the customer's own tree, and never
    // through a link that leads out of it.
    auto confined = customer::confineToCustomerHome(docRoot, customer->home, "document_root");
    if (!confined) return ctx.envelope(400, nullptr, confined.error().text(), "");
    if (auto direct = customer::refuseSymlinksBelow(customer->home, docRoot); !direct) {
        return ctx.envelope(400, nullptr, direct.error().text(), "");
    }
    if (req->runtime != "nodejs" && req->runtime != "python") {
        return ctx.envelope(400, nullptr, "unsupported runtime", "Nur nodejs/python");
    }

    exec::CustomerCommand command{.user = customer->name, .workDir = docRoot};
    exec::RunOptions options{.capture = exec::Capture::combined,
                             .deadline = std::chrono::steady_clock::now() + installTimeout,
                             .stop = ctx.stopToken()};
    InstallOutcome outcome;
    if (req->runtime == "nodejs") {
        outcome = installNodeDeps(command, options, customer->home, req->runtimeVersion);
    } else {
        std::string python =
            patterns::matches(patterns::pythonVersionPattern(), req->runtimeVersion)
                ? "python" + req->runtimeVersion
                : "python3";
        std::string venv = docRoot + "/.venv";
        InstallOutcome made =
            outcomeOf(exec::runAsCustomer(command, {python, "-m", "venv", venv}, options));
        if (made.failure) {
            std::string_view said = text::trimSpace(made.output);
            logError("app venv creation failed",
                     {{"user", customer->name}, {"error", *made.failure}, {"output", said}});
            return ctx.envelope(500, nullptr, said.empty() ? *made.failure : std::string(said),
                                "venv-Erstellung fehlgeschlagen");
        }
        outcome = outcomeOf(exec::runAsCustomer(
            command, {venv + "/bin/pip", "install", "-r", docRoot + "/requirements.txt"}, options));
    }
    if (outcome.failure) {
        logError(
            "app dependency install failed",
            {{"user", customer->name}, {"runtime", req->runtime}, {"error", *outcome.failure}});
        return ctx.envelope(500, Json{{"output", outcome.output}}, *outcome.failure,
                            "Dependency-Installation fehlgeschlagen");
    }
    logInfo("app dependencies installed", {{"user", customer->name}, {"runtime", req->runtime}});
    ctx.envelope(200, Json{{"output", outcome.output}}, nullptr, "OK");
}

}  // namespace tamrel::runtimes
