/*
 * Answers the PHP-FPM routes: restarting one customer's own master, reloading a branch, showing a
 * branch's status and listing pool limits. The handlers hold little logic themselves: they
 * validate the body, call the runtime functions and turn the result into an envelope. Input is
 * matched against its pattern before it goes into a path or unit name. Once a helper has answered
 * a bad request, the handler must return without answering again.
 */
#include "runtimes/phpfpm/phpfpm_handler.hpp"

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/phpfpm/fpm_pool_files.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"
#include "runtimes/phpfpm/own_fpm_restart.hpp"
#include "runtimes/phpfpm/shared_pool_status.hpp"

namespace tamrel::runtimes {

namespace {

struct RestartUserRequest {
    std::string username;
    static constexpr auto fields() {
        return std::tuple{requiredField("username", &RestartUserRequest::username)};
    }
};

// The body of the reload and the status route.
struct VersionRequest {
    std::string phpVersion;
    static constexpr auto fields() {
        return std::tuple{requiredField("php_version", &VersionRequest::phpVersion)};
    }
};

// Binds the version body and checks its pattern; answers and returns nullopt on a failure.
std::optional<std::string> boundVersion(http::Context& ctx) {
    // bindJsonOr400 has already answered when it gives nothing, whereas the plain bindJson in
    // RestartUser leaves the answer to its caller.
    auto req = ctx.bindJsonOr400<VersionRequest>();
    if (!req) return std::nullopt;
    if (!patterns::matches(patterns::phpVersionPattern(), req->phpVersion)) {
        ctx.envelope(400, nullptr, "invalid php_version",
                     "PHP version must match pattern X.Y (e.g. 8.3)");
        return std::nullopt;
    }
    return std::move(req->phpVersion);
}

}  // namespace

void PHPFPMHandler::RestartUser(http::Context& ctx) const {
    auto req = ctx.bindJson<RestartUserRequest>();
    if (!req) return ctx.envelope(400, nullptr, "invalid_body", "Invalid request body");
    const std::string& user = req->username;
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid_username", "Invalid username");
    }
    // A name with no account has no own master either: it gets the answer of a missing pool.
    if (auto managed =
            customer::requireManagedCustomer(user, cfg->webRoot, customer::MissingAccount::allow);
        !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }
    // Only the user is given; the pool file and the PHP branch come from the request's default
    // initialisers, which read `user` and therefore depend on it being declared first.
    auto active = restartOwnFPM({.user = user}, ctx.stopToken());
    if (!active) return tamrel::answerRefusal(ctx, active.error());
    // The answer is 200 even when the unit is not active afterwards; the client has to read
    // "active".
    ctx.envelope(200, Json{{"active", *active}}, nullptr, "OK");
}

void PHPFPMHandler::Reload(http::Context& ctx) const {
    auto version = boundVersion(ctx);
    if (!version) return;
    // A failure here can be partial: the other masters of the branch were still tried, and the
    // error text joins the failures.
    if (auto reloaded = ReloadAllCustomerFPMForVersion(*version); !reloaded) {
        logError("php-fpm reload failed", {{"php_version", *version}, {"error", reloaded.error()}});
        return ctx.envelope(500, nullptr, reloaded.error().text(),
                            fmt::format("PHP-FPM {} reload failed", *version));
    }
    logInfo("php-fpm reloaded", {{"php_version", *version}});
    ctx.envelope(200, nullptr, nullptr, fmt::format("PHP-FPM {} reloaded successfully", *version));
}

void PHPFPMHandler::Status(http::Context& ctx) const {
    auto version = boundVersion(ctx);
    if (!version) return;
    std::string dir = cfg->phpfpmPoolDir(*version);
    auto status = sharedPoolStatus(*version, dir);
    if (!status) {
        return ctx.envelope(500, nullptr, status.error().text(),
                            "Failed to read PHP-FPM pool directory");
    }
    // "pools" keeps two cases apart: null when the optional is empty, and a list, possibly without
    // entries, otherwise.
    Json data{{"php_version", *version},
              {"running", status->running},
              {"pool_dir", dir},
              {"pools", status->pools ? Json(*status->pools) : Json(nullptr)}};
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void PHPFPMHandler::PoolDriftScan(http::Context& ctx) const {
    // Created as an array explicitly, so a scan that finds no pools answers with an empty list.
    Json list = Json::array();
    for (const PoolStatus& pool : scanFPMPoolMaxChildren()) list.push_back(toJson(pool));
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

}  // namespace tamrel::runtimes
