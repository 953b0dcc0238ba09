#include "runtimes/composer/composer_handler.hpp"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

namespace {

// An install or update holds a worker of the shared pool; past this it is ended.
constexpr auto composerTimeout = std::chrono::minutes(15);

struct ComposerRequest {
    std::string domain;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &ComposerRequest::domain)};
    }
};

bool dirExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The customer's home when the name is one of a customer the agent manages; answers otherwise.
// Composer runs the project's own scripts as that account, so root, www-data and the like never
// pass. The status only looks, so for it (`missing` allow) a name without an account passes too,
// with the home it would have.
std::optional<std::string> composerCustomerHome(
    http::Context& ctx, const std::string& webRoot,
    customer::MissingAccount missing = customer::MissingAccount::refuse) {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
        return std::nullopt;
    }
    auto managed = customer::requireManagedCustomer(user, webRoot, missing);
    if (!managed) {
        customer::answerCustomerRefusal(ctx, managed.error());
        return std::nullopt;
    }
    return *managed ? (*managed)->home : customer::managedCustomerHome(webRoot, user);
}

}  // namespace

void ComposerHandler::Status(http::Context& ctx) const {
    auto home = composerCustomerHome(ctx, webRoot, customer::MissingAccount::allow);
    if (!home) return;
    if (ctx.query("domain").value_or("").empty()) {
        return ctx.envelope(400, nullptr, "missing domain", "Domain erforderlich");
    }
    std::string project = customer::customerWebRoot(*home);
    ctx.envelope(200,
                 Json{{"composer_json", fs::fileExists(project + "/composer.json")},
                      {"composer_lock", fs::fileExists(project + "/composer.lock")},
                      {"vendor_installed", dirExists(project + "/vendor")},
                      {"composer_available", exec::lookPath("composer").has_value()},
                      {"document_root", project}},
                 nullptr, "OK");
}

void ComposerHandler::Install(http::Context& ctx) const {
    runComposer(ctx, {"install", "--no-dev", "--no-interaction", "--optimize-autoloader"});
}

void ComposerHandler::Update(http::Context& ctx) const {
    runComposer(ctx, {"update", "--no-dev", "--no-interaction", "--optimize-autoloader"});
}

void ComposerHandler::runComposer(http::Context& ctx, const std::vector<std::string>& args) const {
    auto home = composerCustomerHome(ctx, webRoot);
    if (!home) return;
    std::string user(ctx.param("username"));
    auto req = ctx.bindJson<ComposerRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    std::string project = customer::customerWebRoot(*home);
    if (!fs::fileExists(project + "/composer.json")) {
        return ctx.envelope(400, nullptr, "no composer.json",
                            "Keine composer.json im Document Root gefunden");
    }
    auto composer = exec::lookPath("composer");
    if (!composer) {
        return ctx.envelope(503, nullptr, "composer not found", "Composer ist nicht installiert");
    }
    std::vector<std::string> argv{*composer};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-d", project});
    auto ran = exec::runAsCustomer(
        {.user = user, .workDir = project, .env = {"COMPOSER_HOME=" + *home + "/.composer"}}, argv,
        {.capture = exec::Capture::combined,
         .deadline = std::chrono::steady_clock::now() + composerTimeout,
         .stop = ctx.stopToken()});
    std::string output(ran ? text::trimSpace(ran->out) : std::string_view{});
    std::string joinedArgs = fmt::format("{}", fmt::join(args, " "));
    if (!ran || !ran->ok()) {
        Error failure = ran ? ran->failure() : ran.error();
        logError(
            "composer command failed",
            {{"username", user}, {"args", joinedArgs}, {"error", failure}, {"output", output}});
        return ctx.envelope(500, Json{{"output", output}}, failure.text(),
                            "Composer-Befehl fehlgeschlagen");
    }
    logInfo("composer command succeeded", {{"username", user}, {"args", joinedArgs}});
    ctx.envelope(200, Json{{"output", output}}, nullptr, "Composer-Befehl erfolgreich ausgeführt");
}

}  // namespace tamrel::runtimes
