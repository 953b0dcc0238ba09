#include "runtimes/phpconfig/phpconfig_handler.hpp"

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "core/tmpl/embedded.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/pool_transaction.hpp"
#include "core/txn/prior_file.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::runtimes {

namespace {

constexpr std::int64_t maxTimeSeconds = 3600;

std::int64_t within(std::int64_t value, std::int64_t low, std::int64_t high,
                    std::int64_t fallback) {
    return value >= low && value <= high ? value : fallback;
}

}  // namespace

std::optional<PHPConfigRefusal> validatePHPConfigRequest(const UpdatePHPConfigRequest& req) {
    using patterns::matches;
    if (!matches(patterns::phpVersionPattern(), req.phpVersion)) {
        return PHPConfigRefusal{"invalid_php_version", "Ungültige PHP-Version"};
    }
    for (const std::string* size : {&req.memoryLimit, &req.uploadMaxFilesize, &req.postMaxSize}) {
        if (!matches(patterns::phpSizePattern(), *size)) {
            return PHPConfigRefusal{"invalid_size", "Ungültiger Größenwert (z.B. 128M, 1G)"};
        }
    }
    using R = UpdatePHPConfigRequest;
    for (auto member : {&R::requestTerminateTimeout, &R::requestSlowlogTimeout,
                        &R::maxExecutionTime, &R::maxInputTime}) {
        if (req.*member < 0 || req.*member > maxTimeSeconds) {
            const std::string key = fieldKey(member);
            return PHPConfigRefusal{fmt::format("invalid_{}", key),
                                    fmt::format("{} muss zwischen 0 und 3600 liegen", key)};
        }
    }
    if (!matches(patterns::phpErrorReportingPattern(), req.ini.errorReporting)) {
        return PHPConfigRefusal{"invalid_error_reporting", "Ungültiger error_reporting-Wert"};
    }
    if (!matches(patterns::phpDisableFunctionsPattern(), req.ini.disableFunctionsExtra)) {
        return PHPConfigRefusal{
            "invalid_disable_functions",
            "disable_functions darf nur Funktionsnamen (durch Komma getrennt) enthalten"};
    }
    return std::nullopt;
}

PhpfpmPoolData poolDataFromRequest(const std::string& user, const UpdatePHPConfigRequest& req) {
    return {
        .username = user,
        .documentRoot = req.documentRoot,
        .phpVersion = req.phpVersion,
        .maxChildren = req.maxChildren >= 1 ? req.maxChildren : 10,
        .memoryLimit = req.memoryLimit,
        .uploadMaxFilesize = req.uploadMaxFilesize,
        .postMaxSize = req.postMaxSize,
        .maxExecutionTime = req.maxExecutionTime,
        .maxInputTime = req.maxInputTime,
        .requestTerminateTimeout =
            req.requestTerminateTimeout >= 1 ? req.requestTerminateTimeout : 300,
        .slowlogEnabled = req.slowlogEnabled,
        .requestSlowlogTimeout = req.requestSlowlogTimeout,
        .maxInputVars = within(req.ini.maxInputVars, 1, 100000, 5000),
        .maxFileUploads = within(req.ini.maxFileUploads, 1, 1000, 20),
        .displayErrors = req.ini.displayErrors,
        .shortOpenTag = req.ini.shortOpenTag,
        .errorReporting = std::string(text::trimSpace(req.ini.errorReporting)),
        .sessionGCMaxlifetime = within(req.ini.sessionGCMaxlifetime, 60, 604800, 1440),
        .disableFunctionsExtra = std::string(text::trimSpace(req.ini.disableFunctionsExtra)),
        .opcacheEnabled = req.opcacheEnabled,
        .opcacheMemory = within(req.opcacheMemory, 32, 512, 128),
    };
}

Result<PHPConfigHandler> NewPHPConfigHandler(const Config& cfg) {
    constexpr std::string_view file = "phpfpm_pool.tmpl";
    auto text = tmpl::findEmbeddedTemplate(file);
    if (!text) return failf("parse phpfpm template: the binary carries no templates/{}", file);
    auto parsed = tmpl::Template::parse(file, *text);
    if (!parsed) return wrap("parse phpfpm template", parsed.error());
    return PHPConfigHandler{.cfg = &cfg, .phpfpmTmpl = std::move(*parsed)};
}

void PHPConfigHandler::Update(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Benutzername");
    }
    auto req = ctx.bindJson<UpdatePHPConfigRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    if (auto refusal = validatePHPConfigRequest(*req)) {
        return ctx.envelope(400, nullptr, refusal->error, refusal->message);
    }
    // A name with no account gets its pool written like any other; the reload's orphan pass moves
    // it out of the shared directory before the master reads it (see the lock below).
    if (auto managed =
            customer::requireManagedCustomer(user, cfg->webRoot, customer::MissingAccount::allow);
        !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }

    std::string path = CustomerPoolPath(user, req->phpVersion, cfg->phpfpmPoolDir(req->phpVersion));
    // The own master binds the socket its pool names; a pool of another branch would move the
    // socket away from the vhost. Changing the branch is the reconfiguration's job.
    if (path == customerFPMPoolPath(user)) {
        std::string running = customerPHPVersion(user);
        if (!running.empty() && running != req->phpVersion) {
            return ctx.envelope(
                409, nullptr, "php_version_mismatch",
                fmt::format("Der eigene PHP-FPM-Master des Kunden läuft mit PHP {}", running));
        }
    }

    // Written, tested and reloaded under the branch's lock: no other request tests or reloads the
    // shared master while this pool is in its directory, so a pool of a missing account is moved
    // aside before any master reads it, and a refused one is put back before anyone else looks.
    auto poolLock = lockPoolDirectory(req->phpVersion);
    // The pool file as it was before the route rewrote it, so a change the master refuses does
    // not stay behind in the file.
    auto previous = capturePriorFile(path);
    if (!previous) {
        logError("write phpfpm pool config", {{"path", path}, {"error", previous.error()}});
        return ctx.envelope(500, nullptr, previous.error().text(),
                            "PHP-FPM Configuration konnte nicht geschrieben werden");
    }
    if (auto written = tmpl::writeTemplate(phpfpmTmpl, path,
                                           poolTemplateData(poolDataFromRequest(user, *req)));
        !written) {
        logError("write phpfpm pool config", {{"path", path}, {"error", written.error()}});
        return ctx.envelope(500, nullptr, written.error().text(),
                            "PHP-FPM Configuration konnte nicht geschrieben werden");
    }
    if (auto reloaded = reloadCustomerFPM(user, req->phpVersion); !reloaded) {
        logError("reload phpfpm", {{"version", req->phpVersion}, {"error", reloaded.error()}});
        // A pool the master refused would break its next start, for every customer of a shared
        // master; the file goes back to what the running master serves.
        if (auto restored = restorePriorFile(*previous); !restored) {
            logError("restore phpfpm pool config", {{"path", path}, {"error", restored.error()}});
        }
        return ctx.envelope(500, nullptr, reloaded.error().text(), "PHP-FPM Reload fehlgeschlagen");
    }
    logInfo("php config updated", {{"username", user}, {"memory_limit", req->memoryLimit}});
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::runtimes
